// "Mpeg Video Encoder": 24-bit BGR pictures in, MPEG-2 (or MPEG-1) video
// packets out, encoded on the worker thread of CEncoderFilter. At most
// kMaxQueuedFrames pictures wait; further ones are dropped and reported
// (EC_RECORDING_SAMPLES_DROPPED), so a slow encode costs frames of the
// recording, never the live preview or memory.
//
// Settings (IMpegVideoEncoderParams, IMpegVideoEncoderFormat) may be changed
// from any thread under m_settingsLock; they take effect when the next
// stream starts.
#pragma once

#include <array>
#include <mutex>

#include "RecordingFilters.h"
#include "encoder_filter.h"
#include "video_codec.h"

class CMpegVideoEncoder final : public lumora::recording::CEncoderFilter,
                                public IMpegVideoEncoderParams,
                                public IMpegVideoEncoderFormat {
  public:
    static constexpr size_t kMaxQueuedFrames = 8;
    // Stream types of Get/SetStreamType.
    static constexpr int kStreamMpeg1 = 1;
    static constexpr int kStreamMpeg2 = 2;

    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CMpegVideoEncoder(IUnknown* outer, HRESULT* phr);
    ~CMpegVideoEncoder() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMpegVideoEncoderParams
    HRESULT GetBitrate(int* bitsPerSecond) override;
    HRESULT SetBitrate(int bitsPerSecond) override;  // 0 = constant quality
    HRESULT GetGopSize(int* frames) override;
    HRESULT SetGopSize(int frames) override;  // 0 = half a second
    HRESULT GetMode(int* a, int* b, int* c) override;
    HRESULT SetMode(int a, int b, int c) override;
    HRESULT GetStreamType(int* type) override;
    HRESULT SetStreamType(int type) override;
    HRESULT ResetParams() override;
    HRESULT GetParams(uint8_t* block) override;
    HRESULT SetParams(const uint8_t* block) override;
    // IMpegVideoEncoderFormat
    HRESULT GetFormat(int* format, int* flags) override;
    HRESULT SetFormat(int format, int flags) override;

  protected:
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT OutputType(const CMediaType& input, CMediaType* out) override;
    HRESULT OpenEncoder(const CMediaType& input) override;
    HRESULT EncodeUnit(const Unit& unit) override;
    HRESULT FinishEncoder() override;
    void CloseEncoder() override;

  private:
    struct Settings {
        int bitRate = 0;
        int gopFrames = 0;
        int mode[3] = {0, 0, 0};
        int streamType = kStreamMpeg2;
        int format[2] = {0, 0};
        std::array<uint8_t, kEncoderParamBlockSize> block{};
    };
    Settings CurrentSettings();

    std::mutex m_settingsLock;
    Settings m_settings;

    lumora::recording::VideoCodec m_codec;  // worker thread while streaming
    size_t m_stride = 0;
};
