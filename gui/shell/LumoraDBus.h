#pragma once
// The main window's messages for other programs, as methods on the session bus.
//   DockMove(u wParam, u lParam)   follow a window: lParam low word = bottom,
//                                  high word = x; wParam low word = top
//   ToggleOverlay() -> i           frame or effect on/off; returns 0
//   ToggleVisible() -> i           show or hide the window; returns 0
//   Show() -> i                    show the window and bring it forward; returns 0
//                                  (a second start of the program asks this)
#include <QDBusAbstractAdaptor>

class CLumoraDlg;

class CLumoraDBusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.lumora.Lumora.MainWindow")
  public:
    static constexpr const char* kService = "org.lumora.Lumora";
    static constexpr const char* kObjectPath = "/MainWindow";
    static constexpr const char* kInterface = "org.lumora.Lumora.MainWindow";

    explicit CLumoraDBusAdaptor(CLumoraDlg* window);

  public slots:
    void DockMove(uint wParam, uint lParam);
    int ToggleOverlay();
    int ToggleVisible();
    int Show();

  private:
    CLumoraDlg* m_window;
};
