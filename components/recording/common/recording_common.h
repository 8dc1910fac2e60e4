// Pieces every recording filter shares: heap-backed samples for compressed
// data, the media types between the filters, the one place each filter starts
// its worker thread, and the errno to HRESULT mapping of file writes.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/base/streams.h"

namespace lumora::recording {

// A sample that owns its bytes and belongs to no allocator. Encoded packets
// and multiplexed bytes travel downstream in these, so a filter can still
// hand down the end of its stream while the graph stops (the graph decommits
// every allocator before it stops the filters).
class CPacketSample final : public CMediaSample {
  public:
    // One reference for the caller; null when the memory cannot be had.
    static ComPtr<IMediaSample> Create(const void* data, size_t size);
    ULONG Release() override;

  private:
    explicit CPacketSample(std::vector<BYTE> bytes);
    std::vector<BYTE> m_bytes;
};

// The results of failed file calls (lumora::HResultFromErrno).
using lumora::HResultFromErrno;
inline constexpr HRESULT kPathNotFound = HRESULT_ERROR_PATH_NOT_FOUND;
inline constexpr HRESULT kDiskFull = HRESULT_ERROR_DISK_FULL;
inline constexpr HRESULT kNameTooLong = HRESULT_ERROR_FILENAME_EXCED_RANGE;

// Types of the connections. The encoded video type carries the picture size
// and frame period of the connection in a VIDEOINFOHEADER.
CMediaType EncodedVideoType(const GUID& subtype, int width, int height, REFERENCE_TIME framePeriod);
// MPEG-1 Layer II at `sampleRate` and `channels`, `bitRate` bits a second.
CMediaType EncodedAudioType(int sampleRate, int channels, int bitRate);
// An MPEG program stream as a byte stream.
CMediaType ProgramStreamType();

bool IsEncodedVideo(const AM_MEDIA_TYPE& type);
bool IsEncodedAudio(const AM_MEDIA_TYPE& type);

}  // namespace lumora::recording
