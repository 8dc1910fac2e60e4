#pragma once
// The live picture beside the main window: a small frameless window that the
// main window keeps at its side. The video host inside it is what the graph
// draws through.
#include <QWidget>

#include "shell/GraphApi.h"

class CPreviewWnd final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kBorder = 2;
    static constexpr int kVideoWidth = 320;
    static constexpr int kVideoHeight = 240;

    explicit CPreviewWnd(QWidget* mainWindow);

    // Where the video goes, in this window's coordinates.
    static VideoRect VideoArea() {
        return {kBorder, kBorder, kBorder + kVideoWidth, kBorder + kVideoHeight};
    }

  protected:
    void paintEvent(QPaintEvent*) override;
};
