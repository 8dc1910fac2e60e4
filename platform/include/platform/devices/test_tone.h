// The built-in test tone of the audio input category, "Lumora Test Tone": a
// 440 Hz sine with a click at the start of every second, 16-bit PCM at
// 48 kHz stereo, in 20 ms buffers. Listed first in the category, and only
// when asked for, so that a user's list shows real devices only.
//
// Settings, as for the built-in cameras: an environment variable gives the
// default, a function overrides it for the process (nullopt: back to the
// environment). Read when devices are listed or a stream starts.
//   LUMORA_TEST_AUDIO=1          list the test tone
//   LUMORA_TEST_TONE_UNPACED=1   buffers as fast as the graph takes them,
//                                still stamped 20 ms apart (tests)
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/dshow.h"

namespace lumora::devices {

inline constexpr CLSID CLSID_LumoraTestTone = MakeGuid("5B0F4C2A-7E1D-4D8B-A6F3-2C9E81D4B7A5");
inline constexpr char16_t kTestToneFriendlyName[] = u"Lumora Test Tone";

inline constexpr int kToneRate = 48000;
inline constexpr int kToneChannels = 2;
inline constexpr int kToneHz = 440;
inline constexpr int16_t kToneAmplitude = 8192;   // -12 dBFS
inline constexpr int kClickFrames = 48;           // 1 ms at the start of each second
inline constexpr int16_t kClickAmplitude = 24576;  // first half up, second half down

// Sample frames [first, first + out.size() / channels) of the tone, the same
// value in every channel. A pure function of the frame number, so buffers
// of any size join without a seam.
void RenderTestTone(uint64_t first, int channels, std::span<int16_t> out);

void SetTestToneListed(std::optional<bool> listed);
bool TestToneListed();
void SetTestTonePaced(std::optional<bool> paced);
bool TestTonePaced();

// What binding the tone's moniker does; one reference in *filter.
HRESULT CreateTestTone(IBaseFilter** filter);

}  // namespace lumora::devices
