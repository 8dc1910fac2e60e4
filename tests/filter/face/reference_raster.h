// The bilinear resampler and the crop-and-scale written the plain way, for
// the face path's tests; the filter's own raster helpers live elsewhere.
#pragma once

#include <cstdint>
#include <span>

#include "face/face_path.h"

namespace reference {

bool resample(std::span<const uint8_t> src, int sw, int sh, std::span<uint8_t> dst, int dw, int dh);
bool crop_and_scale(std::span<uint8_t> frame, int width, int height, int x, int y, int w, int h);

inline constexpr lumora::face::RasterOps kRaster{&resample, &crop_and_scale};

}  // namespace reference
