// CUnknown, the live-object counts and GetInterface.
#include "platform/com.h"

namespace {
std::atomic<long> g_liveObjects{0};
// The counter of the module whose factory is creating objects on this thread.
thread_local std::atomic<long>* t_moduleCount = nullptr;
}  // namespace

HRESULT GetInterface(IUnknown* p, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = p;
    if (!p) return E_NOINTERFACE;
    p->AddRef();
    return S_OK;
}

CUnknown::CUnknown(const char* name, IUnknown* outer)
    : inner_(this), owner_(outer ? outer : &inner_), name_(name), moduleCount_(t_moduleCount) {
    g_liveObjects.fetch_add(1, std::memory_order_relaxed);
    if (moduleCount_) moduleCount_->fetch_add(1, std::memory_order_relaxed);
}

CUnknown::~CUnknown() {
    // Last thing the object does with its module's counter: once it reads 0 the
    // module may be unloaded, and this code with it, so nothing may follow.
    g_liveObjects.fetch_sub(1, std::memory_order_relaxed);
    if (moduleCount_) moduleCount_->fetch_sub(1, std::memory_order_release);
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&inner_, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(ref_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CUnknown::NonDelegatingRelease() {
    const long left = ref_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // A destructor that hands out and drops a reference to itself must not
        // come back here with a count of 0 and delete the object twice.
        ref_.store(1, std::memory_order_relaxed);
        delete this;
        return 0;
    }
    return left > 0 ? static_cast<ULONG>(left) : 0;
}

long CUnknown::ObjectCount() { return g_liveObjects.load(std::memory_order_relaxed); }

namespace lumora {
ObjectCountScope::ObjectCountScope(std::atomic<long>* counter)
    : previous_(std::exchange(t_moduleCount, counter)) {}
ObjectCountScope::~ObjectCountScope() { t_moduleCount = previous_; }
}  // namespace lumora
