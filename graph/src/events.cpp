// The graph manager's event pump: the filter graph's event queue is read here
// and nowhere else, on the GUI thread, when the program asks for the next
// event (GetGraphEvent, from a timer for the program's whole life) and when a
// recording ends. A camera that went away is looked for from here too
// (graph/src/reconnect.cpp).
#include "OutsideFilters.h"
#include "graph/graph_manage.h"

namespace {

// Whether two interface pointers belong to one object.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return false;
    ComPtr<IUnknown> ua, ub;
    if (FAILED(a->QueryInterface(IID_IUnknown, ua.PutVoid())) ||
        FAILED(b->QueryInterface(IID_IUnknown, ub.PutVoid())))
        return false;
    return ua.Get() == ub.Get();
}

int Param(LONG_PTR value) {
    return static_cast<int>(static_cast<HRESULT>(value));
}

}  // namespace

void CGraphManage::PumpEvents() {
    if (!m_pGraph) return;
    ComPtr<IMediaEvent> queue;
    if (FAILED(m_pGraph.As(&queue))) return;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    bool cameraAway = false;
    while (queue->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        int kept = 0, param = 0;
        switch (code) {
            case EC_STREAM_ERROR_STOPPED:  // the file writer: p1 the failed write
                if (m_nState == kGraphRecording) kept = kGraphEventRecordingFailed;
                param = Param(p1);
                break;
            case EC_ERRORABORT:  // a source whose stream ended in an error
                kept = kGraphEventVideoStopped;
                param = Param(p1);
                // A camera that stopped sending may come back (a USB reset
                // gives it a new node).
                cameraAway |= param == VFW_E_TIMEOUT && m_pCapture;
                break;
            case EC_DEVICE_LOST: {  // p1 the device's filter, p2 1 when it is back
                auto* device = reinterpret_cast<IUnknown*>(p1);
                if (SameObject(device, m_pCapture.Get())) {
                    kept = kGraphEventCameraLost;
                    cameraAway |= !p2;
                } else if (SameObject(device, m_pAudioSource.Get()))
                    kept = kGraphEventAudioLost;
                param = p2 ? 1 : 0;
                break;
            }
            case EC_SNAPSHOT_FAILED:
                kept = kGraphEventSnapshotFailed;
                param = Param(p1);
                break;
            default:  // nothing the program acts on
                break;
        }
        queue->FreeEventParams(code, p1, p2);
        // A program that stops asking must not make the list grow: the
        // oldest goes first (KeepEvent).
        if (kept) KeepEvent(kept, param);
    }
    if (cameraAway) OnCameraAway();
}

void CGraphManage::KeepEvent(int code, int param) {
    if (m_events.size() >= kMaxKeptEvents) m_events.pop_front();
    m_events.push_back(GraphEvent{code, param});
}

bool CGraphManage::TakeEvent(int* code, int* param) {
    PumpEvents();
    // Not while a recording ends (its pump must not rebuild the graph).
    LookForCamera();
    if (m_events.empty()) return false;
    *code = m_events.front().code;
    *param = m_events.front().param;
    m_events.pop_front();
    return true;
}

void CGraphManage::DropRecordingEvents() {
    PumpEvents();
    std::erase_if(m_events, [](const GraphEvent& e) {
        return e.code == kGraphEventRecordingFailed || e.code == kGraphEventAudioLost;
    });
}
