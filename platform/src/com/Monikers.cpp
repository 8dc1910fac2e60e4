// Item monikers, device monikers and the moniker enumerator.
#include <memory>
#include <mutex>
#include <new>

#include "ComInternal.h"

namespace lumora::detail {
// Asks only through the interface, so it works for a moniker of another implementation too. `out`
// is written after both calls have succeeded and is left alone on failure; the name is copied,
// then freed here.
HRESULT KeyOf(IMoniker* moniker, MonikerKey* out) {
    if (!moniker) return E_INVALIDARG;
    CLSID clsid;
    if (const HRESULT hr = moniker->GetClassID(&clsid); FAILED(hr)) return hr;
    LPWSTR name = nullptr;
    if (const HRESULT hr = moniker->GetDisplayName(nullptr, nullptr, &name); FAILED(hr)) return hr;
    out->clsid = clsid;
    out->displayName = name ? std::u16string(name) : std::u16string();
    CoTaskMemFree(name);
    return S_OK;
}
}  // namespace lumora::detail

namespace {

// The parts every moniker here shares: its display name and equality.
class MonikerBase : public CUnknown, public IMoniker {
public:
    MonikerBase(const char* name, REFCLSID clsid, std::u16string displayName)
        : CUnknown(name, nullptr), clsid_(clsid), displayName_(std::move(displayName)) {}
    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IMoniker::kIID) return GetInterface(static_cast<IMoniker*>(this), ppv);
        if (riid == IPersist::kIID) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = clsid_;
        return S_OK;
    }
    // The caller owns the returned string and frees it with CoTaskMemFree. The extra character in
    // the size is the terminator, which c_str() supplies to the copy.
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPWSTR* name) override {
        if (!name) return E_POINTER;
        *name = static_cast<LPWSTR>(CoTaskMemAlloc((displayName_.size() + 1) * sizeof(WCHAR)));
        if (!*name) return E_OUTOFMEMORY;
        std::memcpy(*name, displayName_.c_str(), (displayName_.size() + 1) * sizeof(WCHAR));
        return S_OK;
    }
    // Identity is checked first because it needs no allocation. Otherwise class identifier and
    // display name decide, and a moniker that cannot report them counts as different, not as an
    // error.
    HRESULT IsEqual(IMoniker* other) override {
        if (!other) return E_INVALIDARG;
        if (other == static_cast<IMoniker*>(this)) return S_OK;
        lumora::detail::MonikerKey key;
        if (FAILED(lumora::detail::KeyOf(other, &key))) return S_FALSE;
        return key.clsid == clsid_ && key.displayName == displayName_ ? S_OK : S_FALSE;
    }

private:
    CLSID clsid_;
    std::u16string displayName_;
};

class ItemMoniker final : public MonikerBase {
public:
    explicit ItemMoniker(std::u16string displayName)
        : MonikerBase("item moniker", CLSID_ItemMoniker, std::move(displayName)) {}

    // Binding creates nothing: it looks this moniker up in the running object table, so the object
    // must already be registered there. A failed lookup is reported as MK_E_NOOBJECT whatever its
    // cause.
    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        ComPtr<IRunningObjectTable> rot;
        if (FAILED(GetRunningObjectTable(0, &rot))) return E_UNEXPECTED;
        ComPtr<IUnknown> object;
        if (FAILED(rot->GetObject(this, &object)) || !object) return MK_E_NOOBJECT;
        // The caller gets a reference of its own from QueryInterface; the one from the lookup ends
        // with `object`.
        return object->QueryInterface(riid, ppv);
    }
    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
};

// Both halves are optional: without `bind_` BindToObject reports no object, and without `bag_`
// BindToStorage reports no file. The bag is held for the moniker's lifetime, and each bind calls
// the function anew.
class DeviceMoniker final : public MonikerBase {
public:
    DeviceMoniker(std::u16string displayName, IPropertyBag* bag,
                  std::function<HRESULT(REFIID, void**)> bind)
        : MonikerBase("device moniker", CLSID_CDeviceMoniker, std::move(displayName)),
          bag_(bag),
          bind_(std::move(bind)) {}

    HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!bind_) return MK_E_NOOBJECT;
        // The function is supplied from outside and may throw; exceptions are turned into HRESULTs
        // here because callers of a COM method expect none.
        try {
            return bind_(riid, ppv);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }
    HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!bag_) return STG_E_FILENOTFOUND;
        return bag_->QueryInterface(riid, ppv);
    }

private:
    ComPtr<IPropertyBag> bag_;
    std::function<HRESULT(REFIID, void**)> bind_;
};

// Walks a fixed list of monikers. Clones share the list but have a position and mutex of their
// own, so moving one leaves the others where they are.
class MonikerEnumerator final : public CUnknown, public IEnumMoniker {
    using List = std::vector<ComPtr<IMoniker>>;

public:
    MonikerEnumerator(std::shared_ptr<const List> list, size_t position)
        : CUnknown("moniker enumerator", nullptr), list_(std::move(list)), position_(position) {}
    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IEnumMoniker::kIID)
            return GetInterface(static_cast<IEnumMoniker*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // S_OK means all `count` were delivered, S_FALSE that the list ran out. With three monikers
    // and position 2, Next(2) writes one pointer, sets `fetched` to 1 and returns S_FALSE; out[1]
    // is not touched. That is why `fetched` may be null only when at most one is asked for.
    HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!out) return E_POINTER;
        if (count > 1 && !fetched) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        ULONG n = 0;
        while (n < count && position_ < list_->size()) {
            // The copy adds a reference and Detach hands it to the caller, who must release it;
            // the list keeps its own.
            ComPtr<IMoniker> m = (*list_)[position_++];
            out[n++] = m.Detach();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        std::lock_guard lock(mutex_);
        // Cannot wrap, since the position never passes the end. With five monikers at position 3,
        // `left` is 2, so Skip(4) stops at 5 and returns S_FALSE.
        const size_t left = list_->size() - position_;
        position_ += std::min<size_t>(left, count);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        std::lock_guard lock(mutex_);
        position_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumMoniker** out) override {
        if (!out) return E_POINTER;
        // Held so that the clone starts from a position no concurrent Next or Skip is changing.
        std::lock_guard lock(mutex_);
        auto* clone = new (std::nothrow) MonikerEnumerator(list_, position_);
        *out = clone;
        if (!clone) return E_OUTOFMEMORY;
        clone->AddRef();
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::shared_ptr<const List> list_;  // shared with clones; never changed
    size_t position_;
};

template <class T, class I, class... Args>
HRESULT Make(I** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    try {
        auto* object = new T(std::forward<Args>(args)...);
        *out = object;
        object->AddRef();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

// The display name is the delimiter followed by the item: "!" and "Cam" give "!Cam". A null
// delimiter adds nothing, while a null item is refused.
HRESULT CreateItemMoniker(LPCWSTR delimiter, LPCWSTR item, IMoniker** out) {
    if (out) *out = nullptr;
    if (!item) return E_INVALIDARG;
    std::u16string name(delimiter ? delimiter : u"");
    name += item;
    return Make<ItemMoniker>(out, std::move(name));
}

HRESULT CreateDeviceMoniker(std::u16string displayName, IPropertyBag* bag,
                            std::function<HRESULT(REFIID riid, void** ppv)> bind,
                            IMoniker** out) {
    return Make<DeviceMoniker>(out, std::move(displayName), bag, std::move(bind));
}

// One null entry rejects the whole list, because Next would otherwise hand out a null pointer with
// S_OK. The vector is moved into the shared list, so no reference counts change on the way.
HRESULT CreateMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** out) {
    if (out) *out = nullptr;
    for (const auto& m : monikers)
        if (!m) return E_INVALIDARG;
    try {
        auto list = std::make_shared<const std::vector<ComPtr<IMoniker>>>(std::move(monikers));
        return Make<MonikerEnumerator>(out, std::move(list), size_t{0});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
