// "Mpeg Audio Encoder": 16-bit PCM in, MPEG-1 Layer II at 48 kHz stereo and
// 192 kbit/s out (audio_codec.h), encoded on the worker thread of
// CEncoderFilter. Up to kMaxQueuedBlocks input blocks wait for the worker.
#pragma once

#include "RecordingFilters.h"
#include "audio_codec.h"
#include "encoder_filter.h"

class CMpegAudioEncoder final : public lumora::recording::CEncoderFilter {
  public:
    static constexpr size_t kMaxQueuedBlocks = 64;

    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CMpegAudioEncoder(IUnknown* outer, HRESULT* phr);
    ~CMpegAudioEncoder() override;

  protected:
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT OutputType(const CMediaType& input, CMediaType* out) override;
    HRESULT OpenEncoder(const CMediaType& input) override;
    HRESULT EncodeUnit(const Unit& unit) override;
    HRESULT FinishEncoder() override;
    void CloseEncoder() override;

  private:
    HRESULT Deliver(const uint8_t* data, size_t size, int64_t start, int64_t end);
    lumora::recording::AudioCodec m_codec;  // worker thread while streaming
};
