// CGraphManage: the one object behind the graph manager's exports. It owns
// the capture graph: the preview graph (camera -> motion detector ->
// decompressor -> effect filter -> tee -> { virtual camera, snapshot filter ->
// video renderer, null renderer }) and, while recording, the recording branch.
//
// Threads: every operation runs on the thread that called Initialize_Lumora
// (the GUI thread). The only exception is OnMotionPicture, which the motion
// detector calls on its own thread: it holds the motion callback lock
// (graph/motion_guard.h) shared, so the object outlives it, and the picture
// settings it reads are atomics, since the GUI thread may change them.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LumoraU.h"
#include "platform/dshow.h"
#include "platform/objbase.h"

// The device list buffers of the program hold this many UTF-16 units; a list
// never grows past it (names that would not fit are left out).
inline constexpr size_t kDeviceListCapacity = 512;

// What the graph holds (m_nState); the numbers are the ones callers see.
enum GraphState : int {
    kGraphConstructed = 0,  // at most the capture source, nothing connected
    kGraphPreview = 1,      // preview graph built and asked to run
    kGraphRecording = 4,    // recording graph built and running
};

// A device as its moniker shows it: the friendly name and the display name
// ("DevicePath"; for a V4L2 camera "@device:lumora:v4l2:<path>;<bus info>").
struct CameraIdentity {
    std::u16string friendlyName;
    std::u16string displayName;
};

// Watches folders for device nodes that come or change (inotify). Nothing
// waits: the descriptor is non-blocking and read when asked.
class NodeWatch {
public:
    NodeWatch() = default;
    ~NodeWatch() { Stop(); }
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;

    // Watches `folders` (replacing what was watched); false when none could be.
    bool Start(const std::vector<std::string>& folders);
    void Stop();
    // Reads what happened since the last call: true when a node the camera
    // provider looks at was created, moved in or changed its attributes
    // (udev often sets the permissions after the node appeared).
    bool Changed();

private:
    int m_fd = -1;
    std::map<int, std::string> m_folders;  // watch descriptor -> folder
};

class CGraphManage {
public:
    CGraphManage();
    virtual ~CGraphManage();
    CGraphManage(const CGraphManage&) = delete;
    CGraphManage& operator=(const CGraphManage&) = delete;

    // --- devices -----------------------------------------------------------
    // Friendly names of the devices of `category`, each followed by U+000A,
    // the whole by a zero. Devices without a property bag or a name are
    // skipped and take no index, so a name's place in the list is its index.
    static HRESULT ListDevices(REFCLSID category, uint16_t* count, WCHAR* buffer);
    // Binds the device at `index` of that list into *field (left null when
    // there is no such device); *identity tells which device it was.
    static HRESULT BindDevice(REFCLSID category, int index, ComPtr<IBaseFilter>& field,
                              CameraIdentity* identity = nullptr);
    // Binds the first listed device that `match` takes; *index is its place
    // in the list. The field stays null when none matches.
    static HRESULT BindFirst(REFCLSID category,
                             const std::function<bool(const CameraIdentity&)>& match,
                             ComPtr<IBaseFilter>& field, int* index, CameraIdentity* identity);

