/*
 * Forwards each bus call to the window's own handler and passes the handler's result back; only
 * Show answers with a 0 of its own.
 */
#include "shell/LumoraDBus.h"

#include "shell/LumoraDlg.h"

CLumoraDBusAdaptor::CLumoraDBusAdaptor(CLumoraDlg* window)
    : QDBusAbstractAdaptor(window), m_window(window) {}

void CLumoraDBusAdaptor::DockMove(uint wParam, uint lParam) {
    m_window->OnDockMove(wParam, lParam);
}
int CLumoraDBusAdaptor::ToggleOverlay() {
    return m_window->OnToggleOverlay();
}
int CLumoraDBusAdaptor::ToggleVisible() {
    return m_window->OnToggleVisible();
}
int CLumoraDBusAdaptor::Show() {
    m_window->OnTrayShow();
    return 0;
}
