// Class creation: built-in classes first, then the registry's modules, each
// loaded once with dlopen and kept until CoFreeUnusedLibraries finds it idle.
#include <dlfcn.h>

#include <map>
#include <mutex>
#include <new>

#include "ComInternal.h"

namespace fs = std::filesystem;

namespace {

// The factory of a built-in class: hands creation to its CreateFn.
class BuiltinFactory final : public CUnknown, public IClassFactory {
public:
    explicit BuiltinFactory(lumora::registry::CreateFn create)
        : CUnknown("built-in class factory", nullptr), create_(std::move(create)) {}
    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IClassFactory) return GetInterface(static_cast<IClassFactory*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An aggregating outer object must hold the inner object's own unknown.
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        try {
            return create_(outer, riid, ppv);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT LockServer(BOOL) override { return S_OK; }  // built-ins never unload

private:
    lumora::registry::CreateFn create_;
};

struct Module {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

// Held while a module's DllGetClassObject runs, so that CoFreeUnusedLibraries
// cannot unload it between the look-up and the factory's first reference.
// Recursive: a module may create other classes while making its factory.
std::recursive_mutex& ModuleMutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}
// Never destroyed: modules stay loaded until the process ends, since objects
// of theirs may outlive static destruction.
std::map<fs::path, Module>& Modules() {
    static auto* modules = new std::map<fs::path, Module>;
    return *modules;
}

HRESULT LoadModule(const fs::path& path, Module* out) {
    auto& modules = Modules();
    if (const auto it = modules.find(path); it != modules.end()) {
        *out = it->second;
        return S_OK;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    Module module;
    module.handle = handle;
    module.getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    module.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    if (!module.getClassObject) {
        ::dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    modules.emplace(path, module);
    *out = module;
    return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* /*reserved*/, REFIID riid,
                         void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only in-process servers exist here.
    if (!(clsctx & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;

    if (auto create = lumora::registry::detail::FindBuiltin(clsid)) {
        auto* factory = new (std::nothrow) BuiltinFactory(std::move(create));
        if (!factory) return E_OUTOFMEMORY;
        factory->NonDelegatingAddRef();
        const HRESULT hr = factory->NonDelegatingQueryInterface(riid, ppv);
        factory->NonDelegatingRelease();
        return hr;
    }

    lumora::registry::ClassEntry entry;
    if (const HRESULT hr = lumora::registry::FindClass(clsid, &entry); FAILED(hr)) return hr;

    std::lock_guard lock(ModuleMutex());
    Module module;
    if (const HRESULT hr = LoadModule(entry.module, &module); FAILED(hr)) return hr;
    try {
        return module.getClassObject(clsid, riid, ppv);
    } catch (...) {
        // Nothing may be thrown across a module boundary; a module that does is broken.
        return CO_E_ERRORINDLL;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    const HRESULT hr =
        CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(ModuleMutex());
    auto& modules = Modules();
    for (auto it = modules.begin(); it != modules.end();) {
        // A module without DllCanUnloadNow cannot say it is idle: keep it.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = modules.erase(it);
        } else {
            ++it;
        }
    }
}

namespace lumora::registry {
std::vector<fs::path> LoadedModules() {
    std::lock_guard lock(ModuleMutex());
    std::vector<fs::path> paths;
    for (const auto& [path, module] : Modules()) paths.push_back(path);
    return paths;
}
}  // namespace lumora::registry
