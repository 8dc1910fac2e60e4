/*
 * Keeps its own copy of the latest video picture and paints it stretched over the widget.
 * PresentFrame fills the buffer and posts a repaint; paintEvent and LastFrame read the same
 * buffer, with m_lock held on both sides. One flag shared by all hosts lays the camera message
 * over the picture.
 */
#include "shell/VideoHost.h"

#include <QApplication>
#include <QMetaObject>
#include <QPainter>
#include <QThread>
#include <cstring>

#include "platform/filters/video_host.h"

namespace {
bool g_bCameraAway = false;  // GUI thread
}  // namespace

CVideoHost::CVideoHost(QWidget* owner) : QWidget(owner) {
    // Qt no longer clears the background, so paintEvent has to cover the whole rectangle, with
    // black when there is no picture yet.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // clicks belong to the owner
    setGeometry(0, 0, 0, 0);
    hide();
}

CVideoHost::~CVideoHost() = default;

CVideoHost* CVideoHost::ForOwner(QWidget* owner) {
    if (!owner) return nullptr;
    // Direct children only, so that a host belonging to a nested widget is not taken for this
    // owner's.
    if (auto* host = owner->findChild<CVideoHost*>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new CVideoHost(owner);
}

void CVideoHost::SetCameraAway(bool away) {
    if (g_bCameraAway == away) return;
    g_bCameraAway = away;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* host = qobject_cast<CVideoHost*>(widget)) host->update();
}

bool CVideoHost::CameraAway() {
    return g_bCameraAway;
}

void CVideoHost::SetVideoRect(const RECT& rect) {
    if (QThread::currentThread() != thread()) {
        // The rectangle is captured by value because the caller's may be gone when the queued call
        // runs. That call is on the widget's thread, so it passes the test above and does the
        // work.
        QMetaObject::invokeMethod(
            this, [this, rect] { SetVideoRect(rect); }, Qt::QueuedConnection);
        return;
    }
    // An inverted rectangle gives an empty one: left 100 and right 40 make width 0, not -60.
    const int w = std::max(0, static_cast<int>(rect.right - rect.left));
    const int h = std::max(0, static_cast<int>(rect.bottom - rect.top));
    setGeometry(static_cast<int>(rect.left), static_cast<int>(rect.top), w, h);
}

void CVideoHost::SetVideoVisible(bool visible) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, visible] { SetVideoVisible(visible); }, Qt::QueuedConnection);
        return;
    }
    setVisible(visible);
    if (visible) raise();
}

void CVideoHost::PresentFrame(const BITMAPINFOHEADER& format, const BYTE* bits, size_t size) {
    const auto view = lumora::video::ViewOfPresentedFrame(format, bits, size);
    // A refused picture leaves the last one in place and is not counted.
    if (!view) return;
    {
        std::lock_guard lock(m_lock);
        const int stride = static_cast<int>(view->stride);
        m_pixels.resize(view->stride * static_cast<size_t>(view->height));
        // Only the pixel bytes of a row are copied: at width 322 and stride 968 that is 966 bytes,
        // and the last 2 are padding that is never drawn.
        for (int y = 0; y < view->height; ++y)
            std::memcpy(m_pixels.data() + static_cast<size_t>(y) * view->stride, view->row(y),
                        static_cast<size_t>(view->width) * 3);
        m_width = view->width;
        m_height = view->height;
        m_stride = stride;
    }
    ++m_nPresented;
    // exchange returns the old value, so only the first picture since the last repaint request
    // posts one. Three pictures arriving before the GUI thread runs cause one update, which draws
    // the third.
    if (!m_repaintPending.exchange(true)) {
        // Dropped by Qt when the host is gone before the GUI thread gets to it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_repaintPending = false;
                update();
            },
            Qt::QueuedConnection);
    }
}

QImage CVideoHost::LastFrame() const {
    std::lock_guard lock(m_lock);
    if (m_width == 0) return {};
    // The inner image only borrows m_pixels; copy() gives the caller its own pixels while the lock
    // is still held.
    return QImage(m_pixels.data(), m_width, m_height, m_stride, QImage::Format_BGR888).copy();
}

void CVideoHost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    {
        std::lock_guard lock(m_lock);
        if (m_width == 0) {
            p.fillRect(rect(), Qt::black);
        } else {
            // This borrows the buffer without copying, so the lock must be held until drawImage is
            // done.
            const QImage frame(m_pixels.data(), m_width, m_height, m_stride, QImage::Format_BGR888);
            if (frame.size() != size()) p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(rect(), frame);
        }
    }
    if (g_bCameraAway) PaintCameraAway(p);
}

// The frozen picture dimmed, and the words over it.
void CVideoHost::PaintCameraAway(QPainter& p) {
    p.fillRect(rect(), QColor(0, 0, 0, 160));
    QFont font = p.font();
    font.setBold(true);
    // A twelfth of the height but at least 10 pixels: 240 high gives 20, 60 high gives 10.
    font.setPixelSize(std::max(10, height() / 12));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
               tr("摄像头已断开"));
}
