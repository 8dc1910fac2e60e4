// Per-thread COM initialisation.
#include "platform/com.h"

namespace {
struct Apartment {
    long count = 0;
    DWORD kind = COINIT_MULTITHREADED;
};
thread_local Apartment t_apartment;
}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coinit) {
    if (reserved) return E_INVALIDARG;
    // Only the apartment bit matters; the other flags are hints.
    const DWORD kind = coinit & COINIT_APARTMENTTHREADED;
    Apartment& a = t_apartment;
    if (a.count > 0) {
        if (a.kind != kind) return RPC_E_CHANGED_MODE;
        ++a.count;
        return S_FALSE;
    }
    a.kind = kind;
    a.count = 1;
    return S_OK;
}

void CoUninitialize() {
    Apartment& a = t_apartment;
    if (a.count > 0) --a.count;
}
