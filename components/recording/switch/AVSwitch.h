// "AV Switch": video and audio in, video and audio out, each input passed on
// to its output while the pass state is true. Pins, in order: "Video In",
// "Audio In", "Video Out", "Audio Out" (the graph connects first free pins,
// so video comes first). Samples pass as they are, with their times moved
// back by the time the switch has been closed this run:
//
// - Closing drops every sample that arrives until the switch opens again.
// - The closed span is measured on the graph's clock (stream time) and taken
//   out of the times of both streams alike, so a paused and resumed
//   recording has neither a frozen stretch nor a jump, and the sound stays
//   in step with the picture.
// - Each run from stopped starts again with no span taken out; a switch that
//   is closed stays closed.
//
// Threads: Receive comes from each input's upstream thread and reads the
// state under m_passLock; GetPass and SetPass run on any thread.
#pragma once

#include <memory>
#include <mutex>

#include "RecordingFilters.h"
#include "platform/base/streams.h"

class CAVSwitch;

class CSwitchInputPin final : public CBaseInputPin {
  public:
    CSwitchInputPin(CAVSwitch* filter, HRESULT* phr, LPCWSTR name, int stream);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT ReceiveCanBlock() override;
    // The switch takes paused spans out of the samples' times, so it writes
    // into what it receives: read-only samples are refused (a tee then gives
    // this branch copies of its own).
    HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;

  private:
    CAVSwitch* const m_switch;
    const int m_stream;
};

class CSwitchOutputPin final : public CBaseOutputPin {
  public:
    CSwitchOutputPin(CAVSwitch* filter, HRESULT* phr, LPCWSTR name, int stream);
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) override;

  private:
    CAVSwitch* const m_switch;
    const int m_stream;
};

class CAVSwitch final : public CBaseFilter, public IAVSwitch {
  public:
    enum Stream { kVideo = 0, kAudio = 1 };

    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CAVSwitch(IUnknown* outer, HRESULT* phr);
    ~CAVSwitch() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IAVSwitch (RecordingFilters.h): all bits set = pass, 0 = closed; any
    // other nonzero value counts as pass.
    HRESULT GetPass(int16_t* pass) override;
    HRESULT SetPass(int16_t pass) override;

    int GetPinCount() override { return 4; }
    CBasePin* GetPin(int n) override;
    HRESULT Pause() override;

  private:
    friend class CSwitchInputPin;
    friend class CSwitchOutputPin;

    REFERENCE_TIME Now();
    HRESULT Pass(int stream, IMediaSample* sample);

    CCritSec m_csFilter;
    std::unique_ptr<CSwitchInputPin> m_pInput[2];
    std::unique_ptr<CSwitchOutputPin> m_pOutput[2];

    std::mutex m_passLock;
    bool m_pass = true;
    REFERENCE_TIME m_closedAt = 0;    // stream time the switch last closed
    REFERENCE_TIME m_closedSpan = 0;  // taken out of the times, this run
};
