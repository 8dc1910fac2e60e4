// The media-graph interfaces: media types and their format blocks, filters,
// pins, samples and allocators, the filter graph with its control and event
// interfaces, stream configuration, the video window and device enumeration.
//
// Interfaces declare their methods in the classic order, so "method position
// N" is the N-th method after Release. Identifiers are the public values.
//
// Threads: these are contracts, not objects; every implementation says in its
// own header which thread calls what. The base classes (platform/base/) give
// the usual answers: control calls (state changes, connection, enumeration)
// come from the application's thread; Receive, EndOfStream and the flush
// calls come from the upstream filter's streaming thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com.h"
#include "platform/objbase.h"

class CAMEvent;  // platform/base/wxutil.h

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
using LONG_PTR = intptr_t;
using DWORD_PTR = uintptr_t;
using LPCOLESTR = const OLECHAR*;
using LPOLESTR = OLECHAR*;
using OAFilterState = LONG;
using HEVENT = CAMEvent*;      // event the reference clock sets at an advise time
using HSEMAPHORE = CAMEvent*;  // set once per period by AdvisePeriodic
using OAEVENT = CAMEvent*;     // manual-reset, set while the graph has queued events

inline constexpr DWORD INFINITE = 0xFFFFFFFF;

// Results of the media runtime that the COM layer does not name.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = 0x0004022D;
inline constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;
inline constexpr HRESULT VFW_S_NO_STOP_TIME = 0x00040270;
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED_EOS = MakeHr(0x8004022C);
inline constexpr HRESULT VFW_E_SAMPLE_TIME_NOT_SET = MakeHr(0x80040249);
inline constexpr HRESULT VFW_E_MEDIA_TIME_NOT_SET = MakeHr(0x80040251);

// 100 ns units of REFERENCE_TIME.
inline constexpr REFERENCE_TIME UNITS = 10'000'000;
inline constexpr REFERENCE_TIME MILLISECONDS = 10'000;

// ---------------------------------------------------------------------------
// Picture and sound formats, laid out byte for byte as on the wire
// ---------------------------------------------------------------------------
struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};
static_assert(sizeof(RECT) == 16);

struct SIZE {
    LONG cx = 0;
    LONG cy = 0;
};
static_assert(sizeof(SIZE) == 8);

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;

struct BITMAPINFOHEADER {
    DWORD biSize = 0;
    LONG biWidth = 0;
    LONG biHeight = 0;  // > 0: rows bottom-up; < 0: top-down
    WORD biPlanes = 0;
    WORD biBitCount = 0;
    DWORD biCompression = 0;  // BI_RGB or a FOURCC
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate = 0;
    DWORD dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate = 0;
    DWORD dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    DWORD dwInterlaceFlags = 0;
    DWORD dwCopyProtectFlags = 0;
    DWORD dwPictAspectRatioX = 0;
    DWORD dwPictAspectRatioY = 0;
    DWORD dwControlFlags = 0;
    DWORD dwReserved2 = 0;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_MPEG = 0x50;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag = 0;
    WORD nChannels = 0;
    DWORD nSamplesPerSec = 0;
    DWORD nAvgBytesPerSec = 0;
    WORD nBlockAlign = 0;
    WORD wBitsPerSample = 0;
    WORD cbSize = 0;  // bytes of extra format data that follow
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Bytes of one row of a DIB: padded to 32 bits.
constexpr DWORD DibRowBytes(LONG width, WORD bitCount) {
    return static_cast<DWORD>(((static_cast<int64_t>(width) * bitCount + 31) / 32) * 4);
}
// Bytes of a whole uncompressed picture (height sign ignored), 0 when it does
// not fit 32 bits.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header);

// ---------------------------------------------------------------------------
// Media types
// ---------------------------------------------------------------------------
// Field order and meaning as usual; pUnk and pbFormat are native pointers,
// so the structure is 72 bytes in a 32-bit process and 88 here.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples = FALSE;
    BOOL bTemporalCompression = FALSE;
    ULONG lSampleSize = 0;
    GUID formattype;
    IUnknown* pUnk = nullptr;
    ULONG cbFormat = 0;
    BYTE* pbFormat = nullptr;  // CoTaskMemAlloc'd, owned by the structure's holder
};

