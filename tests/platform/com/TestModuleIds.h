// Classes and interfaces of the test modules, shared with the tests.
#pragma once

#include "platform/com.h"

struct ITestValue : IUnknown {
    LUMORA_IID("5B0E9A31-6C2D-4E8F-9A71-2D3C4B5A6978");
    virtual HRESULT GetValue(LONG* value) = 0;
};

// The same source is built into two modules; index 0 is module A, 1 is B.
struct TestModuleClasses {
    CLSID object;   // CTestObject: ITestValue, refuses aggregation, has a filter entry
    CLSID failing;  // creation function reports E_ACCESSDENIED with an object made
    CLSID null;     // creation function returns null with S_OK
};
inline constexpr TestModuleClasses kTestModule[2] = {
    {MakeGuid("7D3A1C52-9E41-4B7A-A1D2-3C4B5E6F7081"),
     MakeGuid("7D3A1C52-9E41-4B7A-A1D2-3C4B5E6F7082"),
     MakeGuid("7D3A1C52-9E41-4B7A-A1D2-3C4B5E6F7083")},
    {MakeGuid("8E4B2D63-AF52-4C8B-B2E3-4D5C6F708192"),
     MakeGuid("8E4B2D63-AF52-4C8B-B2E3-4D5C6F708193"),
     MakeGuid("8E4B2D63-AF52-4C8B-B2E3-4D5C6F708194")},
};
// GetValue of module i's object gives this.
constexpr LONG TestModuleValue(int index) { return 4100 + index; }
inline constexpr DWORD kTestFilterMerit = 0x00600123;
