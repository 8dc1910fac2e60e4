// The Flash frame renderer as the effect filter drives it in mode 52: one
// module-wide instance, prepared and loaded by SetFlashFrame, redrawn every
// 50 ms by the filter's redraw timer, stopped when the filter leaves mode 52.
//
// Threads: every call but ReadMovie arrives under the module-wide filter lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/com.h"

namespace lumora::flash {

struct Movie;

class FlashRenderer {
public:
    virtual ~FlashRenderer() = default;
    // Makes the player ready for a new movie.
    virtual void Prepare() = 0;
    // Reads and parses a movie file; null when it cannot. Touches nothing of
    // the renderer's, so it runs without the filter lock.
    virtual std::shared_ptr<const Movie> ReadMovie(const std::string& path) = 0;
    // Takes the movie to be played at width x height. False without a movie.
    virtual bool Load(std::shared_ptr<const Movie> movie, int width, int height) = 0;
    // The renderer's 24-bit picture of width x height (rows padded, bottom-up)
    // that Redraw draws into; null when it cannot be made.
    virtual uint8_t* CreatePicture(int width, int height) = 0;
    virtual void SetBackground(uint32_t rgb) = 0;
    // Draws the movie's current frame into the picture, if a movie plays.
    virtual void Redraw() = 0;
    virtual void Stop() = 0;
    // First picture of a movie as width x height red-green-blue, top-down,
    // unpadded.
    virtual HRESULT Thumbnail(const std::string& path, int width, int height, uint8_t* buffer) = 0;
};

// The module's renderer, or null while the module has none: mode 52 then
// shows the plain video and thumbnails of ".swf" files keep the caller's buffer.
FlashRenderer* ModuleFlashRenderer();
void SetModuleFlashRenderer(FlashRenderer* renderer);

}  // namespace lumora::flash
