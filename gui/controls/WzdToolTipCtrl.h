#pragma once
// Tooltips for the controls of one window. Each tool is a child control of the
// parent window found by its identifier; the texts show while the control is
// active.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

class CWzdToolTipCtrl : public QObject {
    Q_OBJECT
  public:
    explicit CWzdToolTipCtrl(QWidget* parent);

    // Adds a tooltip for the parent's control with identifier `id`; false when
    // there is no such control.
    bool AddWindowTool(int id, const QString& text);

    void Activate(bool active) { m_active = active; }
    bool IsActive() const { return m_active; }

    // The text of the tool for `w`, or a null string.
    QString ToolText(const QWidget* w) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    QWidget* m_parent;
    QHash<const QObject*, QString> m_tools;
    bool m_active = false;
};
