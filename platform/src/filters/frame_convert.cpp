#include "platform/filters/frame_convert.h"

#include <turbojpeg.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace lumora::video {

const char* InputFormatName(InputFormat format) {
    switch (format) {
        case InputFormat::kYUY2:
            return "YUY2";
        case InputFormat::kMJPG:
            return "MJPG";
        case InputFormat::kI420:
            return "I420";
        case InputFormat::kNV12:
            return "NV12";
        case InputFormat::kRGB32:
            return "RGB32";
        case InputFormat::kRGB32TopDown:
            return "RGB32 top-down";
        case InputFormat::kRGB24TopDown:
            return "RGB24 top-down";
        case InputFormat::kRGB24:
            return "RGB24";
    }
    return "?";
}

const char* ConvertResultName(ConvertResult result) {
    switch (result) {
        case ConvertResult::kOk:
            return "ok";
        case ConvertResult::kNotConfigured:
            return "not configured";
        case ConvertResult::kShortInput:
            return "short input";
        case ConvertResult::kShortOutput:
            return "short output";
        case ConvertResult::kCorrupt:
            return "corrupt";
        case ConvertResult::kSizeMismatch:
            return "size mismatch";
    }
    return "?";
}

bool IsValidInput(InputFormat format, int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxFrameDimension || height > kMaxFrameDimension)
        return false;
    switch (format) {
        case InputFormat::kYUY2:
            return width % 2 == 0;
        case InputFormat::kI420:
        case InputFormat::kNV12:
            return width % 2 == 0 && height % 2 == 0;
        default:
            return true;
    }
}

std::optional<size_t> InputFrameSize(InputFormat format, int width, int height) {
    if (!IsValidInput(format, width, height)) return std::nullopt;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    switch (format) {
        case InputFormat::kYUY2:
            return w * 2 * h;
        case InputFormat::kI420:
        case InputFormat::kNV12:
            return w * h + 2 * (w / 2) * (h / 2);
        case InputFormat::kRGB32:
        case InputFormat::kRGB32TopDown:
            return w * 4 * h;
        case InputFormat::kRGB24TopDown:
        case InputFormat::kRGB24:
            return Rgb24FrameSize(width, height);
        case InputFormat::kMJPG: {
            const unsigned long bound = tjBufSize(width, height, TJSAMP_444);
            if (bound == static_cast<unsigned long>(-1)) return std::nullopt;
            return static_cast<size_t>(bound);
        }
    }
    return std::nullopt;
}

struct FrameConverter::Codecs {
    tjhandle jpeg = nullptr;
    SwsContext* sws = nullptr;
    // Planar pictures handed to libswscale, and its output when it cannot
    // write straight into the frame; both with room past every row.
    std::vector<uint8_t> planes;
    std::vector<uint8_t> rows;
    ~Codecs() {
        if (jpeg) tjDestroy(jpeg);
        if (sws) sws_freeContext(sws);
    }
};

FrameConverter::FrameConverter() : codecs_(std::make_unique<Codecs>()) {}
FrameConverter::~FrameConverter() = default;

namespace {

// libswscale's SIMD colour converters work in blocks of pixels and read and
// write past the end of a row whose width is not a multiple of the block
// (measured: up to 15 pixels with 16-pixel blocks). At widths that are a
// multiple of kDirectAlign they run on the caller's buffers; at any other
// width they run on our own buffers with slack, copied in and out.
constexpr int kDirectAlign = 64;
constexpr size_t kSlack = 64;

size_t RoundUp(size_t v, size_t to) {
    return (v + to - 1) / to * to;
}

// Layout of the planar picture in Codecs::planes.
struct PlaneLayout {
    size_t yStride, cStride, cHeight;
    size_t uOffset, vOffset, total;
};
PlaneLayout LayoutFor(int width, int height, bool chroma420) {
    PlaneLayout l;
    l.yStride = RoundUp(static_cast<size_t>(width), kSlack) + kSlack;
    l.cStride = RoundUp(static_cast<size_t>(width) / 2, kSlack) + kSlack;
    l.cHeight = chroma420 ? static_cast<size_t>(height) / 2 : static_cast<size_t>(height);
    l.uOffset = l.yStride * static_cast<size_t>(height);
    l.vOffset = l.uOffset + l.cStride * l.cHeight;
    l.total = l.vOffset + l.cStride * l.cHeight + kSlack;
    return l;
}

bool Chroma420(InputFormat f) {
    return f == InputFormat::kI420 || f == InputFormat::kNV12;
}

AVPixelFormat SwsSourceFormat(InputFormat format) {
    switch (format) {
        case InputFormat::kYUY2:
            return AV_PIX_FMT_YUV422P;  // after our deinterleave
        case InputFormat::kI420:
        case InputFormat::kNV12:
            return AV_PIX_FMT_YUV420P;
        case InputFormat::kRGB32:
        case InputFormat::kRGB32TopDown:
            return AV_PIX_FMT_BGR0;
        default:
            return AV_PIX_FMT_NONE;
    }
}

// Rows of n pixels end in up to three padding bytes; keep them zero so that
// equal pictures give equal frames.
void ClearRowPadding(std::span<uint8_t> out, int width, int height) {
    const size_t used = static_cast<size_t>(width) * 3;
    const size_t stride = Rgb24Stride(width);
    if (used == stride) return;
    for (int y = 0; y < height; ++y)
        std::memset(out.data() + static_cast<size_t>(y) * stride + used, 0, stride - used);
}

// A frame cut short loses its end-of-image marker. Buffers of some sources
// are zero-padded after it, so trailing zeros are skipped first.
bool EndsWithEoi(std::span<const uint8_t> in) {
    size_t n = in.size();
    while (n > 0 && in[n - 1] == 0) --n;
    return n >= 4 && in[n - 2] == 0xFF && in[n - 1] == 0xD9;
}

// Y0 U Y1 V -> planar 4:2:2.
void SplitYuy2(const uint8_t* in, int width, int height, uint8_t* planes, const PlaneLayout& l) {
    const size_t half = static_cast<size_t>(width) / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = in + static_cast<size_t>(y) * width * 2;
        uint8_t* py = planes + y * l.yStride;
        uint8_t* pu = planes + l.uOffset + y * l.cStride;
        uint8_t* pv = planes + l.vOffset + y * l.cStride;
        for (size_t x = 0; x < half; ++x) {
            py[2 * x] = s[4 * x];
            pu[x] = s[4 * x + 1];
            py[2 * x + 1] = s[4 * x + 2];
            pv[x] = s[4 * x + 3];
        }
    }
}

