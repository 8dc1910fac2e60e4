#pragma once
// The preview window beside the main window: it stands level with the top of
// the panel area, on the left unless the screen ends there, and shows, hides
// and minimises with the main window, unless the user switched it off.
#include <QWidget>
#include <memory>

#include "shell/GraphApi.h"

class CPreviewDock {
  public:
    // `panelTop`: the panel area's top below the main window's top edge.
    CPreviewDock(QWidget& mainWindow, int panelTop) : m_main(mainWindow), m_nPanelTop(panelTop) {}

    // `video`: where the picture goes in the preview's coordinates.
    void Attach(std::unique_ptr<QWidget> preview, const VideoRect& video);
    QWidget* Preview() const { return m_preview.get(); }
    const VideoRect& Video() const { return m_video; }

    // A preview switched off stays hidden.
    bool Enabled() const { return m_bEnabled; }
    void SetEnabled(bool enabled);
    // The preview when it is attached and on, else null.
    QWidget* Active() const { return m_bEnabled ? m_preview.get() : nullptr; }
    // While another window shows the video the preview has nothing to show
    // and stays hidden.
    void SetShowsVideo(bool shows);

    // Keeps the preview above other windows along with the main window.
    void SetOnTop(bool onTop);

    // Puts the preview beside the main window.
    void Place();
    // Shows the preview while the main window is on screen, hides it otherwise.
    void SyncVisibility();
    void Hide();

  private:
    QWidget& m_main;
    int m_nPanelTop;
    std::unique_ptr<QWidget> m_preview;
    VideoRect m_video;
    bool m_bEnabled = true;
    bool m_bShowsVideo = true;
    bool m_bOnTop = false;

    void ApplyOnTop();
};
