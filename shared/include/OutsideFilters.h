// Class identifiers and control interfaces of the filters of the preview graph
// that live outside the graph manager and the effect filter: the motion
// detector, the snapshot filter and the virtual-camera sender.
//
// The graph manager creates them by class identifier (in-process, asking for
// IBaseFilter) and calls their control interfaces by method position: the
// N-th method after Release is position N. Every method returns an HRESULT.
//
// Threads: every control method may be called from any thread while the
// filter streams; none of them waits for the frame in progress.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com.h"
#include "platform/dshow.h"

// ---------------------------------------------------------------------------
// Class identifiers (names in the graph in quotes)
// ---------------------------------------------------------------------------
// "Motion Detect": in-place video filter right behind the capture source.
inline constexpr CLSID CLSID_MotionDetect = MakeGuid("35AC3EB9-49EF-455F-9B5F-F9446FABD79D");
// "Snap": in-place RGB24 filter in front of the video renderer.
inline constexpr CLSID CLSID_Snap = MakeGuid("CCEE5929-126A-4AF0-8535-8FA02225C4A6");
// "Video Send Filter": renderer that feeds the virtual camera. No control
// interface.
inline constexpr CLSID CLSID_VideoSendFilter = MakeGuid("65780512-FE13-12CE-A8ED-00AA002FEAB5");

// ---------------------------------------------------------------------------
// Motion detector
// ---------------------------------------------------------------------------
// Called when motion was seen while pictures on motion are on; at most once
// per second of stream time, on the detector's own callback thread (never on
// the streaming thread, so a slow callback does not hold up the picture). Calls
// never overlap.
using MotionCallback = void (*)();

// Units:
// - level: 1 (most sensitive) to 10 (least sensitive); default 3. Level 1 still
//   ignores camera noise; higher levels need a larger and stronger change.
// - frequency: milliseconds of stream time between two checks, 0 to 60000
//   (0 = every frame); default 100.
// - rectangle: pixels of the camera picture, x from the left, y from the top,
//   right and bottom exclusive. It is clipped to the picture; a rectangle that
//   keeps no pixel after clipping (for example all -80) watches the whole
//   picture. Flag 1 = watch the rectangle, 0 = watch the whole picture.
//   Default (0, 0, 0, 0), flag 0.
// - status: one of MotionStatus.
// - result: 1 when motion was seen since the result was last read, else 0;
//   reading clears it.
enum MotionStatus : int {
    kMotionOff = 0,       // detection is off
    kMotionLearning = 1,  // on, waiting for a picture to compare against
    kMotionQuiet = 2,     // on, the last check saw no motion
    kMotionMoving = 3,    // on, the last check saw motion
};
inline constexpr int kMotionLevelMin = 1;
inline constexpr int kMotionLevelMax = 10;
inline constexpr int kMotionFrequencyMaxMs = 60000;

struct IMotionDetect : IUnknown {
    LUMORA_IID("76F73C77-7AB3-463B-8181-8A191C6E6B55");
    // 1. E_POINTER for null.
    virtual HRESULT GetLevel(int* level) = 0;
    // 2. E_INVALIDARG outside 1 to 10.
    virtual HRESULT SetLevel(int level) = 0;
    // 3. E_POINTER for null.
    virtual HRESULT GetFrequency(int* milliseconds) = 0;
    // 4. E_INVALIDARG outside 0 to 60000.
    virtual HRESULT SetFrequency(int milliseconds) = 0;
    // 5. The rectangle as set (four ints: left, top, right, bottom) and its
    //    flag; E_POINTER when either is null.
    virtual HRESULT GetRect(RECT* rect, int* flag) = 0;
    // 6. A reversed rectangle (right < left, bottom < top) is put in order.
    //    Any flag other than 0 counts as 1.
    virtual HRESULT SetRect(RECT rect, int flag) = 0;
    // 7. Switching on clears the result and learns the scene afresh.
    virtual HRESULT Enable(int on) = 0;
    // 8. Pictures on motion: call the callback when motion is seen.
    virtual HRESULT EnableSnap(int on) = 0;
    // 9. E_POINTER for null.
    virtual HRESULT GetStatus(int* status) = 0;
    // 10. Reads and clears the latched result; E_POINTER for null.
    virtual HRESULT GetResult(int* motion) = 0;
    // 11. Null unregisters.
    virtual HRESULT SetCallback(MotionCallback callback) = 0;
};
inline constexpr IID IID_IMotionDetect = IMotionDetect::kIID;

// ---------------------------------------------------------------------------
// Snapshot filter
// ---------------------------------------------------------------------------
// One request: write the next picture that passes the filter to `path`.
// Little-endian, 272 bytes, as the graph manager fills it.
inline constexpr uint32_t kSnapRequestSize = 272;
inline constexpr size_t kSnapPathBytes = 260;
enum SnapPictureType : uint32_t {
    kSnapBitmap = 1,  // 24-bit bottom-up BMP
    kSnapJpeg = 2,    // baseline JPEG at `quality`
};
struct SnapRequest {
    uint32_t size;              // kSnapRequestSize
    uint32_t type;              // SnapPictureType
    char path[kSnapPathBytes];  // UTF-8, zero-terminated within the field
    int32_t quality;            // JPEG quality 1 to 100; 0 or less = 75, above 100 = 100
};
static_assert(sizeof(SnapRequest) == 272);
static_assert(offsetof(SnapRequest, size) == 0);
static_assert(offsetof(SnapRequest, type) == 4);
static_assert(offsetof(SnapRequest, path) == 8);
static_assert(offsetof(SnapRequest, quality) == 268);

// Requests accepted and not yet served by a picture, at most.
inline constexpr LONG kSnapMaxPending = 16;
// "Snap" posts this when a picture's file could not be written (p1: the
// HRESULT, p2: 0), once per failed picture, on its writer thread.
inline constexpr LONG EC_SNAPSHOT_FAILED = EC_USER + 0x201;

struct ISnapshot : IUnknown {
    LUMORA_IID("8CDD8EAE-ECCF-49E2-9E4F-869CE96C42C6");
    // 1. `pending`: requests accepted whose file is not written yet.
    //    `lastResult`: result of the last file write that finished (S_OK, or
    //    the error that left no file), S_FALSE before any. Either may be null.
    virtual HRESULT GetStatus(LONG* pending, HRESULT* lastResult) = 0;
    // 2. Takes `count` (1 to kSnapMaxPending) consecutive request blocks; each
    //    is written from the next picture to pass. Every block is checked
    //    first: size 272, type 1 or 2, the path non-empty and zero-terminated
    //    within its field; E_INVALIDARG (and nothing accepted) otherwise,
    //    E_POINTER for null blocks, E_OUTOFMEMORY when more than
    //    kSnapMaxPending would be waiting. Returns once the requests are
    //    queued: the file appears later, complete or not at all.
    virtual HRESULT Request(LONG count, const SnapRequest* requests) = 0;
};
inline constexpr IID IID_ISnapshot = ISnapshot::kIID;
