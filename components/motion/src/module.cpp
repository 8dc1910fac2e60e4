// The exports of libLumoraMotion.so: the class factory of "Motion Detect" and
// its registration.
#include "MotionDetect.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never inserts it.
const lumora::registry::FilterEntry kMotionSetup{
    CLSID_MotionDetect,
    "Motion Detect",
    MERIT_DO_NOT_USE,
    {
        {"Input",
         false,
         false,
         false,
         false,
         CLSID_NULL,
         "Output",
         {{MEDIATYPE_Video, MEDIASUBTYPE_NULL}}},
        {"Output",
         false,
         true,
         false,
         false,
         CLSID_NULL,
         "Input",
         {{MEDIATYPE_Video, MEDIASUBTYPE_NULL}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Motion Detect", &CLSID_MotionDetect, CMotionDetect::CreateInstance, nullptr, &kMotionSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
