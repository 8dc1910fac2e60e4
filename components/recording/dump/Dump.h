// "Dump": the file writer at the end of the recording branch. It takes any
// byte stream (MEDIATYPE_Stream); a sample's times, when set, are the byte
// positions of its data in the file (start = first byte), as the
// multiplexer sets them; samples without times follow the last one.
//
// The file named by IFileSinkFilter::SetFileName is created (or emptied)
// when the filter pauses from stopped, so a graph that cannot create it does
// not run. Writing happens on the writer thread of BlockFileWriter; Stop
// writes the rest, syncs and closes the file. A write that fails ends the
// writing: EC_STREAM_ERROR_STOPPED (the failure, 0) is posted once and
// further samples are refused with that failure, which stops the branch
// upstream while the rest of the graph runs on.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "block_writer.h"
#include "RecordingFilters.h"
#include "platform/base/streams.h"

class CDump;

class CDumpInputPin final : public CBaseInputPin {
  public:
    CDumpInputPin(CDump* dump, HRESULT* phr);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT ReceiveCanBlock() override { return S_FALSE; }

  private:
    CDump* const m_dump;
};

class CDump final : public CBaseFilter, public IFileSinkFilter, public IAMFilterMiscFlags {
  public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    // `options`: how the file is written (tests give a failing write call).
    CDump(IUnknown* outer, HRESULT* phr, lumora::recording::BlockFileWriter::Options options = {});
    ~CDump() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFileSinkFilter. The name takes effect at the next run; the media type
    // is not looked at.
    HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* type) override;
    HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* type) override;
    ULONG GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    HRESULT Pause() override;
    HRESULT Stop() override;

  private:
    friend class CDumpInputPin;

    CCritSec m_csFilter;
    std::unique_ptr<CDumpInputPin> m_pInput;
    const lumora::recording::BlockFileWriter::Options m_options;

    std::mutex m_nameLock;
    std::u16string m_fileName;

    lumora::recording::BlockFileWriter m_writer;  // open from pause to stop
};
