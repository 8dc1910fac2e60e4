// First-frame thumbnails of GIF files for the frames library, and the
// extension routing of GetFirstFrame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "overlay/result.h"

namespace lumora::overlay {

// Renders the first frame of a GIF (UTF-8 path) with a decoder of its own,
// paints its transparent pixels with the fill colour and resizes it into
// `buffer`: width x height red-green-blue pixels, rows top-down, unpadded.
// E_FAIL, with the buffer untouched, when the file cannot be loaded, when
// width or height is below 2 (the bilinear rule divides by size - 1) or too
// large, or when the buffer is smaller than width x height x 3.
HRESULT MakeGifThumbnail(const std::string& path, int width, int height, std::span<uint8_t> buffer,
                         uint8_t fill_red, uint8_t fill_green, uint8_t fill_blue);

// Corner-aligned bilinear resize of an unpadded 3-byte-per-pixel picture:
// the first and last rows and columns of both pictures coincide. Needs
// dst_width, dst_height >= 2 and src_width, src_height >= 1; buffers of the
// stated sizes.
void ResizeCornerAligned(std::span<const uint8_t> src, int src_width, int src_height,
                         std::span<uint8_t> dst, int dst_width, int dst_height);

enum class FirstFrameKind { kGif, kFlash, kNone };

// The extension is the text after the last "." of the path, compared without
// regard to case: "gif" and "swf" are known; anything else, or no ".", is not.
FirstFrameKind FirstFrameKindOf(std::string_view path);

// GetFirstFrame's routing. ".gif": MakeGifThumbnail with the fill colour
// (fill0, fill1, fill2 = red, green, blue), then S_OK whatever it reported.
// ".swf": OVERLAY_S_FLASH, nothing touched; the caller asks the Flash
// renderer. Anything else: E_FAIL. `buffer` holds width x height x 3 bytes.
HRESULT GetFirstFrame(const std::string& path, int width, int height, uint8_t* buffer, int fill0,
                      int fill1, int fill2);

}  // namespace lumora::overlay
