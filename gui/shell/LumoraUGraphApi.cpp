/*
 * Forwards graph calls to the global library functions of the same names and hands their int
 * results back unchanged. The leading :: matters, because without it each method would call
 * itself. On the way in, string views become zero-terminated strings, a widget becomes a host
 * handle, and sizes and rectangles become plain ints. GetFirstFrame can also answer by itself,
 * when the buffer is too small. The one thing remembered between calls here is the list of motion
 * picture folders.
 */
#include "shell/LumoraUGraphApi.h"

#include <string>

#include "LumoraU.h"

// A mismatch between the two sets of event numbers stops the build here instead of misnaming
// events at run time.
static_assert(static_cast<int>(GraphEvent::RecordingFailed) == kGraphEventRecordingFailed);
static_assert(static_cast<int>(GraphEvent::CameraLost) == kGraphEventCameraLost);
static_assert(static_cast<int>(GraphEvent::VideoStopped) == kGraphEventVideoStopped);
static_assert(static_cast<int>(GraphEvent::AudioLost) == kGraphEventAudioLost);
static_assert(static_cast<int>(GraphEvent::SnapshotFailed) == kGraphEventSnapshotFailed);

namespace {
// The exports take zero-terminated strings.
std::u16string Terminated(std::u16string_view s) {
    // A view may be a slice of a longer text with no zero at its end, so the characters are
    // copied.
    return std::u16string(s);
}
}  // namespace

int LumoraUGraphApi::Initialize_Lumora() {
    return ::Initialize_Lumora();
}

int LumoraUGraphApi::Unintialize_Lumora() {
    return ::Unintialize_Lumora();
}

int LumoraUGraphApi::GetVideoCaptureDev(std::uint16_t* count,
                                        std::span<char16_t, kDeviceListUnits> buffer) {
    // The library writes at most kDeviceListUnits units, the zero included.
    return ::GetVideoCaptureDev(count, buffer.data());
}

int LumoraUGraphApi::RenderDevice(int videoDeviceIndex) {
    return ::RenderDevice(videoDeviceIndex);
}

int LumoraUGraphApi::SetVideoSize(int width, int height) {
    int size[2] = {width, height};
    return ::SetVideoSize(size);
}

int LumoraUGraphApi::SetVideoWindow(QWidget* owner, const VideoRect& r) {
    // With no owner, or no m_hostFor to ask, the library gets a null host together with the
    // rectangle.
    void* host = owner && m_hostFor ? m_hostFor(owner) : nullptr;
    return ::SetVideoWindow(host, r.left, r.top, r.right, r.bottom);
}

int LumoraUGraphApi::SetEffectType(int type) {
    return ::SetEffectType(type);
}

int LumoraUGraphApi::SetStaticFrame(std::u16string_view path, int x, int y) {
    // The temporary string lives until the end of this statement, so the pointer is good for the
    // duration of the call and no longer.
    return ::SetStaticFrame(Terminated(path).c_str(), x, y);
}

int LumoraUGraphApi::SetGifFrame(std::u16string_view path, int x, int y) {
    return ::SetGifFrame(Terminated(path).c_str(), x, y);
}

int LumoraUGraphApi::SetFlashFrame(std::u16string_view path, int x, int y) {
    return ::SetFlashFrame(Terminated(path).c_str(), x, y);
}

// The size check counts three bytes per pixel and no row padding: 160 x 120 needs 57600 bytes, and
// a span of 57599 returns 0 without reaching the library. Signs are tested first because a
// negative value cast to size_t would turn huge and the product could wrap.
int LumoraUGraphApi::GetFirstFrame(std::u16string_view path, int width, int height,
                                   std::span<std::uint8_t> buffer, int fillRed, int fillGreen,
                                   int fillBlue) {
    // Never let the library write past the caller's buffer.
    if (width <= 0 || height <= 0 ||
        buffer.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3)
        return 0;
    return ::GetFirstFrame(Terminated(path).c_str(), width, height, buffer.data(), fillRed,
                           fillGreen, fillBlue);
}

int LumoraUGraphApi::GetAudioCaptureDev(std::uint16_t* count,
                                        std::span<char16_t, kDeviceListUnits> buffer) {
    return ::GetAudioCaptureDev(count, buffer.data());
}

int LumoraUGraphApi::SetAudioDevice(int audioDeviceIndex) {
    return ::SetAudioDevice(audioDeviceIndex);
}

int LumoraUGraphApi::RunRecord(std::u16string_view fileName, int reserved, int quality,
                               int withSound) {
    return ::RunRecord(Terminated(fileName).c_str(), reserved, quality, withSound);
}

int LumoraUGraphApi::PauseRecord(int pause) {
    return ::PauseRecord(pause);
}

int LumoraUGraphApi::StopRecord() {
    return ::StopRecord();
}

int LumoraUGraphApi::RunPreview() {
    return ::RunPreview();
}

int LumoraUGraphApi::CapturePicture(std::u16string_view fileName, int asBitmap, int quality) {
    return ::CapturePicture(Terminated(fileName).c_str(), asBitmap, quality);
}

int LumoraUGraphApi::StartMotionDetectCapturePic(std::u16string_view folder, int asBitmap,
                                                 int quality) {
    // The path is kept in a member, so its text outlives this call, unlike the temporaries used
    // elsewhere. Only the last entry is compared: starting with A, A, B, A stores A, B, A.
    if (m_motionPicFolders.empty() || m_motionPicFolders.back() != folder)
        m_motionPicFolders.emplace_back(folder);
    return ::StartMotionDetectCapturePic(m_motionPicFolders.back().c_str(), asBitmap, quality);
}

// The stored folders stay after a stop, so a restart with the same folder reuses the last entry.
int LumoraUGraphApi::StopMotionDetectCapturePic() {
    return ::StopMotionDetectCapturePic();
}

int LumoraUGraphApi::SetMotionDetectLevel(int level) {
    return ::SetMotionDetectLevel(level);
}

int LumoraUGraphApi::SetMotionDetectFre(int frequencyMs) {
    return ::SetMotionDetectFre(frequencyMs);
}

int LumoraUGraphApi::SetMotionDetectRect(const VideoRect& r, int flag) {
    return ::SetMotionDetectRect(r.left, r.top, r.right, r.bottom, flag);
}

int LumoraUGraphApi::StartMotionDetect(int on) {
    return ::StartMotionDetect(on);
}

int LumoraUGraphApi::StartMotionDetectSnap(int on) {
    return ::StartMotionDetectSnap(on);
}

int LumoraUGraphApi::GetMotionDetectResult(int* result) {
    return ::GetMotionDetectResult(result);
}

// The code comes out as a plain int, and the assertions at the top are what let it be read as a
// GraphEvent.
int LumoraUGraphApi::GetGraphEvent(int* code, int* param) {
    return ::GetGraphEvent(code, param);
}
