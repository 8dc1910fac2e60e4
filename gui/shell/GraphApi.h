#pragma once
// The few graph-manager calls the main window makes, behind one seam: the
// program uses the LumoraU exports; tests record the calls. Results are 1 for
// success and 0 for failure; the window ignores them.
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

class GraphApi {
  public:
    virtual ~GraphApi() = default;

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
};
