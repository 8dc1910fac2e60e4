#pragma once
// GraphApi over the exports of libLumoraU.so.
#include <deque>
#include <functional>
#include <string>

#include "shell/GraphApi.h"

class LumoraUGraphApi final : public GraphApi {
  public:
    // Maps a window to the video host that LumoraU draws the preview through;
    // without one the window is handed over as no host (nothing is shown).
    using HostFor = std::function<void*(QWidget*)>;
    explicit LumoraUGraphApi(HostFor hostFor = {}) : m_hostFor(std::move(hostFor)) {}

    int Initialize_Lumora() override;
    int Unintialize_Lumora() override;
    int GetVideoCaptureDev(std::uint16_t* count,
                           std::span<char16_t, kDeviceListUnits> buffer) override;
    int RenderDevice(int videoDeviceIndex) override;
    int SetVideoSize(int width, int height) override;
    int SetVideoWindow(QWidget* owner, const VideoRect& rect) override;
    int SetEffectType(int type) override;
    int SetStaticFrame(std::u16string_view path, int x, int y) override;
    int SetGifFrame(std::u16string_view path, int x, int y) override;
    int SetFlashFrame(std::u16string_view path, int x, int y) override;
    int GetFirstFrame(std::u16string_view path, int width, int height,
                      std::span<std::uint8_t> buffer, int fillRed, int fillGreen,
                      int fillBlue) override;

    int GetAudioCaptureDev(std::uint16_t* count,
                           std::span<char16_t, kDeviceListUnits> buffer) override;
    int SetAudioDevice(int audioDeviceIndex) override;
    int RunRecord(std::u16string_view fileName, int reserved, int quality, int withSound) override;
    int PauseRecord(int pause) override;
    int StopRecord() override;
    int RunPreview() override;
    int CapturePicture(std::u16string_view fileName, int asBitmap, int quality) override;
    int StartMotionDetectCapturePic(std::u16string_view folder, int asBitmap,
                                    int quality) override;
    int StopMotionDetectCapturePic() override;
    int SetMotionDetectLevel(int level) override;
    int SetMotionDetectFre(int frequencyMs) override;
    int SetMotionDetectRect(const VideoRect& rect, int flag) override;
    int StartMotionDetect(int on) override;
    int StartMotionDetectSnap(int on) override;
    int GetMotionDetectResult(int* result) override;
    int GetGraphEvent(int* code, int* param) override;

  private:
    HostFor m_hostFor;
    // The library keeps the pointer to the folder of pictures taken on motion
    // and may read it on the detector's thread: every folder handed over
    // stays alive, unchanged, for the rest of the run.
    std::deque<std::u16string> m_motionPicFolders;
};
