// The detection panel's runs: recordings, snapshots and motion control behind
// the Record and Snap buttons, their timers, file names and on-screen texts.
#include <QDir>
#include <QFileInfo>
#include <QTimerEvent>
#include <cstdint>

#include "controls/FlatCheck.h"
#include "panels/DetectSetDlg.h"
#include "settings/AppSettings.h"
#include "shell/UserPrompts.h"

namespace {

// The run length in milliseconds, compared without sign (a negative length
// never ends); wide enough that no length from a hand-edited file wraps.
std::uint64_t RunLengthMs() {
    // Five minutes give 300000. A length of -1 converts to 2^64 - 60000, a limit the elapsed time
    // does not reach.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(AppSettings.DetectLenIndex) *
                                      60000);
}

}  // namespace

// Works as a toggle on m_nMode, not on the button's look, so the clock and StopActivity() can end
// a recording through the same path as a click. A snapshot run blocks it.
void CDetectSetDlg::OnRecord() {
    if (m_nMode == ModeSnap) return;
    bool state = false;
    if (m_nMode == ModeRecord) {
        if (m_graph.StopRecord()) m_graph.RunPreview();
        // The picture has to be placed again after the graph has gone from recording back to
        // preview.
        SetVideoArea();
        SetStatusText(QString(), false);
        StopDetection();
        m_nMode = ModeIdle;
        state = false;
    } else {
        // m_nMode is still ModeIdle at this point and is set only after a successful start, so a
        // failure needs no undoing beyond the button.
        if (!StartRecording()) {
            m_pMainWnd->Prompts().Message(this, tr("录像失败"));
            // Nothing started: the button does not stay pressed either.
            if (m_chkRecord->m_bCheckMode && m_chkRecord->m_bChecked)
                SetChecked(m_chkRecord, false);
            return;
        }
        // Without detection StartDetection() is not called and its clock does not start, so the
        // run length does not end such a recording.
        if (m_bDetect) {
            PauseRecording(1);  // the recording waits for motion
            StartDetection(1);
        }
        m_nMode = ModeRecord;
        state = true;
    }
    UpdateControlStates();
    // The call may come from a timer or a graph event with no click behind it, so the button is
    // brought in line with the new mode.
    if (m_chkRecord->m_bCheckMode && m_chkRecord->m_bChecked != state)
        SetChecked(m_chkRecord, state);
}

// Returns the graph's result, where zero means failure. The audio device is chosen before
// RunRecord(), which is told whether to record sound.
int CDetectSetDlg::StartRecording() {
    const QString name = BuildFileName(true);
    if (m_bRecordAudio) m_graph.SetAudioDevice(AppSettings.AudioIndex);
    const int r = m_graph.RunRecord(name.toStdU16String(), 0, 1, m_bRecordAudio);
    SetVideoArea();  // the graph was rebuilt for recording
    if (r) SetStatusText("Record", true);
    return r;
}

// The result is kept in m_bPauseResult, which OnMotionPollTick() looks at before it resumes. A
// pause that fails leaves "Record" on screen.
int CDetectSetDlg::PauseRecording(int pause) {
    const int r = m_graph.PauseRecord(pause);
    m_bPauseResult = r;
    if (m_bOverlaysShown) SetStatusText(r && pause == 1 ? "Pause" : "Record", true);
    return r;
}

// With detection on this toggles a run that lasts until the next call; with detection off it takes
// a single picture and the mode stays idle. A recording blocks both.
void CDetectSetDlg::OnSnap() {
    if (m_nMode == ModeRecord) return;
    bool state = false;
    if (m_bDetect) {
        if (m_nMode == ModeSnap) {
            StopDetection();
            m_nMode = ModeIdle;
            state = false;
        } else {
            StartDetection(0);
            SetStatusText("Snap", true);
            m_nMode = ModeSnap;
            state = true;
        }
    } else {
        const QString name = BuildFileName(false);
        // Success here is not the last word: a later SnapshotFailed event is still reported by
        // OnGraphEvent() while the panel is idle.
        if (m_graph.CapturePicture(name.toStdU16String(), 0, 80))
            FlashStatusText("Snap", true);
        else
            Tell(tr("拍照失败：") + FailureText(0));
        m_nMode = ModeIdle;
        state = false;
    }
    UpdateControlStates();
    if (m_chkSnap->m_bCheckMode && m_chkSnap->m_bChecked != state) SetChecked(m_chkSnap, state);
}

