// Conversion of the system's frames (24-bit B G R, rows padded to 4 bytes,
// usually bottom-up) to the packed YUYV 4:2:2 pictures a V4L2 output takes:
// top-down, Y0 U Y1 V, BT.601 with limited range (Y 16 to 235), chroma of each
// pixel pair averaged.
//
// The kernel knows nothing of pins or samples; it is thread-safe. Whole pixel
// runs go through AVX2, SSSE3 or SSE2, the best the processor has; every
// kernel gives the bytes of the plain one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora::videosend {

// YUYV needs pairs of pixels: an odd width gets its last column twice.
constexpr int YuyvWidth(int width) {
    return width + (width & 1);
}
constexpr size_t YuyvFrameBytes(int width, int height) {
    return static_cast<size_t>(YuyvWidth(width)) * 2 * static_cast<size_t>(height);
}
constexpr size_t BgrStride(int width) {
    return ((static_cast<size_t>(width) * 24 + 31) / 32) * 4;
}

// Which code converts; kBest is AVX2 where the processor has it, else SSSE3,
// else SSE2.
// The others are for the tests and benchmarks that compare them.
enum class YuyvKernel { kBest, kScalar, kSse2, kSsse3, kAvx2 };

// False when `kernel` cannot run on this processor.
bool YuyvKernelAvailable(YuyvKernel kernel);

// `bgr` holds height rows of BgrStride(width) bytes; `yuyv` receives
// YuyvFrameBytes(width, height). False (nothing written) when either is short,
// a size is not positive or the kernel is not available.
bool BgrToYuyv(std::span<const uint8_t> bgr, int width, int height, bool bottom_up,
               std::span<uint8_t> yuyv, YuyvKernel kernel = YuyvKernel::kBest);

}  // namespace lumora::videosend
