#pragma once
// The common part of the two image buttons: slots of bitmap images loaded from
// the skin folder, one of which is on screen. The picture on screen changes only
// through DrawState(); drawing a slot that has no image leaves the previous
// picture, and a button without images shows its parent's background.
#include <QAbstractButton>
#include <QImage>
#include <QString>
#include <span>
#include <vector>

class CSkinButton : public QAbstractButton {
    Q_OBJECT
  public:
    // Slots: 0 hover, 1 normal, 2 pressed (and checked), 3 disabled,
    // 4 disabled and checked (CFlatCheck only).
    enum Slot { Hover = 0, Normal = 1, Pressed = 2, Disabled = 3, DisabledChecked = 4 };

    int m_nCurImage = -1;  // slot on screen, -1 for none

    int ControlId() const;
    void SetControlId(int id);

    // Paints one slot; nothing happens when it is the slot on screen or has no image.
    void DrawState(int slot);

    // The owner's repaint: forgets the slot on screen and draws the one that the
    // button's state asks for (disabled, pressed or normal).
    void Invalidate();

    const QImage& SlotImage(int slot) const { return m_bmpState.at(slot); }
    const QImage& Picture() const { return m_shown; }  // what is on screen
    int SlotCount() const { return static_cast<int>(m_bmpState.size()); }

    QSize sizeHint() const override;

  protected:
    CSkinButton(int slotCount, QWidget* parent);

    // Loads one file per slot, in slot order. A slot whose file loads gets the
    // new image, one whose file fails keeps its old image. When all loaded, the
    // button takes the size of slot 0's image and true is returned.
    bool LoadSlots(std::span<const QString> paths);

    // Hooks for CFlatCheck.
    virtual int MapSlot(int slot) const { return slot; }
    virtual bool HoverDraws() const { return true; }
    virtual void Decorate(QImage& /*picture*/) const {}

    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

  private:
    std::vector<QImage> m_bmpState;
    int m_width = 0;
    int m_height = 0;
    QImage m_shown;
};
