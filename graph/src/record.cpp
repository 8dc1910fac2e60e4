// Recording, pictures and pictures on motion.
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <shared_mutex>

#include "OutsideFilters.h"
#include "RecordingFilters.h"
#include "graph/graph_manage.h"
#include "graph/motion_guard.h"

namespace {
// Minus one serves as true in the 16-bit flags that the switch takes and gives.
constexpr int16_t kTrue16 = -1;  // all bits set

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes missing parents first, by calling itself on the path without its last part. With only "/"
// present, "/a/b" goes down to "/", then creates "/a" and "/a/b" on the way back. A name without a
// slash that is not yet a folder gives false, as does an empty path.
bool EnsureFolderUtf8(std::string path) {
    if (IsFolder(path)) return true;
    if (!path.empty() && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    // The parent of "/a" is the root itself.
    const std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (!EnsureFolderUtf8(parent)) return false;
    // mkdir also fails when something else made the folder meanwhile, so a second look decides.
    return mkdir(path.c_str(), 0777) == 0 || IsFolder(path);
}
}  // namespace

// ---------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------
HRESULT CGraphManage::BuildRecordGraph(const WCHAR* fileName, int quality, int withSound) {
    if (!fileName) return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (m_bRunning && FAILED(hr = StopGraph())) return hr;
    DropRecordingEvents();  // of a recording this one replaces
    // Recording starts from a fresh preview: the old links go and the preview is built again. As
    // that may leave the graph running, it is stopped before the branch is added.
    DisconnectAll();
    BuildPreviewGraph();
    if (m_bRunning) StopGraph();

    struct Filter {
        const CLSID& clsid;
        const WCHAR* name;
        ComPtr<IBaseFilter>& field;
    };
    const Filter filters[] = {
        {CLSID_MpegMux, u"Mpeg Mux", m_pMux},
        {CLSID_MpegVideoEncoder, u"Mpeg Video Encoder", m_pVideoEncoder},
        {CLSID_Dump, u"Dump", m_pDump},
        {CLSID_AVSwitch, u"AV Switch", m_pSwitch},
    };
    for (const Filter& f : filters) {
        if (FAILED(hr = CreateFilter(f.clsid, f.name, f.field))) return hr;
    }
    ComPtr<IFileSinkFilter> sink;
    if (FAILED(hr = m_pDump.As(&sink))) return hr;
    if (FAILED(hr = sink->SetFileName(fileName, nullptr))) return hr;

    // Video runs from the tee through the switch and the encoder to the mux. Sound goes through
    // the same switch, and the mux is joined to the dump last, once its inputs are connected.
    if (FAILED(hr = ConnectFilters(m_pTee.Get(), m_pSwitch.Get()))) return hr;
    if (FAILED(hr = ConnectFilters(m_pSwitch.Get(), m_pVideoEncoder.Get()))) return hr;
    if (FAILED(hr = ConnectFilters(m_pVideoEncoder.Get(), m_pMux.Get()))) return hr;

    if (withSound) {
        RemoveFilter(m_pAudioSource);
        if (FAILED(hr = BindDevice(CLSID_AudioInputDeviceCategory, m_nAudioDevice, m_pAudioSource)))
            return hr;
        if (m_pAudioSource) m_pGraph->AddFilter(m_pAudioSource.Get(), u"Audio Source");
        if (FAILED(hr = CreateFilter(CLSID_MpegAudioEncoder, u"Mpeg Audio Encoder",
                                     m_pAudioEncoder)))
            return hr;
        if (FAILED(hr = ConnectFilters(m_pAudioSource.Get(), m_pSwitch.Get()))) return hr;
        if (FAILED(hr = ConnectFilters(m_pSwitch.Get(), m_pAudioEncoder.Get()))) return hr;
        if (FAILED(hr = ConnectFilters(m_pAudioEncoder.Get(), m_pMux.Get()))) return hr;
    }
    if (FAILED(hr = ConnectFilters(m_pMux.Get(), m_pDump.Get()))) return hr;

    if (auto params = Query<IMpegVideoEncoderParams>(m_pVideoEncoder.Get())) {
        uint8_t block[kEncoderParamBlockSize] = {};
        params->GetParams(block);
        uint8_t& q = block[kEncoderQualityOffset];
        // Quality takes bits 1 to 4, and the other bits stay as GetParams gave them: a byte of
        // 0xFF with quality 5 becomes 0xE1 | 0x0A = 0xEB. Only the low four bits of quality count,
        // so 16 acts as 0.
        q = static_cast<uint8_t>((q & ~0x1E) | ((quality & 0x0F) << 1));
        params->SetMode(1, 1, 0);
        params->SetParams(block);
    }
    if (auto format = Query<IMpegVideoEncoderFormat>(m_pVideoEncoder.Get())) format->SetFormat(96, 1);

    // StopRecordGraph does nothing unless this state is set, and LookForCamera rebuilds nothing
    // while it is.
    m_nState = kGraphRecording;
    // A recording that cannot run (its file cannot be created, say) must not
    // be reported as running: take the branch out again and bring the
    // preview back.
    if (FAILED(hr = RunGraph())) {
        DropRecordingEvents();
        // The result of this build is not looked at, so the caller gets the reason the run failed.
        BuildPreviewGraph();
        return hr;
    }
    return S_OK;
}

HRESULT CGraphManage::StopRecordGraph() {
    if (m_nState != kGraphRecording) return S_OK;
    HRESULT hr = S_OK;
    // The graph must stand still before its links are cut; if it will not stop, nothing has been
    // taken apart yet.
    if (m_bRunning && FAILED(hr = StopGraph())) return hr;
    DropRecordingEvents();
    if (FAILED(hr = DisconnectAll())) return hr;
    RemoveFilter(m_pVideoEncoder);
    RemoveFilter(m_pAudioEncoder);
    RemoveFilter(m_pAudioSource);
    RemoveFilter(m_pDump);
    RemoveFilter(m_pMux);
    RemoveFilter(m_pSwitch);
    return S_OK;
}

// Without a switch the caller gets E_FAIL with pass already set to true; pass must not be null.
HRESULT CGraphManage::GetSwitchPass(int16_t* pass) {
    *pass = kTrue16;
    auto control = Query<IAVSwitch>(m_pSwitch.Get());
    if (!control) return E_FAIL;
    return control->GetPass(pass);
}

HRESULT CGraphManage::SetSwitchPass(bool pass) {
    auto control = Query<IAVSwitch>(m_pSwitch.Get());
    if (!control) return E_FAIL;
    return control->SetPass(pass ? kTrue16 : 0);
}

// ---------------------------------------------------------------------------
// Pictures
// ---------------------------------------------------------------------------
HRESULT CGraphManage::RequestSnapshot(const WCHAR* path, int asBitmap, int quality) {
    auto snap = Query<ISnapshot>(m_pSnap.Get());
    if (!snap || !path) return E_FAIL;
    SnapRequest request;
    std::memset(&request, 0, sizeof request);
    request.size = kSnapRequestSize;
    request.type = asBitmap ? kSnapBitmap : kSnapJpeg;
    if (!WideToUtf8Buffer(path, request.path, sizeof request.path)) return E_FAIL;
    request.quality = quality;
    return snap->Request(1, &request);
}

void CGraphManage::StorePictureSettings(const WCHAR* folder, int asBitmap, int quality) {
    m_pPictureFolder = folder;
    m_bPictureAsBitmap = asBitmap;
    m_nPictureQuality = quality;
}

HRESULT CGraphManage::SetPictureSettings(const WCHAR* folder, int asBitmap, int quality) {
    // Stored before the callback is set, because OnMotionPicture reads them. They stay stored even
    // when there is no motion filter and the call fails.
    StorePictureSettings(folder, asBitmap, quality);
    auto motion = Query<IMotionDetect>(m_pMotion.Get());
    if (!motion) return E_FAIL;
    return motion->SetCallback(&CGraphManage::OnMotionPicture);
}

// Gives local time with a leading slash, ready to follow a folder: 14:07:09 ends the name with
// "140709". Two calls within one second give the same name, and a time that cannot be converted
// gives an empty one.
std::u16string CGraphManage::TimestampName(time_t t) {
    struct tm local;
    char text[129];
    if (!localtime_r(&t, &local)) return {};
    const size_t n = std::strftime(text, sizeof text, "/%Y%m%d%H%M%S", &local);
    return n ? Utf8ToWide(std::string_view(text, n)) : std::u16string();
}

bool CGraphManage::EnsureFolder(const WCHAR* path) {
    if (!path) return false;
    return EnsureFolderUtf8(WideToUtf8(path));
}

void CGraphManage::OnMotionPicture() {
    // The callback carries no object, so it is found through g_pGraphManage. The shared lock is
    // held to the end, so a holder of the exclusive lock never overlaps with the use of self.
    std::shared_lock alive(lumora::graph::MotionCallbackLock());
    CGraphManage* self = g_pGraphManage;
    if (!self) return;
    const WCHAR* folderText = self->m_pPictureFolder;
    std::u16string folder = folderText ? folderText : u"";
    EnsureFolder(folder.c_str());
    std::u16string name = TimestampName(std::time(nullptr));
    name += self->m_bPictureAsBitmap ? u".bmp" : u".jpg";
    // The name brings its own slash, so "/pics/" is cut to "/pics" before the two are joined.
    if (!folder.empty() && folder.back() == u'/') folder.pop_back();
    self->RequestSnapshot((folder + name).c_str(), self->m_bPictureAsBitmap,
                          self->m_nPictureQuality);
}
