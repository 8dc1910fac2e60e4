// The overlay state the effect filter embeds, and the filter's overlay work:
// loading a still bitmap or an animated GIF (the setters), the per-frame
// steps of the still (50) and GIF (51) modes, and the compositors.
//
// Threads: none of its own. A frame file is read and decoded into a
// LoadedOverlay without any lock (it can take tens of milliseconds), then
// swapped into the OverlayState under the filter lock, so the streaming
// thread never waits for a file. Everything on OverlayState runs under the
// filter lock: Show and DropGif on the setter's thread, the steps on the
// streaming thread. Nothing here allocates during a step.
//
// Ownership: the state owns the overlay picture, the mask and the decoder;
// they stay until the next successful load replaces them or the state dies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// A frame file read and decoded, ready to become the overlay.
struct LoadedOverlay {
    OverlayKind kind = OverlayKind::kNone;
    int bit_count = 0;             // still: bits per pixel (24 or 32)
    std::vector<uint8_t> picture;  // still: rows as stored; GIF: first frame, RGB top-down
    int width = 0;
    int height = 0;
    std::vector<uint8_t> mask;         // GIF: one byte per pixel, nonzero = transparent
    std::unique_ptr<CGifDecoder> gif;  // GIF: all frames, the first one rendered
    uint32_t delay_ms = 0;             // GIF: the first frame's delay (0 made 500 ms)
};

// Reads a still bitmap; nullopt when the file is refused.
std::optional<LoadedOverlay> LoadStillOverlay(const std::string& path);
// Loads a GIF with all frames and renders its first frame; nullopt when the
// file cannot be loaded.
std::optional<LoadedOverlay> LoadGifOverlay(const std::string& path);

// How the filter reads frame files (its tests stand in for them).
struct FrameLoaders {
    using Load = std::function<std::optional<LoadedOverlay>(const std::string& path)>;
    Load still = LoadStillOverlay;
    Load gif = LoadGifOverlay;
};

struct OverlayState {
    int bit_count = 0;             // still bitmap: bits per pixel (24 or 32)
    std::vector<uint8_t> picture;  // still: rows as stored; GIF: current frame, RGB top-down
    int width = 0;                 // overlay width and height in pixels
    int height = 0;
    int x = 0;  // overlay position
    int y = 0;
    std::vector<uint8_t> mask;         // GIF: one byte per pixel, nonzero = transparent
    std::unique_ptr<CGifDecoder> gif;  // loaded in all-frames mode; null when empty
    uint32_t delay_ms = 0;             // display time of the current GIF frame
    uint32_t last_change_ms = 0;       // tick count of the last GIF frame change
    OverlayKind kind = OverlayKind::kNone;

    bool gif_loaded() const { return gif && gif->loaded(); }

    // Makes `loaded` the overlay at (x, y); a GIF's first frame counts as
    // changed at now_ms. A still bitmap leaves the decoder as it is. Nothing
    // is freed here: `loaded` takes what it replaced, for the caller to drop
    // once the filter lock is released.
    void Show(LoadedOverlay& loaded, int x, int y, uint32_t now_ms);
    // What a failed GIF load leaves: an empty decoder, the last picture in
    // use. Returns the old decoder, to be dropped after the filter lock.
    std::unique_ptr<CGifDecoder> DropGif();

    // Once more than the delay has passed since the last change (unsigned
    // 32-bit difference, so a wrapping tick count is harmless), renders the
    // next frame and takes its delay; the next delay runs from now_ms. With
    // an empty decoder the last picture stays.
    void AdvanceGifOverlay(uint32_t now_ms);

    void CompositeStillOverlay(FrameView frame) const;
    void CompositeGifOverlay(FrameView frame) const;

    // Load and Show in one, for a caller that holds no lock to spare: S_OK
    // with position (x, y), or E_FAIL leaving everything as it was (a failed
    // GIF also empties the decoder).
    HRESULT SetStaticFrame(const std::string& path, int x, int y);
    HRESULT SetGifFrame(const std::string& path, int x, int y, uint32_t now_ms);

    // Per-frame work of mode 50 and of mode 51 on the output picture.
    void StepStill(FrameView frame) const { CompositeStillOverlay(frame); }
    void StepGif(FrameView frame, uint32_t now_ms) {
        AdvanceGifOverlay(now_ms);
        CompositeGifOverlay(frame);
    }
};

}  // namespace lumora::overlay
