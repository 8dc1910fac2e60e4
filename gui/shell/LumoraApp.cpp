#include "shell/LumoraApp.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>

#include "panels/ChoseDevDlg.h"
#include "panels/DetectSetDlg.h"
#include "panels/EffectSetDlg.h"
#include "shell/GraphApi.h"
#include "shell/LumoraDBus.h"
#include "shell/LumoraDlg.h"
#include "shell/PreviewWnd.h"
#include "shell/TrayIcon.h"
#include "shell/VideoHost.h"

std::unique_ptr<QLockFile> TakeInstanceLock(const QString& folder) {
    QString dir = folder;
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    for (const QString& place : {dir, QDir::tempPath()}) {
        if (place.isEmpty()) continue;
        auto lock = std::make_unique<QLockFile>(place + "/Lumora");
        // Never stale while its process runs, however long that is; a lock
        // whose process is gone is taken over.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) return lock;
        if (lock->error() == QLockFile::LockFailedError) return nullptr;  // another copy
    }
    // Nowhere to keep a lock: better a second copy than no program at all.
    return std::make_unique<QLockFile>(QString());
}

bool BringRunningCopyForward(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(CLumoraDBusAdaptor::kService),
                                       QString::fromLatin1(CLumoraDBusAdaptor::kObjectPath),
                                       QString::fromLatin1(CLumoraDBusAdaptor::kInterface), "Show");
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void CLumoraApp::OnSecondCopy() {
    BringRunningCopyForward(QDBusConnection::sessionBus());
}

CLumoraApp::CLumoraApp(GraphApi& graph, QString lockFolder)
    : m_graph(graph), m_lockFolder(std::move(lockFolder)) {}

CLumoraApp::~CLumoraApp() = default;

bool CLumoraApp::InitInstance() {
    m_lock = TakeInstanceLock(m_lockFolder);
    if (!m_lock) {  // another copy runs: it comes forward, this one ends
        OnSecondCopy();
        return false;
    }

    m_graph.Initialize_Lumora();  // before the chooser: the device list needs it

    CChoseDevDlg chooser(m_graph, [this](int code) { EndProcess(code); });
    if (RunChooser(chooser) != QDialog::Accepted) {
        // Escape: the user chose no camera; end as quietly as the close box.
        m_graph.Unintialize_Lumora();
        return false;
    }
    if (!m_graph.RenderDevice(chooser.DeviceIndex())) {
        // With no camera listed, "in use" would send the user looking for a program.
        if (chooser.DeviceList()->count() == 0)
            ShowNoCameraMessage();
        else
            ShowBusyMessage();
        EndProcess(0);
        return false;
    }
    m_graph.SetVideoSize(kVideoWidth, kVideoHeight);

    {
        CLumoraDlg dlg(m_graph);
        m_pMainWnd = &dlg;
        PrepareMainWindow(dlg);
        RunMainWindow(dlg);
        m_graph.Unintialize_Lumora();
        m_pMainWnd = nullptr;
    }
    return false;
}

int CLumoraApp::RunChooser(CChoseDevDlg& chooser) {
    return chooser.exec();
}

void CLumoraApp::PrepareMainWindow(CLumoraDlg& dlg) {
    auto* tray = new CTrayIcon(dlg);
    tray->setParent(&dlg);
    dlg.ExportOnBus(QDBusConnection::sessionBus());
    GraphApi& graph = m_graph;
    dlg.SetPanelFactories(
        [&graph](CLumoraDlg& main) -> std::unique_ptr<QWidget> {
            return std::make_unique<EffectSetDlg>(graph, main);
        },
        [&graph](CLumoraDlg& main) -> std::unique_ptr<DetectPanel> {
            return std::make_unique<CDetectSetDlg>(graph, main);
        });
    dlg.AttachPreview(std::make_unique<CPreviewWnd>(&dlg), CPreviewWnd::VideoArea());
    // Over the frozen preview, wherever it shows, while the camera is away.
    QObject::connect(&dlg.GraphEvents(), &CGraphEvents::cameraAway, &dlg,
                     [](bool away) { CVideoHost::SetCameraAway(away); });
}

int CLumoraApp::RunMainWindow(CLumoraDlg& dlg) {
    // Hiding a dialog ends its own exec(), and the window hides to the tray:
    // the loop runs until the close sequence ends the dialog instead.
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    dlg.show();
    loop.exec();
    return dlg.result();
}

void CLumoraApp::ShowBusyMessage() {
    QMessageBox box(QMessageBox::Critical, "Lumora",
                    QCoreApplication::translate("CLumoraApp",
                                                "当前选择的设备被占用了，请先关闭相关程序再尝试！"),
                    QMessageBox::Ok);
    box.exec();
}

void CLumoraApp::ShowNoCameraMessage() {
    QMessageBox box(QMessageBox::Information, "Lumora",
                    QCoreApplication::translate("CLumoraApp", kNoCamera), QMessageBox::Ok);
    box.exec();
}

void CLumoraApp::EndProcess(int code) {
    if (m_lock) m_lock->unlock();
    std::fflush(nullptr);
    std::_Exit(code);
}
