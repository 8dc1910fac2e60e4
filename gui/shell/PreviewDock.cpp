#include "shell/PreviewDock.h"

#include <QScreen>

void CPreviewDock::Attach(std::unique_ptr<QWidget> preview, const VideoRect& video) {
    m_preview = std::move(preview);
    m_video = video;
    if (!m_preview) return;
    m_preview->setAttribute(Qt::WA_ShowWithoutActivating);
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
    const bool show =
        m_bEnabled && m_bShowsVideo && m_main.isVisible() && !m_main.isMinimized();
    if (show) Place();
    if (m_preview->isVisible() != show) m_preview->setVisible(show);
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
