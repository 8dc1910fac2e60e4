// The exports of libLumoraAVSwitch.so: the class factory of "AV Switch" and its registration.
#include "AVSwitch.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never inserts it.
const lumora::registry::FilterEntry kSetup{
    CLSID_AVSwitch,
    "AV Switch",
    MERIT_DO_NOT_USE,
    {
        {"Video In", false, false, false, false, CLSID_NULL, "", {{MEDIATYPE_Video, GUID_NULL}}},
        {"Audio In", false, false, true, false, CLSID_NULL, "", {{MEDIATYPE_Audio, GUID_NULL}}},
        {"Video Out", false, true, false, false, CLSID_NULL, "", {{MEDIATYPE_Video, GUID_NULL}}},
        {"Audio Out", false, true, true, false, CLSID_NULL, "", {{MEDIATYPE_Audio, GUID_NULL}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"AV Switch", &CLSID_AVSwitch, CAVSwitch::CreateInstance, nullptr, &kSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
