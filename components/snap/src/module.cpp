// The exports of libLumoraSnap.so: the class factory of "Snap" and its
// registration.
#include "Snap.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never inserts it.
const lumora::registry::FilterEntry kSnapSetup{
    CLSID_Snap,
    "Snap",
    MERIT_DO_NOT_USE,
    {
        {"Input",
         false,
         false,
         false,
         false,
         CLSID_NULL,
         "Output",
         {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}},
        {"Output",
         false,
         true,
         false,
         false,
         CLSID_NULL,
         "Input",
         {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Snap", &CLSID_Snap, CSnap::CreateInstance, nullptr, &kSnapSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
