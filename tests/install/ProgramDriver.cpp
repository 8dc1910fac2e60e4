// Preloaded (LD_PRELOAD) into an installed Lumora, it plays the user of a
// first start: it answers the device chooser with Return, as a user takes the
// camera offered, and closes the main window once it shows, which saves the
// settings and ends the program. A message box instead ends the program with
// 3. It goes by the windows' class names only, so it drives the installed
// program as it is, whatever was built into it.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

bool Is(const QWidget* w, const char* className) {
    return w && w->isVisible() && qstrcmp(w->metaObject()->className(), className) == 0;
}

void Say(const QString& what) {
    std::fprintf(stderr, "driver: %s\n", qPrintable(what));
    std::fflush(stderr);
}

void Drive() {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (Is(modal, "CChoseDevDlg")) {
            const auto* list = modal->findChild<QComboBox*>();
            Say("chooser shown, camera \"" + (list ? list->currentText() : QString()) + "\"");
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(modal, &press);
            QApplication::sendEvent(modal, &release);
            return;
        }
        if (const auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            // Nothing a first start should show: fail at once rather than wait.
            Say("message shown: " + box->text());
            std::_Exit(3);
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!Is(w, "CLumoraDlg")) continue;
            Say("main window shown");
            timer->stop();
            w->close();
            return;
        }
    });
    timer->start(50);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Drive)
