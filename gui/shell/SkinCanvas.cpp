/*
 * Builds a window's picture in memory from bitmap files and hands it to the widget on request.
 * PaintBackground composes a fresh image and copies it into m_screen around the panel area,
 * DrawBitmap changes single spots in m_screen, and Paint copies from m_screen to the widget. Only
 * DrawBitmap and Update ask the widget for a repaint; PaintBackground leaves that to its caller.
 */
#include "shell/SkinCanvas.h"

#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace {

QString Latin(std::string_view s) {
    // The size is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Draws a skin bitmap at its natural size, or the given part of it; a bitmap
// smaller than the part draws what it has.
void Blit(QPainter& p, int x, int y, const QImage& image, int w = -1, int h = -1) {
    // A negative w or h stands for the image's own width or height.
    if (image.isNull()) return;
    if (w < 0) w = image.width();
    if (h < 0) h = image.height();
    p.drawImage(QPoint(x, y), image, QRect(0, 0, w, h));
}

}  // namespace

CSkinCanvas::CSkinCanvas(QWidget& client, QSize size)
    : m_client(client), m_screen(size, QImage::Format_RGB32) {
    m_screen.fill(Qt::black);
}

QString CSkinCanvas::File(std::string_view name) const {
    return m_strFolder + Latin(name);
}

void CSkinCanvas::DrawPiece(QPainter& p, const skin::Piece& piece, int right, int bottom) const {
    const QImage image(File(piece.file));
    if (image.isNull()) return;
    // With fromRight or fromBottom the offset is taken back from the far edge: kRight's x of 17 in
    // a client 200 wide lands at 183.
    const int x = piece.fromRight ? right - piece.x : piece.x;
    const int y = piece.fromBottom ? bottom - piece.y : piece.y;
    // Step 0 marks a piece drawn once; it must return here, because the tiling loop would never
    // advance.
    if (piece.step == 0) return Blit(p, x, y, image, piece.width, piece.height);
    // Tiles are drawn whole at a fixed step, overlapping when taller than it.
    for (int ty = y; ty < bottom - piece.tileEnd; ty += piece.step)
        Blit(p, x, ty, image, piece.width, piece.height);
}

void CSkinCanvas::Compose(QImage& off, const Background& state) const {
    const int r = off.width(), b = off.height();
    off.fill(Qt::black);  // whatever does not load stays black
    QPainter p(&off);
    // Order matters: later pieces cover earlier ones, and the pressed tab and the switched-on
    // images go over these fixed pieces.
    for (const skin::Piece* piece : {&skin::kTop, &skin::kLeftTop, &skin::kLeft, &skin::kRight,
                                     &skin::kBottom})
        DrawPiece(p, *piece, r, b);
    Blit(p, 0, skin::kTabTop + skin::kTabStep * state.tab, QImage(m_strFolder + "/" + Latin(state.tabName) + "H.BMP"),
         skin::kTabWidth, skin::kTabHeight);
    if (state.topMost) DrawPiece(p, skin::kTopMostOn, r, b);
    if (state.overlayOn) DrawPiece(p, skin::kOverlayOn, r, b);
    const QImage termTop(File(skin::kTermTop));
    // The last tile may reach below thumbTop, as tiles start every 7 pixels from 41; the thumb
    // drawn next goes over that overrun.
    for (int y = skin::kPanelTop; y < state.thumbTop && !termTop.isNull(); y += skin::kTrackStep)
        Blit(p, state.trackLeft, y, termTop);
    Blit(p, state.trackLeft, state.thumbTop, QImage(File(skin::kThumb)));
}

void CSkinCanvas::PaintBackground(const Background& state, const QRect& panelArea) {
    const QRect client(QPoint(0, 0), m_client.size());
    // After a size change the old picture is carried over at the top left, because the panel area
    // is left out of the copy below and would otherwise turn black.
    if (m_screen.size() != client.size()) {
        QImage grown(client.size(), QImage::Format_RGB32);
        grown.fill(Qt::black);
        // The unnamed painter ends with this statement, so it no longer holds the image when that
        // is moved.
        QPainter(&grown).drawImage(0, 0, m_screen);
        m_screen = std::move(grown);
    }
    QImage off(client.size(), QImage::Format_RGB32);
    Compose(off, state);
    // The strip or panel in the panel area is not painted over.
    QPainter p(&m_screen);
    // The clip leaves panelArea's pixels in m_screen as they were.
    p.setClipRegion(QRegion(client).subtracted(QRegion(panelArea)));
    p.drawImage(0, 0, off);
}

void CSkinCanvas::DrawBitmap(std::string_view name, int x, int y) {
    const QImage image(File(name));
    if (image.isNull()) return;
    QPainter(&m_screen).drawImage(x, y, image);
    Update(QRect(QPoint(x, y), image.size()));
}

void CSkinCanvas::Update(const QRect& rect) {
    m_client.update(rect);
}

void CSkinCanvas::Paint(QPainter& painter, const QRect& dirty) const {
    // Source and target are the same rectangle because the picture and the client area share
    // coordinates one to one.
    painter.drawImage(dirty, m_screen, dirty);
}
