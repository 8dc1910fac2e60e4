// The exports of libLumoraMpegVideoEncoder.so: the class factory of "Mpeg Video Encoder" and its
// registration.
#include "MpegVideoEncoder.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never inserts it.
const lumora::registry::FilterEntry kSetup{
    CLSID_MpegVideoEncoder,
    "Mpeg Video Encoder",
    MERIT_DO_NOT_USE,
    {
        {"Input",
         false,
         false,
         false,
         false,
         CLSID_NULL,
         "",
         {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}},
        {"Output",
         false,
         true,
         false,
         false,
         CLSID_NULL,
         "",
         {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Mpeg Video Encoder", &CLSID_MpegVideoEncoder, CMpegVideoEncoder::CreateInstance, nullptr,
     &kSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
