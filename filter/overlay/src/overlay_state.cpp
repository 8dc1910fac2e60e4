/*
 * Loads stills and GIFs and keeps the one overlay on display. A loader first builds a complete
 * LoadedOverlay, and Show then swaps it in, so a failed load leaves the current picture in place.
 * AdvanceGifOverlay renders the next GIF frame once the delay has run out; the composite methods
 * draw the stored picture and change no state.
 */
#include "overlay/overlay_state.h"

#include <new>
#include <utility>

#include "overlay/checked_size.h"
#include "overlay/still_bitmap.h"

namespace lumora::overlay {

std::optional<LoadedOverlay> LoadStillOverlay(const std::string& path) {
    auto bitmap = LoadStillBitmap(path);
    if (!bitmap) return std::nullopt;
    LoadedOverlay loaded;
    loaded.kind = OverlayKind::kStill;
    loaded.bit_count = bitmap->bit_count;
    loaded.width = bitmap->width;
    loaded.height = bitmap->height;
    loaded.picture = std::move(bitmap->pixels);
    return loaded;
}

std::optional<LoadedOverlay> LoadGifOverlay(const std::string& path) {
    try {
        LoadedOverlay loaded;
        loaded.gif = std::make_unique<CGifDecoder>();
        CGifDecoder& gif = *loaded.gif;
        // Decodes all frames into memory, so later Render calls need no file access.
        if (!gif.Open(path, true)) return std::nullopt;
        const int w = gif.screen_width();
        const int h = gif.screen_height();
        auto pixels = checked_size({uint64_t(w), uint64_t(h)}, CGifDecoder::kMaxScreenPixels);
        if (!pixels) return std::nullopt;
        loaded.picture.resize(*pixels * 3);
        loaded.mask.resize(*pixels);
        auto delay = gif.Render(loaded.picture, loaded.mask);
        if (!delay) return std::nullopt;
        loaded.kind = OverlayKind::kGif;
        loaded.width = w;
        loaded.height = h;
        loaded.delay_ms = *delay == 0 ? kDefaultGifDelayMs : *delay;
        return loaded;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The previous picture leaves through `loaded` and is freed with it. A still does not touch mask,
// gif or delay_ms; the checks of kind keep them out of use.
void OverlayState::Show(LoadedOverlay& loaded, int new_x, int new_y, uint32_t now_ms) {
    std::swap(kind, loaded.kind);
    std::swap(width, loaded.width);
    std::swap(height, loaded.height);
    picture.swap(loaded.picture);
    if (kind == OverlayKind::kGif) {
        mask.swap(loaded.mask);
        gif.swap(loaded.gif);
        delay_ms = loaded.delay_ms;
        last_change_ms = now_ms;
    } else {
        bit_count = loaded.bit_count;
    }
    x = new_x;
    y = new_y;
}

std::unique_ptr<CGifDecoder> OverlayState::DropGif() { return std::move(gif); }

void OverlayState::AdvanceGifOverlay(uint32_t now_ms) {
    if (kind != OverlayKind::kGif || !gif_loaded()) return;
    // Unsigned subtraction survives a wrap of the clock: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (static_cast<uint32_t>(now_ms - last_change_ms) <= delay_ms) return;
    // Render needs the previous picture here, because some disposal modes draw over it or leave it
    // as it is.
    auto delay = gif->Render(picture, mask);
    if (!delay) return;
    delay_ms = *delay == 0 ? kDefaultGifDelayMs : *delay;
    last_change_ms = now_ms;
}

void OverlayState::CompositeStillOverlay(FrameView frame) const {
    if (kind != OverlayKind::kStill) return;
    CompositeStill({picture, width, height, bit_count}, x, y, frame);
}

void OverlayState::CompositeGifOverlay(FrameView frame) const {
    if (kind != OverlayKind::kGif) return;
    CompositeGif({picture, mask, width, height}, x, y, frame);
}

HRESULT OverlayState::SetStaticFrame(const std::string& path, int new_x, int new_y) {
    auto loaded = LoadStillOverlay(path);
    if (!loaded) return E_FAIL;
    Show(*loaded, new_x, new_y, 0);
    return S_OK;
}

HRESULT OverlayState::SetGifFrame(const std::string& path, int new_x, int new_y, uint32_t now_ms) {
    auto loaded = LoadGifOverlay(path);
    if (!loaded) {
        // Frees the old decoder but keeps kind, picture and mask, so the last frame can still be
        // composited.
        DropGif();
        return E_FAIL;
    }
    Show(*loaded, new_x, new_y, now_ms);
    return S_OK;
}

}  // namespace lumora::overlay
