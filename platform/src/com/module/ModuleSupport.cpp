// The module helpers of platform/module.h. Built into the static library
// lumora_module, so that every module that links it has its own counts.
#include <new>

#include "platform/module.h"

namespace {

// Gives a module its class factories, unload check and self-registration, driven by the template
// table the caller passes in. ModuleGetClassObject finds the template for a class and wraps it in
// a ClassFactory, whose CreateInstance calls the template's creation function. Both create inside
// a ModuleObjectScope, so that CUnknown counts the new objects in g_objects; LockServer counts in
// g_locks, and ModuleCanUnloadNow agrees only when both are zero.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class ClassFactory final : public CUnknown, public IClassFactory {
public:
    explicit ClassFactory(const CFactoryTemplate* tmpl)
        : CUnknown("class factory", nullptr), template_(tmpl) {}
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
        HRESULT hr = S_OK;
        CUnknown* object = nullptr;
        try {
            // CUnknown objects that the creation function builds on this thread are charged to
            // this module's count; the scope ends with the try block, even when something throws.
            ModuleObjectScope scope;
            object = template_->m_lpfnNew(outer, &hr);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
        if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        // The temporary reference keeps the object alive through the query. If the query fails,
        // the release below gives up the last reference and the object deletes itself; if it
        // succeeds, the caller's reference remains.
        object->NonDelegatingAddRef();
        hr = object->NonDelegatingQueryInterface(riid, ppv);
        object->NonDelegatingRelease();
        return hr;
    }

    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            g_locks.fetch_add(1, std::memory_order_relaxed);
        } else {
            // A failed exchange reloads n, so the zero test is repeated on the fresh value. The
            // release order pairs with the acquire load in ModuleCanUnloadNow.
            long n = g_locks.load(std::memory_order_relaxed);
            // Never below zero, whatever an unbalanced caller does.
            while (n > 0 && !g_locks.compare_exchange_weak(n, n - 1, std::memory_order_release)) {
            }
        }
        return S_OK;
    }

private:
    // Points into the caller's template table, which must therefore outlive the factory.
    const CFactoryTemplate* template_;
};

// An address inside this module.
const void* OwnAddress() { return reinterpret_cast<const void*>(&OwnAddress); }

}  // namespace

ModuleObjectScope::ModuleObjectScope() : scope_(&g_objects) {}

HRESULT ModuleGetClassObject(std::span<const CFactoryTemplate> templates, REFCLSID clsid,
                             REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (const CFactoryTemplate& t : templates) {
        // The first matching template that can create objects wins; entries without a creation
        // function are passed over.
        if (!t.IsClassID(clsid) || !t.m_lpfnNew) continue;
        ClassFactory* factory;
        {
            // The factory itself counts as an object, so ModuleCanUnloadNow refuses while a client
            // holds one.
            ModuleObjectScope scope;
            factory = new (std::nothrow) ClassFactory(&t);
        }
        if (!factory) return E_OUTOFMEMORY;
        factory->NonDelegatingAddRef();
        *ppv = riid == IID_IUnknown ? static_cast<void*>(static_cast<IUnknown*>(
                                          static_cast<IClassFactory*>(factory)))
                                    : static_cast<void*>(static_cast<IClassFactory*>(factory));
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ModuleCanUnloadNow() {
    return g_objects.load(std::memory_order_acquire) == 0 &&
                   g_locks.load(std::memory_order_acquire) == 0
               ? S_OK
               : S_FALSE;
}

long ModuleObjectCount() { return g_objects.load(std::memory_order_acquire); }
long ModuleLockCount() { return g_locks.load(std::memory_order_acquire); }

HRESULT ModuleRegisterServer(std::span<const CFactoryTemplate> templates,
                             const void* addressInModule, bool reg) {
    namespace registry = lumora::registry;
    // OwnAddress lies in the module this library was linked into, so a null address means that
    // module.
    const auto path = registry::ModulePathOf(addressInModule ? addressInModule : OwnAddress());
    if (path.empty()) return E_FAIL;
    HRESULT first = S_OK;
    for (const CFactoryTemplate& t : templates) {
        if (!t.m_ClsID) continue;
        const std::string name = WideToUtf8(t.m_Name ? t.m_Name : u"");
        registry::FilterEntry filter;
        if (t.m_pAMovieSetup_Filter) {
            filter = *t.m_pAMovieSetup_Filter;
            if (filter.clsid == GUID_NULL) filter.clsid = *t.m_ClsID;
            if (filter.name.empty()) filter.name = name;
        }
        if (reg) {
            HRESULT hr = registry::RegisterClass({*t.m_ClsID, name, path, "Both"});
            if (SUCCEEDED(hr) && t.m_pAMovieSetup_Filter) hr = registry::RegisterFilter(filter);
            // The undo pass covers the whole table, not just the entries done so far; its own
            // result is ignored and the original error is returned. It runs with reg false and so
            // cannot recurse again.
            if (FAILED(hr)) {
                // Leave no half-registered module behind.
                ModuleRegisterServer(templates, addressInModule, false);
                return hr;
            }
        } else {
            HRESULT hr = t.m_pAMovieSetup_Filter ? registry::UnregisterFilter(filter.clsid) : S_OK;
            const HRESULT classHr = registry::UnregisterClass(*t.m_ClsID);
            if (SUCCEEDED(hr)) hr = classHr;
            // Removal carries on past a failure and reports the first one, so one failing entry
            // does not keep the others from being removed.
            if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        }
    }
    return FAILED(first) ? first : S_OK;
}

std::string ModuleDirectory(const void* addressInModule) {
    const auto path =
        lumora::registry::ModulePathOf(addressInModule ? addressInModule : OwnAddress());
    if (path.empty()) return {};
    std::string dir = path.parent_path().string();
    // A module in the root directory has the parent "/", which must not become "//".
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

void ModuleInitTemplates(std::span<const CFactoryTemplate> templates, bool loading) {
    for (const CFactoryTemplate& t : templates)
        if (t.m_lpfnInit) t.m_lpfnInit(loading ? TRUE : FALSE, t.m_ClsID);
}
