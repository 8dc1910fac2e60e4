// "Mpeg Mux": MPEG video on its first input ("Video"), MPEG audio on its
// second ("Audio", optional), one MPEG program stream out. Packets are
// interleaved by their sample times (program_stream.h); the bytes go
// downstream as CPacketSamples whose times are their byte positions in the
// stream (start = first byte, end = one past the last).
//
// Threads and locks:
// - Receive and EndOfStream come from the encoders' worker threads, one per
//   input; m_muxLock serialises them and the writer. Delivery downstream
//   happens under m_muxLock (the file writer only queues).
// - The stream header is written when the filter pauses from stopped, after
//   the file writer downstream has opened its file. The end code is written
//   once every connected input has ended, or at Stop at the latest; the
//   encoders upstream stop first and hand down their last packets before.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "RecordingFilters.h"
#include "program_stream.h"
#include "recording_common.h"

class CMpegMux;

class CMuxInputPin final : public CBaseInputPin {
  public:
    CMuxInputPin(CMpegMux* mux, HRESULT* phr, LPCWSTR name, bool video);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }
    bool IsVideo() const { return m_video; }

  private:
    CMpegMux* const m_mux;
    const bool m_video;
};

class CMuxOutputPin final : public CBaseOutputPin {
  public:
    CMuxOutputPin(CMpegMux* mux, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;
};

class CMpegMux final : public CBaseFilter {
  public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CMpegMux(IUnknown* outer, HRESULT* phr);
    ~CMpegMux() override;

    int GetPinCount() override { return 3; }
    CBasePin* GetPin(int n) override;
    HRESULT Pause() override;
    HRESULT Stop() override;

  private:
    friend class CMuxInputPin;
    HRESULT Write(CMuxInputPin* pin, IMediaSample* sample);
    HRESULT EndOfInput(CMuxInputPin* pin);
    HRESULT WriteBytes(const uint8_t* data, size_t size, int64_t position);
    HRESULT FinishLocked();

    CCritSec m_csFilter;
    std::unique_ptr<CMuxInputPin> m_pVideo;
    std::unique_ptr<CMuxInputPin> m_pAudio;
    std::unique_ptr<CMuxOutputPin> m_pOutput;

    std::mutex m_muxLock;
    std::unique_ptr<lumora::recording::ProgramStreamWriter> m_writer;
    int m_videoStream = -1;
    int m_audioStream = -1;
    int m_inputsOpen = 0;  // connected inputs that have not ended
    HRESULT m_failure = S_OK;
};
