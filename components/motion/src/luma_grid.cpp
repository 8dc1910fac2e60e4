/*
 * Turns camera frames into the mean brightness of each cell of a coarse grid. Configure must
 * succeed first: it picks the grid for the picture size and precomputes which cell each sampled
 * pixel falls in and how many pixels each cell gets. Sample then checks the frame's length, adds
 * luma into per-cell sums, directly for raw layouts or after a reduced grey decode for MJPEG, and
 * Finish divides the sums by the counts. The cells change only in that last step, so a rejected
 * frame leaves the previous picture in place.
 */
#include "luma_grid.h"

#include <turbojpeg.h>

#include <algorithm>

namespace lumora::motion {

// Rounds c * width / columns up, which gives the first x whose x * columns / width reaches c. At
// 1920 wide with 106 columns, column 1 starts at 19: 18 * 106 / 1920 is still 0. Passing c ==
// columns returns the picture width, so c + 1 is valid for the last column.
int GridGeometry::ColumnStart(int c) const {
    const int64_t n = static_cast<int64_t>(c) * picture_width + columns - 1;
    return static_cast<int>(n / columns);
}

int GridGeometry::RowStart(int r) const {
    const int64_t n = static_cast<int64_t>(r) * picture_height + rows - 1;
    return static_cast<int>(n / rows);
}

GridGeometry GeometryFor(int width, int height) {
    // Adding 30 rounds the division by 60 to nearest. 640 x 480 gives 510 / 60 = 8 pixel cells,
    // hence 80 x 60 cells; the outer max keeps one cell when a side is shorter than a cell.
    const int cell = std::max(2, (std::min(width, height) + 30) / 60);
    return GridGeometry{width, height, std::max(1, width / cell), std::max(1, height / cell)};
}

struct LumaGrid::Jpeg {
    tjhandle handle = nullptr;
    std::vector<uint8_t> plane;
    int width = 0;  // of the scaled decode
    int height = 0;
    ~Jpeg() {
        if (handle) tjDestroy(handle);
    }
};

// Defined here because the unique_ptr member needs the complete Jpeg type to destroy it.
LumaGrid::LumaGrid() = default;
LumaGrid::~LumaGrid() = default;

namespace {

// Runs before GeometryFor, which relies on positive sizes. Packed YUV shares chroma between two
// pixels of a row, and the planar layouts also between two rows, hence the even sides.
bool ValidSize(const PictureFormat& f) {
    if (f.width <= 0 || f.height <= 0 || f.width > kMaxPictureSide || f.height > kMaxPictureSide)
        return false;
    switch (f.layout) {
        case PixelLayout::kYUY2:
        case PixelLayout::kUYVY:
            return f.width % 2 == 0;
        case PixelLayout::kI420:
        case PixelLayout::kNV12:
            return f.width % 2 == 0 && f.height % 2 == 0;
        default:
            return true;
    }
}

// The raw sizes must agree with the pitches used in Sample, since this minimum is what keeps the
// accumulators inside the frame. RGB24 rows round up to 4 bytes: 5 pixels take 15 bytes, stored as
// 16.
size_t MinimumBytes(const PictureFormat& f) {
    const size_t w = static_cast<size_t>(f.width);
    const size_t h = static_cast<size_t>(f.height);
    switch (f.layout) {
        case PixelLayout::kYUY2:
        case PixelLayout::kUYVY:
            return w * 2 * h;
        case PixelLayout::kI420:
        case PixelLayout::kNV12:
            return w * h + 2 * (w / 2) * (h / 2);
        case PixelLayout::kRGB24:
            return ((w * 24 + 31) / 32) * 4 * h;
        case PixelLayout::kRGB32:
            return w * 4 * h;
        case PixelLayout::kMJPG:
            // Also guarantees that SampleJpeg can read the first two bytes.
            return 4;
    }
    return 0;
}

bool EndsWithEoi(std::span<const uint8_t> in) {
    size_t n = in.size();
    while (n > 0 && in[n - 1] == 0) --n;  // cameras pad their buffers
    return n >= 4 && in[n - 2] == 0xFF && in[n - 1] == 0xD9;
}

}  // namespace

bool LumaGrid::Configure(const PictureFormat& format) {
    // Cleared first, so any early return leaves Sample answering kNotConfigured instead of using
    // half-updated maps.
    configured_ = false;
    if (!ValidSize(format)) return false;
    format_ = format;
    geometry_ = GeometryFor(format.width, format.height);
    minimum_bytes_ = MinimumBytes(format);

    int plane_w = format.width;
    int plane_h = format.height;
    if (format.layout == PixelLayout::kMJPG) {
        if (!jpeg_) jpeg_ = std::make_unique<Jpeg>();
        if (!jpeg_->handle) jpeg_->handle = tjInitDecompress();
        if (!jpeg_->handle) return false;
        // The smallest scaled decode that still gives every cell a pixel.
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        plane_w = format.width;
        plane_h = format.height;
        // Starts from the full size and keeps the smallest fit. For 320 x 240 the grid is 80 x 60,
        // so 1/4 is taken and 1/8 (40 x 30) is refused. Without a factor list the full size stays.
        for (int i = 0; factors && i < count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom) continue;
            const int w = TJSCALED(format.width, f);
            const int h = TJSCALED(format.height, f);
            if (w >= geometry_.columns && h >= geometry_.rows &&
                static_cast<int64_t>(w) * h < static_cast<int64_t>(plane_w) * plane_h) {
                plane_w = w;
                plane_h = h;
            }
        }
        jpeg_->width = plane_w;
        jpeg_->height = plane_h;
        jpeg_->plane.assign(static_cast<size_t>(plane_w) * plane_h, 0);
    }
    BuildMaps(plane_w, plane_h);
    cells_.assign(geometry_.cells(), 0.0f);
    configured_ = true;
    return true;
}

