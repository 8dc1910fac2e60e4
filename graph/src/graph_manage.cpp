/*
 * Builds, runs and takes apart the DirectShow graph that shows a camera, and lists devices and
 * frame sizes. Frames go from the capture filter through motion detection, decompressor and effect
 * filter to a tee, which feeds the video sender, a null renderer, and the snapshot filter with the
 * renderer behind it. BuildPreviewGraph creates the filters still missing, connects this chain and
 * starts it. The filter fields are shared by all steps, and a filter once made is reused. A change
 * of camera or size must stop the graph and disconnect its pins before building again, because
 * connecting needs free pins.
 */
#include "graph/graph_manage.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "IEffect.h"
#include "OutsideFilters.h"

std::atomic<CGraphManage*> g_pGraphManage{nullptr};

namespace {

// The fold over the comma operator resets the fields from left to right, so the order of the
// arguments is the order of release.
template <class... Fields>
void ReleaseInOrder(Fields&... fields) {
    (fields.Reset(), ...);
}

constexpr LONG kChildWindowStyle = 0x44000000;  // WS_CHILD | WS_CLIPSIBLINGS

// Monikers of a device category, or null when the category has no devices.
ComPtr<IEnumMoniker> EnumerateCategory(REFCLSID category, HRESULT* hr) {
    ComPtr<ICreateDevEnum> devEnum;
    *hr = CreateInstance(CLSID_SystemDeviceEnum, &devEnum);
    if (FAILED(*hr)) return nullptr;
    ComPtr<IEnumMoniker> monikers;
    // CreateClassEnumerator answers S_FALSE, a success code, for an empty category, so only S_OK
    // counts as having a list. *hr tells only whether the device enumerator could be made.
    if (devEnum->CreateClassEnumerator(category, &monikers, 0) != S_OK) monikers = nullptr;
    return monikers;
}

// The text is copied into value before VariantClear frees the BSTR. When the property is missing,
// not a string or null, value keeps its old content.
bool ReadString(IPropertyBag* bag, const WCHAR* property, std::u16string* value) {
    VARIANT var;
    VariantInit(&var);
    var.vt = VT_BSTR;
    const bool ok =
        SUCCEEDED(bag->Read(property, &var, nullptr)) && var.vt == VT_BSTR && var.bstrVal;
    if (ok) value->assign(var.bstrVal);
    VariantClear(&var);
    return ok;
}

// The moniker's friendly name and display name; false when it has no
// property bag or no name.
bool Identify(IMoniker* moniker, CameraIdentity* id) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIID, bag.PutVoid())))
        return false;
    if (!ReadString(bag.Get(), u"FriendlyName", &id->friendlyName)) return false;
    // A device without a path is still accepted. The path must be cleared because callers reuse
    // one CameraIdentity in their loops, and the previous device's path would otherwise stay in
    // it.
    if (!ReadString(bag.Get(), u"DevicePath", &id->displayName)) id->displayName.clear();
    return true;
}

}  // namespace

const WCHAR* DefaultPictureFolder() {
    // Worked out once, so the returned pointer stays valid and a later change of HOME has no
    // effect. HOME=/home/user gives /home/user/Pic; an unset or empty HOME gives /tmp/Pic.
    static const std::u16string folder = [] {
        const char* home = getenv("HOME");
        return Utf8ToWide(std::string(home && *home ? home : "/tmp") + "/Pic");
    }();
    return folder.c_str();
}

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------
CGraphManage::CGraphManage() : m_pPictureFolder(u"") {
    g_pGraphManage = this;
    // The object stays usable without a graph: m_pGraph is then null, and CreateFilter,
    // BuildPreviewGraph and DisconnectAll answer E_UNEXPECTED.
    if (FAILED(CreateInstance(CLSID_FilterGraph, &m_pGraph))) return;
    AddGraphToRot();
    if (!m_pCapture) {
        BindDevice(CLSID_VideoInputDeviceCategory, m_nVideoDevice, m_pCapture, &m_camera);
        if (m_pCapture) m_pGraph->AddFilter(m_pCapture.Get(), u"Video Capture");
    }
    // Reached both when no device has the index and when binding it failed, since each leaves
    // m_pCapture empty.
    if (!m_pCapture) WaitForAnyCamera();
}

