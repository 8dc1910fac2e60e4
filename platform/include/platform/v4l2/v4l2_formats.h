// What a V4L2 capture node is and offers: its identity (VIDIOC_QUERYCAP)
// and its capabilities, one per (pixel format, frame size), built from
// VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES and VIDIOC_ENUM_FRAMEINTERVALS.
//
// Pixel formats taken (others are skipped):
//   YUYV                       -> MEDIASUBTYPE_YUY2
//   MJPG, JPEG                 -> MEDIASUBTYPE_MJPG (variable-size samples)
//   YU12 (YUV420)              -> MEDIASUBTYPE_I420
//   NV12                       -> MEDIASUBTYPE_NV12
//   BGR3, RGB3                 -> MEDIASUBTYPE_RGB24, bottom-up
//   BGR4, XR24, AR24           -> MEDIASUBTYPE_RGB32, bottom-up
//   RGB4, BX24, BA24           -> MEDIASUBTYPE_RGB32, bottom-up (reordered)
// RGB pictures are turned bottom-up while they are copied, so every
// capability has a positive biHeight, as the size lists of the graph expect.
//
// Device data is never trusted: names are bounded and cleaned, sizes beyond
// kMaxV4l2Dimension and odd sizes a format cannot carry are dropped, frame
// intervals outside 1/1000 s .. 10 s are ignored, and the number of formats,
// sizes and capabilities is limited.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/mtype.h"
#include "platform/v4l2/v4l2_frame.h"
#include "platform/v4l2/v4l2_io.h"

namespace lumora::v4l2 {

inline constexpr int kMaxV4l2Dimension = 8192;
inline constexpr size_t kMaxCapabilities = 64;
inline constexpr REFERENCE_TIME kDefaultFrameInterval = UNITS / 30;

struct PixelFormatInfo {
    uint32_t fourcc;
    PixelKind kind;
    GUID subtype;
};
std::optional<PixelFormatInfo> LookupPixelFormat(uint32_t fourcc);

// "YUYV", "MJPG", ... for logs and tests.
std::string FourccText(uint32_t fourcc);

struct DeviceIdentity {
    std::string card;     // cleaned: printable, no line breaks, trimmed; may be empty
    std::string busInfo;  // printable ASCII only
    uint32_t caps = 0;    // device_caps when the driver reports them, else capabilities
};

// VIDIOC_QUERYCAP; 0 or -errno.
int QueryDevice(V4l2Io& io, int fd, DeviceIdentity* out);
// A node we can stream from: video capture (single-planar) with streaming I/O.
bool IsCaptureNode(uint32_t caps);
// Text of a fixed-size, possibly unterminated field of a V4L2 structure,
// cleaned as DeviceIdentity::card describes.
std::string CleanDeviceText(std::span<const uint8_t> field);

struct V4l2Capability {
    uint32_t fourcc = 0;
    PixelKind kind = PixelKind::kYUYV;
    GUID subtype;
    int width = 0;
    int height = 0;
    // 100 ns units: the one used unless a format asks for another, and the
    // range the device offers (equal when it names only one).
    REFERENCE_TIME defaultInterval = kDefaultFrameInterval;
    REFERENCE_TIME minInterval = kDefaultFrameInterval;
    REFERENCE_TIME maxInterval = kDefaultFrameInterval;
};

// Every capability of the open node, in the order of its formats and sizes;
// a size listed twice for one format is kept once. Empty when nothing usable
// is offered.
std::vector<V4l2Capability> EnumerateCapabilities(V4l2Io& io, int fd);

// The capability a camera starts with: MJPEG at 1280x720 or the smallest
// size above it when the camera offers MJPEG that large; otherwise YUYV
// nearest to 640x480; otherwise the nearest to 640x480 of the best other
// format (NV12, I420, RGB, MJPEG). `caps` must not be empty.
size_t DefaultCapability(std::span<const V4l2Capability> caps);

// Bytes the largest sample of the capability takes.
size_t MaxSampleBytes(const V4l2Capability& cap);

}  // namespace lumora::v4l2
