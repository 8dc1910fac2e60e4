#pragma once
// GraphApi over the exports of libLumoraU.so.
#include <functional>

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

  private:
    HostFor m_hostFor;
};
