/*
 * Manages media type descriptions whose format block lives in COM task memory and whose pUnk may
 * hold a reference. The free functions work on plain AM_MEDIA_TYPE structures, and the class
 * builds its copying, assignment and cleanup on them, so ownership rules sit in one place. Copies
 * are deep, while moves take over the pointers and leave the source reset. The buffer methods keep
 * pbFormat and cbFormat in step, and comparison and partial matching rely on that pair.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/base/mtype.h"

// Gives 0 for a null header, a negative width or a product that does not fit a DWORD. For example,
// rows of 65,536 bytes times 65,536 lines make 4,294,967,296, one more than fits.
DWORD GetBitmapSize(const BITMAPINFOHEADER* header) {
    if (!header || header->biWidth < 0) return 0;
    // A negative height marks a top-down bitmap. Widening before negating matters for the smallest
    // 32-bit value, whose positive counterpart does not exist in 32 bits.
    const int64_t height =
        header->biHeight < 0 ? -static_cast<int64_t>(header->biHeight) : header->biHeight;
    const int64_t size =
        static_cast<int64_t>(DibRowBytes(header->biWidth, header->biBitCount)) * height;
    if (size > std::numeric_limits<DWORD>::max()) return 0;
    return static_cast<DWORD>(size);
}

// Releases what the structure owns but not the structure itself. Clearing the fields makes a
// second call do nothing; the GUIDs and sample fields keep their values.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Overwrites dst without releasing what it held, so a caller reusing a structure must free it
// first, as Set does.
HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    if (dst == src) return S_OK;
    *dst = *src;
    if (src->cbFormat != 0 && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        // The plain assignment copied pUnk without a reference of its own. It is cleared here so
        // that a later FreeMediaType on dst does not release a reference it never took.
        if (!dst->pbFormat) {
            dst->cbFormat = 0;
            dst->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
    } else {
        // A length without a block (or the reverse) is no format at all.
        dst->cbFormat = 0;
        dst->pbFormat = nullptr;
    }
    if (dst->pUnk) dst->pUnk->AddRef();
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    if (!src) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    new (pmt) AM_MEDIA_TYPE;
    // A failed copy leaves nothing owned inside the structure, so freeing the bare memory is
    // enough.
    if (FAILED(CopyMediaType(pmt, src))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

// ---------------------------------------------------------------------------

CMediaType::CMediaType() {
    InitMediaType();
}

CMediaType::CMediaType(const GUID* major) {
    InitMediaType();
    majortype = *major;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& other) : AM_MEDIA_TYPE() {
    if (FAILED(CopyMediaType(this, &other))) InitMediaType();
}

CMediaType::CMediaType(const CMediaType& other)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(other)) {}

CMediaType::CMediaType(CMediaType&& other) noexcept : AM_MEDIA_TYPE(other) {
    // Both objects now hold the same pointers. They must be cleared in the source before
    // InitMediaType, which would otherwise free the block this object has just taken over.
    other.pbFormat = nullptr;
    other.cbFormat = 0;
    other.pUnk = nullptr;
    other.InitMediaType();
}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& other) {
    Set(other);
    return *this;
}

CMediaType& CMediaType::operator=(const CMediaType& other) {
    Set(other);
    return *this;
}

CMediaType& CMediaType::operator=(CMediaType&& other) noexcept {
    if (this != &other) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE&>(*this) = other;
        other.pbFormat = nullptr;
        other.cbFormat = 0;
        other.pUnk = nullptr;
        other.InitMediaType();
    }
    return *this;
}

// The old content is freed before the copy, so a failure leaves a reset type and not the previous
// one. The assignment operators drop this result; call Set directly when the failure matters.
HRESULT CMediaType::Set(const AM_MEDIA_TYPE& other) {
    if (&other == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &other);
    if (FAILED(hr)) InitMediaType();
    return hr;
}

namespace {
// Two zero lengths are equal whatever the pointers hold, and memcmp runs only with two non-null
// blocks.
bool SameBlock(const BYTE* a, ULONG la, const BYTE* b, ULONG lb) {
    if (la != lb) return false;
    if (la == 0) return true;
    if (!a || !b) return a == b;
    return std::memcmp(a, b, la) == 0;
}
}  // namespace

// Sample size, the fixed-size and compression flags and pUnk take no part, so types differing only
// there compare equal.
bool CMediaType::operator==(const CMediaType& other) const {
    return majortype == other.majortype && subtype == other.subtype &&
           formattype == other.formattype &&
           SameBlock(pbFormat, cbFormat, other.pbFormat, other.cbFormat);
}

void CMediaType::SetSampleSize(ULONG size) {
    if (size == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

void CMediaType::SetVariableSize() {
    // lSampleSize keeps its old value, so it says nothing while this flag is FALSE.
    bFixedSizeSamples = FALSE;
}

// A null pointer or zero length clears the format and counts as success. False means that the
// allocation failed, in which case the earlier block is still in place.
bool CMediaType::SetFormat(const BYTE* format, ULONG length) {
    if (length == 0 || !format) {
        ResetFormatBuffer();
        return true;
    }
    BYTE* block = AllocFormatBuffer(length);
    if (!block) return false;
    std::memmove(block, format, length);
    return true;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // A block of the right size is reused but zeroed, so callers get cleared memory on either
    // path.
    if (cbFormat == length && pbFormat) {
        std::memset(pbFormat, 0, length);
        return pbFormat;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

// Keeps the common prefix and zeroes the rest: growing from 40 to 64 bytes copies 40 and leaves 24
// zero, and shrinking back copies the first 40. Null means failure with the old block kept, or a
// requested length of 0 with the block freed.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    if (length == cbFormat && pbFormat) return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    if (pbFormat) std::memcpy(block, pbFormat, std::min(length, cbFormat));
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

// GUID_NULL in partial acts as a wildcard. Its format block is compared only if it names a
// formattype and has a length, so a formattype alone accepts any block.
bool CMediaType::MatchesPartial(const CMediaType* partial) const {
    if (partial->majortype != GUID_NULL && majortype != partial->majortype) return false;
    if (partial->subtype != GUID_NULL && subtype != partial->subtype) return false;
    if (partial->formattype != GUID_NULL) {
        if (formattype != partial->formattype) return false;
        if (partial->cbFormat != 0 &&
            !SameBlock(pbFormat, cbFormat, partial->pbFormat, partial->cbFormat))
            return false;
    }
    return true;
}

bool CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

// The three null GUIDs make a reset type match everything when passed to MatchesPartial.
void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    formattype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
}

// The pointer leads into the format block itself, so it stays valid only until that block is freed
// or replaced. The length check keeps short blocks from being read as a full header.
const VIDEOINFOHEADER* CMediaType::VideoInfo() const {
    if (formattype != FORMAT_VideoInfo || cbFormat < sizeof(VIDEOINFOHEADER) || !pbFormat)
        return nullptr;
    return reinterpret_cast<const VIDEOINFOHEADER*>(pbFormat);
}