    // --- preview graph -----------------------------------------------------
    HRESULT AddGraphToRot();
    HRESULT BuildPreviewGraph();
    HRESULT ReleaseCaptureDevice();
    HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream);
    static HRESULT FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin);
    HRESULT DisconnectAll();
    HRESULT RunGraph();
    HRESULT StopGraph();
    HRESULT ConfigureVideoWindow(int show);
    HRESULT GetSizes(int* count, int* current, int* sizes);
    // The sizes of `config`'s first kMaxVideoSizes video capabilities, and
    // which of them the current format has (*current untouched when none).
    static HRESULT ListSizes(IAMStreamConfig* config, int* count, int* current, int* sizes);
    HRESULT SetSize(int width, int height);
    // `config`'s current format with another width and height (the caller
    // frees it), or null.
    static AM_MEDIA_TYPE* FormatWithSize(IAMStreamConfig* config, int width, int height);

    // --- recording and pictures --------------------------------------------
    HRESULT BuildRecordGraph(const WCHAR* fileName, int quality, int withSound);
    HRESULT StopRecordGraph();
    HRESULT GetSwitchPass(int16_t* pass);
    HRESULT SetSwitchPass(bool pass);
    HRESULT RequestSnapshot(const WCHAR* path, int asBitmap, int quality);
    HRESULT SetPictureSettings(const WCHAR* folder, int asBitmap, int quality);
    void StorePictureSettings(const WCHAR* folder, int asBitmap, int quality);
    // Called by the motion detector (any thread).
    static void OnMotionPicture();
    static bool EnsureFolder(const WCHAR* path);
    // "/YYYYmmddHHMMSS" of the local time `t`; empty when it cannot be formed.
    static std::u16string TimestampName(time_t t);

    // --- events (graph/src/events.cpp) ------------------------------------
    // The one reader of the filter graph's event queue: takes every event
    // posted so far without waiting and keeps, as LumoraGraphEvent, what the
    // program acts on; the rest is freed and forgotten.
    void PumpEvents();
    // The oldest kept event, after pumping; false when there is none.
    bool TakeEvent(int* code, int* param);
    // Forgets the recording's own events once it has ended: a failure of the
    // finished file must not end the next recording.
    void DropRecordingEvents();

    // --- the camera away and back (graph/src/reconnect.cpp) -----------------
    // The camera's source lost its camera (or gave up on a stalled one): wait
    // for a node of the same camera (card name and bus info) to come.
    void OnCameraAway();
    // No camera could be opened: the virtual camera gets its placeholder (the
    // Video Send Filter runs, unconnected) and the first camera that comes is
    // taken.
    void WaitForAnyCamera();
    // With every GetGraphEvent: when a node came or changed in a watched
    // folder, or kRetryInterval passed, looks for the camera and rebuilds the
    // preview on it as RenderDevice would, keeping the capture format and the
    // video window; then kGraphEventCameraLost with param 1 is kept.
    void LookForCamera();
    void StopWaiting();
    bool WaitingForCamera() const { return m_waiting.active; }
    static constexpr auto kRetryInterval = std::chrono::seconds(5);

    // --- export helpers ----------------------------------------------------
    // IEffect of the effect filter, or null before the first preview build.
    template <class I>
    ComPtr<I> Query(IBaseFilter* filter) const {
        return filter ? ComPtr<IBaseFilter>(filter).As<I>() : ComPtr<I>();
    }

    // Fields, in the order their filters are listed; each holds one reference.
    DWORD m_dwRotCookie = 0;
    int m_bRunning = 0;
    int m_nVideoDevice = 0;
    int m_nAudioDevice = 0;
    OAHWND m_hVideoOwner = 0;
    RECT m_rcVideo{0, 0, 0, 0};
    bool m_bVideoShown = false;  // as SetVideoWindow and ShowVideo last set it
    int m_nWantedWidth = 0;      // the size SetVideoSize last asked for
    int m_nWantedHeight = 0;
    CameraIdentity m_camera;     // of the capture source
    std::atomic<const WCHAR*> m_pPictureFolder;
    std::atomic<int> m_bPictureAsBitmap{1};
    std::atomic<int> m_nPictureQuality{80};
    GraphState m_nState = kGraphConstructed;

    ComPtr<IGraphBuilder> m_pGraph;
    ComPtr<IBaseFilter> m_pCapture;       // "Video Capture"
    ComPtr<IBaseFilter> m_pEffect;        // "Effect Filter"
    ComPtr<IBaseFilter> m_pTee;           // "InfPin Filter"
    ComPtr<IBaseFilter> m_pNullRender;    // "Null Render"
    ComPtr<IBaseFilter> m_pVideoSend;     // "Video Send Filter"
    ComPtr<IMediaControl> m_pControl;
    ComPtr<IBaseFilter> m_pDecompressor;  // "AVI Dec"
    ComPtr<IBaseFilter> m_pMotion;        // "Motion Detect"
    ComPtr<IBaseFilter> m_pSnap;          // "Snap"
    ComPtr<IBaseFilter> m_pRenderer;      // "VMR"
    ComPtr<IBaseFilter> m_pMux;           // "Mpeg Mux"
    ComPtr<IBaseFilter> m_pVideoEncoder;  // "Mpeg Video Encoder"
    ComPtr<IBaseFilter> m_pAudioEncoder;  // "Mpeg Audio Encoder"
    ComPtr<IBaseFilter> m_pDump;          // "Dump"
    ComPtr<IBaseFilter> m_pAudioSource;   // "Audio Source"
    ComPtr<IBaseFilter> m_pSwitch;        // "AV Switch"

    struct GraphEvent {
        int code;
        int param;
    };
    // Kept for the program, oldest first; at most kMaxKeptEvents.
    static constexpr size_t kMaxKeptEvents = 64;
    std::deque<GraphEvent> m_events;
    void KeepEvent(int code, int param);

private:
    struct Waiting {
        bool active = false;
        bool anyCamera = false;  // no camera was open: take the first that comes
        bool lookAgain = false;  // a node came or changed since the last look
        CameraIdentity camera;
        std::chrono::steady_clock::time_point nextLook;
    };
    void StartWaiting(bool anyCamera);
    bool RebuildOnCamera();
    Waiting m_waiting;
    NodeWatch m_watch;

    HRESULT CreateFilter(REFCLSID clsid, const WCHAR* name, ComPtr<IBaseFilter>& field);
    HRESULT FindCapturePin(ComPtr<IAMStreamConfig>& config);
    void RemoveFilter(ComPtr<IBaseFilter>& field);
};

// The single object, or null outside Initialize_Lumora ... Unintialize_Lumora.
extern std::atomic<CGraphManage*> g_pGraphManage;

// "Pic" in the user's home: where pictures on motion go after a preview build.
const WCHAR* DefaultPictureFolder();
