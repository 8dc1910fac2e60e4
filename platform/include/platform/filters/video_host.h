// The video host: what the GUI gives the default video renderer as its
// window. The interface itself, IVideoHost, is declared in platform/dshow.h
// beside IVideoWindow; this header says how the renderer uses it and gives
// the host a checked view of each frame.
//
// Attaching: the "owner window" of IVideoWindow::put_Owner is an
// IVideoHost* cast to OAHWND (HandleFromVideoHost). put_Owner(0) detaches.
// On attach the renderer passes on its current rectangle and visibility.
// Once put_Owner returns, the previous host is never called again, so the
// GUI may destroy a host right after detaching it (or after the graph
// stopped, or the renderer was released). A host must not be destroyed
// while it is attached.
//
// Calls, and their threads:
//   SetVideoRect(rect)      application thread (SetWindowPosition): the video
//                           rectangle in the host's own coordinates, right
//                           and bottom exclusive.
//   SetVideoVisible(bool)   application thread (put_Visible, and false when
//                           the renderer detaches from the host).
//   PresentFrame(format, bits, size)
//                           the renderer's streaming thread, once per frame,
//                           while the graph runs or pauses. The format is
//                           always 24-bit BGR (BI_RGB, biBitCount 24), rows
//                           bottom-up (biHeight > 0), each row
//                           DibRowBytes(biWidth, 24) bytes. The host copies
//                           what it needs and returns at once; the pointer is
//                           not valid after the call. It repaints on its own
//                           thread.
// The renderer holds its own host lock around PresentFrame (that is what makes
// detaching final), so the GUI must not call IVideoWindow while it holds a
// lock that its PresentFrame waits for, and PresentFrame must not call back
// into the renderer.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/dshow.h"

namespace lumora::video {

// One presented frame as rows: row(0) is the top row on screen.
struct FrameView {
    const BYTE* bits = nullptr;  // first byte of the bottom row in memory
    int width = 0;
    int height = 0;
    size_t stride = 0;  // bytes from one row to the next in memory
    const BYTE* row(int yFromTop) const {
        return bits + static_cast<size_t>(height - 1 - yFromTop) * stride;
    }
};

// Checks what PresentFrame received: a 24-bit bottom-up picture whose rows
// all lie inside `size` bytes. nullopt for anything else.
inline std::optional<FrameView> ViewOfPresentedFrame(const BITMAPINFOHEADER& format,
                                                     const BYTE* bits, size_t size) {
    if (!bits || format.biBitCount != 24 || format.biCompression != BI_RGB) return std::nullopt;
    if (format.biWidth <= 0 || format.biHeight <= 0) return std::nullopt;
    const size_t stride = DibRowBytes(format.biWidth, 24);
    if (size / stride < static_cast<size_t>(format.biHeight)) return std::nullopt;
    return FrameView{bits, format.biWidth, format.biHeight, stride};
}

}  // namespace lumora::video