// Passing 1 serves a recording, where OnMotionPollTick() pauses and resumes. With 0 the graph is
// handed the picture folder instead, and the poll only refreshes the status text. Both kinds start
// the clock that limits the run.
void CDetectSetDlg::StartDetection(int recordControl) {
    m_graph.SetMotionDetectLevel(1);
    m_graph.SetMotionDetectFre(100);
    m_graph.StartMotionDetect(1);
    m_pollTimer.stop();
    if (recordControl == 1) {
        m_nQuietMs = 0;
    } else {
        m_graph.StartMotionDetectSnap(1);
        m_graph.StartMotionDetectCapturePic(m_strPicPath.toStdU16String(), 0, 80);
    }
    m_pollTimer.start(kTickMs, this);
    m_graph.SetMotionDetectRect(CellsInPixels(), 1);
    PositionGrid();
    m_clockTimer.start(kTickMs, this);
    m_nElapsedMs = 0;
}

// Also runs at the end of a recording made without detection, so it must work when neither timer
// is active. It leaves m_nMode to the caller.
void CDetectSetDlg::StopDetection() {
    m_pollTimer.stop();
    m_nQuietMs = 0;
    m_clockTimer.stop();
    m_nElapsedMs = 0;
    m_graph.StartMotionDetect(0);
    m_graph.StopMotionDetectCapturePic();
    SetStatusText(QString(), false);
    SetCountdownText(QString(), false);
}

// The countdown is in seconds: for a 5-minute run, 61000 ms elapsed leave 300 - 61 = 239. The time
// is counted even while the texts are hidden.
void CDetectSetDlg::OnClockTick() {
    m_nElapsedMs += kTickMs;
    if (m_bOverlaysShown) {
        const std::int64_t left =
            static_cast<std::int64_t>(AppSettings.DetectLenIndex) * 60 - m_nElapsedMs / 1000;
        SetCountdownText(QString::number(left), true);
    }
    if (m_nElapsedMs >= RunLengthMs()) {
        m_nElapsedMs = 0;
        // The mode is not idle here, so the toggles act as a stop. The else matters: OnRecord()
        // changes m_nMode, which must not be tested again for the same tick.
        if (m_nMode == ModeRecord)
            OnRecord();
        else if (m_nMode == ModeSnap)
            OnSnap();
        m_clockTimer.stop();
        m_nElapsedMs = 0;
    }
}

// Quiet time grows by kTickMs with each tick and must exceed kQuietMs before the recording pauses;
// any motion sets it back to zero. In a snapshot run only the flashing text changes.
void CDetectSetDlg::OnMotionPollTick() {
    m_nQuietMs += kTickMs;
    int motion = 0;
    m_graph.GetMotionDetectResult(&motion);
    if (m_nMode == ModeRecord) {
        if (motion == 0 && m_nQuietMs > kQuietMs) PauseRecording(1);
        if (motion != 0) {
            m_nQuietMs = 0;
            if (m_bPauseResult) PauseRecording(0);
        }
    } else if (m_nMode == ModeSnap && m_bOverlaysShown) {
        FlashStatusText(motion ? "Snap" : "Pause", true);
    }
}

void CDetectSetDlg::OnRecordingStopped(const QString& reason) {
    const QString message = EndRun(reason);
    if (!message.isEmpty()) Tell(message);
}

// Ends whichever run is active and returns the text to show, or an empty one when idle. The
// wording is picked before StopActivity(), which resets the mode it depends on.
QString CDetectSetDlg::EndRun(const QString& reason) {
    if (m_nMode == ModeIdle) return {};
    const QString what = m_nMode == ModeRecord ? tr("录像已停止") : tr("拍照已停止");
    StopActivity();  // clears the texts over the preview as well
    QString message = what;
    if (!reason.isEmpty()) message += tr("：") + reason;
    return message;
}

// Empties the whole queue but shows one message, the first that is not empty. Once an event has
// ended the run, later ones find the panel idle, and EndRun() has nothing more to say.
void CDetectSetDlg::OnGraphEventTick() {
    if (m_bTelling) return;  // what came meanwhile waits for the message to go
    QString message;
    GraphEvent code{};
    int param = 0;
    while (m_pMainWnd->GraphEvents().Take(&code, &param)) {
        const QString said = OnGraphEvent(code, param);
        if (message.isEmpty()) message = said;
    }
    if (!message.isEmpty()) Tell(message);
}

