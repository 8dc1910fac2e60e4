// The exports of libLumoraMpegAudioEncoder.so: the class factory of "Mpeg Audio Encoder" and its
// registration.
#include "MpegAudioEncoder.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never inserts it.
const lumora::registry::FilterEntry kSetup{
    CLSID_MpegAudioEncoder,
    "Mpeg Audio Encoder",
    MERIT_DO_NOT_USE,
    {
        {"Input",
         false,
         false,
         false,
         false,
         CLSID_NULL,
         "",
         {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}},
        {"Output",
         false,
         true,
         false,
         false,
         CLSID_NULL,
         "",
         {{MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Mpeg Audio Encoder", &CLSID_MpegAudioEncoder, CMpegAudioEncoder::CreateInstance, nullptr,
     &kSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
