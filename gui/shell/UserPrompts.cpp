/*
 * Answers the main window's requests with modal Qt dialogs, and opens documents through xdg-open
 * with a built-in HTML viewer to fall back on. The opener runs in the background: OpenDocument
 * returns before the outcome is known, and a process signal brings up the viewer later if the
 * opener failed. The prompts object and the pointer to the viewer are function-local statics, so
 * one of each serves the whole program.
 */
#include "shell/UserPrompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QVBoxLayout>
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
        // A folder is refused too. Past this check the answer is true even if the opener fails
        // later, since the viewer then takes the page.
        if (!QFileInfo(path).isFile()) return false;
        // Qt hands the page to xdg-open detached and never learns that no
        // program took it; run it ourselves and read its exit code.
        const QString opener = QStandardPaths::findExecutable("xdg-open");
        if (opener.isEmpty()) {
            // Here a refusal is known at once, so the viewer can open before returning.
            if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) ShowHelpViewer(path);
            return true;
        }
        // No parent: a browser that xdg-open waits on outlives the program.
        auto* process = new QProcess;
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A process that started ends here, whether it exited or crashed. Exit code 3, for
        // example, opens the viewer; code 0 only frees the process object.
        QObject::connect(process, &QProcess::finished, process,
                         [process, path](int code, QProcess::ExitStatus status) {
                             if (status != QProcess::NormalExit || code != 0) ShowHelpViewer(path);
                             process->deleteLater();
                         });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, path](QProcess::ProcessError error) {
                             // A crash raises this signal as well as finished, so only a failed
                             // start, which never reaches finished, is handled here. That way the
                             // viewer opens once and the object is freed once.
                             if (error != QProcess::FailedToStart) return;
                             ShowHelpViewer(path);
                             process->deleteLater();
                         });
        // Both handlers are connected first, so an early failure is not missed. The path is one
        // list item and no shell is involved, so spaces in it need no quoting.
        process->start(opener, {path});
        return true;
    }
    void Beep() override { QApplication::beep(); }
    void About(QWidget* owner) override {
        CAboutDlg dlg(owner);
        dlg.exec();
    }
};

}  // namespace

QWidget* ShowHelpViewer(const QString& path) {
    // Closing the window deletes it, which resets this pointer to null; the next call then builds
    // a new one.
    static QPointer<QDialog> viewer;
    if (!viewer) {
        viewer = new QDialog(nullptr, Qt::Window);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        auto* browser = new QTextBrowser(viewer);
        browser->setOpenExternalLinks(true);
        auto* layout = new QVBoxLayout(viewer);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
        viewer->resize(560, 640);
    }
    auto* browser = viewer->findChild<QTextBrowser*>();
    browser->setSource(QUrl::fromLocalFile(path));
    // Read after setSource, so the title is that of the page just loaded.
    viewer->setWindowTitle(browser->documentTitle().isEmpty() ? QString("Lumora")
                                                              : browser->documentTitle());
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return viewer;
}

UserPrompts& DesktopPrompts() {
    static DesktopUserPrompts prompts;
    return prompts;
}
