/*
 * Shows tooltips by filtering the events of registered controls: AddWindowTool installs the filter
 * and stores the text, and eventFilter answers each tooltip request, hiding the tip when inactive
 * or without a text.
 */
#include "controls/WzdToolTipCtrl.h"

#include <QHelpEvent>
#include <QToolTip>

#include "controls/ControlId.h"

CWzdToolTipCtrl::CWzdToolTipCtrl(QWidget* parent) : QObject(parent), m_parent(parent) {}

bool CWzdToolTipCtrl::AddWindowTool(int id, const QString& text) {
    QWidget* tool = controls::GetDlgItem(m_parent, id);
    if (!tool) return false;
    if (!m_tools.contains(tool)) {
        tool->installEventFilter(this);
        // The control is partly destroyed by then, so its pointer serves only as a key.
        connect(tool, &QObject::destroyed, this, [this](QObject* o) { m_tools.remove(o); });
    }
    m_tools.insert(tool, text);
    return true;
}

QString CWzdToolTipCtrl::ToolText(const QWidget* w) const {
    return m_tools.value(w);
}

bool CWzdToolTipCtrl::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::ToolTip && m_tools.contains(watched)) {
        const QString text = m_active ? m_tools.value(watched) : QString();
        if (text.isEmpty()) {
            QToolTip::hideText();
            e->ignore();
        } else {
            QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text,
                               static_cast<QWidget*>(watched));
        }
        // Consumed also without a text, so the control's own tooltip does not appear.
        return true;
    }
    return QObject::eventFilter(watched, e);
}