CGraphManage::~CGraphManage() {
    // The graph is stopped first, because connected pins cannot be taken apart while it runs.
    if (m_bRunning && m_pControl) {
        m_pControl->Pause();
        m_bRunning = FAILED(m_pControl->Stop()) ? 1 : 0;
    }
    DisconnectAll();
    // The renderer's window is detached from the program's window while the renderer still exists;
    // after the release below there would be no interface left to do it with.
    if (auto window = Query<IVideoWindow>(m_pRenderer.Get())) {
        window->put_Owner(0);
        window->put_MessageDrain(0);
        window->put_Visible(OAFALSE);
    }
    ReleaseInOrder(m_pCapture, m_pEffect, m_pTee, m_pNullRender, m_pVideoSend, m_pControl,
                   m_pDecompressor, m_pMotion, m_pSnap, m_pRenderer, m_pMux, m_pVideoEncoder,
                   m_pAudioEncoder, m_pDump, m_pAudioSource, m_pSwitch, m_pGraph);
    // The table entry keeps its own reference to the graph (ROTFLAGS_REGISTRATIONKEEPSALIVE), so
    // resetting m_pGraph does not end it; Revoke gives that reference back. A cookie of 0 means
    // nothing was registered.
    if (m_dwRotCookie != 0) {
        ComPtr<IRunningObjectTable> rot;
        if (SUCCEEDED(GetRunningObjectTable(0, &rot))) rot->Revoke(m_dwRotCookie);
        m_dwRotCookie = 0;
    }
}

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------
HRESULT CGraphManage::ListDevices(REFCLSID category, uint16_t* count, WCHAR* buffer) {
    *count = 0;
    HRESULT hr = S_OK;
    ComPtr<IEnumMoniker> monikers = EnumerateCategory(category, &hr);
    if (FAILED(hr)) return hr;
    if (!monikers) return S_FALSE;  // no devices: the buffer stays as it was

    size_t used = 0;
    ComPtr<IMoniker> moniker;
    CameraIdentity id;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        if (!Identify(moniker.Get(), &id)) continue;
        const std::u16string& name = id.friendlyName;
        // The name, its line feed and the final zero must fit; once one does not,
        // the list ends there, so positions keep matching the device indices.
        if (used + name.size() + 2 > kDeviceListCapacity) break;
        // The name's size counts UTF-16 units, while memcpy wants bytes.
        std::memcpy(buffer + used, name.data(), name.size() * sizeof(WCHAR));
        used += name.size();
        buffer[used++] = u'\n';
        ++*count;
    }
    // The test in the loop keeps one place spare, so this index is always inside the capacity. For
    // the names Cam and USB, used goes 3, 4, 7, 8 and the zero lands at position 8.
    buffer[used] = 0;
    return S_OK;
}

HRESULT CGraphManage::BindDevice(REFCLSID category, int index, ComPtr<IBaseFilter>& field,
                                 CameraIdentity* identity) {
    // The counter works because BindFirst asks match once for each listed device, in order. With
    // index 2 the calls see 0, 1 and 2, and the third device is bound; a negative index matches
    // none.
    int i = 0;
    return BindFirst(
        category, [&](const CameraIdentity&) { return i++ == index; }, field, nullptr, identity);
}

HRESULT CGraphManage::BindFirst(REFCLSID category,
                                const std::function<bool(const CameraIdentity&)>& match,
                                ComPtr<IBaseFilter>& field, int* index, CameraIdentity* identity) {
    HRESULT hr = S_OK;
    ComPtr<IEnumMoniker> monikers = EnumerateCategory(category, &hr);
    if (FAILED(hr)) return hr;
    // No device and no match both end in S_OK with the field left alone, so callers have to test
    // the field and not the result.
    if (!monikers) return S_OK;
    ComPtr<IMoniker> moniker;
    CameraIdentity id;
    int i = 0;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        // Only listed devices take an index, so indices match the list.
        if (!Identify(moniker.Get(), &id)) continue;
        const int position = i++;
        if (!match(id)) continue;
        // A matching device that cannot be bound ends the search; later matches are not tried. The
        // index and identity are written only after the bind has succeeded.
        hr = moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIID, field.PutVoid());
        if (FAILED(hr)) return hr;
        if (index) *index = position;
        if (identity) *identity = std::move(id);
        return S_OK;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------