void LumaGrid::BuildMaps(int plane_width, int plane_height) {
    plane_width_ = plane_width;
    plane_height_ = plane_height;
    // Large cells need only a sample of their pixels; six by six is plenty
    // once noise is averaged.
    const int cell = std::min(plane_width / geometry_.columns, plane_height / geometry_.rows);
    // The step never exceeds the whole-pixel cell size, so no cell goes unsampled. A raw 1920 x
    // 1080 picture has 18 pixel cells and reads every third pixel and row.
    sample_step_ = std::max(1, cell / 6);

    // A pixel of the picture belongs to the cell it lies in; a pixel of a
    // scaled decode stands for a block of the picture and goes by its centre.
    const bool scaled = plane_width != geometry_.picture_width;
    // Both sides are doubled to express half pixels in integers. With 1920 decoded to 240 pixels
    // and 106 columns, pixel 2 covers picture columns 16 to 23; its centre gives 5 * 106 / 480 =
    // 1, while its left edge would give 0.
    auto cell_of = [scaled](int i, int cells, int plane) {
        const int64_t n = scaled ? (2 * static_cast<int64_t>(i) + 1) * cells
                                 : 2 * static_cast<int64_t>(i) * cells;
        return static_cast<int>(n / (2 * static_cast<int64_t>(plane)));
    };
    column_cell_.clear();
    for (int x = 0; x < plane_width; x += sample_step_)
        column_cell_.push_back(static_cast<uint16_t>(cell_of(x, geometry_.columns, plane_width)));
    row_cell_.assign(static_cast<size_t>(plane_height), -1);
    for (int y = 0; y < plane_height; y += sample_step_)
        row_cell_[static_cast<size_t>(y)] = cell_of(y, geometry_.rows, plane_height);

    // Counts depend only on the maps, so they are computed once here and must be rebuilt whenever
    // the maps change.
    counts_.assign(geometry_.cells(), 0);
    for (int y = 0; y < plane_height; ++y) {
        const int r = row_cell_[static_cast<size_t>(y)];
        if (r < 0) continue;
        uint32_t* row = counts_.data() + static_cast<size_t>(r) * geometry_.columns;
        for (uint16_t c : column_cell_) ++row[c];
    }
    sums_.assign(geometry_.cells(), 0);
}

void LumaGrid::AccumulatePlane(const uint8_t* plane, size_t pitch, int step, int offset) {
    // Bytes between sampled pixels: YUY2 with a sample step of 3 reads bytes 0, 6, 12 and so on.
    // The offset selects the luma byte, 1 for UYVY.
    const size_t stride = static_cast<size_t>(step) * sample_step_;
    for (int y = 0; y < plane_height_; ++y) {
        const int r = row_cell_[static_cast<size_t>(y)];
        if (r < 0) continue;
        const uint8_t* p = plane + static_cast<size_t>(y) * pitch + offset;
        uint32_t* row = sums_.data() + static_cast<size_t>(r) * geometry_.columns;
        for (size_t j = 0; j < column_cell_.size(); ++j) row[column_cell_[j]] += p[j * stride];
    }
}

