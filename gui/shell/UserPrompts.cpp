#include "shell/UserPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "shell/AboutDlg.h"

namespace {

class DesktopUserPrompts final : public UserPrompts {
  public:
    QString OpenFrameFile(QWidget* owner) override {
        // No default name and no default suffix; one filter for the three kinds.
        return QFileDialog::getOpenFileName(owner, QString(), QString(),
                                            "(*.swf;*.gif;*.bmp) (*.swf *.gif *.bmp)");
    }
    QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) override {
        return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    }
    void Message(QWidget* owner, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, "Lumora", text, QMessageBox::Ok, owner);
        box.exec();
    }
    bool AskYesNo(QWidget* owner, const QString& text) override {
        QMessageBox box(QMessageBox::Question, "Lumora", text, QMessageBox::Yes | QMessageBox::No,
                        owner);
        return box.exec() == QMessageBox::Yes;
    }
    bool OpenDocument(const QString& path) override {
        // The desktop's opener starts detached and reports no missing file.
        if (!QFileInfo(path).isFile()) return false;
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
    void Beep() override { QApplication::beep(); }
    void About(QWidget* owner) override {
        CAboutDlg dlg(owner);
        dlg.exec();
    }
};

}  // namespace

UserPrompts& DesktopPrompts() {
    static DesktopUserPrompts prompts;
    return prompts;
}
