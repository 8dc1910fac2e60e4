/*
 * Paints the application's icon and gathers several sizes of it into one shared QIcon. DrawAppIcon
 * measures its shapes as fractions of the requested size and paints back to front, so the lens
 * covers the tile and the spark covers both. AppIcon runs it once for each size it offers and
 * keeps the result for later calls.
 */
#include "shell/AppIcon.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

// A camera lens on a rounded tile with a small spark: what the program does.
// packaging/lumora.svg is the same drawing for the desktop's icon theme.
QImage DrawAppIcon(int size) {
    QImage pm(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the corners outside the tile must be cleared.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x5d, 0x77, 0xc0));
    tile.setColorAt(1, QColor(0x2c, 0x32, 0x44));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    // The lens.
    const QPointF c(s * 0.5, s * 0.54);
    p.setBrush(QColor(0x14, 0x17, 0x20));
    p.drawEllipse(c, s * 0.3, s * 0.3);
    QRadialGradient glass(c + QPointF(-s * 0.06, -s * 0.06), s * 0.24);
    glass.setColorAt(0, QColor(0xa9, 0xbd, 0xff));
    glass.setColorAt(0.6, QColor(0x3b, 0x4e, 0x9a));
    glass.setColorAt(1, QColor(0x1a, 0x1e, 0x29));
    p.setBrush(glass);
    p.drawEllipse(c, s * 0.21, s * 0.21);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(c + QPointF(-s * 0.08, -s * 0.08), s * 0.05, s * 0.05);
    // The spark at the top right.
    QPainterPath star;
    const QPointF o(s * 0.8, s * 0.2);
    // The long points reach r from the centre and the notches sit q away on both axes: at size 100
    // that is 13 and 3.5.
    const qreal r = s * 0.13, q = s * 0.035;
    star.moveTo(o + QPointF(0, -r));
    star.lineTo(o + QPointF(q, -q));
    star.lineTo(o + QPointF(r, 0));
    star.lineTo(o + QPointF(q, q));
    star.lineTo(o + QPointF(0, r));
    star.lineTo(o + QPointF(-q, q));
    star.lineTo(o + QPointF(-r, 0));
    star.lineTo(o + QPointF(-q, -q));
    star.closeSubpath();
    p.setBrush(QColor(0xff, 0xe0, 0x6a));
    p.drawPath(star);
    return pm;
}

QIcon AppIcon() {
    // Built at the first call, which must come after the application object exists, because
    // QPixmap needs it.
    static const QIcon icon = [] {
        QIcon i;
        for (int size : {16, 22, 24, 32, 48, 64, 128})
            i.addPixmap(QPixmap::fromImage(DrawAppIcon(size)));
        return i;
    }();
    return icon;
}
