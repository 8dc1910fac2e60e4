// The 36 exported functions. Each turns an HRESULT into 1 (success) or 0.
// Outside Initialize_Lumora ... Unintialize_Lumora there is no graph manager:
// every export that needs it then answers 0.
#include <mutex>
#include <new>
#include <shared_mutex>

#include "IEffect.h"
#include "LumoraU.h"
#include "OutsideFilters.h"
#include "graph/graph_manage.h"
#include "graph/motion_guard.h"

namespace lumora::graph {
// The static is built on the first call, and only once even when two threads make that call
// together, so everyone gets the same lock.
std::shared_mutex& MotionCallbackLock() {
    static std::shared_mutex lock;
    return lock;
}
}  // namespace lumora::graph

namespace {

// S_FALSE is a success code as well, so it also becomes 1: a device category without devices
// answers 1 with a count of 0.
int Result(HRESULT hr) { return SUCCEEDED(hr) ? 1 : 0; }

// `call` with the graph manager, or 0 when there is none.
template <class F>
int WithManager(F&& call) {
    // The pointer is loaded once, so the test and the call use the same object. The load takes
    // neither a lock nor a reference, so no export may overlap Unintialize_Lumora on another
    // thread.
    CGraphManage* manager = g_pGraphManage.load();
    return manager ? call(*manager) : 0;
}

// IEffect of the effect filter for one call, or 0 when no preview graph was
// built yet.
template <class F>
int WithEffect(F&& call) {
    return WithManager([&](CGraphManage& m) {
        // The interface is held until the call has returned. A missing interface and a failed call
        // give the same 0, so the program cannot tell them apart.
        auto effect = m.Query<IEffect>(m.m_pEffect.Get());
        return effect ? Result(call(effect.Get())) : 0;
    });
}

// The motion relays keep nothing in the manager: a setting made before BuildPreviewGraph has
// created the filter answers 0 and has to be made again afterwards.
template <class F>
int WithMotion(F&& call) {
    return WithManager([&](CGraphManage& m) {
        auto motion = m.Query<IMotionDetect>(m.m_pMotion.Get());
        return motion ? Result(call(motion.Get())) : 0;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------
LUMORAU_API int Initialize_Lumora() {
    // COM must be up on this thread before the constructor runs, because that already creates the
    // filter graph and binds a camera.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The constructor stores itself as the single object; if it cannot be
    // made, or its construction throws, there is none.
    try {
        // nothrow covers only the allocation. The constructor can still throw, and by then its
        // first statement has published the pointer, so the catch below must clear it or it would
        // point at freed memory.
        if (!new (std::nothrow) CGraphManage()) g_pGraphManage = nullptr;
    } catch (...) {
        g_pGraphManage = nullptr;
    }
    // The answer is 1 even when no manager could be made; the program notices it when the exports
    // that need one answer 0.
    return 1;
}

LUMORAU_API int Unintialize_Lumora() {
    CGraphManage* manager = nullptr;
    {
        // The lock covers only the exchange. The delete comes after its release because the
        // destructor stops the graph, and a callback still waiting for the shared lock could hold
        // up that stop.
        std::unique_lock lock(lumora::graph::MotionCallbackLock());
        manager = g_pGraphManage.exchange(nullptr);
    }
    delete manager;
    // This comes last, since the destructor still releases filters and uses the running object
    // table.
    CoUninitialize();
    return 1;
}

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------
LUMORAU_API int EnumDevice(const GUID& category, uint16_t* count, WCHAR* buffer) {
    // The buffer must have room for kDeviceListCapacity characters, as ListDevices is given no
    // length and relies on that constant.
    if (!count || !buffer) return 0;
    return Result(CGraphManage::ListDevices(category, count, buffer));
}

LUMORAU_API int GetVideoCaptureDev(uint16_t* count, WCHAR* buffer) {
    return EnumDevice(CLSID_VideoInputDeviceCategory, count, buffer);
}

LUMORAU_API int GetAudioCaptureDev(uint16_t* count, WCHAR* buffer) {
    return EnumDevice(CLSID_AudioInputDeviceCategory, count, buffer);
}

// ---------------------------------------------------------------------------
// Preview graph
// ---------------------------------------------------------------------------
LUMORAU_API int RenderDevice(int videoDeviceIndex) {
    // The order matters: BuildPreviewGraph binds a camera only when m_pCapture is empty, so the
    // old one must be released first or the new index would have no effect.
    return WithManager([&](CGraphManage& m) {
        m.StopWaiting();  // the program's choice replaces the camera waited for
        m.m_nVideoDevice = videoDeviceIndex;
        m.ReleaseCaptureDevice();
        const HRESULT hr = m.BuildPreviewGraph();
        // Without a camera the build has failed, because its first connection has no upstream
        // filter. The answer is then 0 although the wait goes on.
        if (!m.m_pCapture) m.WaitForAnyCamera();
        return Result(hr);
    });
}

LUMORAU_API int GetVideoSize(int* count, int* current, int* sizes) {
    // The sizes array must hold 2 * kMaxVideoSizes integers, stored as width and height pairs.
    if (!count || !current || !sizes) return 0;
    return WithManager([&](CGraphManage& m) { return Result(m.GetSizes(count, current, sizes)); });
}

LUMORAU_API int SetVideoSize(int* size) {
    if (!size) return 0;
    return WithManager([&](CGraphManage& m) { return Result(m.SetSize(size[0], size[1])); });
}

LUMORAU_API int SetVideoWindow(void* owner, int left, int top, int right, int bottom) {
    return WithManager([&](CGraphManage& m) {
        // BuildPreviewGraph clears the owner, rectangle and shown flag, so this call belongs after
        // RunPreview, RenderDevice or SetVideoSize. The values are stored even when there is no
        // renderer yet, and the answer is 1 either way.
        m.m_hVideoOwner = reinterpret_cast<OAHWND>(owner);
        m.m_rcVideo = RECT{left, top, right, bottom};
        m.m_bVideoShown = true;
        m.ConfigureVideoWindow(1);
        return 1;
    });
}

LUMORAU_API int ShowVideo(int show) {
    return WithManager([&](CGraphManage& m) {
        auto window = m.Query<IVideoWindow>(m.m_pRenderer.Get());
        // The wish is stored before the window is tested, so it is kept even when there is no
        // renderer and the answer is 0.
        m.m_bVideoShown = show != 0;
        return window ? Result(window->put_Visible(show ? OATRUE : OAFALSE)) : 0;
    });
}

LUMORAU_API int RunPreview() {
    return WithManager([](CGraphManage& m) { return Result(m.BuildPreviewGraph()); });
}

// ---------------------------------------------------------------------------
// Effects and frames
// ---------------------------------------------------------------------------
LUMORAU_API int SetEffectType(int type) {
    return WithEffect([&](IEffect* e) { return e->SetEffectType(type); });
}

LUMORAU_API int SetStaticFrame(const WCHAR* path, int x, int y) {
    return WithEffect([&](IEffect* e) { return e->SetStaticFrame(path, x, y); });
}

LUMORAU_API int SetGifFrame(const WCHAR* path, int x, int y) {
    return WithEffect([&](IEffect* e) { return e->SetGifFrame(path, x, y); });
}

LUMORAU_API int SetFlashFrame(const WCHAR* path, int x, int y) {
    return WithEffect([&](IEffect* e) { return e->SetFlashFrame(path, x, y); });
}

LUMORAU_API int GetFirstFrame(const WCHAR* path, int width, int height, uint8_t* buffer,
                              int fillRed, int fillGreen, int fillBlue) {
    return WithEffect([&](IEffect* e) {
        return e->GetFirstFrame(path, width, height, buffer, fillRed, fillGreen, fillBlue);
    });
}

// ---------------------------------------------------------------------------
// Recording and pictures
// ---------------------------------------------------------------------------
LUMORAU_API int SetAudioDevice(int audioDeviceIndex) {
    return WithManager([&](CGraphManage& m) {
        // Only the index is stored; no device is opened and a graph that is running stays as it
        // is.
        m.m_nAudioDevice = audioDeviceIndex;
        return 1;
    });
}

LUMORAU_API int RunRecord(const WCHAR* fileName, int reserved, int quality, int withSound) {
    // A non-zero value is refused before the manager is looked at, so a running recording is not
    // disturbed.
    if (reserved != 0) return 0;
    return WithManager([&](CGraphManage& m) {
        return Result(m.BuildRecordGraph(fileName, quality, withSound));
    });
}

LUMORAU_API int PauseRecord(int pause) {
    return WithManager([&](CGraphManage& m) {
        // Without a recording there is nothing to pause, which counts as success; a state other
        // than these two and recording answers 0.
        if (m.m_nState == kGraphConstructed || m.m_nState == kGraphPreview) return 1;
        if (m.m_nState != kGraphRecording) return 0;
        int16_t pass = 0;
        if (FAILED(m.GetSwitchPass(&pass))) return 0;
        const bool passing = pass != 0;
        // Closing the switch pauses; pausing a paused recording changes nothing.
        if (passing != (pause != 0)) return 1;
        // Here the switch differs from what is asked. With pass 1 and pause 1 it is closed, with
        // pass 0 and pause 0 it is opened again; pass 0 with pause 1 has already returned above.
        return Result(m.SetSwitchPass(!pause));
    });
}

LUMORAU_API int StopRecord() {
    return WithManager([](CGraphManage& m) { return Result(m.StopRecordGraph()); });
}

LUMORAU_API int CapturePicture(const WCHAR* path, int asBitmap, int quality) {
    return WithManager(
        [&](CGraphManage& m) { return Result(m.RequestSnapshot(path, asBitmap, quality)); });
}

LUMORAU_API int SetCapturePicInfo(const WCHAR* folder, int asBitmap, int quality) {
    return WithManager([&](CGraphManage& m) {
        m.StorePictureSettings(folder, asBitmap, quality);
        return 1;
    });
}

LUMORAU_API int StartMotionDetectCapturePic(const WCHAR* folder, int asBitmap, int quality) {
    return WithManager(
        [&](CGraphManage& m) { return Result(m.SetPictureSettings(folder, asBitmap, quality)); });
}

LUMORAU_API int StopMotionDetectCapturePic() {
    return WithMotion([](IMotionDetect* m) {
        // The result of Enable is dropped, so snapping is switched off even if this step fails,
        // and the answer comes from EnableSnap alone.
        m->Enable(0);
        return m->EnableSnap(0);
    });
}

// ---------------------------------------------------------------------------
// Motion detection relays
// ---------------------------------------------------------------------------
LUMORAU_API int SetMotionDetectLevel(int level) {
    return WithMotion([&](IMotionDetect* m) { return m->SetLevel(level); });
}
LUMORAU_API int GetMotionDetectLevel(int* level) {
    return WithMotion([&](IMotionDetect* m) { return m->GetLevel(level); });
}
LUMORAU_API int SetMotionDetectFre(int frequencyMs) {
    return WithMotion([&](IMotionDetect* m) { return m->SetFrequency(frequencyMs); });
}
LUMORAU_API int GetMotionDetectFre(int* frequencyMs) {
    return WithMotion([&](IMotionDetect* m) { return m->GetFrequency(frequencyMs); });
}
LUMORAU_API int SetMotionDetectRect(int left, int top, int right, int bottom, int flag) {
    return WithMotion([&](IMotionDetect* m) { return m->SetRect(RECT{left, top, right, bottom}, flag); });
}
LUMORAU_API int GetMotionDetectRect(int* rect, int* flag) {
    return WithMotion([&](IMotionDetect* m) {
        RECT r{};
        // A null rect is passed on as null, so that the filter decides what it means. The caller's
        // array is written only after success, in the order left, top, right, bottom.
        HRESULT hr = m->GetRect(rect ? &r : nullptr, flag);
        if (SUCCEEDED(hr) && rect) rect[0] = r.left, rect[1] = r.top, rect[2] = r.right, rect[3] = r.bottom;
        return hr;
    });
}
LUMORAU_API int StartMotionDetect(int on) {
    return WithMotion([&](IMotionDetect* m) { return m->Enable(on); });
}
LUMORAU_API int StartMotionDetectSnap(int on) {
    return WithMotion([&](IMotionDetect* m) { return m->EnableSnap(on); });
}
LUMORAU_API int GetMotionDetectStatus(int* status) {
    return WithMotion([&](IMotionDetect* m) { return m->GetStatus(status); });
}
LUMORAU_API int GetMotionDetectResult(int* result) {
    return WithMotion([&](IMotionDetect* m) { return m->GetResult(result); });
}
LUMORAU_API int StartMotionDetectRecord() { return 1; }

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------
LUMORAU_API int GetGraphEvent(int* code, int* param) {
    // Both pointers are tested before TakeEvent, which writes through them and removes the event
    // from the list. An answer of 0 can also mean that no event is waiting.
    if (!code || !param) return 0;
    return WithManager([&](CGraphManage& m) { return m.TakeEvent(code, param) ? 1 : 0; });
}
