// The virtual camera that chat programs open: a v4l2loopback output device
// whose card name is "Halvet Brivo Camera" (the user loads the module with
// that card_label). The sender converts every frame to YUYV and writes it
// there from a thread of its own, so the stream never waits for the device or
// for the programs that read it.
//
// The sender keeps one frame in a mailbox: Submit puts the newest frame in
// by reference (FrameView::keep) and returns; a frame the writer has not
// taken yet is replaced and let go (the newest wins). The writer takes it,
// converts it, lets it go at once and then writes the YUYV frame with a
// non-blocking write(): a full device (EAGAIN) drops the frame. So the
// sender holds at most two frames (one in the mailbox, one being
// converted), and none while it waits for the device. A pipe that takes only
// part of a frame gets the rest as soon as it has room, so readers always
// see whole frames.
//
// Without a device the frames are dropped and the device is looked for again
// every few seconds (the user may load the module later); a device that
// fails (unplugged, module removed, reader gone) is closed and looked for in
// the same way.
//
// While the camera is away (ShowPlaceholder) the writer writes the "camera
// disconnected" picture (placeholder.h) at the last frame's size and rate by
// itself, paced on its own wait, until the next real frame comes.
//
// Device choice: the path in SenderOptions::device when it is set (the
// filter takes it from LUMORA_VIRTUAL_CAMERA), else the first /dev/video*
// node in version order whose card name matches and that takes output. A
// V4L2 node gets the format (VIDIOC_S_FMT: YUYV, the frame size) and the
// frame rate (VIDIOC_S_PARM); a FIFO or a regular file gets the raw YUYV
// frames one after the other, nothing else.
//
// With SenderOptions::pipewire the writer hands every frame and placeholder
// picture to the PipeWire camera too (pipewire_output.h): a frame after its
// conversion, before it is let go and written to the device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device_io.h"
#include "pipewire_output.h"

namespace lumora::videosend {

inline constexpr char kVirtualCameraCard[] = "Halvet Brivo Camera";

// The first node of `io.VideoNodes()` whose VIDIOC_QUERYCAP card name is
// kVirtualCameraCard and whose capabilities include video output.
std::optional<std::string> FindVirtualCamera(DeviceIo& io);

// One frame as the graph hands it over: 24-bit B G R, rows padded to 4 bytes.
struct FrameView {
    // Keeps `data` alive and unchanged while the sender holds it; a frame
    // without one is ignored.
    std::shared_ptr<const void> keep;
    const uint8_t* data = nullptr;
    size_t size = 0;
    int width = 0;
    int height = 0;
    bool bottom_up = true;
    int64_t time_per_frame = 0;  // 100 ns units; 0 = unknown (30 frames a second)
};

struct SenderOptions {
    std::string device;                     // empty: find the node by its card name
    std::chrono::milliseconds retry{3000};  // also between connections to PipeWire
    // Also publish the frames as a PipeWire camera (pipewire_output.h).
    bool pipewire = false;
    // The sender's clock (for the retry interval); the steady clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
};

struct SenderStats {
    uint64_t submitted = 0;
    uint64_t replaced = 0;      // overwritten in the mailbox before the writer took them
    uint64_t taken = 0;         // taken by the writer
    uint64_t written = 0;       // whole frames handed to the device
    uint64_t dropped = 0;       // taken but not written (no device, device full, error)
    uint64_t placeholders = 0;  // "camera disconnected" pictures handed to the device
    uint64_t searches = 0;      // attempts to find and open the device
    std::string device;         // the device in use, empty when none
    PipeWireCameraStats pipewire;
};

class VirtualCameraSender {
  public:
    VirtualCameraSender(std::unique_ptr<DeviceIo> io, SenderOptions options);
    ~VirtualCameraSender();  // the writer stops; the device is closed
    VirtualCameraSender(const VirtualCameraSender&) = delete;
    VirtualCameraSender& operator=(const VirtualCameraSender&) = delete;

    // Any thread; holds the frame (its `keep`) and returns without waiting
    // for the writer. Frames with bad sizes are ignored.
    void Submit(const FrameView& frame);

    // Any thread: the camera is away; until the next Submit the writer
    // delivers the placeholder picture at the last frame's rate (the first
    // at once), in the last frame's size (640 x 480 at 30 frames a second
    // when none came yet).
    void ShowPlaceholder();
    bool ShowingPlaceholder() const;

    SenderStats Stats() const;
    // Waits (up to `limit`) until the writer has taken every submitted frame
    // and finished with it. For tests and orderly shutdown.
    bool WaitUntilIdle(std::chrono::milliseconds limit);

  private:
    struct Slot {
        std::shared_ptr<const void> keep;  // holds `bytes` when they are a frame's
        std::span<const uint8_t> bytes;
        int width = 0;
        int height = 0;
        bool bottom_up = true;
        int64_t time_per_frame = 0;
    };
    struct Output {
        int fd = -1;
        std::string path;
        int width = 0;
        int height = 0;
        int64_t time_per_frame = 0;
    };

    void Run();
    // Writer thread: writes one placeholder picture in the last frame's format.
    void WritePlaceholder();
    std::chrono::steady_clock::time_point Now() const;
    // Writer thread: makes `output_` fit the frame; false when there is no device.
    bool Ensure(const Slot& frame);
    bool OpenOutput(const Slot& frame);
    void CloseOutput();
    // Writer thread: writes `size` bytes as one frame; false when dropped.
    bool WriteFrame(const uint8_t* data, size_t size);

    const std::unique_ptr<DeviceIo> io_;
    const SenderOptions options_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    Slot mailbox_;
    bool full_ = false;
    bool busy_ = false;  // the writer holds a frame
    bool stop_ = false;
    bool away_ = false;  // the camera is away: the writer paces the placeholder
    std::chrono::steady_clock::time_point next_placeholder_;
    SenderStats stats_;
    std::thread writer_;

    // Writer thread only.
    Slot work_;
    Slot placeholder_;  // the picture, at the size of the last frame
    std::vector<uint8_t> placeholder_bgr_;
    std::vector<uint8_t> placeholder_yuyv_;
    std::vector<uint8_t> yuyv_;
    Output output_;
    std::optional<std::chrono::steady_clock::time_point> last_search_;
    const std::unique_ptr<PipeWireCamera> pipewire_;  // null when off
};

}  // namespace lumora::videosend
