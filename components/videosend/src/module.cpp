// The exports of libLumoraVideoSend.so: the class factory of "Video Send
// Filter" and its registration.
#include "VideoSend.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never renders to it.
const lumora::registry::FilterEntry kVideoSendSetup{
    CLSID_VideoSendFilter,
    "Video Send Filter",
    MERIT_DO_NOT_USE,
    {
        {"In", true, false, false, false, CLSID_NULL, "", {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Video Send Filter", &CLSID_VideoSendFilter, CVideoSendFilter::CreateInstance, nullptr,
     &kVideoSendSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