// The format block is allocated with CoTaskMemAlloc so that a type can cross
// module boundaries.
// Frees the format block and releases pUnk; the structure itself stays.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the structure. Null is allowed.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Deep copy into an empty (or freed) destination. E_OUTOFMEMORY leaves
// `dst` empty.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
// Deep copy into a new CoTaskMemAlloc'd structure; null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);

// FOURCC subtypes share one pattern: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr GUID FourccGuid(uint32_t fourcc) {
    GUID g = MakeGuid("00000000-0000-0010-8000-00AA00389B71");
    g.Data1 = fourcc;
    return g;
}
constexpr DWORD MakeFourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<uint8_t>(a)) |
           static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 |
           static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}

// Major types.
inline constexpr GUID MEDIATYPE_Video = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("73647561-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Interleaved = MakeGuid("73766169-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Text = MakeGuid("73747874-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("E436EB83-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIATYPE_MPEG2_PES = MakeGuid("E06D8020-DB46-11CF-B4D1-00805F6CBBEA");

// Subtypes.
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
inline constexpr GUID MEDIASUBTYPE_RGB8 = MakeGuid("E436EB7A-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB565 = MakeGuid("E436EB7B-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB555 = MakeGuid("E436EB7C-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("E436EB7D-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("E436EB7E-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_ARGB32 = MakeGuid("773C9AC0-3274-11D0-B724-00AA006C1A01");
inline constexpr GUID MEDIASUBTYPE_YUY2 = MakeGuid("32595559-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_UYVY = MakeGuid("59565955-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_MJPG = MakeGuid("47504A4D-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_I420 = MakeGuid("30323449-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_IYUV = MakeGuid("56555949-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_YV12 = MakeGuid("32315659-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_NV12 = MakeGuid("3231564E-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("00000001-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_MPEG1Packet = MakeGuid("E436EB80-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_MPEG1Payload = MakeGuid("E436EB81-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_MPEG1System = MakeGuid("E436EB84-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_MPEG1Video = MakeGuid("E436EB86-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = MakeGuid("E436EB87-524F-11CE-9F53-0020AF0BA770");
inline constexpr GUID MEDIASUBTYPE_MPEG1AudioPayload =
    MakeGuid("00000050-0000-0010-8000-00AA00389B71");
inline constexpr GUID MEDIASUBTYPE_MPEG2_VIDEO = MakeGuid("E06D8026-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIASUBTYPE_MPEG2_AUDIO = MakeGuid("E06D802B-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIASUBTYPE_MPEG2_PROGRAM = MakeGuid("E06D8022-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("E436EB88-524F-11CE-9F53-0020AF0BA770");

// Format types.
inline constexpr GUID FORMAT_None = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("05589F80-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("05589F81-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_MPEGVideo = MakeGuid("05589F82-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_MPEGStreams = MakeGuid("05589F83-C356-11CE-BF01-00AA0055595A");
inline constexpr GUID FORMAT_VideoInfo2 = MakeGuid("F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA");
inline constexpr GUID FORMAT_MPEG2Video = MakeGuid("E06D80E3-DB46-11CF-B4D1-00805F6CBBEA");

// ---------------------------------------------------------------------------
// Class identifiers
// ---------------------------------------------------------------------------
inline constexpr CLSID CLSID_FilterGraph = MakeGuid("E436EBB3-524F-11CE-9F53-0020AF0BA770");
inline constexpr CLSID CLSID_SystemClock = MakeGuid("E436EBB1-524F-11CE-9F53-0020AF0BA770");
inline constexpr CLSID CLSID_MemoryAllocator = MakeGuid("1E651CC0-B199-11D0-8212-00C04FC32C45");
inline constexpr CLSID CLSID_InfTee = MakeGuid("F8388A40-D5BB-11D0-BE5A-0080C706568E");
inline constexpr CLSID CLSID_NullRenderer = MakeGuid("C1F400A4-3F08-11D3-9F0B-006008039E37");
inline constexpr CLSID CLSID_AVIDec = MakeGuid("CF49D4E0-1115-11CE-B03A-0020AF0BA770");
inline constexpr CLSID CLSID_VideoRendererDefault =
    MakeGuid("6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50");
inline constexpr CLSID CLSID_SystemDeviceEnum = MakeGuid("62BE5D10-60EB-11D0-BD3B-00A0C911CE86");
inline constexpr CLSID CLSID_VideoInputDeviceCategory =
    MakeGuid("860BB310-5D01-11D0-BD3B-00A0C911CE86");
inline constexpr CLSID CLSID_AudioInputDeviceCategory =
    MakeGuid("33D9A762-90C8-11D0-BD43-00A0C911CE86");

// Merits of registered filters. Intelligent connect only tries filters whose
// merit is above MERIT_DO_NOT_USE.
inline constexpr DWORD MERIT_PREFERRED = 0x800000;
inline constexpr DWORD MERIT_NORMAL = 0x600000;
inline constexpr DWORD MERIT_UNLIKELY = 0x400000;
inline constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// ---------------------------------------------------------------------------
// Structures of the interfaces
// ---------------------------------------------------------------------------
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

inline constexpr size_t MAX_PIN_NAME = 128;
inline constexpr size_t MAX_FILTER_NAME = 128;

struct IBaseFilter;
struct IFilterGraph;

// pFilter carries one reference the caller releases.
struct PIN_INFO {
    IBaseFilter* pFilter = nullptr;
    PIN_DIRECTION dir = PINDIR_INPUT;
    WCHAR achName[MAX_PIN_NAME] = {};
};

// pGraph carries one reference (when not null) the caller releases.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME] = {};
    IFilterGraph* pGraph = nullptr;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers = 0;
    LONG cbBuffer = 0;
    LONG cbAlign = 0;
    LONG cbPrefix = 0;
};

// GetBuffer flags.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
inline constexpr DWORD AM_GBF_NOWAIT = 4;  // VFW_E_TIMEOUT instead of waiting for a buffer

// ---------------------------------------------------------------------------
// Clock, samples, allocators
// ---------------------------------------------------------------------------
struct IReferenceClock : IUnknown {
    LUMORA_IID("56A86897-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
    // Sets `event` once the clock reaches base + offset.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                               DWORD_PTR* cookie) = 0;
    // Sets `semaphore` at start and then every period.
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                   HSEMAPHORE semaphore, DWORD_PTR* cookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IMediaSample : IUnknown {
    LUMORA_IID("56A8689A-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    virtual LONG GetSize() = 0;
    // S_OK with both times; VFW_S_NO_STOP_TIME (end := start + 1) with the
    // start only; VFW_E_SAMPLE_TIME_NOT_SET without times.
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    // Null start clears both times; null end sets the start only.
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT IsSyncPoint() = 0;  // S_OK or S_FALSE
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;  // VFW_E_BUFFER_OVERFLOW past the size
    // S_FALSE and null when the type did not change; else a copy the caller
    // frees with DeleteMediaType.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;  // copies; null clears
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

struct IMemAllocator : IUnknown {
    LUMORA_IID("56A8689C-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Wakes every GetBuffer waiter (VFW_E_NOT_COMMITTED); memory goes when
    // the last outstanding sample comes back.
    virtual HRESULT Decommit() = 0;
    // Blocks until a buffer is free, unless AM_GBF_NOWAIT, or until Decommit.
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end,
                              DWORD flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

// ---------------------------------------------------------------------------
// Filters and pins
// ---------------------------------------------------------------------------
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;

struct IMediaFilter : IPersist {
    LUMORA_IID("56A86899-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // `start`: reference time that corresponds to stream time 0.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD msTimeout, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : IMediaFilter {
    LUMORA_IID("56A86895-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph is not reference-counted by its filters; null leaves it.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* info) = 0;
};

struct IPin : IUnknown {
    LUMORA_IID("56A86891-0AD4-11CE-B03A-0020AF0BA770");
    // Output pins connect; `type` may be null or partly specified (GUID_NULL
    // fields match anything).
    virtual HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // This pin only; S_FALSE when it was not connected.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;  // VFW_E_NOT_CONNECTED
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    virtual HRESULT QueryId(LPWSTR* id) = 0;                     // CoTaskMemAlloc'd
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;  // S_OK or S_FALSE
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : IUnknown {
    LUMORA_IID("56A86892-0AD4-11CE-B03A-0020AF0BA770");
    // VFW_E_ENUM_OUT_OF_SYNC after the filter's pins changed; Reset resyncs.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** out) = 0;
};

struct IEnumMediaTypes : IUnknown {
    LUMORA_IID("89C31040-846B-11CE-97D3-00AA0055595A");
    // Each type is CoTaskMemAlloc'd: free with DeleteMediaType.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** out) = 0;
};

struct IMemInputPin : IUnknown {
    LUMORA_IID("56A8689D-0AD4-11CE-B03A-0020AF0BA770");
    // The allocator in use (the one last notified, else the pin's own).
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;  // E_NOTIMPL
    // S_OK: go on; S_FALSE: stop sending (flushing, end of stream); an error:
    // stop, the receiver has posted or will post an event.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;  // S_OK: Receive may block
};

inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
inline constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

struct IAMFilterMiscFlags : IUnknown {
    LUMORA_IID("2DD74950-A890-11D1-ABE8-00A0C905F375");
    virtual ULONG GetMiscFlags() = 0;
};

// ---------------------------------------------------------------------------
// The filter graph
// ---------------------------------------------------------------------------
struct IEnumFilters : IUnknown {
    LUMORA_IID("56A86893-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** out) = 0;
};

struct IFilterGraph : IUnknown {
    LUMORA_IID("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
    // A clashing or missing name gets a " 0001"-style suffix (VFW_S_DUPLICATE_NAME).
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    // Disconnects the filter's pins first; VFW_E_NOT_STOPPED while running.
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // No converters: `type` null lets the pins agree on one.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Reconnect(IPin* pin) = 0;
    // Disconnects `pin` and, when it points back, its peer: S_FALSE for a
    // pin that was not connected, so disconnecting both ends also works.
    virtual HRESULT Disconnect(IPin* pin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    LUMORA_IID("56A868A9-0AD4-11CE-B03A-0020AF0BA770");
    // Intelligent connect: directly first, then through registered converters.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    virtual HRESULT Render(IPin* out) = 0;
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR name, IBaseFilter** filter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};

struct IMediaControl : IUnknown {
    LUMORA_IID("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    // Returns when every streaming thread has left the filters' own code.
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* state) = 0;
    virtual HRESULT RenderFile(BSTR file) = 0;
    virtual HRESULT AddSourceFilter(BSTR file, IUnknown** filter) = 0;
    virtual HRESULT get_FilterCollection(IUnknown** collection) = 0;
    virtual HRESULT get_RegFilterCollection(IUnknown** collection) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

// Event codes.
inline constexpr LONG EC_COMPLETE = 0x01;  // p1: HRESULT; once every renderer finished
inline constexpr LONG EC_USERABORT = 0x02;
inline constexpr LONG EC_ERRORABORT = 0x03;  // p1: HRESULT; the stream stopped
inline constexpr LONG EC_TIME = 0x04;
inline constexpr LONG EC_REPAINT = 0x05;
inline constexpr LONG EC_STREAM_ERROR_STOPPED = 0x06;  // p1: HRESULT, p2: filter-defined
inline constexpr LONG EC_STREAM_ERROR_STILLPLAYING = 0x07;
inline constexpr LONG EC_ERROR_STILLPLAYING = 0x08;
inline constexpr LONG EC_VIDEO_SIZE_CHANGED = 0x0A;
inline constexpr LONG EC_QUALITY_CHANGE = 0x0B;
inline constexpr LONG EC_SHUTTING_DOWN = 0x0C;
inline constexpr LONG EC_CLOCK_CHANGED = 0x0D;
inline constexpr LONG EC_PAUSED = 0x0E;
inline constexpr LONG EC_WINDOW_DESTROYED = 0x15;
inline constexpr LONG EC_STARVATION = 0x17;
// p1: IUnknown* of the device's filter (the queue holds a reference, freed by
// FreeEventParams), p2: 0 = removed, 1 = arrived again.
inline constexpr LONG EC_DEVICE_LOST = 0x1F;
inline constexpr LONG EC_USER = 0x8000;

struct IMediaEvent : IUnknown {
    LUMORA_IID("56A868B6-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
    // Waits up to msTimeout (INFINITE: -1) for the next event; E_ABORT when
    // none came. Every event taken must be given to FreeEventParams.
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG msTimeout) = 0;
    // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; E_ABORT on timeout.
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* code) = 0;
    virtual HRESULT CancelDefaultHandling(LONG code) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

using OAHWND = LONG_PTR;

struct IMediaEventEx : IMediaEvent {
    LUMORA_IID("56A868C0-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance) = 0;
    virtual HRESULT SetNotifyFlags(LONG noNotifyFlags) = 0;  // 1: no notifications
    virtual HRESULT GetNotifyFlags(LONG* noNotifyFlags) = 0;
};

// How filters post events to the graph they are in. Callable from any
// thread; never blocks beyond a short queue lock.
struct IMediaEventSink : IUnknown {
    LUMORA_IID("56A868A2-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

// ---------------------------------------------------------------------------
// Capture: stream configuration and device enumeration
// ---------------------------------------------------------------------------
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;  // format type, FORMAT_VideoInfo
    ULONG VideoStandard = 0;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX = 0;
    int CropGranularityY = 0;
    int CropAlignX = 0;
    int CropAlignY = 0;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX = 0;
    int OutputGranularityY = 0;
    int StretchTapsX = 0;
    int StretchTapsY = 0;
    int ShrinkTapsX = 0;
    int ShrinkTapsY = 0;
    LONGLONG MinFrameInterval = 0;
    LONGLONG MaxFrameInterval = 0;
    LONG MinBitsPerSecond = 0;
    LONG MaxBitsPerSecond = 0;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;  // FORMAT_WaveFormatEx
    ULONG MinimumChannels = 0;
    ULONG MaximumChannels = 0;
    ULONG ChannelsGranularity = 0;
    ULONG MinimumBitsPerSample = 0;
    ULONG MaximumBitsPerSample = 0;
    ULONG BitsPerSampleGranularity = 0;
    ULONG MinimumSampleFrequency = 0;
    ULONG MaximumSampleFrequency = 0;
    ULONG SampleFrequencyGranularity = 0;
};
static_assert(sizeof(AUDIO_STREAM_CONFIG_CAPS) == 52);

struct IAMStreamConfig : IUnknown {
    LUMORA_IID("C6E13340-30AC-11D0-A18C-00A0C9118956");
    // Only while the pin is not streaming; the next connection uses it.
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** type) = 0;  // DeleteMediaType
    // `size`: bytes of one capability structure (128 for video, 52 for audio).
    virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
    virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;
};

// Flags of CreateClassEnumerator.
inline constexpr DWORD CDEF_DEVMON_FILTER = 0x2;

struct ICreateDevEnum : IUnknown {
    LUMORA_IID("29840822-5B84-11D0-BD3B-00A0C911CE86");
    // S_FALSE and a null enumerator when the category has no device.
    virtual HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD flags) = 0;
};

// ---------------------------------------------------------------------------
// The video window and its host
// ---------------------------------------------------------------------------
// What the GUI gives the video renderer as its "window": a surface the
// renderer shows pictures on. Every method may be called from any thread;
// PresentFrame copies the picture and returns at once, the host repaints on
// its own thread.
struct IVideoHost {
    // Video rectangle in the host's coordinates.
    virtual void SetVideoRect(const RECT& rect) = 0;
    virtual void SetVideoVisible(bool visible) = 0;
    // One uncompressed picture as `format` describes it (rows bottom-up for
    // a positive height, each DibRowBytes long); `size` bytes at `bits`.
    virtual void PresentFrame(const BITMAPINFOHEADER& format, const BYTE* bits, size_t size) = 0;

  protected:
    ~IVideoHost() = default;
};

// An OAHWND that names a video window is an IVideoHost*.
inline IVideoHost* VideoHostFromHandle(OAHWND h) {
    return reinterpret_cast<IVideoHost*>(h);
}
inline OAHWND HandleFromVideoHost(IVideoHost* host) {
    return reinterpret_cast<OAHWND>(host);
}

inline constexpr LONG WS_CHILD = 0x40000000;
inline constexpr LONG WS_CLIPSIBLINGS = 0x04000000;
inline constexpr LONG WS_CLIPCHILDREN = 0x02000000;
inline constexpr LONG WS_VISIBLE = 0x10000000;
inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

struct IVideoWindow : IUnknown {
    LUMORA_IID("56A868B4-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT get_WindowStyle(LONG* style) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;  // OATRUE / OAFALSE
    virtual HRESULT get_Visible(LONG* visible) = 0;
    virtual HRESULT put_Owner(OAHWND owner) = 0;  // an IVideoHost*, or 0 to detach
    virtual HRESULT get_Owner(OAHWND* owner) = 0;
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT get_MessageDrain(OAHWND* drain) = 0;
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
};

// ---------------------------------------------------------------------------
// Property pages and file sinks
// ---------------------------------------------------------------------------
struct CAUUID {
    ULONG cElems = 0;
    GUID* pElems = nullptr;  // CoTaskMemAlloc'd
};

struct ISpecifyPropertyPages : IUnknown {
    LUMORA_IID("B196B28B-BAB4-101A-B69C-00AA00341D07");
    virtual HRESULT GetPages(CAUUID* pages) = 0;
};

struct IFileSinkFilter : IUnknown {
    LUMORA_IID("A2104830-7C70-11CF-8BCE-00AA00A3F1A6");
    virtual HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) = 0;
};

// Interface identifiers under their usual names.
inline constexpr IID IID_IReferenceClock = IReferenceClock::kIID;
inline constexpr IID IID_IMediaSample = IMediaSample::kIID;
inline constexpr IID IID_IMemAllocator = IMemAllocator::kIID;
inline constexpr IID IID_IMediaFilter = IMediaFilter::kIID;
inline constexpr IID IID_IBaseFilter = IBaseFilter::kIID;
inline constexpr IID IID_IPin = IPin::kIID;
inline constexpr IID IID_IEnumPins = IEnumPins::kIID;
inline constexpr IID IID_IEnumMediaTypes = IEnumMediaTypes::kIID;
inline constexpr IID IID_IMemInputPin = IMemInputPin::kIID;
inline constexpr IID IID_IAMFilterMiscFlags = IAMFilterMiscFlags::kIID;
inline constexpr IID IID_IEnumFilters = IEnumFilters::kIID;
inline constexpr IID IID_IFilterGraph = IFilterGraph::kIID;
inline constexpr IID IID_IGraphBuilder = IGraphBuilder::kIID;
inline constexpr IID IID_IMediaControl = IMediaControl::kIID;
inline constexpr IID IID_IMediaEvent = IMediaEvent::kIID;
inline constexpr IID IID_IMediaEventEx = IMediaEventEx::kIID;
inline constexpr IID IID_IMediaEventSink = IMediaEventSink::kIID;
inline constexpr IID IID_IAMStreamConfig = IAMStreamConfig::kIID;
inline constexpr IID IID_ICreateDevEnum = ICreateDevEnum::kIID;
inline constexpr IID IID_IVideoWindow = IVideoWindow::kIID;
inline constexpr IID IID_ISpecifyPropertyPages = ISpecifyPropertyPages::kIID;
inline constexpr IID IID_IFileSinkFilter = IFileSinkFilter::kIID;
