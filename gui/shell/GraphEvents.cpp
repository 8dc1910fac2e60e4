/*
 * Drains the graph's events by timer or on demand, folds two event kinds into one camera-away
 * state that is signalled only on a change, and queues each event for Take.
 */
#include "shell/GraphEvents.h"

#include <QTimerEvent>

CGraphEvents::CGraphEvents(GraphApi& graph, QObject* parent) : QObject(parent), m_graph(graph) {
    m_timer.start(kTickMs, this);
}

void CGraphEvents::Pump() {
    int code = 0, param = 0;
    while (m_graph.GetGraphEvent(&code, &param)) {
        const auto event = static_cast<GraphEvent>(code);
        // A camera that stopped sending is waited for as one unplugged.
        bool away = m_bCameraAway;
        if (event == GraphEvent::CameraLost) away = param == 0;
        if (event == GraphEvent::VideoStopped && param == kResultTimeout) away = true;
        if (away != m_bCameraAway) {
            m_bCameraAway = away;
            emit cameraAway(away);
        }
        // Room is made before adding: with 64 events kept, the front one goes and the new one
        // becomes the 64th, so the limit is never passed.
        if (m_kept.size() >= kMaxKept) m_kept.pop_front();
        m_kept.emplace_back(event, param);
    }
}

bool CGraphEvents::Take(GraphEvent* code, int* param) {
    Pump();
    if (m_kept.empty()) return false;
    *code = m_kept.front().first;
    *param = m_kept.front().second;
    m_kept.pop_front();
    return true;
}

void CGraphEvents::timerEvent(QTimerEvent* e) {
    if (e->timerId() != m_timer.timerId()) return QObject::timerEvent(e);
    Pump();
    emit pumped();
}
