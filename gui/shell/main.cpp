// The program's start: the settings are already loaded (static initialisation);
// start the graph manager on the first camera, run the main window, shut down.
// The single-instance lock, the device chooser and the tray come with the
// application object.
#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>

#include "LumoraU.h"
#include "shell/LumoraDlg.h"
#include "shell/LumoraUGraphApi.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Initialize_Lumora();
    if (!RenderDevice(0)) {
        QMessageBox::critical(
            nullptr, QString(),
            QString::fromUtf8("当前选择的设备被占用了，请先关闭相关程序再尝试！"));
        return 0;
    }
    int size[2] = {320, 240};
    SetVideoSize(size);
    LumoraUGraphApi graph;
    CLumoraDlg dlg(graph);
    dlg.ExportOnBus(QDBusConnection::sessionBus());
    dlg.show();
    dlg.exec();
    Unintialize_Lumora();
    return 0;
}
