/*
 * Turns what a V4L2 capture node reports into a list of DirectShow-style capabilities.
 * EnumerateCapabilities drives the work: it walks the driver's pixel formats, keeps those found in
 * kFormats, and asks FrameSizes and then FrameIntervals about each one. DefaultCapability later
 * picks an index into the resulting list. Driver calls go through V4l2Io and IoctlRetry on a
 * descriptor the caller has opened, and nothing is remembered between calls.
 */
#include "platform/v4l2/v4l2_formats.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumora::v4l2 {
namespace {

// Several fourccs may share a kind, and several kinds a subtype. BGR24 and RGB24 both become
// MEDIASUBTYPE_RGB24, but their kinds stay apart because CopyFrame needs the byte order. A fourcc
// without a row here is skipped by the enumeration.
constexpr PixelFormatInfo kFormats[] = {
    {V4L2_PIX_FMT_YUYV, PixelKind::kYUYV, MEDIASUBTYPE_YUY2},
    {V4L2_PIX_FMT_MJPEG, PixelKind::kMJPEG, MEDIASUBTYPE_MJPG},
    {V4L2_PIX_FMT_JPEG, PixelKind::kMJPEG, MEDIASUBTYPE_MJPG},
    {V4L2_PIX_FMT_YUV420, PixelKind::kYU12, MEDIASUBTYPE_I420},
    {V4L2_PIX_FMT_NV12, PixelKind::kNV12, MEDIASUBTYPE_NV12},
    {V4L2_PIX_FMT_BGR24, PixelKind::kBGR24, MEDIASUBTYPE_RGB24},
    {V4L2_PIX_FMT_RGB24, PixelKind::kRGB24, MEDIASUBTYPE_RGB24},
    {V4L2_PIX_FMT_BGR32, PixelKind::kBGRX32, MEDIASUBTYPE_RGB32},
    {V4L2_PIX_FMT_XBGR32, PixelKind::kBGRX32, MEDIASUBTYPE_RGB32},
    {V4L2_PIX_FMT_ABGR32, PixelKind::kBGRX32, MEDIASUBTYPE_RGB32},
    {V4L2_PIX_FMT_RGB32, PixelKind::kXRGB32, MEDIASUBTYPE_RGB32},
    {V4L2_PIX_FMT_XRGB32, PixelKind::kXRGB32, MEDIASUBTYPE_RGB32},
    {V4L2_PIX_FMT_ARGB32, PixelKind::kXRGB32, MEDIASUBTYPE_RGB32},
};

// These limits end the index loops even if a driver keeps answering with success.
constexpr size_t kMaxFormats = 64;
constexpr size_t kMaxSizesPerFormat = 64;
constexpr size_t kMaxIntervals = 64;
// UNITS is 10,000,000 per second, so the accepted intervals run from 10,000 (1 ms) to 100,000,000
// (10 s).
constexpr REFERENCE_TIME kShortestInterval = UNITS / 1000;
constexpr REFERENCE_TIME kLongestInterval = 10 * UNITS;

// Sizes a camera with a continuous or stepwise range is offered at.
constexpr struct {
    int width, height;
} kCommonSizes[] = {{160, 120},  {176, 144},  {320, 180},  {320, 240},   {352, 288},
                    {424, 240},  {640, 360},  {640, 480},  {800, 600},   {960, 540},
                    {1024, 768}, {1280, 720}, {1280, 960}, {1600, 1200}, {1920, 1080}};

struct Size {
    int width, height;
    bool operator==(const Size&) const = default;
};

// 100 ns units of a V4L2 fraction of a second; nullopt when implausible.
std::optional<REFERENCE_TIME> IntervalOf(const v4l2_fract& f) {
    // The denominator test must come before the division below.
    if (f.numerator == 0 || f.denominator == 0) return std::nullopt;
    // The product needs 64 bits: 1001/30000 gives 10,010,000,000 / 30000 = 333666, with the
    // remainder dropped.
    const auto t =
        static_cast<REFERENCE_TIME>(static_cast<uint64_t>(f.numerator) * UNITS / f.denominator);
    if (t < kShortestInterval || t > kLongestInterval) return std::nullopt;
    return t;
}

// Takes 64-bit values so that a driver's unsigned 32-bit size cannot turn negative before the
// range test; the casts to int are sound only after it.
bool UsableSize(PixelKind kind, int64_t w, int64_t h) {
    if (w <= 0 || h <= 0 || w > kMaxV4l2Dimension || h > kMaxV4l2Dimension) return false;
    return SampleBytes(kind, static_cast<int>(w), static_cast<int>(h)).has_value();
}

// Discrete sizes keep the driver's order, and a range is reduced to common sizes plus its maximum.
// The result is empty when nothing usable turns up.
std::vector<Size> FrameSizes(V4l2Io& io, int fd, const PixelFormatInfo& format) {
    std::vector<Size> sizes;
    auto add = [&](int64_t w, int64_t h) {
        if (!UsableSize(format.kind, w, h) || sizes.size() >= kMaxSizesPerFormat) return;
        const Size s{static_cast<int>(w), static_cast<int>(h)};
        if (std::find(sizes.begin(), sizes.end(), s) == sizes.end()) sizes.push_back(s);
    };
    for (uint32_t index = 0; index < kMaxSizesPerFormat; ++index) {
        v4l2_frmsizeenum e{};
        e.index = index;
        e.pixel_format = format.fourcc;
        if (IoctlRetry(io, fd, VIDIOC_ENUM_FRAMESIZES, &e) != 0) {
            // An error after the first index is the normal end of the list. Only an error at index
            // 0 leads to the format queries below.
            if (index > 0) return sizes;
            break;  // not supported at all: ask for a format below
        }
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            add(e.discrete.width, e.discrete.height);
            continue;
        }
        // A range, reported once.
        const v4l2_frmsize_stepwise& r = e.stepwise;
        // A step of 0 is raised to 1, as it is the divisor of the remainder test below.
        const int64_t sw =
            e.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : std::max<uint32_t>(r.step_width, 1);
        const int64_t sh =
            e.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : std::max<uint32_t>(r.step_height, 1);
        if (r.min_width > r.max_width || r.min_height > r.max_height) return sizes;
        // A common size must lie inside the range and on the driver's step grid. With a minimum
        // width of 160 and a step of 16, 320 fits (160 % 16 = 0) but 424 does not (264 % 16 = 8).
        for (const auto& c : kCommonSizes) {
            const int64_t w = c.width, h = c.height;
            if (w >= r.min_width && w <= r.max_width && h >= r.min_height && h <= r.max_height &&
                (w - r.min_width) % sw == 0 && (h - r.min_height) % sh == 0)
                add(w, h);
        }
        // The maximum is offered as well, limited and rounded down to even numbers, so 641 gives
        // 640. If it equals a common size already taken, add drops it.
        add(std::min<int64_t>(r.max_width, kMaxV4l2Dimension) / 2 * 2,
            std::min<int64_t>(r.max_height, kMaxV4l2Dimension) / 2 * 2);
        return sizes;
    }
    // No size enumeration: the size the driver picks for a VGA request.
    v4l2_format f{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.pixelformat = format.fourcc;
    f.fmt.pix.width = 640;
    f.fmt.pix.height = 480;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    // VIDIOC_TRY_FMT leaves the device's current format alone. The driver may answer with another
    // pixel format, and then the size says nothing about this one.
    if (IoctlRetry(io, fd, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == format.fourcc) {
        add(f.fmt.pix.width, f.fmt.pix.height);
        return sizes;
    }
    // Start from a cleared structure, since the call above may have filled it in. The current
    // format helps only if it has the fourcc being asked about.
    f = v4l2_format{};
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (IoctlRetry(io, fd, VIDIOC_G_FMT, &f) == 0 && f.fmt.pix.pixelformat == format.fourcc)
        add(f.fmt.pix.width, f.fmt.pix.height);
    return sizes;
}

// Durations in 100 ns units, so min is the fastest rate and max the slowest.
struct Intervals {
    REFERENCE_TIME min, max, preferred;
};

// Fastest rate up to 30 frames a second; a camera that only runs faster
// gets its slowest rate.
Intervals Choose(REFERENCE_TIME min, REFERENCE_TIME max, const std::vector<REFERENCE_TIME>& list) {
    // Requires min <= max, as std::clamp does. With an empty list this clamped value is the final
    // answer.
    Intervals r{min, max, std::clamp(kDefaultFrameInterval, min, max)};
    if (!list.empty()) {
        std::optional<REFERENCE_TIME> best;
        // The margin of 100 units (10 microseconds) keeps intervals that fall just short of the
        // default through rounding. With a default of 333333, the list 166666, 333333, 666666
        // gives 333333, while 166666 alone gives max.
        for (REFERENCE_TIME t : list)
            if (t >= kDefaultFrameInterval - 100 && (!best || t < *best)) best = t;
        r.preferred = best.value_or(max);
    }
    return r;
}

// Gives nullopt when the driver names no plausible interval, which sends EnumerateCapabilities to
// CurrentInterval.
std::optional<Intervals> FrameIntervals(V4l2Io& io, int fd, uint32_t fourcc, Size size) {
    std::vector<REFERENCE_TIME> list;
    for (uint32_t index = 0; index < kMaxIntervals; ++index) {
        v4l2_frmivalenum e{};
        e.index = index;
        e.pixel_format = fourcc;
        e.width = static_cast<uint32_t>(size.width);
        e.height = static_cast<uint32_t>(size.height);
        if (IoctlRetry(io, fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) != 0) break;
        if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // An implausible entry is left out without ending the enumeration.
            if (auto t = IntervalOf(e.discrete)) list.push_back(*t);
            continue;
        }
        const auto lo = IntervalOf(e.stepwise.min), hi = IntervalOf(e.stepwise.max);
        // A range arrives as one entry, so there is no next index to ask for. The empty list makes
        // Choose clamp the default interval into the range.
        if (lo && hi && *lo <= *hi) return Choose(*lo, *hi, {});
        if (lo || hi) return Choose(lo.value_or(*hi), lo.value_or(*hi), {});
        break;
    }
    if (list.empty()) return std::nullopt;
    // The driver's order is not relied on, so both ends are searched for.
    const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
    return Choose(*lo, *hi, list);
}

// The rate the node runs at now, for drivers that do not enumerate intervals.
REFERENCE_TIME CurrentInterval(V4l2Io& io, int fd) {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Without V4L2_CAP_TIMEPERFRAME the driver does not support the timeperframe field, so the
    // default interval is used instead.
    if (IoctlRetry(io, fd, VIDIOC_G_PARM, &p) == 0 &&
        (p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME))
        if (auto t = IntervalOf(p.parm.capture.timeperframe)) return *t;
    return kDefaultFrameInterval;
}

// A lower rank is preferred. DefaultCapability compares ranks before sizes, so the order here
// outweighs any difference in resolution.
int KindRank(PixelKind kind) {
    switch (kind) {
        case PixelKind::kYUYV:
            return 0;
        case PixelKind::kNV12:
            return 1;
        case PixelKind::kYU12:
            return 2;
        case PixelKind::kBGR24:
        case PixelKind::kRGB24:
            return 3;
        case PixelKind::kBGRX32:
        case PixelKind::kXRGB32:
            return 4;
        case PixelKind::kMJPEG:
            return 5;
    }
    return 6;
}

}  // namespace

