#include "shell/PreviewWnd.h"

#include <QPainter>

CPreviewWnd::CPreviewWnd(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint) {
    setWindowTitle("HalvetBrivo");
    setFixedSize(kVideoWidth + 2 * kBorder, kVideoHeight + 2 * kBorder);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPreviewWnd::paintEvent(QPaintEvent*) {
    // A thin frame in the colours of the base skin around a black picture
    // area, which shows until the first picture arrives.
    QPainter p(this);
    p.fillRect(rect(), QColor(0x14, 0x17, 0x20));
    p.setPen(QColor(0x5b, 0x66, 0x86));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.fillRect(QRect(kBorder, kBorder, kVideoWidth, kVideoHeight), Qt::black);
}
