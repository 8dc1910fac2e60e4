// The program's start. The settings are already loaded (static initialisation);
// the application object does the rest and the program ends when it returns.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "inspector/GraphInspector.h"
#include "settings/AppSettings.h"
#include "shell/AppIcon.h"
#include "shell/LumoraDlg.h"
#include "shell/LumoraApp.h"
#include "shell/LumoraUGraphApi.h"
#include "shell/Translations.h"
#include "shell/VideoHost.h"

namespace {

bool HasDisplay() {
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// --graph: the graph inspector opens with the main window.
class CProgram : public CLumoraApp {
  public:
    CProgram(GraphApi& graph, bool openGraph) : CLumoraApp(graph), m_bOpenGraph(openGraph) {}

  protected:
    int RunMainWindow(CLumoraDlg& dlg) override {
        if (m_bOpenGraph)
            QTimer::singleShot(0, &dlg, [&dlg] { inspector::CGraphInspector::Open(&dlg); });
        return CLumoraApp::RunMainWindow(dlg);
    }

  private:
    bool m_bOpenGraph;
};

}  // namespace

int main(int argc, char** argv) {
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "Lumora: no display to show its windows on (neither DISPLAY nor "
                     "WAYLAND_DISPLAY is set).\n"
                     "Start it from a desktop session, or without one under xvfb-run.\n");
        return 1;
    }
    bool openGraph = false;
    for (int i = 1; i < argc; ++i) openGraph |= std::string_view(argv[i]) == "--graph";
    QApplication app(argc, argv);
    app.setApplicationName("Lumora");
    // Lets the desktop match the windows to the launcher entry (Lumora.desktop).
    app.setDesktopFileName("Lumora");
    app.setWindowIcon(AppIcon());
    // The main window hides to the tray; only its close sequence ends the program.
    app.setQuitOnLastWindowClosed(false);
    CTranslations translations;
    const QString folder = QString::fromStdU16String(AppSettings.ProgramFolder);
    if (!translations.Install(QString::fromStdU16String(AppSettings.Language), QLocale(),
                              TranslationFolders(folder)))
        std::fprintf(stderr, "Lumora: the English texts (lumora_en.qm) are missing.\n");

    // The graph draws the preview through the video host of the window it is given.
    LumoraUGraphApi graph([](QWidget* owner) -> void* {
        return static_cast<IVideoHost*>(CVideoHost::ForOwner(owner));
    });
    CProgram lumora(graph, openGraph);
    lumora.InitInstance();
    return 0;
}
