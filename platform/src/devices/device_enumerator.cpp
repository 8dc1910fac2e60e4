// The provider list and the system device enumerator over it.
#include <algorithm>
#include <mutex>

#include "../filters/create_object.h"
#include "platform/devices/device_provider.h"
#include "platform/objbase.h"

namespace lumora::devices {
namespace {

struct Registration {
    ProviderId id;
    Placement placement;
    std::shared_ptr<IDeviceProvider> provider;
};

std::mutex& ProvidersLock() {
    // Lock and list are function-local statics because providers in other source files register
    // during static initialisation, perhaps before this file's own objects are set up.
    static std::mutex lock;
    return lock;
}
std::vector<Registration>& Providers() {
    static std::vector<Registration> providers;
    return providers;
}
ProviderId g_nextId = 1;  // under ProvidersLock

}  // namespace

ProviderId RegisterDeviceProvider(std::shared_ptr<IDeviceProvider> provider, Placement placement) {
    std::lock_guard lock(ProvidersLock());
    const ProviderId id = g_nextId++;
    // A null provider uses up an id but is not stored, so unregistering that id later does
    // nothing.
    if (provider) Providers().push_back({id, placement, std::move(provider)});
    return id;
}

void UnregisterDeviceProvider(ProviderId id) {
    std::lock_guard lock(ProvidersLock());
    // A listing already under way holds its own reference, so the provider can still be asked for
    // devices after this returns.
    std::erase_if(Providers(), [id](const Registration& r) { return r.id == id; });
}

std::vector<DeviceInfo> ListAllDevices(REFCLSID category) {
    // Asked outside the lock: a provider may be slow (it talks to devices)
    // or register another provider itself.
    std::vector<std::shared_ptr<IDeviceProvider>> ordered;
    {
        std::lock_guard lock(ProvidersLock());
        // One pass for each placement keeps the order of registration within it: A as kLast, B as
        // kInOrder and C as kFirst come out as C, B, A.
        for (Placement p : {Placement::kFirst, Placement::kInOrder, Placement::kLast})
            for (const Registration& r : Providers())
                if (r.placement == p) ordered.push_back(r.provider);
    }
    std::vector<DeviceInfo> all;
    for (const auto& provider : ordered) {
        std::vector<DeviceInfo> devices = provider->ListDevices(category);
        for (DeviceInfo& d : devices) all.push_back(std::move(d));
    }
    return all;
}

namespace {

HRESULT MonikerFor(const DeviceInfo& device, IMoniker** out) {
    ComPtr<IPropertyBag> bag;
    // Without a property bag the moniker is created with a null one. The friendly name is
    // optional, while DevicePath is always filled in, from the display name.
    if (device.has_property_bag) {
        std::vector<std::pair<std::u16string, std::u16string>> values;
        if (device.friendly_name) values.emplace_back(u"FriendlyName", *device.friendly_name);
        values.emplace_back(u"DevicePath", device.display_name);
        if (HRESULT hr = CreatePropertyBag(std::move(values), &bag); FAILED(hr)) return hr;
    }
    std::function<HRESULT(REFIID, void**)> bind;
    if (device.bind) {
        // The function is copied into the lambda, because the moniker can outlive the DeviceInfo
        // it was made from. A device without one passes on an empty function.
        bind = [create = device.bind](REFIID riid, void** ppv) -> HRESULT {
            if (!ppv) return E_POINTER;
            *ppv = nullptr;
            ComPtr<IBaseFilter> filter;
            HRESULT hr = create(&filter);
            if (FAILED(hr)) return hr;
            if (!filter) return E_FAIL;
            // The provider creates an IBaseFilter, and the caller may want another interface. The
            // local reference is dropped on return, so the caller is left with the one from
            // QueryInterface, or with none if that fails.
            return filter->QueryInterface(riid, ppv);
        };
    }
    return CreateDeviceMoniker(device.display_name, bag.Get(), std::move(bind), out);
}

class CSystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
  public:
    CSystemDeviceEnum(IUnknown* outer, HRESULT*) : CUnknown("System Device Enumerator", outer) {}

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_ICreateDevEnum)
            return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // S_FALSE and a null enumerator when the category has no device: callers
    // test for S_OK, not SUCCEEDED, before they use the enumerator.
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<ComPtr<IMoniker>> monikers;
        // The whole category is listed and wrapped up front, so the enumerator is a snapshot of
        // this moment. The first moniker that fails ends the call with its error and *out still
        // null.
        for (const DeviceInfo& device : ListAllDevices(category)) {
            ComPtr<IMoniker> moniker;
            if (HRESULT hr = MonikerFor(device, &moniker); FAILED(hr)) return hr;
            monikers.push_back(std::move(moniker));
        }
        if (monikers.empty()) return S_FALSE;
        return CreateMonikerEnumerator(std::move(monikers), out);
    }
};

HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID riid, void** ppv) {
    return lumora::detail::CreateObject<CSystemDeviceEnum>(outer, riid, ppv);
}

const lumora::registry::BuiltinClass kSystemDeviceEnum{
    CLSID_SystemDeviceEnum, "System Device Enumerator", CreateSystemDeviceEnum};

}  // namespace
}  // namespace lumora::devices