// The preview graph
// ---------------------------------------------------------------------------
HRESULT CGraphManage::AddGraphToRot() {
    ComPtr<IRunningObjectTable> rot;
    if (FAILED(GetRunningObjectTable(0, &rot))) {
        m_dwRotCookie = 0;
        return E_FAIL;
    }
    char name[64];
    // The pointer is cut to its low 32 bits, so the name is a label for tools that look up running
    // graphs and not an address to use. A graph at 0x7f12345678 in process 4660 becomes
    // "FilterGraph 12345678 pid 00001234".
    std::snprintf(name, sizeof name, "FilterGraph %08x pid %08x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pGraph.Get())),
                  static_cast<unsigned>(getpid()));
    ComPtr<IMoniker> moniker;
    HRESULT hr = CreateItemMoniker(u"!", Utf8ToWide(name).c_str(), &moniker);
    if (FAILED(hr)) return hr;
    hr = rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, m_pGraph.Get(), moniker.Get(),
                       &m_dwRotCookie);
    // The cookie must be 0 after a failure, or the destructor would revoke an entry that was never
    // made.
    if (FAILED(hr)) m_dwRotCookie = 0;
    return hr;
}

HRESULT CGraphManage::CreateFilter(REFCLSID clsid, const WCHAR* name, ComPtr<IBaseFilter>& field) {
    // A filled field is taken to mean that the filter is already in the graph, which makes
    // repeated builds cheap and keeps the filter's settings.
    if (field) return S_OK;
    if (!m_pGraph) return E_UNEXPECTED;  // the graph itself could not be made
    HRESULT hr = CreateInstance(clsid, &field);
    if (FAILED(hr)) return hr;
    hr = m_pGraph->AddFilter(field.Get(), name);
    // A filter that could not be added is dropped again; if it stayed in the field, the next call
    // would return early and the filter would never join the graph.
    if (FAILED(hr)) field = nullptr;
    return hr;
}

void CGraphManage::RemoveFilter(ComPtr<IBaseFilter>& field) {
    if (!field) return;
    m_pGraph->RemoveFilter(field.Get());
    field = nullptr;
}

HRESULT CGraphManage::BuildPreviewGraph() {
    if (!m_pGraph) return E_UNEXPECTED;
    if (m_nState == kGraphRecording) StopRecordGraph();

    // The bind result is not looked at: a missing camera shows as an empty field and makes the
    // first connection below fail with E_POINTER.
    if (!m_pCapture) {
        BindDevice(CLSID_VideoInputDeviceCategory, m_nVideoDevice, m_pCapture, &m_camera);
        if (m_pCapture) m_pGraph->AddFilter(m_pCapture.Get(), u"Video Capture");
    }
    // The field is a reference, so CreateFilter fills the member itself and not a copy in the
    // table.
    struct Filter {
        const CLSID& clsid;
        const WCHAR* name;
        ComPtr<IBaseFilter>& field;
    };
    const Filter filters[] = {
        {CLSID_Prismo, u"Effect Filter", m_pEffect},
        {CLSID_InfTee, u"InfPin Filter", m_pTee},
        {CLSID_NullRenderer, u"Null Render", m_pNullRender},
        {CLSID_VideoSendFilter, u"Video Send Filter", m_pVideoSend},
        {CLSID_AVIDec, u"AVI Dec", m_pDecompressor},
        {CLSID_MotionDetect, u"Motion Detect", m_pMotion},
        {CLSID_Snap, u"Snap", m_pSnap},
        {CLSID_VideoRendererDefault, u"VMR", m_pRenderer},
    };
    // On a failure the filters made so far stay in their fields, and the next build goes on from
    // there.
    for (const Filter& f : filters) {
        HRESULT hr = CreateFilter(f.clsid, f.name, f.field);
        if (FAILED(hr)) return hr;
    }

    // The table takes raw pointers, so it must come after the loop that creates the filters. The
    // tee is upstream three times, and FindFreePin gives each of these connections the tee's first
    // output still free, so the row order decides which pin feeds which branch.
    const std::pair<IBaseFilter*, IBaseFilter*> connections[] = {
        {m_pCapture.Get(), m_pMotion.Get()},   {m_pMotion.Get(), m_pDecompressor.Get()},
        {m_pDecompressor.Get(), m_pEffect.Get()}, {m_pEffect.Get(), m_pTee.Get()},
        {m_pTee.Get(), m_pVideoSend.Get()},    {m_pTee.Get(), m_pSnap.Get()},
        {m_pSnap.Get(), m_pRenderer.Get()},    {m_pTee.Get(), m_pNullRender.Get()},
    };
    for (auto [up, down] : connections) {
        HRESULT hr = ConnectFilters(up, down);
        if (FAILED(hr)) return hr;
    }

    // Each build starts with a hidden window without an owner, set before the graph runs so that
    // the renderer does not open one of its own. The program has to give the window again
    // afterwards.
    m_hVideoOwner = 0;
    m_rcVideo = RECT{0, 0, 0, 0};
    m_bVideoShown = false;
    ConfigureVideoWindow(0);
    const HRESULT hr = RunGraph();
    // The state becomes preview even when the graph did not start; only the returned result tells
    // that.
    m_nState = kGraphPreview;
    SetPictureSettings(DefaultPictureFolder(), 1, 0);
    return hr;
}

