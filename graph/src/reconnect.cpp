// The camera away and back. When the camera's source loses its camera (or
// gives up on a stalled one), the graph manager remembers which camera it
// was, watches the folders its nodes appear in, and when a node of the same
// camera (card name and bus info; the node's name may change) comes, builds
// the preview on it as RenderDevice does. Everything runs on the GUI thread,
// from the event pump; nothing here waits or spins.
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "OutsideFilters.h"
#include "graph/graph_manage.h"
#include "platform/v4l2/v4l2_camera.h"

namespace {

// The program's own virtual camera, listed once something writes to it: never
// a camera to build on.
constexpr char16_t kOwnVirtualCamera[] = u"Halvet Brivo Camera";

constexpr uint32_t kNodeEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

bool SameCamera(const CameraIdentity& lost, const CameraIdentity& found) {
    if (lost.friendlyName != found.friendlyName) return false;
    std::string lostPath, lostBus, path, bus;
    if (lumora::v4l2::ParseV4l2DisplayName(lost.displayName, &lostPath, &lostBus) &&
        lumora::v4l2::ParseV4l2DisplayName(found.displayName, &path, &bus))
        return lostBus == bus;  // plugged in where it was, under any node name
    return lost.displayName == found.displayName;
}

// IAMStreamConfig of the filter's first output pin, connected or not.
ComPtr<IAMStreamConfig> OutputConfig(IBaseFilter* filter) {
    if (!filter) return nullptr;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (FAILED(pin->QueryDirection(&d)) || d != PINDIR_OUTPUT) continue;
        return pin.As<IAMStreamConfig>();
    }
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// NodeWatch
// ---------------------------------------------------------------------------
bool NodeWatch::Start(const std::vector<std::string>& folders) {
    Stop();
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) return false;
    for (const std::string& folder : folders) {
        const int wd = inotify_add_watch(m_fd, folder.c_str(), kNodeEvents | IN_ONLYDIR);
        if (wd >= 0) m_folders[wd] = folder;
    }
    if (m_folders.empty()) Stop();
    return m_fd >= 0;
}

void NodeWatch::Stop() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_folders.clear();
}

bool NodeWatch::Changed() {
    if (m_fd < 0) return false;
    bool changed = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = read(m_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: nothing more
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (at > n) break;
            if (e->mask & IN_Q_OVERFLOW) {
                changed = true;  // events were lost: look anyway
                continue;
            }
            const auto folder = m_folders.find(e->wd);
            if (folder == m_folders.end() || e->len == 0 || !(e->mask & kNodeEvents)) continue;
            const std::string path = folder->second + "/" + std::string(e->name);
            changed |= lumora::v4l2::IsDevicePath(path);
        }
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Waiting for the camera
// ---------------------------------------------------------------------------
void CGraphManage::StartWaiting(bool anyCamera) {
    m_waiting.active = true;
    m_waiting.anyCamera = anyCamera;
    m_waiting.lookAgain = false;
    m_waiting.camera = anyCamera ? CameraIdentity{} : m_camera;
    // A node that is still there has nothing new to offer at once; one that
    // comes is seen by the watch.
    m_waiting.nextLook = std::chrono::steady_clock::now() + kRetryInterval;
    m_watch.Start(lumora::v4l2::DeviceFolders());
}

void CGraphManage::OnCameraAway() {
    if (m_waiting.active) return;
    StartWaiting(false);
}

void CGraphManage::WaitForAnyCamera() {
    if (!m_pGraph) return;
    // The filter shows its placeholder when it runs with nothing upstream.
    if (SUCCEEDED(CreateFilter(CLSID_VideoSendFilter, u"Video Send Filter", m_pVideoSend)))
        RunGraph();
    StartWaiting(true);
}

void CGraphManage::StopWaiting() {
    m_waiting = Waiting{};
    m_watch.Stop();
}

void CGraphManage::LookForCamera() {
    if (!m_waiting.active) return;
    m_waiting.lookAgain |= m_watch.Changed();
    // A recording on the lost camera is the program's to end first.
    if (m_nState == kGraphRecording) return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_waiting.lookAgain && now < m_waiting.nextLook) return;
    m_waiting.lookAgain = false;
    m_waiting.nextLook = now + kRetryInterval;
    if (!RebuildOnCamera()) return;  // looked for again on the next change or interval
    StopWaiting();
    KeepEvent(kGraphEventCameraLost, 1);
}

bool CGraphManage::RebuildOnCamera() {
    const Waiting& w = m_waiting;
    int index = 0;
    ComPtr<IBaseFilter> camera;
    CameraIdentity found;
    BindFirst(
        CLSID_VideoInputDeviceCategory,
        [&](const CameraIdentity& id) {
            return w.anyCamera ? id.friendlyName != kOwnVirtualCamera : SameCamera(w.camera, id);
        },
        camera, &index, &found);
    if (!camera) return false;

    // The format the program set stays: the old source's, or for the first
    // camera the size asked for meanwhile.
    AM_MEDIA_TYPE* format = nullptr;
    if (auto old = OutputConfig(m_pCapture.Get())) old->GetFormat(&format);
    const OAHWND owner = m_hVideoOwner;
    const RECT rect = m_rcVideo;
    const bool shown = m_bVideoShown;

    ReleaseCaptureDevice();
    m_pCapture = camera;
    m_camera = std::move(found);
    m_nVideoDevice = index;
    m_pGraph->AddFilter(m_pCapture.Get(), u"Video Capture");
    if (auto config = OutputConfig(m_pCapture.Get())) {
        if (!format && m_nWantedWidth > 0)
            format = FormatWithSize(config.Get(), m_nWantedWidth, m_nWantedHeight);
        if (format) config->SetFormat(format);  // a format it refuses leaves its default
    }
    if (format) DeleteMediaType(format);

    const HRESULT hr = BuildPreviewGraph();
    // The build takes the video window away; the program set it, so it stays.
    m_hVideoOwner = owner;
    m_rcVideo = rect;
    m_bVideoShown = shown;
    ConfigureVideoWindow(shown ? 1 : 0);
    return SUCCEEDED(hr) && m_bRunning;
}
