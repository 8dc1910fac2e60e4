/*
 * Keeps the button's look as one finished picture, m_shown, and paints from that alone. Mouse,
 * focus, enable and show events are turned into slots for DrawState, which maps the slot, skips
 * the one already drawn and otherwise decorates a copy and asks for a repaint. Invalidate forgets
 * the drawn slot first, so the button's state is drawn afresh. The event handlers call the Qt base
 * class first, because isDown() must be up to date before a slot is chosen.
 */
#include "controls/SkinButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "controls/ControlId.h"

CSkinButton::CSkinButton(int slotCount, QWidget* parent)
    : QAbstractButton(parent), m_bmpState(slotCount) {
    setMouseTracking(true);  // hover images follow the pointer without a press
    setAttribute(Qt::WA_NoSystemBackground);
    // A press or its end changes the look like the button's own repaint would.
    connect(this, &QAbstractButton::pressed, this, &CSkinButton::Invalidate);
    connect(this, &QAbstractButton::released, this, &CSkinButton::Invalidate);
}

int CSkinButton::ControlId() const {
    return controls::GetControlId(this);
}
void CSkinButton::SetControlId(int id) {
    controls::SetControlId(this, id);
}

QSize CSkinButton::sizeHint() const {
    return m_width > 0 ? QSize(m_width, m_height) : QSize(16, 16);
}

// Nothing is redrawn here: m_shown stays until a later DrawState replaces it. If the second of
// three files fails, slots 0 and 2 change, while slot 1 and the button's size stay. Surplus paths
// are ignored.
bool CSkinButton::LoadSlots(std::span<const QString> paths) {
    bool all = true;
    for (std::size_t i = 0; i < paths.size() && i < m_bmpState.size(); ++i) {
        QImage image(paths[i], "BMP");
        if (image.isNull()) {
            all = false;
            continue;
        }
        m_bmpState[i] = image.convertToFormat(QImage::Format_RGB32);
    }
    if (!all || paths.empty()) return false;
    m_width = m_bmpState[0].width();
    m_height = m_bmpState[0].height();
    resize(m_width, m_height);
    return true;
}

void CSkinButton::DrawState(int slot) {
    slot = MapSlot(slot);
    if (slot == m_nCurImage || slot < 0 || slot >= SlotCount() || m_bmpState[slot].isNull()) return;
    // A copy, so Decorate leaves the stored image alone. After a full load it has slot 0's size:
    // larger images are cropped, smaller ones padded with black.
    QImage picture = m_bmpState[slot].copy(0, 0, m_width > 0 ? m_width : m_bmpState[slot].width(),
                                           m_height > 0 ? m_height : m_bmpState[slot].height());
    Decorate(picture);
    m_shown = std::move(picture);
    m_nCurImage = slot;
    update();
}

void CSkinButton::Invalidate() {
    m_nCurImage = -1;
    DrawState(!isEnabled() ? Disabled : isDown() ? Pressed : Normal);
    update();
}

void CSkinButton::paintEvent(QPaintEvent*) {
    if (m_shown.isNull()) return;  // nothing of its own yet: the parent shows through
    QPainter p(this);
    p.drawImage(0, 0, m_shown);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e) {
    QAbstractButton::mouseMoveEvent(e);
    if (HoverDraws()) DrawState(Hover);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* e) {
    QAbstractButton::mouseReleaseEvent(e);
    // Any release ends the pressed look, also one outside the button.
    if (e->button() == Qt::LeftButton) Invalidate();
}

void CSkinButton::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    DrawState(Normal);
}

void CSkinButton::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    DrawState(Normal);
}

void CSkinButton::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) {
        Invalidate();
        // Changes the picture only when Invalidate chose Pressed; a button enabled while down ends
        // as Normal.
        DrawState(isEnabled() ? Normal : Disabled);
    }
}

void CSkinButton::showEvent(QShowEvent* e) {
    QAbstractButton::showEvent(e);
    Invalidate();
}
