// Device providers: where the system device enumerator (CLSID_SystemDeviceEnum,
// ICreateDevEnum) gets its devices from.
//
// A provider lists the devices of a category at the moment it is asked
// (every CreateClassEnumerator asks again, so devices that come and go show
// up at the next enumeration). The enumerator turns each device into a
// moniker: its property bag holds "FriendlyName" (when the device has one)
// and "DevicePath" (the display name), and BindToObject calls the device's
// bind function and hands out the interface asked for.
//
// Order: providers are asked in the order they were registered, except that
// providers registered with Placement::kFirst come before all the others and
// those registered with Placement::kLast after them (each group in its own
// registration order). The built-in cameras are registered last, so that
// real devices always come first in the video input category; the audio test
// tone first, so that it is audio device 0 when it is listed.
//
// Threads: registration and enumeration may happen on any thread; a
// provider's ListDevices may be called from several threads at once, and a
// bind function on the thread that binds the moniker, possibly after the
// provider was unregistered (a moniker keeps its bind function alive).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow.h"

namespace lumora::devices {

struct DeviceInfo {
    // What the user sees. nullopt: the property bag has no "FriendlyName"
    // (a device an application lists without a name, or skips).
    std::optional<std::u16string> friendly_name;
    // Unique and stable for the device while it exists, e.g.
    // "@device:lumora:v4l2:/dev/video0"; the moniker's display name.
    std::u16string display_name;
    // False: the moniker has no property bag at all (BindToStorage fails).
    bool has_property_bag = true;
    // Creates the device's source filter with one reference. Called once for
    // every BindToObject of the moniker.
    std::function<HRESULT(IBaseFilter** filter)> bind;
};

class IDeviceProvider {
  public:
    virtual ~IDeviceProvider() = default;
    // The devices of `category` (CLSID_VideoInputDeviceCategory,
    // CLSID_AudioInputDeviceCategory, ...), in the order to list them; empty
    // for a category the provider does not serve.
    virtual std::vector<DeviceInfo> ListDevices(REFCLSID category) = 0;
};

enum class Placement { kFirst, kInOrder, kLast };

// Identifies a registration; 0 is never used.
using ProviderId = uint64_t;

ProviderId RegisterDeviceProvider(std::shared_ptr<IDeviceProvider> provider,
                                  Placement placement = Placement::kInOrder);
// Removes a registration; unknown identifiers are ignored.
void UnregisterDeviceProvider(ProviderId id);

// Every device of `category`, from all providers in order. This is what the
// system device enumerator lists.
std::vector<DeviceInfo> ListAllDevices(REFCLSID category);

// Keeps a provider registered for the lifetime of the object.
class ScopedDeviceProvider {
  public:
    explicit ScopedDeviceProvider(std::shared_ptr<IDeviceProvider> provider,
                                  Placement placement = Placement::kInOrder)
        : id_(RegisterDeviceProvider(std::move(provider), placement)) {}
    ~ScopedDeviceProvider() { UnregisterDeviceProvider(id_); }
    ScopedDeviceProvider(const ScopedDeviceProvider&) = delete;
    ScopedDeviceProvider& operator=(const ScopedDeviceProvider&) = delete;

  private:
    ProviderId id_;
};

}  // namespace lumora::devices
