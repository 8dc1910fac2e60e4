#pragma once
// Windows of their own over the live video: COsd shows a short text (a status
// word, a countdown), COsdGrid a thin frame around a rectangle. Each is a
// frameless top-level window whose shape is cut with a mask, placed exactly
// over its owner's client area in screen coordinates; the video under it is
// drawn by the graph. They do not move with their owner by themselves: whoever
// moves the owner calls FollowOwner. They never take the focus or the mouse.
// Before Create every operation does nothing. User-interface thread only.
#include <QBasicTimer>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QWidget>

// A rectangle by its edges; right and bottom exclusive.
struct OsdRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const OsdRect&, const OsdRect&) = default;
};

class COsdWindow : public QWidget {
    Q_OBJECT
  public:
    bool Exists() const { return m_bCreated; }
    // Shows without activation, or hides.
    void Present(bool show);

    QColor m_crFill;  // colour of the visible pixels

  protected:
    COsdWindow();
    // Makes the window, owned by `owner`'s window; false without an owner window.
    bool CreateOver(QWidget* owner);
    // Over `owner`'s client area, without activation or a change of stacking order.
    void PlaceOver(QWidget* owner);
    // The visible shape; an empty one shows nothing (an empty mask would show all).
    void SetShape(const QRegion& shape);
    void paintEvent(QPaintEvent*) override;
    // Hides with the owner's window while it is minimised, as owned windows do.
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    bool m_bCreated = false;
    bool m_bHiddenWithOwner = false;
};

class COsd : public COsdWindow {
    Q_OBJECT
  public:
    COsd();

    // The owner whose client area the text covers; false when the window could
    // not be made (a null owner). Takes the desktop's default font.
    bool Create(QWidget* owner);
    // A new text; a non-empty text is laid out unless the owner's window is
    // minimised (an empty one keeps the old shape).
    void SetText(const QString& text);
    const QString& Text() const { return m_strText; }
    // Shows without activation (restarting the auto-hide period), or hides.
    void Show(bool show);
    // Lays the current text out again while visible.
    void Refresh();
    void FollowOwner();
    // Cuts the window to the text: the text's bounding box with the letters
    // cut out, so the video shows through them.
    virtual void Layout();
    // The font height: `h` x m_nFontPercent / 100, at least m_nMinFontHeight,
    // then at most m_nMaxFontHeight (the maximum wins when they cross).
    void SetFontHeight(int h);

    // What the hide timer does when it fires.
    void OnHideTimer();
    bool HideTimerActive() const { return m_hideTimer.isActive(); }
    void StopHideTimer() { m_hideTimer.stop(); }

    QFont m_logFont;
    int m_nFormat = Qt::AlignLeft | Qt::AlignTop;  // text alignment flags
    QMargins m_rcMargin{5, 5, 5, 5};  // text rectangle inside the window: left, top, right, bottom
    int m_nAutoHideMs = 0;            // > 0: hides itself this long after Show(true)
    QPointer<QWidget> m_pOwner;
    int m_nMinFontHeight = 30;
    int m_nMaxFontHeight = 55;
    int m_nFontPercent = 8;

  protected:
    void timerEvent(QTimerEvent* e) override;

  private:
    QString m_strText;
    QBasicTimer m_hideTimer;
};

class COsdGrid : public COsdWindow {
    Q_OBJECT
  public:
    COsdGrid();

    // The window whose client area the frame covers.
    bool Create(QWidget* anchor);
    void FollowOwner();
    // Cuts the window to a hollow frame m_nBorder wide along m_rcFrame,
    // clipped to the anchor.
    virtual void Layout();

    int m_nBorder = 1;
    OsdRect m_rcFrame;  // outer edge, in the anchor's client coordinates
    QPointer<QWidget> m_pAnchor;
};
