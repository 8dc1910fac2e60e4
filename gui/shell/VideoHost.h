#pragma once
// The window the video renderer draws the live picture through. It is a child
// of the window that owns the video and covers the video rectangle there.
//
// Threads: PresentFrame comes on the renderer's streaming thread; it copies
// the picture under the host's own lock and asks the GUI thread to repaint,
// coalescing requests while one is pending. SetVideoRect and SetVideoVisible
// come on the thread that calls the graph manager (the GUI thread); from any
// other thread they are handed over to it. Painting takes the lock only to
// draw the last copy.
#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/dshow.h"

class CVideoHost final : public QWidget, public IVideoHost {
    Q_OBJECT
  public:
    explicit CVideoHost(QWidget* owner);
    ~CVideoHost() override;

    // The host of `owner`, made on first use.
    static CVideoHost* ForOwner(QWidget* owner);

    void SetVideoRect(const RECT& rect) override;
    void SetVideoVisible(bool visible) override;
    void PresentFrame(const BITMAPINFOHEADER& format, const BYTE* bits, size_t size) override;

    // The camera went away (true) or is back: every host says so over its
    // last picture until it is back. GUI thread.
    static void SetCameraAway(bool away);
    static bool CameraAway();

    // The last picture presented, top row first (null before the first).
    QImage LastFrame() const;
    // Pictures presented so far, refused ones not counted.
    unsigned FramesPresented() const { return m_nPresented.load(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void PaintCameraAway(QPainter& p);

    mutable std::mutex m_lock;
    std::vector<std::uint8_t> m_pixels;  // 24-bit blue-green-red, rows top-down
    int m_width = 0;
    int m_height = 0;
    int m_stride = 0;
    std::atomic<bool> m_repaintPending{false};
    std::atomic<unsigned> m_nPresented{0};
};
