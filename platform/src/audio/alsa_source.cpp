// ALSA capture devices, for machines without a sound server. The device is
// opened non-blocking and read on the streaming thread, with snd_pcm_wait
// bounding every wait.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../devices/audio_stream.h"
#include "../filters/create_object.h"
#include "platform/audio/sound_devices.h"

namespace lumora::audio {
namespace {

using devices::AudioFormat;
using devices::CAudioStream;

// Where the search in ProbeFormat starts, not a requirement.
constexpr AudioFormat kPreferred{48000, 2};

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};

// Gives an empty Pcm on failure. Non-blocking mode makes a busy device fail at once instead of
// waiting, and makes snd_pcm_readi return -EAGAIN when no samples are there, which Read relies on.
Pcm OpenCapture(const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return {};
    return Pcm(pcm);
}

// 16-bit interleaved samples at 48 kHz stereo, or what comes nearest.
std::optional<AudioFormat> ProbeFormat(const std::string& name) {
    // Opened only to ask what it can do; it closes on return, so that CAlsaStream::Open can open
    // it again later.
    Pcm pcm = OpenCapture(name);
    snd_pcm_hw_params_t* raw = nullptr;
    if (!pcm || snd_pcm_hw_params_malloc(&raw) < 0) return std::nullopt;
    const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw);
    // Starts from everything the device can do and narrows it step by step. Access and sample
    // format are required; channels and rate may settle nearby. A mono device fixed at 44100 Hz
    // turns 2 channels into 1 and 48000 into 44100.
    if (snd_pcm_hw_params_any(pcm.get(), raw) < 0 ||
        snd_pcm_hw_params_set_access(pcm.get(), raw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm.get(), raw, SND_PCM_FORMAT_S16_LE) < 0)
        return std::nullopt;
    unsigned channels = kPreferred.channels;
    if (snd_pcm_hw_params_set_channels_near(pcm.get(), raw, &channels) < 0) return std::nullopt;
    unsigned rate = kPreferred.rate;
    if (snd_pcm_hw_params_set_rate_near(pcm.get(), raw, &rate, nullptr) < 0) return std::nullopt;
    // The channel count must not be 0, as Read divides by it.
    if (channels < 1 || channels > 8 || rate < 8000 || rate > 192000) return std::nullopt;
    return AudioFormat{static_cast<int>(rate), static_cast<int>(channels)};
}

// Offers the one format it was built with and keeps the device's name, not an open device: Open
// and Close decide how long the device is held.
class CAlsaStream final : public CAudioStream {
  public:
    CAlsaStream(HRESULT* phr, CSource* filter, std::string name, AudioFormat format)
        : CAudioStream(phr, filter, {format}), name_(std::move(name)) {}

  protected:
    bool Open(const AudioFormat& format) override {
        pcm_ = OpenCapture(name_);
        snd_pcm_hw_params_t* raw = nullptr;
        if (!pcm_ || snd_pcm_hw_params_malloc(&raw) < 0) return false;
        const std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw);
        snd_pcm_t* pcm = pcm_.get();
        // The buffer asked for is ten periods, which gives the reading thread room to be late: a
        // period of 480 frames makes 4800, a tenth of a second at 48 kHz. ALSA may adjust both
        // sizes, but channels and rate must match the format exactly or Open fails.
        snd_pcm_uframes_t period = devices::AudioBufferFrames(format);
        snd_pcm_uframes_t buffer = period * 10;
        if (snd_pcm_hw_params_any(pcm, raw) < 0 ||
            snd_pcm_hw_params_set_access(pcm, raw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(pcm, raw, SND_PCM_FORMAT_S16_LE) < 0 ||
            snd_pcm_hw_params_set_channels(pcm, raw, static_cast<unsigned>(format.channels)) < 0 ||
            snd_pcm_hw_params_set_rate(pcm, raw, static_cast<unsigned>(format.rate), 0) < 0 ||
            snd_pcm_hw_params_set_period_size_near(pcm, raw, &period, nullptr) < 0 ||
            snd_pcm_hw_params_set_buffer_size_near(pcm, raw, &buffer) < 0 ||
            snd_pcm_hw_params(pcm, raw) < 0 || snd_pcm_prepare(pcm) < 0) {
            // An empty pcm_ is how Read knows that there is no device.
            pcm_.reset();
            return false;
        }
        channels_ = format.channels;
        // Samples gather from here on, before the first Read.
        snd_pcm_start(pcm);
        return true;
    }

    void Close() override { pcm_.reset(); }

