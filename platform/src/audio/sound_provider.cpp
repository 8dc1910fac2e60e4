// The audio input category's devices: the sound server's sources, or ALSA's
// capture devices where no server answers.
#include "platform/audio/sound_devices.h"
#include "platform/devices/device_provider.h"
#include "platform/objbase.h"

namespace lumora::audio {
namespace {

class SoundDeviceProvider final : public devices::IDeviceProvider {
  public:
    std::vector<devices::DeviceInfo> ListDevices(REFCLSID category) override {
        std::vector<devices::DeviceInfo> devices;
        if (category != CLSID_AudioInputDeviceCategory) return devices;
        // Tests whether a server answered, not whether it has sources: an empty list still returns
        // below without trying ALSA. The call can block for up to kSoundServerTimeout.
        if (auto server = ListPulseSources(kSoundServerTimeout)) {
            for (const SoundSource& s : InputsBeforeMonitors(std::move(*server)))
                devices.push_back({Utf8ToWide(s.description),
                                   u"@device:lumora:pulse:" + Utf8ToWide(s.name), true,
                                   [name = s.name](IBaseFilter** filter) {
                                       // The lambda owns a copy of the name, because the
                                       // SoundSource it came from is gone once the listing ends.
                                       // The source is opened by name later, so it may have
                                       // disappeared by then.
                                       return CreatePulseSource(name, filter);
                                   }});
            return devices;
        }
        for (const SoundSource& s : ListAlsaCaptureDevices())
            devices.push_back({Utf8ToWide(s.description),
                               u"@device:lumora:alsa:" + Utf8ToWide(s.name), true,
                               [name = s.name](IBaseFilter** filter) {
                                   // As with the server's sources, the captured copy outlives the
                                   // list. The differing path prefix keeps an ALSA device distinct
                                   // from a server source of the same name.
                                   return CreateAlsaSource(name, filter);
                               }});
        return devices;
    }
};

const devices::ScopedDeviceProvider kSoundDevices(std::make_shared<SoundDeviceProvider>());

}  // namespace
}  // namespace lumora::audio
