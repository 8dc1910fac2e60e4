/*
 * Puts an icon in the desktop's tray, passes its left click to the main window and hides it when
 * that window reports it is closing.
 */
#include "shell/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "shell/AppIcon.h"
#include "shell/LumoraDlg.h"

CTrayIcon::CTrayIcon(CLumoraDlg& dlg) : m_dlg(dlg) {
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    dlg.SetTrayAvailable(available);
    // Menu and icon stay null from here on, so IsShown answers false and Menu returns null.
    if (!available) return;
    m_menu = dlg.MakeTrayMenu();
    m_icon = std::make_unique<QSystemTrayIcon>(AppIcon());
    m_icon->setToolTip("HalvetBrivo");
    // The menu is the desktop's to open; "show" is refreshed as it opens.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) m_dlg.OnTrayShow();
            });
    connect(&dlg, &CLumoraDlg::closing, this, [this] {
        if (m_icon) m_icon->hide();
    });
    m_icon->show();
}

// Members go in reverse order, so the icon is destroyed before the menu it points to but does not
// own.
CTrayIcon::~CTrayIcon() = default;

bool CTrayIcon::IsShown() const {
    return m_icon && m_icon->isVisible();
}
