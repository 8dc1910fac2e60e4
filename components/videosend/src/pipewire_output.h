// The virtual camera as a PipeWire video source: a node named "Halvet Brivo
// Camera" (media.class "Video/Source", media.role "Camera") that browsers and
// chat programs taking their cameras from PipeWire list beside the real ones.
// It sits next to the v4l2loopback output of virtual_camera.h; the sender's
// writer thread hands it every frame and placeholder picture it also writes
// to the device.
//
// The node offers the picture's size at the stream's frame rate as YUY2
// (the pair-padded width, as the device gets it), BGRx and RGB; the consumer
// picks. Deliver converts the frame straight into a buffer of the stream: a
// consumer that has no buffer free (it stopped reading, is paused or slow)
// loses that frame, so nothing queues up. The stream is the graph's driver;
// each delivered frame starts one cycle.
//
// The daemon is the library's default one (PIPEWIRE_REMOTE, in
// PIPEWIRE_RUNTIME_DIR or XDG_RUNTIME_DIR). Without one, or after it went,
// frames are dropped and a connection is tried again on a frame at most
// every `retry`. A new frame size or rate makes the node anew.
//
// Threads: libpipewire's own thread loop (started by the library, not by
// lumora::StartThread) runs the connection and the stream's callbacks; they
// only note states and formats under the loop's lock. Deliver runs on the
// caller's thread and takes that lock for one buffer's conversion.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace lumora::videosend {

inline constexpr char kPipeWireCameraName[] = "Halvet Brivo Camera";

// The setting's value (LUMORA_PIPEWIRE_CAMERA, null when unset): false for
// "0", "off", "no" and "false" in any case, true otherwise.
bool PipeWireCameraWanted(const char* setting);

struct PipeWireCameraStats {
    uint64_t delivered = 0;  // frames queued to the node
    uint64_t dropped = 0;    // no daemon, no consumer, no free buffer
    uint64_t connects = 0;   // attempts to connect to the daemon
    bool published = false;  // the node exists now
};

class PipeWireCamera {
  public:
    // `now`: the clock of the retry interval; the steady clock when empty.
    PipeWireCamera(std::chrono::milliseconds retry,
                   std::function<std::chrono::steady_clock::time_point()> now = {});
    ~PipeWireCamera();  // the node goes, the connection closes
    PipeWireCamera(const PipeWireCamera&) = delete;
    PipeWireCamera& operator=(const PipeWireCamera&) = delete;

    // One thread at a time. `bgr`: height rows of BgrStride(width) bytes;
    // `yuyv`: its YuyvFrameBytes conversion when the caller made one (empty
    // otherwise: converted here when the consumer wants YUY2).
    // `time_per_frame` in 100 ns units, 0 unknown. False when dropped.
    bool Deliver(std::span<const uint8_t> bgr, int width, int height, bool bottom_up,
                 int64_t time_per_frame, std::span<const uint8_t> yuyv);

    PipeWireCameraStats Stats() const;

  private:
    struct Impl;
    const std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::videosend
