#pragma once
// A button painted with five skin images that can act as a check button and
// draws its caption over the image. In check mode every click inverts
// m_bChecked before the owner's clicked() handler runs, and a checked button
// shows its pressed image as normal and the disabled-checked image when
// disabled. Presses and releases are also announced with flatCheckPress().
#include <QColor>

#include "controls/SkinButton.h"

class CFlatCheck : public CSkinButton {
    Q_OBJECT
  public:
    explicit CFlatCheck(QWidget* parent = nullptr);

    bool m_bMouseDown = false;       // left button held over the control
    QColor m_crText{255, 255, 255};  // caption colour
    bool m_bCheckMode = false;       // behaves as a check button
    bool m_bChecked = false;         // checked state; owners repaint after a change

    // Hover, normal, pressed, disabled and disabled-checked images; the last
    // may be left empty by owners that have none.
    bool LoadBitmaps(const QString& hover, const QString& normal, const QString& pressed,
                     const QString& disabled, const QString& disabledChecked = QString());

    // Sets the caption drawn over the image and repaints.
    void SetCaption(const QString& caption);

    // Set by a press on any CFlatCheck, cleared by the release that inverts a
    // check; one mouse and one user-interface thread.
    static bool s_bPressed;

  signals:
    // WM_FLATCHECK_PRESS: press 1 on a left-button press, 0 on its release.
    void flatCheckPress(int controlId, int press);

  protected:
    int MapSlot(int slot) const override;
    bool HoverDraws() const override { return !m_bMouseDown && !m_bChecked; }
    void Decorate(QImage& picture) const override;

    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

  private:
    void PressHook(QMouseEvent* e);
};
