#pragma once
// The main window's own scroll bar down its right edge: the track, the thumb
// and the scroll percent that places the strips and panels. It draws its
// pieces into the window's picture; what follows from a new percent is the
// window's business.
#include <QPoint>
#include <QRect>

class CSkinCanvas;

class CScrollTrack {
  public:
    explicit CScrollTrack(CSkinCanvas& canvas) : m_canvas(canvas) {}

    // A new client rectangle: the track follows it, and the thumb keeps its percent.
    void OnSize(const QRect& client);

    const QRect& Rect() const { return m_rcTrack; }
    int ThumbTop() const { return m_nThumbTop; }
    int Percent() const { return m_nScrollPercent; }
    bool Dragging() const { return m_bThumbDrag; }
    bool Contains(QPoint pt) const { return m_rcTrack.contains(pt); }

    // A press in the track puts the thumb under the pointer and starts a drag.
    void Press(QPoint pt);
    // Moves the thumb's top to `top`, clamped to the track, redraws the track
    // behind it and recomputes the percent.
    void MoveThumb(int top);
    // The button went up: the drag ends.
    void Release();

    // Hover pictures: the thumb lights up under the pointer and dims while
    // the pointer is elsewhere on the track. True while over either.
    bool Hover(QPoint pt);

  private:
    int Clamp(int top) const;
    void RedrawTrack(int oldTop, int newTop);
    void RecomputePercent();

    CSkinCanvas& m_canvas;
    QRect m_rcTrack;
    int m_nThumbTop = 41;
    int m_nScrollPercent = 0;
    bool m_bThumbDrag = false;
    bool m_bOverThumb = false;
    bool m_bOverTrack = false;
};
