/*
 * Accepts uncompressed RGB24 pictures and hands out MPEG video packets, acting as the layer
 * between the CEncoderFilter base and VideoCodec. The setters store values under m_settingsLock,
 * and OpenEncoder copies them once into the codec's settings, so a stream runs from start to end
 * on one set. Each queued picture then goes through EncodeUnit to m_codec, which calls back into
 * DeliverPacket for the packets it produces. Type checking, output type and opening all rely on
 * PictureOf, so they agree on which inputs can be encoded.
 */
#include "MpegVideoEncoder.h"

#include <climits>
#include <cstring>
#include <new>
#include <optional>

using lumora::recording::EncodedVideoType;

namespace {

// Height here is positive; the sign that a DIB header uses for row order is kept apart in
// bottomUp.
struct Picture {
    int width, height;
    bool bottomUp;
    REFERENCE_TIME period;
};

// Gives nullopt for a type the encoder cannot take. The size of the format block is checked before
// the cast, since the header is read straight out of it. A header of 640 by -480 gives width 640,
// height 480 and bottomUp false.
std::optional<Picture> PictureOf(const AM_MEDIA_TYPE& type) {
    if (!(type.majortype == MEDIATYPE_Video) || !(type.subtype == MEDIASUBTYPE_RGB24) ||
        !(type.formattype == FORMAT_VideoInfo) || !type.pbFormat ||
        type.cbFormat < sizeof(VIDEOINFOHEADER))
        return std::nullopt;
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    if (bmi.biBitCount != 24 || bmi.biCompression != BI_RGB) return std::nullopt;
    // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow. It becomes
    // 0 instead, which the range check below refuses.
    const int height =
        bmi.biHeight == INT32_MIN ? 0 : (bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight);
    // MPEG's 4:2:0 picture needs even sides.
    if (bmi.biWidth <= 0 || bmi.biWidth > 4096 || height <= 0 || height > 4096 ||
        (bmi.biWidth & 1) || (height & 1))
        return std::nullopt;
    return Picture{bmi.biWidth, height, bmi.biHeight > 0, vih->AvgTimePerFrame};
}

}  // namespace

CUnknown* CMpegVideoEncoder::CreateInstance(IUnknown* outer, HRESULT* phr) {
    // With nothrow a failed allocation yields null, and the constructor never runs to set *phr, so
    // it is set here.
    auto* filter = new (std::nothrow) CMpegVideoEncoder(outer, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CMpegVideoEncoder::CMpegVideoEncoder(IUnknown* outer, HRESULT* phr)
    : CEncoderFilter("Mpeg Video Encoder", outer, CLSID_MpegVideoEncoder, kMaxQueuedFrames) {
    // The settings start with a parameter block of zeros; this call puts the default quality into
    // it.
    ResetParams();
    if (phr) *phr = S_OK;
}

CMpegVideoEncoder::~CMpegVideoEncoder() {
    // The worker uses m_codec and calls this class's overrides, so it has to end before the
    // members and the derived part of the object are destroyed.
    StopWorker();
}

HRESULT CMpegVideoEncoder::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IMpegVideoEncoderParams::kIID)
        return GetInterface(static_cast<IMpegVideoEncoderParams*>(this), ppv);
    if (riid == IMpegVideoEncoderFormat::kIID)
        return GetInterface(static_cast<IMpegVideoEncoderFormat*>(this), ppv);
    return CEncoderFilter::NonDelegatingQueryInterface(riid, ppv);
}

// --- settings ----------------------------------------------------------------
HRESULT CMpegVideoEncoder::GetBitrate(int* bitsPerSecond) {
    if (!bitsPerSecond) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *bitsPerSecond = m_settings.bitRate;
    return S_OK;
}

HRESULT CMpegVideoEncoder::SetBitrate(int bitsPerSecond) {
    if (bitsPerSecond < 0) return E_INVALIDARG;
    std::lock_guard lock(m_settingsLock);
    m_settings.bitRate = bitsPerSecond;
    return S_OK;
}

HRESULT CMpegVideoEncoder::GetGopSize(int* frames) {
    if (!frames) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *frames = m_settings.gopFrames;
    return S_OK;
}

HRESULT CMpegVideoEncoder::SetGopSize(int frames) {
    if (frames < 0) return E_INVALIDARG;
    std::lock_guard lock(m_settingsLock);
    m_settings.gopFrames = frames;
    return S_OK;
}

HRESULT CMpegVideoEncoder::GetMode(int* a, int* b, int* c) {
    if (!a || !b || !c) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *a = m_settings.mode[0], *b = m_settings.mode[1], *c = m_settings.mode[2];
    return S_OK;
}

HRESULT CMpegVideoEncoder::SetMode(int a, int b, int c) {
    // Kept for the caller to read back; the encoding does not depend on it.
    std::lock_guard lock(m_settingsLock);
    m_settings.mode[0] = a, m_settings.mode[1] = b, m_settings.mode[2] = c;
    return S_OK;
}

HRESULT CMpegVideoEncoder::GetStreamType(int* type) {
    if (!type) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *type = m_settings.streamType;
    return S_OK;
}

