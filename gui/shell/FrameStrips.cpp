/*
 * Draws the visible part of a frame list into the skin canvas and maps clicks back to list
 * entries. Draw turns the scroll percent into a first index and stores it per strip; the selection
 * frame and IndexAt read that stored index, so they agree with the picture only after Draw has run
 * for the current scroll position. Pictures of animated frames are made on demand through the
 * graph, then come from a file or, where that could not be written, from memory.
 */
#include "shell/FrameStrips.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "shell/FramesLibrary.h"
#include "shell/GraphApi.h"
#include "shell/SkinCanvas.h"

namespace frames {

// The cap keeps the last page full: 20 items at 100 percent on a track of 450 give min(20, 20 - 5)
// = 15. With 3 items the cap is -2, and the outer max makes it 0.
int CFrameStrips::FirstFor(int count, int percent, int trackHeight) const {
    const int first = percent * count / 100;
    return std::max(0, std::min(first, count - trackHeight / kRowHeight));
}

QImage CFrameStrips::AnimatedItem(int index) {
    const QString& entry = m_library.AnimatedList()[index];
    const QString thumbnail = m_library.ThumbnailOf(entry);
    const QStringList& marks = m_library.ThumbMarks();
    // Build() empties the marks, so a filled one means the file was written since then and can be
    // loaded.
    if (index < marks.size() && !marks[index].isEmpty()) return LoadFramePicture(thumbnail);
    if (const auto held = m_unwritten.constFind(entry); held != m_unwritten.cend()) return *held;
    // The first drawing in this run: the frame's first picture, made once.
    // A frame that yields none leaves the buffer as it was: the placeholder.
    std::vector<std::uint8_t> buffer(kThumbBytes);
    FillPlaceholder(buffer, entry);
    m_graph.GetFirstFrame(m_library.FramePath(entry).toStdU16String(), kThumbWidth, kThumbHeight,
                          buffer, 255, 255, 255);
    // Swaps red and blue: the placeholder was painted as RGB, while the bitmap writer and the
    // QImage below take BGR.
    for (std::size_t i = 0; i + 2 < buffer.size(); i += 3) std::swap(buffer[i], buffer[i + 2]);
    // The QImage only wraps the local buffer, so copy() is needed for the picture to outlive this
    // call.
    QImage picture =
        QImage(buffer.data(), kThumbWidth, kThumbHeight, kThumbWidth * 3, QImage::Format_BGR888)
            .copy();
    if (WriteBitmapFile(thumbnail, buffer, kThumbWidth, kThumbHeight))
        m_library.MarkThumbnail(index);
    else
        m_unwritten.insert(entry, picture);  // a read-only folder: kept for this run
    return picture;
}

void CFrameStrips::Draw(int strip, int percent, int trackHeight, const QRect& panelArea) {
    if (strip != 0 && strip != 1) return;
    const bool still = strip == 0;
    const QStringList& list = m_library.List(strip);
    // A reference, so that the new first index is kept for FirstVisible().
    int& first = still ? m_nFirstStill : m_nFirstAnimated;
    first = FirstFor(static_cast<int>(list.size()), percent, trackHeight);
    QImage off(m_canvas.Screen().size(), QImage::Format_RGB32);
    off.fill(Qt::black);  // places without an item stay black
    {
        // Stretched colour on colour: whole pixels, no blending.
        QPainter p(&off);
        for (int k = 0; k < kRowsDrawn && first + k < list.size(); ++k) {
            const QImage image = still ? LoadFramePicture(m_library.FramePath(list[first + k]))
                                       : AnimatedItem(first + k);
            if (!image.isNull())
                p.drawImage(QRect(kItemX, kItemY + kRowHeight * k,
                                  still ? kStillItemWidth : kThumbWidth, kThumbHeight),
                            image);
        }
    }
    // The temporary painter ends with this statement, before the canvas is told of the change.
    QPainter(&m_canvas.Screen())
        .drawImage(panelArea.topLeft(), off, QRect(QPoint(0, 0), panelArea.size()));
    m_canvas.Update(panelArea);
}

void CFrameStrips::DrawSelectionFrame(int strip, int selectedStrip, int selectedIndex,
                                      const QRect& client) {
    if (selectedStrip != strip || strip == 2) return;
    // FirstVisible() answers for strip 1 on every number but 0, so other strips are kept from it
    // and count from 0.
    const int first = strip == 0 || strip == 1 ? FirstVisible(strip) : 0;
    const int c = (selectedIndex - first) * kRowHeight;
    const int right = client.x() + client.width(), bottom = client.y() + client.height();
    // Rows scrolled off above give a negative c. With a client bottom of 600, c + 133 may reach
    // 523, so rows 0 to 4 (c up to 360) get the frame.
    if (c < 0 || c + kBoxBottom > bottom - 77) return;
    // QRect's two-point form includes both corners, hence the - 1 on the right and bottom.
    const QRect box(QPoint(kBoxLeft, c + kBoxTop),
                    QPoint(right - kBoxRightMargin - 1, c + kBoxBottom - 1));
    QPainter p(&m_canvas.Screen());
    p.setPen(QPen(QColor(255, 200, 200), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
    m_canvas.Update(box.adjusted(-2, -2, 2, 2));
}

void CFrameStrips::DrawItemBoxes(int strip, const QRect& client) {
    if (strip == 2) return;
    const int n = static_cast<int>(m_library.List(strip).size());
    const int right = client.x() + client.width(), b = client.y() + client.height();
    if (!(client.top() + kBoxTop < b - kRowHeight)) return;
    QPainter p(&m_canvas.Screen());
    p.setPen(QPen(QColor(100, 100, 100), 1));
    for (int k = 0; k < kBoxesDrawn && k < n; ++k) {
        const int y = kBoxBottom + kRowHeight * k;
        if (y > b - 77) break;
        const QRect box(QPoint(kBoxLeft, y - (kBoxBottom - kBoxTop)),
                        QPoint(right - kBoxRightMargin - 1, y - 1));
        p.drawRect(box);
        // drawRect paints one pixel beyond the rectangle on the right and bottom, so the updated
        // area is a little larger.
        m_canvas.Update(box.adjusted(-1, -1, 1, 1));
        if (y + 8 >= b - kRowHeight) break;
    }
}

// With the first visible item at 7, y 42 gives 7 and y 131 gives 8. There is no upper limit here:
// a click below the last item gives an index past the end of the list.
int CFrameStrips::IndexAt(int strip, int y) const {
    if (y <= kFirstRowY) return -1;
    return (y - kFirstRowY) / kRowHeight + FirstVisible(strip);
}

}  // namespace frames
