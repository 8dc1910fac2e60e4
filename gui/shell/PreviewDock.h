#pragma once
// The preview window beside the main window: it stands level with the top of
// the panel area, on the left unless the screen ends there, and shows, hides
// and minimises with the main window.
#include <QWidget>
#include <memory>

class CPreviewDock {
  public:
    // `panelTop`: the panel area's top below the main window's top edge.
    CPreviewDock(QWidget& mainWindow, int panelTop) : m_main(mainWindow), m_nPanelTop(panelTop) {}

    void Attach(std::unique_ptr<QWidget> preview);
    QWidget* Preview() const { return m_preview.get(); }

    // Puts the preview beside the main window.
    void Place();
    // Shows the preview while the main window is on screen, hides it otherwise.
    void SyncVisibility();
    void Hide();

  private:
    QWidget& m_main;
    int m_nPanelTop;
    std::unique_ptr<QWidget> m_preview;
};