HRESULT CGraphManage::ReleaseCaptureDevice() {
    if (m_pControl && m_bRunning) StopGraph();
    // Dropped so that the next RunGraph asks the graph for its control interface again. The other
    // filters stay in the graph, disconnected, for the next build.
    m_pControl = nullptr;
    DisconnectAll();
    RemoveFilter(m_pCapture);
    m_camera = CameraIdentity{};
    return S_OK;
}

HRESULT CGraphManage::FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin) {
    *pin = nullptr;
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> candidate;
    while (pins->Next(1, &candidate, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (FAILED(candidate->QueryDirection(&d)) || d != direction) continue;
        ComPtr<IPin> peer;
        // ConnectedTo fails on a pin without a peer, so here the failure marks the pin wanted.
        // Detach hands the reference to the caller, who must release it.
        if (FAILED(candidate->ConnectedTo(&peer))) {
            *pin = candidate.Detach();
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT CGraphManage::ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream) {
    if (!upstream || !downstream) return E_POINTER;
    ComPtr<IPin> out, in;
    HRESULT hr = FindFreePin(upstream, PINDIR_OUTPUT, &out);
    if (FAILED(hr)) return hr;
    hr = FindFreePin(downstream, PINDIR_INPUT, &in);
    if (FAILED(hr)) return hr;
    return m_pGraph->Connect(out.Get(), in.Get());
}

HRESULT CGraphManage::DisconnectAll() {
    if (!m_pGraph) return E_UNEXPECTED;
    ComPtr<IEnumFilters> filters;
    HRESULT hr = m_pGraph->EnumFilters(&filters);
    if (FAILED(hr)) return hr;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        ComPtr<IEnumPins> pins;
        if (FAILED(filter->EnumPins(&pins))) continue;
        ComPtr<IPin> pin;
        // Disconnect frees only the pin it is given. The walk visits the pins of each filter, so
        // the peer is freed when its own filter's turn comes.
        while (pins->Next(1, &pin, nullptr) == S_OK) {
            ComPtr<IPin> peer;
            if (SUCCEEDED(pin->ConnectedTo(&peer))) m_pGraph->Disconnect(pin.Get());
        }
    }
    return S_OK;
}

HRESULT CGraphManage::RunGraph() {
    if (m_bRunning) return S_OK;
    if (!m_pControl) {
        HRESULT hr = m_pGraph.As(&m_pControl);
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = m_pControl->Run();
    if (FAILED(hr)) {
        // A failed Run may have started some of the filters already; Stop brings them back before
        // the error is returned.
        m_pControl->Stop();
        return hr;
    }
    m_bRunning = 1;
    return hr;
}

HRESULT CGraphManage::StopGraph() {
    if (!m_pControl) return S_OK;
    m_pControl->Pause();
    const HRESULT hr = m_pControl->Stop();
    // After a failed stop the graph still counts as running, so a later RunGraph does nothing and
    // SetSize tries to stop it again.
    m_bRunning = FAILED(hr) ? 1 : 0;
    return hr;
}

HRESULT CGraphManage::ConfigureVideoWindow(int show) {
    auto window = Query<IVideoWindow>(m_pRenderer.Get());
    if (!window) return E_FAIL;
    if (m_hVideoOwner) {
        window->put_Owner(m_hVideoOwner);
        window->put_MessageDrain(m_hVideoOwner);
        window->put_WindowStyle(kChildWindowStyle);
        // The stored rectangle holds edges, while the window wants a size: left 10, top 20, right
        // 330, bottom 260 gives 320 by 240 at 10, 20.
        window->SetWindowPosition(m_rcVideo.left, m_rcVideo.top, m_rcVideo.right - m_rcVideo.left,
                                  m_rcVideo.bottom - m_rcVideo.top);
        return window->put_Visible(show ? OATRUE : OAFALSE);
    }
    // Without an owner the window is always hidden, whatever show says.
    window->put_Owner(0);
    window->put_MessageDrain(0);
    window->SetWindowPosition(0, 0, 0, 0);
    window->put_Visible(OAFALSE);
    return S_OK;
}

// ---------------------------------------------------------------------------
// Capture sizes
// ---------------------------------------------------------------------------
HRESULT CGraphManage::FindCapturePin(ComPtr<IAMStreamConfig>& config) {
    if (!m_pCapture) return E_FAIL;
    ComPtr<IEnumPins> pins;
    HRESULT hr = m_pCapture->EnumPins(&pins);
    if (FAILED(hr)) return hr;
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        ComPtr<IPin> peer;
        if (FAILED(pin->QueryDirection(&d)) || d != PINDIR_OUTPUT) continue;
        // Only a connected output pin counts, so sizes can be read or set only while the chain is
        // connected; before that the answer is E_FAIL.
        if (FAILED(pin->ConnectedTo(&peer))) continue;
        return pin.As(&config);
    }
    return E_FAIL;
}

namespace {
// The type and the block length are checked before the cast, as a shorter block would be read past
// its end. The result points into mt and is valid only until DeleteMediaType.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE* mt) {
    if (!mt || !(mt->majortype == MEDIATYPE_Video) || !(mt->formattype == FORMAT_VideoInfo) ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
}
}  // namespace

HRESULT CGraphManage::GetSizes(int* count, int* current, int* sizes) {
    ComPtr<IAMStreamConfig> config;
    HRESULT hr = FindCapturePin(config);
    if (FAILED(hr)) return hr;
    return ListSizes(config.Get(), count, current, sizes);
}

HRESULT CGraphManage::ListSizes(IAMStreamConfig* config, int* count, int* current, int* sizes) {
    int capabilities = 0, structSize = 0;
    HRESULT hr = config->GetNumberOfCapabilities(&capabilities, &structSize);
    if (FAILED(hr)) return hr;
    *count = 0;
    // GetStreamCaps writes structSize bytes into caps, so a different size must not be let in; the
    // list is then empty.
    if (structSize == sizeof(VIDEO_STREAM_CONFIG_CAPS)) {
        for (int i = 0; i < capabilities && *count < kMaxVideoSizes; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps;
            if (FAILED(config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)))) continue;
            if (const VIDEOINFOHEADER* vih = VideoInfoOf(mt)) {
                // The position comes from *count and not from i, so skipped formats leave no gap:
                // 640x480, a format that is not video, then 1280x720 gives 640, 480, 1280, 720 and
                // a count of 2.
                sizes[2 * *count] = vih->bmiHeader.biWidth;
                sizes[2 * *count + 1] = vih->bmiHeader.biHeight;
                ++*count;
            }
            DeleteMediaType(mt);
        }
    }
    AM_MEDIA_TYPE* mt = nullptr;
    if (SUCCEEDED(config->GetFormat(&mt))) {
        if (const VIDEOINFOHEADER* vih = VideoInfoOf(mt)) {
            for (int i = 0; i < *count; ++i) {
                // One size can be listed several times, and the first match is taken. Without a
                // match *current keeps the caller's value.
                if (sizes[2 * i] == vih->bmiHeader.biWidth &&
                    sizes[2 * i + 1] == vih->bmiHeader.biHeight) {
                    *current = i;
                    break;
                }
            }
        }
        DeleteMediaType(mt);
    }
    return S_OK;
}

