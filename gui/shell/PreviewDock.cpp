#include "shell/PreviewDock.h"

#include <QScreen>
#include <QWindow>

void CPreviewDock::Attach(std::unique_ptr<QWidget> preview, const VideoRect& video) {
    m_preview = std::move(preview);
    m_video = video;
    if (!m_preview) return;
    m_preview->setAttribute(Qt::WA_ShowWithoutActivating);
    ApplyOnTop();
    Place();
}

void CPreviewDock::Place() {
    if (!m_preview) return;
    constexpr int kGap = 2;
    const QRect main = m_main.frameGeometry();
    const QSize size = m_preview->frameGeometry().size();
    int x = main.x() - kGap - size.width();
    const QScreen* s = m_main.screen();
    if (s && x < s->availableGeometry().x()) x = main.x() + main.width() + kGap;
    m_preview->move(x, main.y() + m_nPanelTop);
}

void CPreviewDock::SyncVisibility() {
    if (!m_preview) return;
    // Minimised is what the main window asked for; without a window manager
    // nothing takes it off the screen, and the preview stays with it.
    const QWindow* handle = m_main.windowHandle();
    const bool onScreen =
        m_main.isVisible() && (!m_main.isMinimized() || (handle && handle->isExposed()));
    const bool show = m_bEnabled && m_bShowsVideo && onScreen;
    if (show) Place();
    if (m_preview->isVisible() != show) m_preview->setVisible(show);
}

void CPreviewDock::SetOnTop(bool onTop) {
    m_bOnTop = onTop;
    if (m_preview) ApplyOnTop();
}

void CPreviewDock::ApplyOnTop() {
    // As for the main window: the flag goes to the window system without
    // recreating the window.
    const Qt::WindowFlags flags = m_bOnTop ? m_preview->windowFlags() | Qt::WindowStaysOnTopHint
                                           : m_preview->windowFlags() & ~Qt::WindowStaysOnTopHint;
    m_preview->overrideWindowFlags(flags);
    if (m_preview->windowHandle()) m_preview->windowHandle()->setFlags(flags);
}

void CPreviewDock::Hide() {
    if (m_preview) m_preview->hide();
}

void CPreviewDock::SetEnabled(bool enabled) {
    m_bEnabled = enabled;
    SyncVisibility();
}

void CPreviewDock::SetShowsVideo(bool shows) {
    m_bShowsVideo = shows;
    SyncVisibility();
}
