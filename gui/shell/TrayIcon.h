#pragma once
// The program's icon in the desktop's tray while the main window runs: a left
// click shows the window, the right button opens the tray menu. The icon goes
// away at the first step of the window's close sequence.
#include <QObject>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class CLumoraDlg;

class CTrayIcon : public QObject {
    Q_OBJECT
  public:
    // Adds the icon when the desktop has a tray; the window learns whether it has.
    explicit CTrayIcon(CLumoraDlg& dlg);
    ~CTrayIcon() override;

    bool IsShown() const;
    QMenu* Menu() const { return m_menu.get(); }

  private:
    CLumoraDlg& m_dlg;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