HRESULT CMpegVideoEncoder::SetStreamType(int type) {
    if (type != kStreamMpeg1 && type != kStreamMpeg2) return E_INVALIDARG;
    // The filter lock is taken before m_settingsLock and held from the connection check to the
    // write. Code that needs both must keep this order, or two threads could deadlock.
    CAutoLock filter(FilterLock());
    // The output type depends on it.
    if (GetPin(1)->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    std::lock_guard lock(m_settingsLock);
    m_settings.streamType = type;
    return S_OK;
}

HRESULT CMpegVideoEncoder::ResetParams() {
    std::lock_guard lock(m_settingsLock);
    // A reset is allowed while connected, unlike SetStreamType, so the stream type is carried
    // over; otherwise it could stop matching the type agreed with the downstream pin.
    const int streamType = m_settings.streamType;  // fixed while connected
    m_settings = Settings{};
    m_settings.streamType = streamType;
    // The quality sits one bit up in its byte: the stored 2 is read by OpenEncoder as (2 >> 1) &
    // 0x0F = 1, which gives quantiser scale 3.
    m_settings.block[kEncoderQualityOffset] = 1 << 1;  // quality 1
    return S_OK;
}

HRESULT CMpegVideoEncoder::GetParams(uint8_t* block) {
    if (!block) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    // No size is passed, so the caller's buffer must hold at least kEncoderParamBlockSize bytes.
    std::memcpy(block, m_settings.block.data(), kEncoderParamBlockSize);
    return S_OK;
}

HRESULT CMpegVideoEncoder::SetParams(const uint8_t* block) {
    if (!block) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    // The block is stored as given. Of its bytes OpenEncoder reads just the one at
    // kEncoderQualityOffset; bit rate, GOP size and stream type keep the values of their own
    // setters.
    std::memcpy(m_settings.block.data(), block, kEncoderParamBlockSize);
    return S_OK;
}

HRESULT CMpegVideoEncoder::GetFormat(int* format, int* flags) {
    if (!format || !flags) return E_POINTER;
    std::lock_guard lock(m_settingsLock);
    *format = m_settings.format[0], *flags = m_settings.format[1];
    return S_OK;
}

HRESULT CMpegVideoEncoder::SetFormat(int format, int flags) {
    // Kept for the caller to read back, like the mode.
    std::lock_guard lock(m_settingsLock);
    m_settings.format[0] = format, m_settings.format[1] = flags;
    return S_OK;
}

// Returns a copy, so callers work on one consistent set without holding the lock while they build
// types or open the codec.
CMpegVideoEncoder::Settings CMpegVideoEncoder::CurrentSettings() {
    std::lock_guard lock(m_settingsLock);
    return m_settings;
}

// --- streaming ---------------------------------------------------------------
HRESULT CMpegVideoEncoder::CheckInputType(const CMediaType* type) {
    return PictureOf(*type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegVideoEncoder::OutputType(const CMediaType& input, CMediaType* out) {
    const std::optional<Picture> picture = PictureOf(input);
    if (!picture) return VFW_E_TYPE_NOT_ACCEPTED;
    // The stream type is read when the output type is built and again in OpenEncoder. Both see the
    // same value because SetStreamType refuses a change while the output is connected.
    const bool mpeg1 = CurrentSettings().streamType == kStreamMpeg1;
    *out = EncodedVideoType(mpeg1 ? MEDIASUBTYPE_MPEG1Payload : MEDIASUBTYPE_MPEG2_VIDEO,
                            picture->width, picture->height, picture->period);
    return out->IsValid() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMpegVideoEncoder::OpenEncoder(const CMediaType& input) {
    const std::optional<Picture> picture = PictureOf(input);
    if (!picture) return VFW_E_TYPE_NOT_ACCEPTED;
    const Settings s = CurrentSettings();
    lumora::recording::VideoCodecSettings codec;
    codec.width = picture->width;
    codec.height = picture->height;
    codec.bottomUp = picture->bottomUp;
    codec.framePeriod = picture->period;
    codec.mpeg1 = s.streamType == kStreamMpeg1;
    // Quality is bits 1 to 4 of the byte: 0x0A holds 5, which becomes scale 11. The codec uses it
    // just when bitRate is 0.
    codec.quantiser =
        lumora::recording::QuantiserForQuality((s.block[kEncoderQualityOffset] >> 1) & 0x0F);
    codec.bitRate = s.bitRate;
    codec.gopFrames = s.gopFrames;
    // DIB rows are padded to a multiple of four bytes, so the stride can exceed width * 3: 322
    // pixels take 966 bytes and occupy 968.
    m_stride = DibRowBytes(picture->width, 24);
    return m_codec.Open(codec);
}

HRESULT CMpegVideoEncoder::EncodeUnit(const Unit& unit) {
    if (!unit.timed) return S_OK;  // a picture without a time has no place in the file
    // The sink runs inside Encode, on the same thread, and the packet's bytes are valid only until
    // it returns.
    const HRESULT hr =
        m_codec.Encode(unit.bytes.data(), unit.bytes.size(), m_stride, unit.start, unit.end,
                       [this](const uint8_t* data, size_t size, int64_t start, int64_t end,
                              bool key) { return DeliverPacket(data, size, start, end, key); });
    // S_FALSE means the buffer was too short and the picture was skipped; it becomes S_OK so that
    // one bad picture does not count as an error of the stream.
    return hr == S_FALSE ? S_OK : hr;
}

HRESULT CMpegVideoEncoder::FinishEncoder() {
    // Packets still held at the end of the stream take the same way out as those from EncodeUnit,
    // so this must come before CloseEncoder frees the codec.
    return m_codec.Finish([this](const uint8_t* data, size_t size, int64_t start, int64_t end,
                                 bool key) { return DeliverPacket(data, size, start, end, key); });
}

void CMpegVideoEncoder::CloseEncoder() {
    m_codec.Close();
}
