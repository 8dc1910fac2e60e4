// The overlay state the effect filter embeds, and the filter's overlay work:
// loading a still bitmap or an animated GIF (the setters), the per-frame
// steps of the still (50) and GIF (51) modes, and the compositors.
//
// Threads: none of its own. The filter calls everything under its filter
// lock: the setters on the caller's thread, the steps on the streaming
// thread. Nothing here allocates during a step.
//
// Ownership: the state owns the overlay picture, the mask and the decoder;
// they stay until the next successful load replaces them or the state dies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "overlay/compositor.h"
#include "overlay/frame.h"
#include "overlay/gif_decoder.h"
#include "overlay/result.h"

namespace lumora::overlay {

// What the overlay picture holds. A step of the other kind draws nothing, so
// that a GIF frame is never composited as a bitmap or the other way round.
enum class OverlayKind { kNone, kStill, kGif };

// A GIF frame with a delay of 0 stays this long.
inline constexpr uint32_t kDefaultGifDelayMs = 500;

struct OverlayState {
    int bit_count = 0;             // still bitmap: bits per pixel (24 or 32)
    std::vector<uint8_t> picture;  // still: rows as stored; GIF: current frame, RGB top-down
    int width = 0;                 // overlay width and height in pixels
    int height = 0;
    int x = 0;  // overlay position
    int y = 0;
    std::vector<uint8_t> mask;    // GIF: one byte per pixel, nonzero = transparent
    CGifDecoder gif;              // loaded in all-frames mode
    uint32_t delay_ms = 0;        // display time of the current GIF frame
    uint32_t last_change_ms = 0;  // tick count of the last GIF frame change
    OverlayKind kind = OverlayKind::kNone;

    // Reads a still bitmap into the overlay picture. False, with the state
    // unchanged, when the file is refused.
    bool LoadStillOverlay(const std::string& path);

    // Resets the decoder and loads the GIF with all frames, renders its first
    // frame into a new picture and mask and takes its delay (0 becomes 500
    // ms); last frame change := now_ms. False when the file cannot be loaded:
    // picture, mask, size and delay stay, the decoder is left empty.
    bool LoadGifOverlay(const std::string& path, uint32_t now_ms);

    // Once more than the delay has passed since the last change (unsigned
    // 32-bit difference, so a wrapping tick count is harmless), renders the
    // next frame and takes its delay; the next delay runs from now_ms. With
    // an empty decoder the last picture stays.
    void AdvanceGifOverlay(uint32_t now_ms);

    void CompositeStillOverlay(FrameView frame) const;
    void CompositeGifOverlay(FrameView frame) const;

    // The loading part of IEffect::SetStaticFrame: on success the position
    // becomes (x, y) and the result is S_OK (the filter then selects mode
    // 50); E_FAIL leaves everything as it was.
    HRESULT SetStaticFrame(const std::string& path, int x, int y);
    // The loading part of IEffect::SetGifFrame: S_OK with position (x, y)
    // (the filter then selects mode 51), or E_FAIL as LoadGifOverlay says.
    HRESULT SetGifFrame(const std::string& path, int x, int y, uint32_t now_ms);

    // Per-frame work of mode 50 and of mode 51 on the output picture.
    void StepStill(FrameView frame) const { CompositeStillOverlay(frame); }
    void StepGif(FrameView frame, uint32_t now_ms) {
        AdvanceGifOverlay(now_ms);
        CompositeGifOverlay(frame);
    }
};

}  // namespace lumora::overlay
