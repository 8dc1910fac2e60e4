// The main window's menus (the tray menu, and the same commands with the about
// item on the window itself where there is no tray), help and the about box.
#include <QMenu>

#include "inspector/GraphInspector.h"
#include "shell/LumoraDlg.h"
#include "shell/UserPrompts.h"

void CLumoraDlg::OnTrayShow() {
    // Also brings back a minimised window; a maximised one returns to its normal size.
    showNormal();
    raise();
    activateWindow();
    m_bShown = true;
}

QString CLumoraDlg::HelpFile() const {
    return m_strProgramFolder + QString::fromUtf8("/Help/HalvetBrivo功能介绍.htm");
}

void CLumoraDlg::OnHelp() {
    // The beep sounds only when the help file does not exist.
    if (!m_prompts->OpenDocument(HelpFile())) m_prompts->Beep();
}

void CLumoraDlg::OnAbout() {
    m_prompts->About(this);
}

std::unique_ptr<QMenu> CLumoraDlg::MakeTrayMenu() {
    auto menu = std::make_unique<QMenu>(tr("托盘菜单"));
    // The texts are marked with QT_TR_NOOP at the call and translated here. The id kept as the
    // action's data identifies an item whatever the language.
    const auto add = [&](const char* text, int id, auto slot) {
        QAction* a = menu->addAction(tr(text), this, slot);
        a->setData(id);
        return a;
    };
    QAction* show = add(QT_TR_NOOP("显示"), ID_TRAY_SHOW, &CLumoraDlg::OnTrayShow);
    add(QT_TR_NOOP("关于"), ID_TRAY_ABOUT, &CLumoraDlg::OnAbout);
    add(QT_TR_NOOP("帮助(F1)"), ID_TRAY_HELP, &CLumoraDlg::OnHelp);
    menu->addAction(QString::fromUtf8("Filter graph…"), this,
                    [this] { inspector::CGraphInspector::Open(this); });
    add(QT_TR_NOOP("退出"), ID_TRAY_EXIT, [this] { close(); });
    // "Show" is greyed while the window is visible and not minimised; hidden or minimised, it can
    // be chosen.
    const auto refresh = [this, show] { show->setEnabled(!(isVisible() && !isMinimized())); };
    // Run once now so the state is right even before the menu first opens. The connection has the
    // action as its context, so it ends with the action the lambda uses.
    refresh();
    connect(menu.get(), &QMenu::aboutToShow, show, refresh);
    return menu;
}

std::unique_ptr<QMenu> CLumoraDlg::MakeWindowMenu() {
    std::unique_ptr<QMenu> menu = MakeTrayMenu();
    if (Preview()) {
        menu->addSeparator();
        QAction* preview = menu->addAction(tr("预览窗口"));
        preview->setData(ID_PREVIEW_WINDOW);
        preview->setCheckable(true);
        // Set before connecting, so that showing the current state does not itself call
        // SetPreviewWindowOn.
        preview->setChecked(PreviewWindowOn());
        connect(preview, &QAction::toggled, this, &CLumoraDlg::SetPreviewWindowOn);
    }
    menu->addSeparator();
    QAction* about = menu->addAction("&About Lumora...", this, &CLumoraDlg::OnAbout);
    about->setData(IDM_ABOUTBOX);
    return menu;
}

void CLumoraDlg::OnContextMenu(QPoint global) {
    const std::unique_ptr<QMenu> menu = MakeWindowMenu();
    // exec returns when the menu closes, so the local pointer keeps it alive long enough. Building
    // it anew each time keeps the check mark current.
    menu->exec(global);
}
