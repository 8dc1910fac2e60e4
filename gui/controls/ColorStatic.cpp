/*
 * Draws the label by hand: paintEvent replaces QLabel's painting, so the text goes out as plain
 * characters in m_crText, wrapped and aligned as the constructor sets it.
 */
#include "controls/ColorStatic.h"

#include <QApplication>
#include <QPainter>

namespace {
QColor ButtonFace() {
    return QApplication::palette().color(QPalette::Button);
}
}  // namespace

CColorStatic::CColorStatic(QWidget* parent) : CColorStatic(QString(), parent) {}

CColorStatic::CColorStatic(const QString& text, QWidget* parent)
    : QLabel(text, parent), m_crBack(ButtonFace()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWordWrap(true);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void CColorStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // When this fill is skipped, the translucent background lets the parent show through.
    if (m_crBack != ButtonFace()) p.fillRect(rect(), m_crBack);
    p.setPen(m_crText);
    p.setFont(font());
    p.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
}
