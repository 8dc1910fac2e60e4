// The machine's sound sources in the audio input category.
//
// Listing asks the sound server (PulseAudio, or PipeWire through
// pipewire-pulse) over libpulse: microphones and other inputs first, then
// the monitors of the outputs, each in the server's order, named by their
// descriptions as the desktop's sound settings show them. A server is never
// started for this (no autospawn). When none answers within
// kSoundServerTimeout, the ALSA capture devices are listed instead. The
// built-in test tone comes before all of them when it is listed.
//
// Each device binds to a source filter with one output pin, "Capture":
// 16-bit PCM, 48 kHz stereo unless the device offers only something else,
// 20 ms buffers stamped on the graph's clock. A device that goes away while
// it records leaves the stream running with silence and posts
// EC_DEVICE_LOST once.
//
// Threads: listing on any thread, bounded by the time-out; each source
// talks to its device on its pin's streaming thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow.h"

namespace lumora::audio {

using namespace std::chrono_literals;

inline constexpr auto kSoundServerTimeout = 500ms;

struct SoundSource {
    std::string name;         // the server's (or ALSA's) name: how the device is opened
    std::string description;  // what the user sees
    bool monitor = false;     // the monitor of an output
};

// The sound server's sources in the order they are listed; nullopt when no
// server answered within `timeout`.
std::optional<std::vector<SoundSource>> ListPulseSources(std::chrono::milliseconds timeout);
// ALSA's capture devices: one per capture device of each card ("plughw:"),
// and the capture devices the configuration defines and describes.
std::vector<SoundSource> ListAlsaCaptureDevices();

// Microphones before monitors, each in the order given.
std::vector<SoundSource> InputsBeforeMonitors(std::vector<SoundSource> sources);

// What binding the devices' monikers does; one reference in *filter.
HRESULT CreatePulseSource(const std::string& name, IBaseFilter** filter);
// Fails (VFW_E_NOT_FOUND) when the device cannot be opened.
HRESULT CreateAlsaSource(const std::string& name, IBaseFilter** filter);

inline constexpr CLSID CLSID_LumoraPulseSource = MakeGuid("8E3A5C71-2D4B-4F96-B1E8-6A0C9D7F3B12");
inline constexpr CLSID CLSID_LumoraAlsaSource = MakeGuid("8E3A5C72-2D4B-4F96-B1E8-6A0C9D7F3B12");

}  // namespace lumora::audio
