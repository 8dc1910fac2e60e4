// A small module built on platform/module.h, as a filter module would be.
#include "TestModuleIds.h"
#include "platform/module.h"

#ifndef TEST_MODULE_INDEX
#error TEST_MODULE_INDEX must be 0 or 1
#endif

namespace {

// Provides a loadable module with three classes: one that works, one whose creation function
// reports an error after making an object, and one whose function returns null. TEST_MODULE_INDEX
// picks the class ids and the value returned by GetValue, so the two builds can be told apart.
// Loading the module records its directory and initialises the templates, and unloading undoes the
// latter. The exported functions let a test read the recorded state.
constexpr const TestModuleClasses& kIds = kTestModule[TEST_MODULE_INDEX];
int g_initCalls = 0;
std::string g_moduleDirectory;

class CTestObject final : public CUnknown, public ITestValue {
public:
    CTestObject() : CUnknown("test object", nullptr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == ITestValue::kIID) return GetInterface(static_cast<ITestValue*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetValue(LONG* value) override {
        if (!value) return E_POINTER;
        *value = TestModuleValue(TEST_MODULE_INDEX);
        return S_OK;
    }
};

CUnknown* CreateTestObject(IUnknown* outer, HRESULT* phr) {
    if (outer) {
        *phr = CLASS_E_NOAGGREGATION;
        return nullptr;
    }
    return new CTestObject;
}

CUnknown* CreateFailing(IUnknown*, HRESULT* phr) {
    *phr = E_ACCESSDENIED;
    return new CTestObject;  // the factory must delete it
}

// Leaves the result untouched, so a factory that looks at the result alone would take this for
// success.
CUnknown* CreateNull(IUnknown*, HRESULT*) { return nullptr; }

// Goes up on loading and down on unloading. A single template uses it, so one load should leave
// the count at 1.
void CountInit(BOOL loading, const CLSID*) { g_initCalls += loading ? 1 : -1; }

const lumora::registry::FilterEntry kFilter{
    kIds.object,
    "",  // the template's name
    kTestFilterMerit,
    {
        {"In", false, false, false, false, CLSID_NULL, "Out",
         {{MakeGuid("73646976-0000-0010-8000-00AA00389B71"), GUID_NULL}}},
        {"Out", false, true, false, true, CLSID_NULL, "In",
         {{MakeGuid("73646976-0000-0010-8000-00AA00389B71"),
           MakeGuid("32595559-0000-0010-8000-00AA00389B71")}}},
    }};

const CFactoryTemplate g_Templates[] = {
    {u"Lumora Test Object", &kIds.object, CreateTestObject, CountInit, &kFilter},
    {u"Lumora Failing Object", &kIds.failing, CreateFailing, nullptr, nullptr},
    {u"Lumora Null Object", &kIds.null, CreateNull, nullptr, nullptr},
};

// Must stay below g_moduleDirectory and the templates: globals of one source file are constructed
// in order of definition and destroyed in reverse, so both are usable in either function.
const struct OnLoad {
    OnLoad() {
        g_moduleDirectory = ModuleDirectory(&g_moduleDirectory);
        ModuleInitTemplates(g_Templates, true);
    }
    ~OnLoad() { ModuleInitTemplates(g_Templates, false); }
} g_onLoad;

}  // namespace

LUMORA_MODULE_EXPORTS(g_Templates)

// Seen by the tests through dlsym.
LUMORA_EXPORT const char* TestModuleDirectory() { return g_moduleDirectory.c_str(); }
LUMORA_EXPORT int TestModuleInitCalls() { return g_initCalls; }
LUMORA_EXPORT long TestModuleObjectCount() { return ModuleObjectCount(); }
