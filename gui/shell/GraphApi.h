#pragma once
// The graph-manager calls of the GUI program, behind one seam: the program
// uses the LumoraU exports; tests record the calls. Results are 1 for success
// and 0 for failure; the program looks only at those of RenderDevice, RunRecord,
// StopRecord, PauseRecord, CapturePicture, GetMotionDetectResult and
// GetGraphEvent, and the device counts.
#include <cstdint>
#include <span>
#include <string_view>

class QWidget;

// A video rectangle in the owner's client coordinates; right and bottom
// exclusive. All zero is the empty rectangle.
struct VideoRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const VideoRect&, const VideoRect&) = default;
};

// What the graph reports through GetGraphEvent: the values of LumoraU's
// LumoraGraphEvent.
enum class GraphEvent : int {
    RecordingFailed = 1,  // param: HRESULT of the failed write
    CameraLost = 2,       // param: 0 gone, 1 back
    VideoStopped = 3,     // param: HRESULT
    AudioLost = 4,        // param: 0 gone, 1 back; the recording goes on
    SnapshotFailed = 5,   // param: HRESULT of the failed write
};
// Results the program tells apart (HRESULTs as the graph reports them).
inline constexpr int kResultDiskFull = static_cast<int>(0x80070070u);
inline constexpr int kResultAccessDenied = static_cast<int>(0x80070005u);
inline constexpr int kResultPathNotFound = static_cast<int>(0x80070003u);
inline constexpr int kResultTimeout = static_cast<int>(0x80040211u);  // the camera stopped sending

// The device list buffer the program hands to GetVideoCaptureDev and
// GetAudioCaptureDev, in UTF-16 units.
inline constexpr std::size_t kDeviceListUnits = 512;

class GraphApi {
  public:
    virtual ~GraphApi() = default;

    // Start-up and shutdown.
    virtual int Initialize_Lumora() = 0;
    virtual int Unintialize_Lumora() = 0;
    // Names, each followed by U+000A, the whole list by a zero; `*count` names.
    virtual int GetVideoCaptureDev(std::uint16_t* count,
                                   std::span<char16_t, kDeviceListUnits> buffer) = 0;
    virtual int RenderDevice(int videoDeviceIndex) = 0;
    virtual int SetVideoSize(int width, int height) = 0;

    // Hands the graph the window that shows the preview, and where.
    virtual int SetVideoWindow(QWidget* owner, const VideoRect& rect) = 0;
    virtual int SetEffectType(int type) = 0;
    virtual int SetStaticFrame(std::u16string_view path, int x, int y) = 0;
    virtual int SetGifFrame(std::u16string_view path, int x, int y) = 0;
    virtual int SetFlashFrame(std::u16string_view path, int x, int y) = 0;
    // Fills width x height x 3 bytes of red-green-blue pixels, top row first.
    virtual int GetFirstFrame(std::u16string_view path, int width, int height,
                              std::span<std::uint8_t> buffer, int fillRed, int fillGreen,
                              int fillBlue) = 0;

    // Recording and pictures. File names are full paths.
    virtual int GetAudioCaptureDev(std::uint16_t* count,
                                   std::span<char16_t, kDeviceListUnits> buffer) = 0;
    virtual int SetAudioDevice(int audioDeviceIndex) = 0;
    virtual int RunRecord(std::u16string_view fileName, int reserved, int quality,
                          int withSound) = 0;
    virtual int PauseRecord(int pause) = 0;
    virtual int StopRecord() = 0;
    virtual int RunPreview() = 0;
    virtual int CapturePicture(std::u16string_view fileName, int asBitmap, int quality) = 0;
    // Pictures on motion go into `folder`; the graph keeps the folder until stopped.
    virtual int StartMotionDetectCapturePic(std::u16string_view folder, int asBitmap,
                                            int quality) = 0;
    virtual int StopMotionDetectCapturePic() = 0;

    // Motion detection. The rectangle is in pixels of the 320 x 240 picture.
    virtual int SetMotionDetectLevel(int level) = 0;
    virtual int SetMotionDetectFre(int frequencyMs) = 0;
    virtual int SetMotionDetectRect(const VideoRect& rect, int flag) = 0;
    virtual int StartMotionDetect(int on) = 0;
    virtual int StartMotionDetectSnap(int on) = 0;
    // `*result` non-zero: motion was seen since the last call.
    virtual int GetMotionDetectResult(int* result) = 0;

    // The graph's oldest event not taken yet: 1 with `*code` (a GraphEvent)
    // and `*param`, 0 when there is none. Never waits.
    virtual int GetGraphEvent(int* code, int* param) = 0;
};
