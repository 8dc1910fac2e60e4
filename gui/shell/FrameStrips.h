#pragma once
// The two strips of the frames library in the main window's panel area: still
// frames (strip 0) and animated frames (strip 1), each scrolled by the window's
// scroll percent, with the item boxes and the selection frame over them. The
// thumbnails of animated frames are made once a run through the graph and kept
// as files in Frames/Temp.
#include <QHash>
#include <QImage>
#include <QRect>

class CSkinCanvas;
class GraphApi;
class QImage;

namespace frames {

class CFramesLibrary;

// Strip geometry: item k of a strip is drawn at (kItemX, kItemY + kRowHeight * k)
// of the panel area; in client coordinates the box of visible row k spans from
// (kBoxLeft, kBoxTop + kRowHeight * k) to (r - kBoxRightMargin, kBoxBottom + kRowHeight * k).
inline constexpr int kRowHeight = 90;
inline constexpr int kRowsDrawn = 6;
inline constexpr int kItemX = 10;
inline constexpr int kItemY = 10;
inline constexpr int kStillItemWidth = 110;  // animated items are thumbnails, 112 wide
inline constexpr int kBoxLeft = 38;
inline constexpr int kBoxTop = 51;
inline constexpr int kBoxBottom = 133;
inline constexpr int kBoxRightMargin = 19;
inline constexpr int kBoxesDrawn = 5;
// Client y of the panel area's top edge, above which a click chooses no row.
inline constexpr int kFirstRowY = 41;

class CFrameStrips {
  public:
    CFrameStrips(CFramesLibrary& library, GraphApi& graph, CSkinCanvas& canvas)
        : m_library(library), m_graph(graph), m_canvas(canvas) {}

    // The first visible item of strip 0 or 1, as last drawn.
    int FirstVisible(int strip) const { return strip == 0 ? m_nFirstStill : m_nFirstAnimated; }

    // Draws strip 0 or 1 into the panel area from the first item that the
    // scroll percent shows, black where there is no item.
    void Draw(int strip, int percent, int trackHeight, const QRect& panelArea);
    // The red frame around the selected row when it is in view on this strip.
    void DrawSelectionFrame(int strip, int selectedStrip, int selectedIndex, const QRect& client);
    // Grey boxes around the rows that hold items (none on `strip` 3).
    void DrawItemBoxes(int strip, const QRect& client);
    // The index a click at client y chooses on strip 0 or 1; -1 above the rows.
    int IndexAt(int strip, int y) const;

  private:
    int FirstFor(int count, int percent, int trackHeight) const;
    QImage AnimatedItem(int index);

    CFramesLibrary& m_library;
    GraphApi& m_graph;
    CSkinCanvas& m_canvas;
    int m_nFirstStill = 0;
    int m_nFirstAnimated = 0;
    QHash<QString, QImage> m_unwritten;  // thumbnails that could not be written
};

}  // namespace frames
