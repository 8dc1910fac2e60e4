// The small luma picture the motion detector compares: the mean brightness of
// each cell of a coarse grid laid over the camera picture, rows from the top.
//
// Cells are about 1/60 of the shorter picture side (at least 2 x 2 pixels), so
// the grid is close to 60 rows whatever the camera size, and averaging over a
// cell takes most of the camera noise out. Every camera format is read
// directly: the Y plane of YUV pictures, a weighted sum of B, G and R for RGB,
// and for MJPEG a greyscale decode at TurboJPEG's smallest scale that still
// covers the grid (1/8 at 640 x 480 and above).
//
// The kernel knows nothing of pins or samples. One grid serves one stream; it
// is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumora::motion {

enum class PixelLayout {
    kYUY2,   // Y0 U Y1 V, rows of width * 2 bytes, top-down; even width
    kUYVY,   // U Y0 V Y1, as YUY2 otherwise
    kI420,   // Y plane first (also YV12 and IYUV), top-down
    kNV12,   // Y plane first, top-down
    kRGB24,  // B G R, rows padded to 4 bytes
    kRGB32,  // B G R X
    kMJPG,   // one JPEG picture per frame
};

struct PictureFormat {
    PixelLayout layout = PixelLayout::kRGB24;
    int width = 0;
    int height = 0;
    bool bottom_up = false;  // RGB only: memory row 0 is the lowest row on screen
};

// Largest width or height accepted.
inline constexpr int kMaxPictureSide = 16384;

// Where the cells lie on the picture. Cell column c covers the picture columns
// x with x * columns / width == c, and the same for rows.
struct GridGeometry {
    int picture_width = 0;
    int picture_height = 0;
    int columns = 0;
    int rows = 0;

    size_t cells() const { return static_cast<size_t>(columns) * static_cast<size_t>(rows); }
    // First picture column of cell column c, and one past its last (c + 1).
    int ColumnStart(int c) const;
    int RowStart(int r) const;
    friend bool operator==(const GridGeometry&, const GridGeometry&) = default;
};

// The grid chosen for a picture size (sizes already validated).
GridGeometry GeometryFor(int width, int height);

enum class SampleResult {
    kOk,
    kNotConfigured,
    kShortInput,    // fewer bytes than the picture needs
    kCorrupt,       // the JPEG does not decode
    kSizeMismatch,  // a JPEG of another size than configured
};

class LumaGrid {
  public:
    LumaGrid();
    ~LumaGrid();
    LumaGrid(const LumaGrid&) = delete;
    LumaGrid& operator=(const LumaGrid&) = delete;

    // False for sizes the layout cannot carry (odd YUY2 width, odd planar
    // sizes, beyond kMaxPictureSide) or when the JPEG decoder cannot start.
    bool Configure(const PictureFormat& format);
    const GridGeometry& geometry() const { return geometry_; }

    // Bytes one frame needs at least (for MJPEG: a minimal JPEG).
    size_t MinimumFrameBytes() const { return minimum_bytes_; }

    // Fills cells() from one frame. Reads nothing outside `frame`; on failure
    // the cells keep the previous picture.
    SampleResult Sample(std::span<const uint8_t> frame);

    // Mean luma (0 to 255) per cell, row by row from the top.
    std::span<const float> cells() const { return cells_; }

  private:
    void BuildMaps(int plane_width, int plane_height);
    // Accumulates one top-down 8-bit plane with `pitch` bytes between rows,
    // reading every `step`-th byte of a row from `offset` on.
    void AccumulatePlane(const uint8_t* plane, size_t pitch, int step, int offset);
    void AccumulateRgb(const uint8_t* base, size_t pitch, int bytes_per_pixel, bool bottom_up);
    SampleResult SampleJpeg(std::span<const uint8_t> frame);
    void Finish();

    struct Jpeg;
    PictureFormat format_;
    GridGeometry geometry_;
    bool configured_ = false;
    size_t minimum_bytes_ = 0;
    int sample_step_ = 1;  // every n-th pixel and row is read
    // Plane read for the cells (the picture, or the scaled JPEG decode).
    int plane_width_ = 0;
    int plane_height_ = 0;
    std::vector<uint16_t> column_cell_;  // cell column of each sampled plane column
    std::vector<int> row_cell_;          // cell row of each plane row, -1 when skipped
    std::vector<uint32_t> sums_;
    std::vector<uint32_t> counts_;
    std::vector<float> cells_;
    std::unique_ptr<Jpeg> jpeg_;
};

}  // namespace lumora::motion
