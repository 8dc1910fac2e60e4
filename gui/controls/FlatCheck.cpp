/*
 * Turns mouse events into a check state and chooses the image that goes with it. A press sets
 * s_bPressed, and the release uses it up to invert m_bChecked before the base class handles the
 * release. MapSlot then swaps the slot of a checked button, and Decorate draws the caption into
 * the picture.
 */
#include "controls/FlatCheck.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

bool CFlatCheck::s_bPressed = false;

CFlatCheck::CFlatCheck(QWidget* parent) : CSkinButton(5, parent) {}

bool CFlatCheck::LoadBitmaps(const QString& hover, const QString& normal, const QString& pressed,
                             const QString& disabled, const QString& disabledChecked) {
    // Without a fifth path LoadSlots gets four paths, not an empty fifth one.
    if (disabledChecked.isEmpty()) {
        const QString paths[] = {hover, normal, pressed, disabled};
        return LoadSlots(paths);
    }
    const QString paths[] = {hover, normal, pressed, disabled, disabledChecked};
    return LoadSlots(paths);
}

void CFlatCheck::SetCaption(const QString& caption) {
    setText(caption);
    Invalidate();
}

int CFlatCheck::MapSlot(int slot) const {
    if (m_bCheckMode && m_bChecked) {
        if (slot == Normal) return Pressed;
        if (slot == Disabled) return DisabledChecked;
    }
    return slot;
}

void CFlatCheck::Decorate(QImage& picture) const {
    const QString caption = text();
    if (caption.isEmpty()) return;
    QPainter p(&picture);
    // The application's default font, not the control's own.
    p.setFont(QGuiApplication::font());
    p.setPen(m_crText);
    p.drawText(picture.rect(), Qt::AlignCenter, caption);
}

void CFlatCheck::PressHook(QMouseEvent* e) {
    s_bPressed = true;
    // Set before the base class sees the press, since HoverDraws depends on it.
    m_bMouseDown = true;
    CSkinButton::mousePressEvent(e);
}

void CFlatCheck::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return CSkinButton::mousePressEvent(e);
    emit flatCheckPress(ControlId(), 1);
    PressHook(e);
}

void CFlatCheck::mouseDoubleClickEvent(QMouseEvent* e) {
    // A quick second click is a second press; it announces nothing of its own.
    if (e->button() != Qt::LeftButton) return CSkinButton::mouseDoubleClickEvent(e);
    // Qt sends a double click in place of the second press; without this the second release would
    // not invert the check.
    PressHook(e);
}

void CFlatCheck::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return CSkinButton::mouseReleaseEvent(e);
    emit flatCheckPress(ControlId(), 0);
    if (s_bPressed && m_bCheckMode) {
        s_bPressed = false;
        // A release outside the button uses up the press but keeps the old state.
        if (rect().contains(e->position().toPoint())) m_bChecked = !m_bChecked;
    }
    m_bMouseDown = false;
    // The button's own release follows, so clicked() already sees the new state.
    CSkinButton::mouseReleaseEvent(e);
}
