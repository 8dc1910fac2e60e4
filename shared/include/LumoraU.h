// The graph manager's exported functions (libLumoraU.so).
//
// Results are 1 for success and 0 for failure. Strings are UTF-16 and
// zero-terminated; they and all buffers belong to the caller and are only
// borrowed for the call, except the folder of pictures taken on motion, which
// the library keeps as the caller's pointer: keep that string alive.
// All functions must be called on the thread that called Initialize_Lumora.
#pragma once

#include <cstdint>

#include "platform/com.h"

#if defined(LUMORAU_BUILD)
#define LUMORAU_API extern "C" __attribute__((visibility("default")))
#else
#define LUMORAU_API extern "C"
#endif

// Lifecycle.
LUMORAU_API int Initialize_Lumora();
LUMORAU_API int Unintialize_Lumora();

// Device lists: a count and a buffer in which every friendly name is followed
// by U+000A and the whole list by a zero. The buffer has no size argument.
LUMORAU_API int EnumDevice(const GUID& category, uint16_t* count, WCHAR* buffer);
LUMORAU_API int GetVideoCaptureDev(uint16_t* count, WCHAR* buffer);
LUMORAU_API int GetAudioCaptureDev(uint16_t* count, WCHAR* buffer);

// Preview graph.
LUMORAU_API int RenderDevice(int videoDeviceIndex);
// `sizes` receives `*count` (width, height) pairs, at most kMaxVideoSizes of
// them: give it room for 2 x kMaxVideoSizes ints. `*current` becomes the
// index of the size in use (left as it was when that one is not listed).
inline constexpr int kMaxVideoSizes = 64;
LUMORAU_API int GetVideoSize(int* count, int* current, int* sizes);
// `size` points at (width, height).
LUMORAU_API int SetVideoSize(int* size);
// `owner` is the video host (platform/filters/video_host.h) that shows the
// preview, or null to detach it.
LUMORAU_API int SetVideoWindow(void* owner, int left, int top, int right, int bottom);
LUMORAU_API int ShowVideo(int show);
LUMORAU_API int RunPreview();

// Effects and frames (forwarded to IEffect).
LUMORAU_API int SetEffectType(int type);
LUMORAU_API int SetStaticFrame(const WCHAR* path, int x, int y);
LUMORAU_API int SetGifFrame(const WCHAR* path, int x, int y);
LUMORAU_API int SetFlashFrame(const WCHAR* path, int x, int y);
LUMORAU_API int GetFirstFrame(const WCHAR* path, int width, int height, uint8_t* buffer,
                              int fillRed, int fillGreen, int fillBlue);

// Recording and pictures.
LUMORAU_API int SetAudioDevice(int audioDeviceIndex);
LUMORAU_API int RunRecord(const WCHAR* fileName, int reserved, int quality, int withSound);
LUMORAU_API int PauseRecord(int pause);
LUMORAU_API int StopRecord();
LUMORAU_API int CapturePicture(const WCHAR* path, int asBitmap, int quality);
LUMORAU_API int SetCapturePicInfo(const WCHAR* folder, int asBitmap, int quality);
LUMORAU_API int StartMotionDetectCapturePic(const WCHAR* folder, int asBitmap, int quality);
LUMORAU_API int StopMotionDetectCapturePic();

// Motion detection (relayed to the motion detector).
LUMORAU_API int SetMotionDetectLevel(int level);
LUMORAU_API int GetMotionDetectLevel(int* level);
LUMORAU_API int SetMotionDetectFre(int frequencyMs);
LUMORAU_API int GetMotionDetectFre(int* frequencyMs);
LUMORAU_API int SetMotionDetectRect(int left, int top, int right, int bottom, int flag);
// `rect` receives left, top, right, bottom; `flag` the rectangle's flag.
LUMORAU_API int GetMotionDetectRect(int* rect, int* flag);
LUMORAU_API int StartMotionDetect(int on);
LUMORAU_API int StartMotionDetectSnap(int on);
LUMORAU_API int GetMotionDetectStatus(int* status);
LUMORAU_API int GetMotionDetectResult(int* result);
LUMORAU_API int StartMotionDetectRecord();

// What happened in the running graph, for the program to act on.
enum LumoraGraphEvent : int {
    // The recording's file could not be written (param: the HRESULT,
    // 0x80070070 for a full disk). Nothing more is recorded; StopRecord ends it.
    kGraphEventRecordingFailed = 1,
    // The camera vanished (param 0) or came back (param 1: the graph manager
    // found it again, or a first camera when there was none, and runs the
    // preview on it with the size, effect, frame and video window it had).
    // A recording records nothing more while it is gone.
    kGraphEventCameraLost = 2,
    // The camera's pictures stopped for another reason (param: the HRESULT,
    // VFW_E_TIMEOUT when it stopped sending).
    kGraphEventVideoStopped = 3,
    // The recording's sound device vanished (param 0) or came back (1); the
    // recording goes on, with silence while it is gone.
    kGraphEventAudioLost = 4,
    // A picture (CapturePicture, or one taken on motion) could not be written
    // (param: the HRESULT).
    kGraphEventSnapshotFailed = 5,
};
// Takes the oldest event of the graph not taken yet: 1 with `*code` (a
// LumoraGraphEvent) and `*param`, or 0 when there is none. Never waits; the
// program polls it from a timer, for as long as it runs: a camera that went
// away is looked for when it is called. Events of a recording that StopRecord or
// RunRecord ended are dropped with it.
LUMORAU_API int GetGraphEvent(int* code, int* param);
