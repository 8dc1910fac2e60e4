// The face path of the filter: what the streaming thread does with a frame
// while a face-bound mode is active (mosaic over the face, a frame around it,
// the face tracker's zoom), and the half-size copy it hands to the detector.
//
// Frames are 24-bit, blue-green-red, rows bottom-up, each row padded to
// stride(width) bytes. Rectangles count x from the left and y from the top of
// the displayed picture. Every routine here works in place, reads and writes
// only inside the frame whatever rectangle it is given, and keeps no state
// but the structs it is passed. Threads: face_path() and the kernels run on
// the streaming thread under the filter lock; nothing here locks or waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "effects/raster.h"

namespace lumora::face {

inline constexpr int kMaxFaces = 10;           // room for face records
inline constexpr unsigned kSampleEvery = 5;    // every fifth frame goes to the detector
inline constexpr unsigned kTrackerSteps = 40;  // zoom-in steps of the tracker
inline constexpr int kMosaicBlock = 6;
inline constexpr int kZoomMargin = 20;  // kept around the face by a zoom window

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A frame: pixels of height rows of stride(width) bytes, bottom-up.
struct Frame {
    std::span<uint8_t> pixels;
    int width = 0;
    int height = 0;
};

// Bytes in a row of n pixels: n * 3 rounded up to a multiple of 4.
constexpr std::size_t stride(int n) {
    return static_cast<std::size_t>(effects::Stride(n));
}

// The half-size picture and the resampler need two pixels each way, so
// smaller frames leave the face path alone.
constexpr bool has_halves(int width, int height) {
    return width >= 4 && height >= 4;
}

// Bytes of the detector's half-size picture for a width x height frame:
// (height * stride(width / 2)) / 2.
constexpr std::size_t half_picture_size(int width, int height) {
    return height > 0 && width > 0 ? static_cast<std::size_t>(height) * stride(width / 2) / 2 : 0;
}

// The zoom steps set at streaming start: hx = width / 160 and
// vy = hx * height / width, both 32-bit floats.
struct ZoomSteps {
    float hx = 0.0f;
    float vy = 0.0f;
};
ZoomSteps zoom_steps(int width, int height);

// The centred window shrunk by n steps of (hx, vy) on each side, moved and
// widened so that r with a margin of 20 pixels stays inside it. For a
// rectangle inside the frame the window lies inside the frame.
Rect zoom_window(Rect r, unsigned n, int width, int height, ZoomSteps steps);

// Pixelates r in blocks of 6 x 6 that take the colour of their top-left pixel;
// the columns right of the last whole block are only copied downward.
void mosaic(Frame frame, Rect r);

// Draws r's outline in blue (B 255, G 0, R 0): the top row y and the bottom
// row y + h over columns x .. x + w - 1, and the columns x and x + w - 1 of
// the rows between in the colour of the pixel at (x, y).
void face_frame(Frame frame, Rect r);

// Index of the record with the largest w, the first of equals; -1 when empty.
int largest_record(std::span<const Rect> records);

// The raster helpers the face path needs, so that it can be tested with
// recording fakes; kEffectsRaster binds the filter's own. resample: bilinear,
// padded rows, src and dst distinct, same row order. crop_and_scale: the
// window (x, y, w, h), y from the top, fills the frame. Both answer false,
// writing nothing, when they cannot do the work.
struct RasterOps {
    bool (*resample)(std::span<const uint8_t> src, int src_width, int src_height,
                     std::span<uint8_t> dst, int dst_width, int dst_height) = nullptr;
    bool (*crop_and_scale)(std::span<uint8_t> frame, int width, int height, int x, int y, int w,
                           int h) = nullptr;
};
inline constexpr RasterOps kEffectsRaster{&effects::Resample, &effects::CropAndScale};

// The face tracker's and the sampler's own fields of the filter.
struct FaceState {
    unsigned detection_counter = 0;  // frames seen on the face path
    unsigned zoom_step = 0;          // s; shared with the Magic Mirror
    Rect anchor;                     // face rectangle frozen when a zoom-in starts
    int face_lost = 0;               // 1 while zooming out after the face left the window
    std::vector<uint8_t> scratch;    // the frame at half size, bottom-up
};

// Streaming start: counters and the face-lost flag back to 0. The anchor
// keeps its value from the previous run.
void reset_for_streaming(FaceState& state);

// What the detection thread last reported, taken as one snapshot per frame.
struct Sighting {
    int found = 0;  // face-found flag
    Rect face;      // last face, full-frame pixels; kept when none is found
};

// One frame of the face path for effect types 1, 2, 21 and every value no
// other mode takes: every fifth frame is sampled into half_picture (top-down,
// rows of stride(width / 2) bytes, at least half_picture_size() bytes), then
// with no face (or while the tracker has lost it) a leftover zoom plays out
// one step; otherwise type 1 pixelates the face, 2 frames it, 21 runs the
// tracker. Returns true when half_picture was refreshed: the caller then
// signals the detector. Frames below 4 x 4, a pixel span shorter than the
// frame, or a missing helper leave the frame and the state unchanged.
bool face_path(Frame frame, int effect_type, ZoomSteps steps, Sighting sighting, FaceState& state,
               std::span<uint8_t> half_picture, const RasterOps& ops);

}  // namespace lumora::face
