// The exports of libLumoraDump.so: the class factory of "Dump" and its registration.
#include "Dump.h"
#include "platform/module.h"

namespace {

// Created by class identifier only: intelligent connect never inserts it.
const lumora::registry::FilterEntry kSetup{
    CLSID_Dump,
    "Dump",
    MERIT_DO_NOT_USE,
    {
        {"Input", true, false, false, false, CLSID_NULL, "", {{MEDIATYPE_Stream, GUID_NULL}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Dump", &CLSID_Dump, CDump::CreateInstance, nullptr, &kSetup},
};

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)
