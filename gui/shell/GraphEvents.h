#pragma once
// The one reader of the graph's events (GetGraphEvent). A timer takes them
// for the main window's whole life, also while a message box runs its own
// loop: the graph manager looks for a camera that went away when it is asked,
// so it must be asked all the time. What the detection panel acts on is kept
// for it (Take); whether the camera is away is told to whoever shows the
// preview (cameraAway).
#include <QBasicTimer>
#include <QObject>
#include <deque>
#include <utility>

#include "shell/GraphApi.h"

class CGraphEvents final : public QObject {
    Q_OBJECT
  public:
    static constexpr int kTickMs = 250;
    // At most this many events wait for the panel; the oldest go first.
    static constexpr std::size_t kMaxKept = 64;

    explicit CGraphEvents(GraphApi& graph, QObject* parent = nullptr);

    // Takes every event the graph has now.
    void Pump();
    // The oldest event not taken yet, after pumping; false when none.
    bool Take(GraphEvent* code, int* param);

    bool Running() const { return m_timer.isActive(); }
    bool CameraAway() const { return m_bCameraAway; }

  signals:
    // The camera went away (true) or is back (false).
    void cameraAway(bool away);
    // After every tick's pump.
    void pumped();

  protected:
    void timerEvent(QTimerEvent* e) override;

  private:
    GraphApi& m_graph;
    QBasicTimer m_timer;
    std::deque<std::pair<GraphEvent, int>> m_kept;
    bool m_bCameraAway = false;
};