// Y plane, then U and V either interleaved (NV12) or one after the other (I420).
void CopyYuv420(const uint8_t* in, int width, int height, bool interleaved, uint8_t* planes,
                const PlaneLayout& l) {
    const size_t w = static_cast<size_t>(width), cw = w / 2;
    for (int y = 0; y < height; ++y) std::memcpy(planes + y * l.yStride, in + y * w, w);
    const uint8_t* chroma = in + w * static_cast<size_t>(height);
    for (size_t y = 0; y < l.cHeight; ++y) {
        uint8_t* pu = planes + l.uOffset + y * l.cStride;
        uint8_t* pv = planes + l.vOffset + y * l.cStride;
        if (interleaved) {
            const uint8_t* s = chroma + y * w;
            for (size_t x = 0; x < cw; ++x) {
                pu[x] = s[2 * x];
                pv[x] = s[2 * x + 1];
            }
        } else {
            std::memcpy(pu, chroma + y * cw, cw);
            std::memcpy(pv, chroma + cw * l.cHeight + y * cw, cw);
        }
    }
}

}  // namespace

bool FrameConverter::Configure(InputFormat format, int width, int height) {
    format_.reset();
    if (!IsValidInput(format, width, height)) return false;
    Codecs& c = *codecs_;
    if (format == InputFormat::kMJPG) {
        if (!c.jpeg) c.jpeg = tjInitDecompress();
        if (!c.jpeg) return false;
    } else if (const AVPixelFormat src = SwsSourceFormat(format); src != AV_PIX_FMT_NONE) {
        // Same size in and out: a pure colour conversion (BT.601, limited
        // range for YUV), served by libswscale's unscaled converters.
        c.sws = sws_getCachedContext(c.sws, width, height, src, width, height, AV_PIX_FMT_BGR24,
                                     SWS_POINT, nullptr, nullptr, nullptr);
        if (!c.sws) return false;
        const bool direct = width % kDirectAlign == 0;
        if (src != AV_PIX_FMT_BGR0) {
            const bool needPlanes = format != InputFormat::kI420 || !direct;
            c.planes.resize(needPlanes ? LayoutFor(width, height, Chroma420(format)).total : 0);
        }
        c.rows.resize(direct || src == AV_PIX_FMT_BGR0
                          ? 0
                          : (RoundUp(width, kSlack) + kSlack) * 3 * static_cast<size_t>(height));
    }
    format_ = format;
    width_ = width;
    height_ = height;
    return true;
}

ConvertResult FrameConverter::Convert(std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (!format_) return ConvertResult::kNotConfigured;
    if (out.size() < output_size()) return ConvertResult::kShortOutput;
    if (*format_ == InputFormat::kMJPG) return ConvertJpeg(in, out);

    const size_t need = *InputFrameSize(*format_, width_, height_);
    if (in.size() < need) return ConvertResult::kShortInput;
    const size_t stride = Rgb24Stride(width_);
    if (*format_ == InputFormat::kRGB24) {
        std::memcpy(out.data(), in.data(), need);
        return ConvertResult::kOk;
    }
    if (*format_ == InputFormat::kRGB24TopDown) {
        for (int y = 0; y < height_; ++y)
            std::memcpy(out.data() + static_cast<size_t>(height_ - 1 - y) * stride,
                        in.data() + static_cast<size_t>(y) * stride, stride);
        return ConvertResult::kOk;
    }
    return ConvertScaled(in, out);
}

