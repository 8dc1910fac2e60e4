// The program's start-up on a recorded graph, closing the device chooser with
// its close box: the process must end there with code 0.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "RecordingGraph.h"
#include "panels/ChoseDevDlg.h"
#include "shell/LumoraApp.h"

namespace {

struct CloseTheChooser : CLumoraApp {
    using CLumoraApp::CLumoraApp;
    int RunChooser(CChoseDevDlg& chooser) override {
        std::printf("chooser shown\n");
        std::fflush(stdout);
        QTimer::singleShot(0, &chooser, [&chooser] { chooser.close(); });
        return CLumoraApp::RunChooser(chooser);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    RecordingGraph graph;
    graph.deviceCount = 1;
    graph.deviceList = u"Cam\n";
    CloseTheChooser lumora(graph);
    lumora.InitInstance();
    std::printf("went on\n");
    return 3;
}
