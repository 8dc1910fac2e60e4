// The exports of libLumoraMpegMux.so: the class factory of "Mpeg Mux" and its registration.
#include "MpegMux.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never inserts it.
const lumora::registry::FilterEntry kSetup{
    CLSID_MpegMux,
    "Mpeg Mux",
    MERIT_DO_NOT_USE,
    {
        {"Video",
         false,
         false,
         false,
         false,
         CLSID_NULL,
         "",
         {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO}}},
        {"Audio",
         false,
         false,
         true,
         false,
         CLSID_NULL,
         "",
         {{MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload}}},
        {"Output",
         false,
         true,
         false,
         false,
         CLSID_NULL,
         "",
         {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Mpeg Mux", &CLSID_MpegMux, CMpegMux::CreateInstance, nullptr, &kSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