std::optional<PixelFormatInfo> LookupPixelFormat(uint32_t fourcc) {
    for (const PixelFormatInfo& f : kFormats)
        if (f.fourcc == fourcc) return f;
    return std::nullopt;
}

// The first character is in the lowest byte: 0x56595559 gives "YUYV". Bytes outside printable
// ASCII show as '?', so the result is always four characters.
std::string FourccText(uint32_t fourcc) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
        s += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return s;
}

// Reads up to the first zero byte or the end of the field, whichever comes first, so the field
// need not be terminated.
std::string CleanDeviceText(std::span<const uint8_t> field) {
    std::string s;
    for (uint8_t b : field) {
        if (b == 0) break;
        // Control characters (line feeds above all: the device list is
        // separated by them) become spaces.
        s += b < 0x20 || b == 0x7F ? ' ' : static_cast<char>(b);
    }
    // An unterminated field may end in the middle of a UTF-8 sequence.
    size_t cut = s.size();
    while (cut > 0 && (static_cast<uint8_t>(s[cut - 1]) & 0xC0) == 0x80) --cut;
    // The loop has stepped back over the trailing continuation bytes, so s[cut - 1] is the last
    // byte that is not one. If the text ends in E2 82, the lead E2 needs 3 bytes, only 2 are
    // there, and both are removed.
    if (cut > 0 && static_cast<uint8_t>(s[cut - 1]) >= 0xC0) {
        const auto lead = static_cast<uint8_t>(s[cut - 1]);
        const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (s.size() - (cut - 1) < need) s.resize(cut - 1);
    }
    // Text of nothing but spaces comes back empty, and ListDevices then shows the path as the
    // name.
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

// Returns 0 or the negative error of the query; on an error *out is left as it was.
int QueryDevice(V4l2Io& io, int fd, DeviceIdentity* out) {
    v4l2_capability cap{};
    if (const int r = IoctlRetry(io, fd, VIDIOC_QUERYCAP, &cap); r != 0) return r;
    out->card = CleanDeviceText(cap.card);
    out->busInfo.clear();
    for (uint8_t b : cap.bus_info) {
        if (b == 0) break;
        // Spaces, control characters and non-ASCII bytes are dropped here, not replaced as in the
        // card name.
        if (b > 0x20 && b < 0x7F) out->busInfo += static_cast<char>(b);
    }
    // With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and
    // device_caps this node alone. Using the former could make a metadata node look like a capture
    // node.
    out->caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return 0;
}

// Both bits are required, so a node that offers only read() is refused.
bool IsCaptureNode(uint32_t caps) {
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Entries follow the driver's order of formats and sizes, which decides ties in DefaultCapability.
// An empty result means the node has nothing usable.
std::vector<V4l2Capability> EnumerateCapabilities(V4l2Io& io, int fd) {
    std::vector<V4l2Capability> caps;
    std::vector<uint32_t> seen;
    std::optional<REFERENCE_TIME> current;  // read once, when needed
    for (uint32_t index = 0; index < kMaxFormats && caps.size() < kMaxCapabilities; ++index) {
        v4l2_fmtdesc d{};
        d.index = index;
        d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (IoctlRetry(io, fd, VIDIOC_ENUM_FMT, &d) != 0) break;
        const std::optional<PixelFormatInfo> format = LookupPixelFormat(d.pixelformat);
        // A fourcc listed twice would only repeat the size and interval queries.
        if (!format || std::find(seen.begin(), seen.end(), d.pixelformat) != seen.end()) continue;
        seen.push_back(d.pixelformat);
        for (const Size size : FrameSizes(io, fd, *format)) {
            if (caps.size() >= kMaxCapabilities) break;
            // MJPG and JPEG (or BGR3 and RGB3) end up as one subtype: the
            // first the driver lists serves the size.
            const bool listed = std::any_of(caps.begin(), caps.end(), [&](const V4l2Capability& c) {
                return c.subtype == format->subtype && c.width == size.width &&
                       c.height == size.height;
            });
            if (listed) continue;
            V4l2Capability cap;
            cap.fourcc = format->fourcc;
            cap.kind = format->kind;
            cap.subtype = format->subtype;
            cap.width = size.width;
            cap.height = size.height;
            if (const auto iv = FrameIntervals(io, fd, format->fourcc, size)) {
                cap.minInterval = iv->min;
                cap.maxInterval = iv->max;
                cap.defaultInterval = iv->preferred;
            } else {
                // The node's current rate does not depend on format or size here, so one query
                // serves all entries without intervals. Minimum, maximum and default are then
                // equal.
                if (!current) current = CurrentInterval(io, fd);
                cap.minInterval = cap.maxInterval = cap.defaultInterval = *current;
            }
            caps.push_back(cap);
        }
    }
    return caps;
}

// The first choice is the smallest MJPEG size of at least 1280x720. Failing that, the best
// KindRank wins, and within a rank the size nearest 640x480. An empty list also gives 0, so check
// for that before indexing.
size_t DefaultCapability(std::span<const V4l2Capability> caps) {
    auto area = [](const V4l2Capability& c) { return int64_t{c.width} * c.height; };
    std::optional<size_t> best;
    for (size_t i = 0; i < caps.size(); ++i) {
        const V4l2Capability& c = caps[i];
        if (c.kind == PixelKind::kMJPEG && c.width >= 1280 && c.height >= 720 &&
            (!best || area(c) < area(caps[*best])))
            best = i;
    }
    if (best) return *best;
    auto distance = [](const V4l2Capability& c) {
        // For example, 800x600 is at 160 + 120 = 280 and 320x240 at 320 + 240 = 560, so 800x600 is
        // nearer.
        return std::abs(int64_t{c.width} - 640) + std::abs(int64_t{c.height} - 480);
    };
    for (size_t i = 0; i < caps.size(); ++i) {
        if (!best) {
            best = i;
            continue;
        }
        const V4l2Capability& c = caps[i];
        const V4l2Capability& b = caps[*best];
        const int rc = KindRank(c.kind), rb = KindRank(b.kind);
        // Strict comparisons keep the earlier entry on a tie. As rank comes first, YUYV at 160x120
        // beats NV12 at 640x480.
        if (rc < rb || (rc == rb && distance(c) < distance(b))) best = i;
    }
    return best.value_or(0);
}

size_t MaxSampleBytes(const V4l2Capability& cap) {
    return SampleBytes(cap.kind, cap.width, cap.height).value_or(0);
}

}  // namespace lumora::v4l2
