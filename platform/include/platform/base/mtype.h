// CMediaType: an AM_MEDIA_TYPE that owns its format block. Copies are deep;
// the destructor frees the block and releases pUnk. A CMediaType is a plain
// value: it needs no lock of its own, its holder guards it.
#pragma once

#include "platform/dshow.h"

class CMediaType : public AM_MEDIA_TYPE {
  public:
    CMediaType();
    // Major type only; the rest empty.
    explicit CMediaType(const GUID* major);
    CMediaType(const AM_MEDIA_TYPE& other);  // deep copy
    CMediaType(const CMediaType& other);
    CMediaType(CMediaType&& other) noexcept;
    ~CMediaType();

    CMediaType& operator=(const AM_MEDIA_TYPE& other);
    CMediaType& operator=(const CMediaType& other);
    CMediaType& operator=(CMediaType&& other) noexcept;

    // Same major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }

    // Deep copy; E_OUTOFMEMORY leaves this type empty.
    HRESULT Set(const AM_MEDIA_TYPE& other);
    bool IsValid() const { return !(majortype == GUID_NULL); }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* type) { majortype = *type; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* type) { formattype = *type; }

    bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
    bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    void SetSampleSize(ULONG size);  // fixed-size samples, 0 = variable
    void SetVariableSize();
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies `length` bytes as the new format block.
    bool SetFormat(const BYTE* format, ULONG length);
    // A zeroed block of `length` bytes (kept when it already has that size).
    BYTE* AllocFormatBuffer(ULONG length);
    // Grows or shrinks the block, keeping its leading bytes.
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    // Every field that `partial` specifies (not GUID_NULL; a format block
    // when it has one) equals ours.
    bool MatchesPartial(const CMediaType* partial) const;
    // Major type, subtype or format type left open.
    bool IsPartiallySpecified() const;
    // Back to the empty state (format freed, sample size 1, fixed size).
    void InitMediaType();

    // The VIDEOINFOHEADER of a FORMAT_VideoInfo type with a block of at least
    // 88 bytes, else null.
    const VIDEOINFOHEADER* VideoInfo() const;
};
