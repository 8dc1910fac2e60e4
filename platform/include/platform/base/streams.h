// All base classes of the media runtime.
#pragma once

#include "platform/base/allocator.h"
#include "platform/base/amfilter.h"
#include "platform/base/mtype.h"
#include "platform/base/refclock.h"
#include "platform/base/renbase.h"
#include "platform/base/source.h"
#include "platform/base/transfrm.h"
#include "platform/base/transip.h"
#include "platform/base/wxutil.h"
#include "platform/dshow.h"
