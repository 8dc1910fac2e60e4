#include "overlay/overlay_state.h"

#include <new>

#include "overlay/checked_size.h"
#include "overlay/still_bitmap.h"

namespace lumora::overlay {

bool OverlayState::LoadStillOverlay(const std::string& path) {
    auto bitmap = LoadStillBitmap(path);
    if (!bitmap) return false;
    bit_count = bitmap->bit_count;
    width = bitmap->width;
    height = bitmap->height;
    picture = std::move(bitmap->pixels);
    kind = OverlayKind::kStill;
    return true;
}

bool OverlayState::LoadGifOverlay(const std::string& path, uint32_t now_ms) {
    gif.Reset();
    if (!gif.Open(path, true)) return false;
    try {
        const int w = gif.screen_width();
        const int h = gif.screen_height();
        auto pixels = checked_size({uint64_t(w), uint64_t(h)}, CGifDecoder::kMaxScreenPixels);
        if (!pixels) {
            gif.Reset();
            return false;
        }
        std::vector<uint8_t> new_picture(*pixels * 3);
        std::vector<uint8_t> new_mask(*pixels);
        auto delay = gif.Render(new_picture, new_mask);
        if (!delay) {
            gif.Reset();
            return false;
        }
        picture = std::move(new_picture);
        mask = std::move(new_mask);
        width = w;
        height = h;
        delay_ms = *delay == 0 ? kDefaultGifDelayMs : *delay;
        last_change_ms = now_ms;
        kind = OverlayKind::kGif;
        return true;
    } catch (const std::bad_alloc&) {
        gif.Reset();
        return false;
    }
}

void OverlayState::AdvanceGifOverlay(uint32_t now_ms) {
    if (kind != OverlayKind::kGif || !gif.loaded()) return;
    if (static_cast<uint32_t>(now_ms - last_change_ms) <= delay_ms) return;
    auto delay = gif.Render(picture, mask);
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
    if (!LoadStillOverlay(path)) return E_FAIL;
    x = new_x;
    y = new_y;
    return S_OK;
}

HRESULT OverlayState::SetGifFrame(const std::string& path, int new_x, int new_y, uint32_t now_ms) {
    if (!LoadGifOverlay(path, now_ms)) return E_FAIL;
    x = new_x;
    y = new_y;
    return S_OK;
}

}  // namespace lumora::overlay