// The weights add up to 256, so white gives (255 * 256 + 128) >> 8 = 255 and the result stays in
// the same range as a Y plane.
void LumaGrid::AccumulateRgb(const uint8_t* base, size_t pitch, int bytes_per_pixel,
                             bool bottom_up) {
    const size_t stride = static_cast<size_t>(bytes_per_pixel) * sample_step_;
    for (int y = 0; y < plane_height_; ++y) {
        const int r = row_cell_[static_cast<size_t>(y)];
        if (r < 0) continue;
        // Grid rows count from the top of the screen, so a bottom-up picture is read from its last
        // memory row.
        const int memory_row = bottom_up ? plane_height_ - 1 - y : y;
        const uint8_t* p = base + static_cast<size_t>(memory_row) * pitch;
        uint32_t* row = sums_.data() + static_cast<size_t>(r) * geometry_.columns;
        for (size_t j = 0; j < column_cell_.size(); ++j) {
            const uint8_t* px = p + j * stride;
            // BT.601 weights on B, G, R, in 1/256.
            row[column_cell_[j]] += (29u * px[0] + 150u * px[1] + 77u * px[2] + 128u) >> 8;
        }
    }
}

SampleResult LumaGrid::Sample(std::span<const uint8_t> frame) {
    if (!configured_) return SampleResult::kNotConfigured;
    if (frame.size() < minimum_bytes_) return SampleResult::kShortInput;
    if (format_.layout == PixelLayout::kMJPG) return SampleJpeg(frame);

    std::fill(sums_.begin(), sums_.end(), 0u);
    const size_t w = static_cast<size_t>(format_.width);
    switch (format_.layout) {
        case PixelLayout::kYUY2:
            AccumulatePlane(frame.data(), w * 2, 2, 0);
            break;
        case PixelLayout::kUYVY:
            AccumulatePlane(frame.data(), w * 2, 2, 1);
            break;
        case PixelLayout::kI420:
        case PixelLayout::kNV12:
            // Only the leading Y plane is read, so the order of the chroma planes does not matter.
            AccumulatePlane(frame.data(), w, 1, 0);
            break;
        case PixelLayout::kRGB24:
            AccumulateRgb(frame.data(), ((w * 24 + 31) / 32) * 4, 3, format_.bottom_up);
            break;
        case PixelLayout::kRGB32:
            AccumulateRgb(frame.data(), w * 4, 4, format_.bottom_up);
            break;
        case PixelLayout::kMJPG:
            break;
    }
    Finish();
    return SampleResult::kOk;
}

SampleResult LumaGrid::SampleJpeg(std::span<const uint8_t> frame) {
    // A truncated frame would decode half grey with only a warning and look
    // like motion; it is skipped instead.
    if (frame[0] != 0xFF || frame[1] != 0xD8 || !EndsWithEoi(frame)) return SampleResult::kCorrupt;
    auto* data = const_cast<unsigned char*>(frame.data());  // TurboJPEG never writes its input
    const auto size = static_cast<unsigned long>(frame.size());
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(jpeg_->handle, data, size, &w, &h, &subsamp, &colorspace) != 0)
        return SampleResult::kCorrupt;
    // The decode buffer and the maps were sized for the configured picture, so another size needs
    // a new Configure.
    if (w != format_.width || h != format_.height) return SampleResult::kSizeMismatch;
    // TurboJPEG also returns an error for mere warnings; only fatal ones discard the frame. The
    // scan limit stops progressive pictures with an excessive number of scans from holding up the
    // caller.
    if (tjDecompress2(jpeg_->handle, data, size, jpeg_->plane.data(), jpeg_->width, jpeg_->width,
                      jpeg_->height, TJPF_GRAY, TJFLAG_FASTDCT | TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(jpeg_->handle) == TJERR_FATAL) {
        // A decoder that failed on damaged data may refuse good frames after.
        tjDestroy(jpeg_->handle);
        jpeg_->handle = tjInitDecompress();
        // Without a decoder, later calls return kNotConfigured until Configure succeeds, which
        // tries to create one again.
        if (!jpeg_->handle) configured_ = false;
        return SampleResult::kCorrupt;
    }
    std::fill(sums_.begin(), sums_.end(), 0u);
    AccumulatePlane(jpeg_->plane.data(), static_cast<size_t>(jpeg_->width), 1, 0);
    Finish();
    return SampleResult::kOk;
}

void LumaGrid::Finish() {
    for (size_t i = 0; i < cells_.size(); ++i)
        cells_[i] =
            counts_[i] ? static_cast<float>(sums_[i]) / static_cast<float>(counts_[i]) : 0.0f;
}

}  // namespace lumora::motion
