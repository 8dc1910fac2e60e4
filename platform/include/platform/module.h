// Support for modules: shared objects that serve classes to CoCreateInstance
// (libPrismo.so, the outside filters). A module lists its classes in a table
// of factory templates and implements its four exports with the helpers here:
//
//   const CFactoryTemplate g_Templates[] = {
//       {u"Prismo Filter", &CLSID_Prismo, CPrismo::CreateInstance, nullptr, &kPrismoSetup},
//       ...
//   };
//   LUMORA_MODULE_EXPORTS(g_Templates)   // or write the four exports by hand
//
// The helpers live in the static library `lumora_module`, which every module
// links: each module has its own copy, hence its own object and lock counts.
// They are hidden symbols, so two modules in one process never share them.
//
// Loading ("DllMain"): a module that needs its folder or wants the templates'
// init routines run does that from a static object's constructor, e.g.
//   static const struct OnLoad {
//       OnLoad() { g_moduleDir = ModuleDirectory(&g_moduleDir); ModuleInitTemplates(g_Templates, true); }
//       ~OnLoad() { ModuleInitTemplates(g_Templates, false); }
//   } g_onLoad;
//
// Threads: everything here may be called from any thread.
#pragma once

#include <span>
#include <string>

#include "platform/com.h"
#include "platform/objbase.h"

#define LUMORA_MODULE_LOCAL __attribute__((visibility("hidden")))
#define LUMORA_EXPORT extern "C" __attribute__((visibility("default")))

struct CFactoryTemplate {
    // Makes an object with its reference count at 0 and sets *phr. Returns
    // null (with *phr a failure, else E_OUTOFMEMORY is reported) when it
    // cannot; an object returned with a failed *phr is deleted. A class that
    // cannot be aggregated sets CLASS_E_NOAGGREGATION when `outer` is given.
    using CreateFn = CUnknown* (*)(IUnknown* outer, HRESULT* phr);
    // Called with TRUE when the module loads and FALSE when it unloads, by
    // ModuleInitTemplates.
    using InitFn = void (*)(BOOL loading, const CLSID* clsid);

    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    CreateFn m_lpfnNew;
    InitFn m_lpfnInit;
    // Registered with the class when not null. Its class identifier and name
    // default to the template's when left empty.
    const lumora::registry::FilterEntry* m_pAMovieSetup_Filter;

    bool IsClassID(REFCLSID clsid) const { return m_ClsID && *m_ClsID == clsid; }
};
using LPFNNewCOMObject = CFactoryTemplate::CreateFn;
using LPFNInitRoutine = CFactoryTemplate::InitFn;

// DllGetClassObject: a class factory for the template of `clsid`.
// E_POINTER for a null `ppv`; E_NOINTERFACE for interfaces other than IUnknown
// and IClassFactory; CLASS_E_CLASSNOTAVAILABLE for a class not in the table
// (or one without a creation function); E_OUTOFMEMORY when the factory cannot
// be made. The factory's CreateInstance gives CLASS_E_NOAGGREGATION when an
// outer unknown asks for anything but IUnknown, and then leaves the decision
// to the template's creation function. LockServer counts server locks.
LUMORA_MODULE_LOCAL HRESULT ModuleGetClassObject(std::span<const CFactoryTemplate> templates,
                                                 REFCLSID clsid, REFIID riid, void** ppv);

// DllCanUnloadNow: S_OK when no object made by this module (factories
// included) is alive and no server lock is held, S_FALSE otherwise.
LUMORA_MODULE_LOCAL HRESULT ModuleCanUnloadNow();

// DllRegisterServer / DllUnregisterServer: writes (reg = true) or removes the
// class file of every template and the filter file of every template with
// filter data, in the writable registry folder. The module's path is found
// with dladdr on `addressInModule` (null: an address of these helpers, which
// live in the module too). A failed registration removes what it wrote;
// unregistering removes every entry it can and reports the first failure.
LUMORA_MODULE_LOCAL HRESULT ModuleRegisterServer(std::span<const CFactoryTemplate> templates,
                                                 const void* addressInModule, bool reg);

// The folder of the module that holds `addressInModule` (null: this one), in
// UTF-8 and ending with "/"; empty when it cannot be found.
LUMORA_MODULE_LOCAL std::string ModuleDirectory(const void* addressInModule = nullptr);

// Calls each template's init routine with `loading`.
LUMORA_MODULE_LOCAL void ModuleInitTemplates(std::span<const CFactoryTemplate> templates,
                                             bool loading);

// This module's live objects and server locks.
LUMORA_MODULE_LOCAL long ModuleObjectCount();
LUMORA_MODULE_LOCAL long ModuleLockCount();

// Objects that a module makes outside its class factories (an enumerator of
// its own, say) and that may outlive the object that made them: construct
// them while one of these is alive so that the module stays loaded.
class LUMORA_MODULE_LOCAL ModuleObjectScope {
public:
    ModuleObjectScope();

private:
    lumora::ObjectCountScope scope_;
};

// The four exports over a template table (a C array or a span).
#define LUMORA_MODULE_EXPORTS(templates)                                                      \
    LUMORA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {        \
        return ModuleGetClassObject(templates, clsid, riid, ppv);                             \
    }                                                                                         \
    LUMORA_EXPORT HRESULT DllCanUnloadNow() { return ModuleCanUnloadNow(); }                  \
    LUMORA_EXPORT HRESULT DllRegisterServer() {                                               \
        return ModuleRegisterServer(templates, nullptr, true);                                \
    }                                                                                         \
    LUMORA_EXPORT HRESULT DllUnregisterServer() {                                             \
        return ModuleRegisterServer(templates, nullptr, false);                               \
    }