ConvertResult FrameConverter::ConvertScaled(std::span<const uint8_t> in, std::span<uint8_t> out) {
    Codecs& c = *codecs_;
    const InputFormat f = *format_;
    const size_t w = static_cast<size_t>(width_), h = static_cast<size_t>(height_);
    const uint8_t* planes[4] = {in.data(), nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    if (f == InputFormat::kRGB32 || f == InputFormat::kRGB32TopDown) {
        strides[0] = static_cast<int>(w * 4);
    } else if (c.planes.empty()) {  // I420 at an aligned width: read in place
        strides[0] = static_cast<int>(w);
        planes[1] = in.data() + w * h;
        planes[2] = planes[1] + (w / 2) * (h / 2);
        strides[1] = strides[2] = static_cast<int>(w / 2);
    } else {
        const PlaneLayout l = LayoutFor(width_, height_, Chroma420(f));
        if (f == InputFormat::kYUY2)
            SplitYuy2(in.data(), width_, height_, c.planes.data(), l);
        else
            CopyYuv420(in.data(), width_, height_, f == InputFormat::kNV12, c.planes.data(), l);
        planes[0] = c.planes.data();
        planes[1] = c.planes.data() + l.uOffset;
        planes[2] = c.planes.data() + l.vOffset;
        strides[0] = static_cast<int>(l.yStride);
        strides[1] = strides[2] = static_cast<int>(l.cStride);
    }

    // The output is bottom-up: a top-down source is written from the last
    // memory row upwards (negative pitch), a bottom-up one row for row.
    const bool flip = f != InputFormat::kRGB32;
    const size_t stride = Rgb24Stride(width_);
    if (c.rows.empty()) {
        uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        int dstStrides[4] = {static_cast<int>(stride), 0, 0, 0};
        if (flip) {
            dst[0] = out.data() + (h - 1) * stride;
            dstStrides[0] = -static_cast<int>(stride);
        }
        if (sws_scale(c.sws, planes, strides, 0, height_, dst, dstStrides) != height_)
            return ConvertResult::kCorrupt;
    } else {
        // Our rows are wide enough for whatever the converter writes past
        // the picture; only the picture is copied out.
        const size_t rowStride = c.rows.size() / h;
        uint8_t* dst[4] = {c.rows.data(), nullptr, nullptr, nullptr};
        int dstStrides[4] = {static_cast<int>(rowStride), 0, 0, 0};
        if (sws_scale(c.sws, planes, strides, 0, height_, dst, dstStrides) != height_)
            return ConvertResult::kCorrupt;
        for (size_t y = 0; y < h; ++y)
            std::memcpy(out.data() + (flip ? h - 1 - y : y) * stride, c.rows.data() + y * rowStride,
                        w * 3);
    }
    ClearRowPadding(out, width_, height_);
    return ConvertResult::kOk;
}

// A decompressor that failed on damaged data can keep tables of it and then
// refuse good frames; a fresh one costs little next to a dropped frame.
ConvertResult FrameConverter::JpegFailed() {
    tjDestroy(codecs_->jpeg);
    codecs_->jpeg = tjInitDecompress();
    if (!codecs_->jpeg) format_.reset();
    return ConvertResult::kCorrupt;
}

ConvertResult FrameConverter::ConvertJpeg(std::span<const uint8_t> in, std::span<uint8_t> out) {
    if (in.size() < 4 || in[0] != 0xFF || in[1] != 0xD8) return ConvertResult::kCorrupt;
    // A truncated frame would decode into a half-grey picture with only a
    // warning; it is dropped instead. Other warnings (stray bytes before a
    // marker, common with cheap cameras) keep the picture.
    if (!EndsWithEoi(in)) return ConvertResult::kCorrupt;

    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    auto* data = const_cast<unsigned char*>(in.data());  // TurboJPEG never writes its input
    const auto size = static_cast<unsigned long>(in.size());
    if (tjDecompressHeader3(codecs_->jpeg, data, size, &w, &h, &subsamp, &colorspace) != 0)
        return JpegFailed();
    if (w != width_ || h != height_) return ConvertResult::kSizeMismatch;

    // Decoded straight into the bottom-up destination. Progressive files
    // with absurd scan counts are refused rather than decoded for seconds.
    const int flags = TJFLAG_BOTTOMUP | TJFLAG_LIMITSCANS;
    const int pitch = static_cast<int>(Rgb24Stride(width_));
    if (tjDecompress2(codecs_->jpeg, data, size, out.data(), width_, pitch, height_, TJPF_BGR,
                      flags) != 0 &&
        tjGetErrorCode(codecs_->jpeg) == TJERR_FATAL)
        return JpegFailed();
    ClearRowPadding(out, width_, height_);
    return ConvertResult::kOk;
}

}  // namespace lumora::video
