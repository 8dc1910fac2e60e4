// The still picture the virtual camera shows while the camera is away: a dark
// ground, a camera outline struck through, "CAMERA DISCONNECTED" and the
// program's name, centred and scaled to the frame, so a chat program that
// reads the virtual camera keeps a live camera and the other side sees why
// the picture stopped.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora::videosend {

inline constexpr char kPlaceholderTitle[] = "CAMERA DISCONNECTED";
inline constexpr char kPlaceholderName[] = "HALVETBRIVO";
inline constexpr uint8_t kPlaceholderGround[3] = {40, 32, 32};  // B G R
inline constexpr uint8_t kPlaceholderInk[3] = {235, 235, 235};

// BGR, top-down, rows of BgrStride(width) bytes (padding zero); empty for a
// size that is not positive.
std::vector<uint8_t> DrawPlaceholder(int width, int height);

}  // namespace lumora::videosend
