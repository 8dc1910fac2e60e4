// The test tone, its settings, and the provider that lists it first in the
// audio input category.
#include "platform/devices/test_tone.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string_view>

#include "../filters/create_object.h"
#include "audio_stream.h"
#include "env_flag.h"
#include "platform/devices/device_provider.h"
#include "platform/objbase.h"

namespace lumora::devices {
namespace {

// Synthesises a click-and-sine signal and offers it as an audio capture device. The provider's
// entry carries CreateTestTone, which builds a CTestTone; its one pin fills buffers through
// RenderTestTone from the frame position alone, so no playback state is kept. The listed and paced
// overrides share one mutex, and each gives way to an environment flag while unset.
struct Settings {
    std::mutex lock;
    std::optional<bool> listed;
    std::optional<bool> paced;
};
// Built on first call, so code running during static initialisation can already use it.
Settings& TheSettings() {
    static Settings settings;
    return settings;
}

int16_t ToneSample(uint64_t frame) {
    // The tone repeats every second (a whole number of cycles), so the phase
    // comes from the frame within its second and stays exact for ever.
    const auto inSecond = static_cast<int>(frame % kToneRate);
    // The click replaces the sine at the start of each second: were kClickFrames 10, frames 0-4
    // would be positive and 5-9 negative.
    if (inSecond < kClickFrames) return inSecond < kClickFrames / 2 ? kClickAmplitude
                                                                    : int16_t(-kClickAmplitude);
    const double phase = 2 * std::numbers::pi * kToneHz * inSecond / kToneRate;
    // The cast does not saturate, so kToneAmplitude must stay within 32767.
    return static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(phase)));
}

class CTestToneStream final : public CAudioStream {
  public:
    CTestToneStream(HRESULT* phr, CSource* filter)
        : CAudioStream(phr, filter, {{kToneRate, kToneChannels}}) {}

  protected:
    bool Open(const AudioFormat&) override { return true; }
    Capture Read(uint64_t position, std::span<int16_t> out, REFERENCE_TIME) override {
        RenderTestTone(position, kToneChannels, out);
        return Capture::kOk;
    }
    bool Generated() const override { return true; }
    // Asked afresh on each call, so a changed setting also reaches a stream that already exists.
    bool Paced() override { return TestTonePaced(); }
};

class CTestTone final : public CSource {
  public:
    CTestTone(IUnknown* outer, HRESULT* phr)
        : CSource("Lumora Test Tone", outer, CLSID_LumoraTestTone) {
        // A failure the pin stores in phr makes CreateObject release the filter instead of handing
        // it out.
        AddPin(std::make_unique<CTestToneStream>(phr, this));
    }
};

class TestToneProvider final : public IDeviceProvider {
  public:
    std::vector<DeviceInfo> ListDevices(REFCLSID category) override {
        if (category != CLSID_AudioInputDeviceCategory || !TestToneListed()) return {};
        return {{std::u16string(kTestToneFriendlyName), u"@device:lumora:builtin:test-tone", true,
                 CreateTestTone}};
    }
};

// First: with the tone listed, audio device 0 (what a recording with sound
// uses unless told otherwise) is the tone, whatever devices the machine has.
const ScopedDeviceProvider kTestToneProvider(std::make_shared<TestToneProvider>(),
                                             Placement::kFirst);

HRESULT CreateTestToneObject(IUnknown* outer, REFIID riid, void** ppv) {
    return lumora::detail::CreateObject<CTestTone>(outer, riid, ppv);
}
const lumora::registry::BuiltinClass kTestToneClass{CLSID_LumoraTestTone, "Lumora Test Tone",
                                                    CreateTestToneObject};

}  // namespace

// `first` counts frames, not samples: with two channels and first = 100, out[0] and out[1] get
// frame 100, out[2] and out[3] frame 101. A trailing partial frame is left unwritten.
void RenderTestTone(uint64_t first, int channels, std::span<int16_t> out) {
    // Zero channels would divide by zero below.
    if (channels <= 0) return;
    const size_t n = static_cast<size_t>(channels);
    for (size_t i = 0; i + n <= out.size(); i += n) {
        const int16_t v = ToneSample(first + i / n);
        for (size_t c = 0; c < n; ++c) out[i + c] = v;
    }
}

// nullopt removes the override.
void SetTestToneListed(std::optional<bool> listed) {
    std::lock_guard lock(TheSettings().lock);
    TheSettings().listed = listed;
}

bool TestToneListed() {
    {
        std::lock_guard lock(TheSettings().lock);
        // Tests presence, not value: a stored false is returned here and the environment is not
        // consulted.
        if (TheSettings().listed) return *TheSettings().listed;
    }
    return EnvFlag("LUMORA_TEST_AUDIO");
}

void SetTestTonePaced(std::optional<bool> paced) {
    std::lock_guard lock(TheSettings().lock);
    TheSettings().paced = paced;
}

bool TestTonePaced() {
    {
        std::lock_guard lock(TheSettings().lock);
        if (TheSettings().paced) return *TheSettings().paced;
    }
    // Negated because the flag asks for the unpaced mode.
    return !EnvFlag("LUMORA_TEST_TONE_UNPACED");
}

HRESULT CreateTestTone(IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    return CreateTestToneObject(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

}  // namespace lumora::devices