    // Collects frames until `out` is full or, with nothing more waiting, the deadline has passed.
    // Gives kLost without a device, kNoData when no frame came and kOk otherwise, even for a
    // partial fill; frames that did not come are left as the caller had them.
    Capture Read(uint64_t, std::span<int16_t> out, REFERENCE_TIME deadline) override {
        if (!pcm_) return Capture::kLost;
        const auto channels = static_cast<size_t>(channels_);
        // `out` counts single samples: 960 of them in stereo are 480 frames.
        const size_t frames = out.size() / channels;
        size_t got = 0;
        while (got < frames) {
            const snd_pcm_sframes_t n =
                snd_pcm_readi(pcm_.get(), out.data() + got * channels, frames - got);
            // A read may give fewer frames than asked. With 200 of 480 stereo frames in, the next
            // read writes from sample 400 and asks for 280.
            if (n > 0) {
                got += static_cast<size_t>(n);
                continue;
            }
            int error = n == 0 ? -EAGAIN : static_cast<int>(n);
            if (error == -EAGAIN) {
                const REFERENCE_TIME left = deadline - MonotonicTime();
                // Checked only when the device has nothing ready, so samples already waiting are
                // taken even after the deadline.
                if (left <= 0) break;
                const int waited = snd_pcm_wait(pcm_.get(), static_cast<int>(std::max<REFERENCE_TIME>(
                                                                 1, left / MILLISECONDS)));
                // Ready or timed out, the loop tries another read, and the deadline check above
                // ends it. A negative result is handled below like a read error.
                if (waited >= 0) continue;
                error = waited;
            }
            // An overrun or a suspend is recovered; anything else (the
            // device was unplugged) ends the device.
            if ((error == -EPIPE || error == -ESTRPIPE) &&
                snd_pcm_recover(pcm_.get(), error, 1) == 0) {
                // After an overrun snd_pcm_recover only prepares the stream, so capture has to be
                // started again. Frames already in `out` are kept, and the lost ones are not made
                // up for.
                snd_pcm_start(pcm_.get());
                continue;
            }
            // Closes the device, so later reads give kLost until Open succeeds again.
            pcm_.reset();
            return Capture::kLost;
        }
        if (got == 0) return Capture::kNoData;
        // Late samples: the rest of the buffer stays silent.
        return Capture::kOk;
    }

    void Restart() override {
        if (!pcm_) return;
        // Throws away what was captured so far, so that reading goes on with fresh sound. Dropping
        // stops the stream, which must be prepared before it can start again.
        snd_pcm_drop(pcm_.get());
        if (snd_pcm_prepare(pcm_.get()) == 0) snd_pcm_start(pcm_.get());
    }

  private:
    const std::string name_;
    Pcm pcm_;  // streaming thread only
    int channels_ = kPreferred.channels;
};

class CAlsaSource final : public CSource {
  public:
    CAlsaSource(IUnknown* outer, HRESULT* phr, std::string name, AudioFormat format)
        : CSource("ALSA Source", outer, CLSID_LumoraAlsaSource) {
        AddPin(std::make_unique<CAlsaStream>(phr, this, std::move(name), format));
    }
};

// Which of ALSA's capture names a user chooses from: the hardware devices
// with conversions, and whatever the configuration adds under a plain name.
// The other per-card names repeat the same devices, and the plain names
// below are ALSA's own or the sound servers' (none of which answered).
bool Listable(std::string_view name) {
    // "plughw:CARD=1,DEV=0" is listed, "hw:CARD=1,DEV=0" falls to the colon test below, and a
    // plain name such as "desk" passes unless it is in kNotDevices.
    if (name.starts_with("plughw:")) return true;
    if (name.find(':') != std::string_view::npos) return false;
    constexpr std::array<std::string_view, 8> kNotDevices = {
        "null", "default", "sysdefault", "pulse", "pipewire", "jack", "oss", "dsnoop"};
    return std::find(kNotDevices.begin(), kNotDevices.end(), name) == kNotDevices.end();
}

std::string Hint(void* hint, const char* id) {
    char* value = snd_device_name_get_hint(hint, id);
    std::string text = value ? value : "";
    // ALSA allocates the value with malloc and leaves it to the caller to free.
    std::free(value);
    return text;
}

}  // namespace

std::vector<SoundSource> ListAlsaCaptureDevices() {
    std::vector<SoundSource> devices;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return devices;
    for (void** h = hints; *h; ++h) {
        const std::string name = Hint(*h, "NAME");
        const std::string io = Hint(*h, "IOID");  // empty: both directions
        if (name.empty() || (!io.empty() && io != "Input") || !Listable(name)) continue;
        std::string description = Hint(*h, "DESC");
        // Keeps the first line of a description; without a line break find gives npos and substr
        // keeps it whole.
        description = description.substr(0, description.find('\n'));
        devices.push_back({name, description.empty() ? name : description, false});
    }
    snd_device_name_free_hint(hints);
    return devices;
}

HRESULT CreateAlsaSource(const std::string& name, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    // Probing comes before the filter is made, so a device that is busy or has no usable format
    // gives VFW_E_NOT_FOUND and a null *filter. The format found here is the one Open later
    // insists on.
    const std::optional<AudioFormat> format = ProbeFormat(name);
    if (!format) return VFW_E_NOT_FOUND;
    return lumora::detail::CreateObject<CAlsaSource>(
        nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter), name, *format);
}

}  // namespace lumora::audio
