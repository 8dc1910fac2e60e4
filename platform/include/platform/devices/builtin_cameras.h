// The built-in cameras of the video input category, listed after every real
// device:
//   "Lumora Test Pattern"   always (unless built-in cameras are turned off):
//                           colour bars, a bouncing ball and a clock; YUY2,
//                           RGB24 and MJPG at 320x240, 640x480 and 1280x720,
//                           30 frames a second.
//   "Video File: <name>"    when a video file is set and readable: the file
//                           in a loop, RGB24 at 320x240, 640x480, 1280x720
//                           (and the file's own size), at the file's rate.
//
// Settings: each has an environment variable that gives its default and a
// function that overrides it for the process (nullopt: back to the
// environment). They are read when devices are listed or a stream starts.
//   LUMORA_VIDEO_FILE=<path>         the file of the video-file camera
//   LUMORA_TEST_PATTERN_UNPACED=1    frames as fast as the graph takes them,
//                                    still stamped 1/30 s apart (tests,
//                                    benchmarks)
//   LUMORA_NO_BUILTIN_CAMERAS=1      list neither camera (a machine "without
//                                    cameras", for tests)
//
// Both cameras are source filters with one output pin, "Capture", which
// offers IAMStreamConfig: one VIDEO_STREAM_CONFIG_CAPS (128 bytes) per
// (format, size); GetFormat/SetFormat while the filter is stopped.
// SetFormat picks the capability of the type's subtype, width and height
// (its other fields, such as a stale biSizeImage, are not looked at) and
// refuses anything the camera does not offer with VFW_E_INVALIDMEDIATYPE;
// a null type goes back to the default, YUY2 (RGB24 for the file camera)
// at 640x480. After SetFormat the pin offers that format only.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/dshow.h"

namespace lumora::devices {

inline constexpr CLSID CLSID_LumoraTestPattern = MakeGuid("BDE2ED76-CB98-484F-9C77-2CBC848BAC33");
inline constexpr CLSID CLSID_LumoraVideoFileCamera =
    MakeGuid("63533B70-B042-4199-8E8F-B9D236046BE6");

inline constexpr char16_t kTestPatternFriendlyName[] = u"Lumora Test Pattern";
inline constexpr char16_t kVideoFileFriendlyPrefix[] = u"Video File: ";
inline constexpr REFERENCE_TIME kBuiltinFrameInterval = UNITS / 30;

void SetTestPatternPaced(std::optional<bool> paced);
bool TestPatternPaced();

// An empty path means "no file", whatever the environment says.
void SetVideoFilePath(std::optional<std::filesystem::path> path);
std::optional<std::filesystem::path> VideoFilePath();  // set, whether readable or not

void SetBuiltinCamerasEnabled(std::optional<bool> enabled);
bool BuiltinCamerasEnabled();

// What binding the cameras' monikers does; one reference in *filter.
HRESULT CreateTestPatternCamera(IBaseFilter** filter);
// Fails (VFW_E_NOT_FOUND) when the file cannot be opened or yields no picture.
HRESULT CreateVideoFileCamera(const std::filesystem::path& path, IBaseFilter** filter);

}  // namespace lumora::devices
