// Pictures of the snapshot filter: a 24-bit frame encoded as a BMP or a JPEG
// file and written so that the file appears complete or not at all.
//
// The kernel knows nothing of pins or samples; every function is
// thread-safe and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OutsideFilters.h"

namespace lumora::snap {

// One 24-bit picture, B G R, rows padded to 4 bytes.
struct Frame {
    int width = 0;
    int height = 0;
    bool bottom_up = true;  // memory row 0 is the lowest row on screen
    std::vector<uint8_t> bytes;

    static size_t Stride(int width) { return ((static_cast<size_t>(width) * 24 + 31) / 32) * 4; }
    size_t stride() const { return Stride(width); }
};

inline constexpr int kMaxSide = 16384;
inline constexpr size_t kBmpHeaderBytes = 14 + 40;

// BITMAPFILEHEADER and BITMAPINFOHEADER followed by the rows, bottom-up and
// padded to 4 bytes with zeros: "BM", file size, 0, 0, offset 54; header size
// 40, width, positive height, 1 plane, 24 bits, BI_RGB, image size, no
// resolution, no palette. Empty for a frame with bad sizes or too few bytes.
std::vector<uint8_t> EncodeBmp(const Frame& frame);

// Baseline JPEG (4:2:0) at `quality` (1 to 100); nullopt on failure.
std::optional<std::vector<uint8_t>> EncodeJpeg(const Frame& frame, int quality);

// The quality of a request: 0 or less = 75, above 100 = 100.
int JpegQuality(int32_t requested);

// S_OK for a block the filter can serve, else E_INVALIDARG: size 272, type 1
// or 2, a path that is not empty and ends within its field.
HRESULT CheckRequest(const SnapRequest& request);

// Writes `bytes` to a hidden temporary file in the folder of `path`, flushes
// it to the disk and renames it to `path` (replacing a file of that name), so
// that readers never see a part of it. Nothing stays behind on failure.
// E_ACCESSDENIED: no permission or a read-only disk; kPathNotFound: the
// folder does not exist (or is not a folder); kDiskFull; E_FAIL otherwise.
inline constexpr HRESULT kPathNotFound = HRESULT_ERROR_PATH_NOT_FOUND;
inline constexpr HRESULT kDiskFull = HRESULT_ERROR_DISK_FULL;
HRESULT WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace lumora::snap
