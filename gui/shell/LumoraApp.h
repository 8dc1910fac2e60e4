#pragma once
// The application: one copy per user, the graph manager's start, the choice
// of camera, the preview graph at 320 x 240, the main window for as long as
// the program runs, and the graph manager's end.
#include <QLockFile>
#include <QString>
#include <memory>

class CChoseDevDlg;
class QDBusConnection;
class CLumoraDlg;
class GraphApi;

// The per-user lock "Lumora" in `folder` (the runtime folder when empty).
// Null when another running copy holds it. The lock is held for as long as
// the object lives; a copy that crashed leaves a lock the next start takes over.
// Where no lock file can be made at all (the folder and the temporary folder
// unwritable), the program runs unguarded rather than not at all.
std::unique_ptr<QLockFile> TakeInstanceLock(const QString& folder = QString());

// Asks the running copy on `bus` to show its window and come forward; false
// when no copy answered.
bool BringRunningCopyForward(QDBusConnection bus);

class CLumoraApp {
  public:
    static constexpr const char* kNoCamera =
        QT_TRANSLATE_NOOP("CLumoraApp",
                          "没有找到摄像头。请接上一个摄像头；或者不设置 LUMORA_NO_BUILTIN_CAMERAS，"
                          "使用程序内置的测试摄像头。");

    static constexpr int kVideoWidth = 320;
    static constexpr int kVideoHeight = 240;

    explicit CLumoraApp(GraphApi& graph, QString lockFolder = QString());
    virtual ~CLumoraApp();

    // Runs the program on an existing application object; false when it ended
    // (there is no message loop of its own to run afterwards).
    bool InitInstance();

    // The window of the modal loop while it runs, else null.
    CLumoraDlg* MainWindow() const { return m_pMainWnd; }

  protected:
    // What start-up does that needs a user or ends the process; tests step in.
    virtual int RunChooser(CChoseDevDlg& chooser);
    // Another copy runs: it is brought forward on the session bus.
    virtual void OnSecondCopy();
    virtual void PrepareMainWindow(CLumoraDlg& dlg);  // tray, bus, panels, preview
    virtual int RunMainWindow(CLumoraDlg& dlg);
    virtual void ShowBusyMessage();
    // The chooser listed no camera at all.
    virtual void ShowNoCameraMessage();
    // Ends the process at once; returns only in tests.
    virtual void EndProcess(int code);

    GraphApi& m_graph;

  private:
    QString m_lockFolder;
    std::unique_ptr<QLockFile> m_lock;
    CLumoraDlg* m_pMainWnd = nullptr;
};