// Returns the text for the user, empty when the event does not concern the current mode. A failed
// snapshot ends a snapshot run, is only reported when idle, and is passed over during a recording.
QString CDetectSetDlg::OnGraphEvent(GraphEvent code, int param) {
    switch (code) {
        case GraphEvent::RecordingFailed:
            return m_nMode == ModeRecord ? EndRun(FailureText(param)) : QString();
        case GraphEvent::CameraLost:
            // Its return brings no run back.
            return param == 0 ? EndRun(tr("摄像头已断开")) : QString();
        case GraphEvent::VideoStopped:
            return EndRun(tr("摄像头没有画面"));
        case GraphEvent::SnapshotFailed:
            if (m_nMode == ModeSnap) return EndRun(FailureText(param));
            return m_nMode == ModeIdle ? tr("拍照失败：") + FailureText(param) : QString();
        case GraphEvent::AudioLost:  // the recording goes on with silence
            break;
    }
    return {};
}

QString CDetectSetDlg::FailureText(int result) {
    switch (result) {
        case kResultDiskFull:
            return tr("磁盘已满");
        case kResultAccessDenied:
            return tr("没有写入权限");
        case kResultPathNotFound:
            return tr("文件夹无法创建");
        default:
            return tr("文件无法写入");
    }
}

// The flag holds for as long as Message() runs, so a pump arriving in that time does not open a
// second message on top of the first.
void CDetectSetDlg::Tell(const QString& message) {
    m_bTelling = true;
    m_pMainWnd->Prompts().Message(this, message);
    m_bTelling = false;
}

// Each toggle is called only in its own mode, where it means stop. OnRecord() leaves the panel
// idle, so the second test then fails.
void CDetectSetDlg::StopActivity() {
    if (m_nMode == ModeRecord) OnRecord();
    if (m_nMode == ModeSnap) OnSnap();
}

void CDetectSetDlg::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_clockTimer.timerId()) return OnClockTick();
    if (e->timerId() == m_pollTimer.timerId()) return OnMotionPollTick();
    DetectPanel::timerEvent(e);
}

// --- on-screen texts: nothing shows while the panel is hidden ---

// A text taken away is forgotten as well, so that showing the panel again
// never brings back a stale text, nor an empty window that would cover the
// whole panel.
void CDetectSetDlg::HideText(COsd& osd) {
    // The text is cleared even while the panel is hidden; only the window itself is left alone
    // then.
    osd.SetText(QString());
    if (m_bOverlaysShown) osd.Show(false);
}

void CDetectSetDlg::SetCountdownText(const QString& text, bool show) {
    if (!show) return HideText(m_osdCountdown);
    if (!m_bOverlaysShown) return;
    m_osdCountdown.SetText(text);
    m_osdCountdown.Show(true);
}

void CDetectSetDlg::SetStatusText(const QString& text, bool show) {
    if (!show) return HideText(m_osdStatus);
    if (!m_bOverlaysShown) return;
    // The text stays.
    m_osdStatus.m_nAutoHideMs = 0;
    // A flash may have left a hide timer running on this same window, and it would take the steady
    // text away.
    m_osdStatus.StopHideTimer();
    m_osdStatus.SetText(text);
    m_osdStatus.Show(true);
}

void CDetectSetDlg::FlashStatusText(const QString& text, bool show) {
    if (!show) return HideText(m_osdStatus);
    if (!m_bOverlaysShown) return;
    // Gone a second after the last call.
    m_osdStatus.m_nAutoHideMs = 1000;
    m_osdStatus.SetText(text);
    m_osdStatus.Show(true);
}

// --- file names ---

QString CDetectSetDlg::BuildFileName(bool video) const {
    const QDateTime now = m_clock();
    QString name = now.isValid() ? "/" + now.toString("yyyyMMddHHmmss") : QString();
    name += video ? ".mpg" : ".jpg";
    QString folder = video ? m_strVideoPath : m_strPicPath;
    EnsureDirectory(folder);
    // The name brings its own slash, so the folder must not end in one.
    if (folder.endsWith('/')) folder.chop(1);
    return folder + name;
}

// Creates missing parents first: with only /a present, /a/b/c makes /a/b and then c. The recursion
// ends with true at a folder that exists, or with false when no parent part is left.
bool CDetectSetDlg::EnsureDirectory(const QString& path) {
    if (QFileInfo(path).isDir()) return true;
    QString p = path;
    if (p.endsWith('/')) p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    const QString parent = slash > 0 ? p.left(slash) : QString();
    if (parent.isEmpty()) return false;
    if (!EnsureDirectory(parent)) return false;
    return QDir().mkdir(p);
}