// GetFormat allocates the media type, and the caller must free it with DeleteMediaType. Starting
// from the present format keeps everything but width and height.
AM_MEDIA_TYPE* CGraphManage::FormatWithSize(IAMStreamConfig* config, int width, int height) {
    AM_MEDIA_TYPE* mt = nullptr;
    if (FAILED(config->GetFormat(&mt))) return nullptr;
    if (mt->cbFormat >= sizeof(VIDEOINFOHEADER) && mt->pbFormat) {
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        vih->bmiHeader.biWidth = width;
        vih->bmiHeader.biHeight = height;
    }
    return mt;
}

HRESULT CGraphManage::SetSize(int width, int height) {
    // Kept for a camera that comes later, when there is none yet.
    m_nWantedWidth = width;
    m_nWantedHeight = height;
    ComPtr<IAMStreamConfig> config;
    // The pin's interface must be fetched before DisconnectAll, because FindCapturePin finds only
    // connected pins; the pointer remains usable afterwards.
    HRESULT hr = FindCapturePin(config);
    if (FAILED(hr)) return hr;
    AM_MEDIA_TYPE* mt = FormatWithSize(config.Get(), width, height);
    if (!mt) return E_FAIL;
    if (m_bRunning && FAILED(hr = StopGraph())) {
        DeleteMediaType(mt);
        return hr;
    }
    // The new format is set while the pin is free, so that the connection made by the rebuild uses
    // it.
    DisconnectAll();
    hr = config->SetFormat(mt);
    DeleteMediaType(mt);
    // The preview is rebuilt even when the camera refused the format, so the picture comes back.
    // The result returned is that of SetFormat, not of the build.
    BuildPreviewGraph();
    return hr;
}
