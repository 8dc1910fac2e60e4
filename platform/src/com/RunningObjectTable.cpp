// The process-wide running object table.
#include <mutex>

#include "ComInternal.h"

namespace {

// Keeps the process's list of named running objects. Register turns a moniker into a comparable
// key and hands back a cookie; IsRunning and GetObject look the key up, and Revoke takes the
// cookie to remove the entry. One mutex guards the list and the cookie counter, and keys are
// computed before it is taken. The single table is created on the first GetRunningObjectTable
// call, and its AddRef and Release change nothing.
class RunningObjectTable final : public IRunningObjectTable {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IRunningObjectTable::kIID)
            return GetInterface(static_cast<IRunningObjectTable*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The table lives as long as the process.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // The caller must keep the cookie, since it is what Revoke accepts. Without
    // ROTFLAGS_REGISTRATIONKEEPSALIVE the table stores a bare pointer, so the registrant must
    // revoke before the object dies.
    HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) override {
        if (cookie) *cookie = 0;
        if (!object || !name || !cookie) return E_INVALIDARG;
        Entry entry;
        if (FAILED(lumora::detail::KeyOf(name, &entry.key))) return E_INVALIDARG;
        entry.name = name;
        entry.object = object;
        if (flags & ROTFLAGS_REGISTRATIONKEEPSALIVE) entry.keepAlive = object;

        std::lock_guard lock(mutex_);
        bool duplicate = false;
        // A second registration under the same key is still added, with its own cookie; the return
        // code just tells the caller.
        for (const Entry& e : entries_) duplicate |= e.key == entry.key;
        do {
            // The counter may wrap: 0 is skipped because Register uses it for failure, and cookies
            // still in use are skipped so that Revoke hits the right entry.
            entry.cookie = nextCookie_++;
        } while (entry.cookie == 0 || Find(entry.cookie) != entries_.end());
        *cookie = entry.cookie;
        entries_.push_back(std::move(entry));
        return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }

    HRESULT Revoke(DWORD cookie) override {
        Entry removed;
        {
            std::lock_guard lock(mutex_);
            const auto it = Find(cookie);
            // Cookie 0 and a cookie already revoked end here.
            if (it == entries_.end()) return E_INVALIDARG;
            removed = std::move(*it);
            entries_.erase(it);
        }
        // `removed` releases its references here, outside the lock: the
        // object's destructor may well revoke other registrations.
        return S_OK;
    }

    HRESULT IsRunning(IMoniker* name) override {
        lumora::detail::MonikerKey key;
        if (FAILED(lumora::detail::KeyOf(name, &key))) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_)
            if (e.key == key) return S_OK;
        return S_FALSE;
    }

    HRESULT GetObject(IMoniker* name, IUnknown** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        lumora::detail::MonikerKey key;
        if (FAILED(lumora::detail::KeyOf(name, &key))) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        // With duplicate keys the oldest registration wins, as entries are kept in the order they
        // were registered.
        for (const Entry& e : entries_) {
            if (e.key == key) {
                e.object->AddRef();
                *object = e.object;
                return S_OK;
            }
        }
        return MK_E_UNAVAILABLE;
    }

    HRESULT EnumRunningNames(std::vector<std::u16string>* names) override {
        if (!names) return E_POINTER;
        names->clear();
        std::lock_guard lock(mutex_);
        // A key registered twice gives its name twice.
        for (const Entry& e : entries_) names->push_back(e.key.displayName);
        return S_OK;
    }

private:
    struct Entry {
        DWORD cookie = 0;
        lumora::detail::MonikerKey key;
        ComPtr<IMoniker> name;
        IUnknown* object = nullptr;  // held by the registrant unless kept alive
        ComPtr<IUnknown> keepAlive;
    };

    std::vector<Entry>::iterator Find(DWORD cookie) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->cookie == cookie) return it;
        return entries_.end();
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;  // in registration order
    DWORD nextCookie_ = 1;
};

}  // namespace

HRESULT GetRunningObjectTable(DWORD /*reserved*/, IRunningObjectTable** out) {
    if (!out) return E_POINTER;
    // Never destroyed: registrations may be revoked during static destruction.
    static auto* table = new RunningObjectTable;
    *out = table;
    return S_OK;
}
