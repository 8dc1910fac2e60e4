// Real cameras: the V4L2 device provider of the video input category and
// the source filter a V4L2 device moniker binds to.
//
// Listing (every enumeration of the category asks again):
//   - the nodes are /dev/video<N>, in version order (video2 before video10),
//     or exactly the paths in LUMORA_V4L2_DEVICES (colon-separated, in that
//     order; set but empty: no V4L2 devices at all, e.g. for tests);
//   - a node is listed when it opens, VIDIOC_QUERYCAP reports video capture
//     (single-planar) and streaming in device_caps (or capabilities), and it
//     offers at least one pixel format of v4l2_formats.h. Metadata nodes and
//     v4l2loopback outputs without a writer therefore do not appear; our own
//     virtual camera, "Halvet Brivo Camera", does once something writes to
//     it (the device chooser hides it by name);
//   - friendly name: the card name (cleaned, see v4l2_formats.h), or the
//     path when the card name is empty;
//   - display name: "@device:lumora:v4l2:<path>", followed by ";" and the
//     bus info when the driver reports one, so that a moniker names the same
//     physical camera as long as it stays plugged in where it was.
// The provider is registered when the platform library loads, in order, so
// V4L2 cameras come before the built-in ones.
//
// The source filter ("V4L2 Camera", CLSID_LumoraV4l2Camera) has one output
// pin, "Capture", with IAMStreamConfig: one VIDEO_STREAM_CONFIG_CAPS (128
// bytes) per (format, size), in the device's order. The default format is
// DefaultCapability's. SetFormat works only while the filter is stopped
// (VFW_E_NOT_STOPPED), takes only an offered subtype and size
// (VFW_E_INVALIDMEDIATYPE) and an AvgTimePerFrame within the capability's
// range (anything else means its default rate); a null type goes back to
// the default. A YUY2 request at 1280x720 or more is served as MJPG when the
// camera offers MJPG at that size at a higher frame rate: uncompressed
// pictures that large exceed what USB 2 carries, and cameras drop to a few
// frames a second. GetFormat returns the format the pin connects (or is
// connected) with.
//
// Streaming (V4l2Capture): the device opens when the filter pauses and
// closes when it stops. Sample times come from the buffers' timestamps:
// the first frame of each run is stamped with the stream time, every later
// one with the capture time relative to it; times always increase, and a
// JPEG sample carries exactly the bytes of its picture. A device that
// vanishes (ENODEV) ends the stream with EC_DEVICE_LOST; one that stops
// sending frames with EC_ERRORABORT (VFW_E_TIMEOUT); another device error
// with EC_ERRORABORT and its result. The rest of the graph runs on.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/device_provider.h"
#include "platform/v4l2/v4l2_formats.h"
#include "platform/v4l2/v4l2_io.h"

namespace lumora::v4l2 {

inline constexpr CLSID CLSID_LumoraV4l2Camera = MakeGuid("6C1E4A5B-2F0D-4B8E-9A37-5D2C8E1F4B60");
inline constexpr char kDevicesVariable[] = "LUMORA_V4L2_DEVICES";

// Node paths in version order ("/dev/video2" before "/dev/video10").
std::vector<std::string> SortVideoNodes(std::vector<std::string> nodes);
// The paths to look at: LUMORA_V4L2_DEVICES when set, else io.VideoNodes().
std::vector<std::string> DevicePaths(V4l2Io& io);

// Where the nodes DevicePaths looks at appear (for watching them come):
// the folders of the LUMORA_V4L2_DEVICES paths when it is set (none when it
// is empty), else /dev.
std::vector<std::string> DeviceFolders();
// Whether DevicePaths looks at a node at `path`.
bool IsDevicePath(const std::string& path);

std::u16string V4l2DisplayName(const std::string& path, const std::string& busInfo);
// The path and bus info of a display name V4l2DisplayName made; false for
// a device of another kind.
bool ParseV4l2DisplayName(std::u16string_view name, std::string* path, std::string* busInfo);

class V4l2DeviceProvider final : public devices::IDeviceProvider {
  public:
    explicit V4l2DeviceProvider(std::shared_ptr<V4l2Io> io = RealV4l2Io());
    std::vector<devices::DeviceInfo> ListDevices(REFCLSID category) override;

  private:
    const std::shared_ptr<V4l2Io> io_;
};

// The source filter of the node at `path`, with one reference. When
// `expected` is given, the node must still be that device (same card name
// and bus info), else VFW_E_NOT_FOUND. A node that cannot be opened gives
// the device error's result; one without a usable format
// VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT CreateV4l2Camera(std::shared_ptr<V4l2Io> io, const std::string& path,
                         const DeviceIdentity* expected, IBaseFilter** filter);

}  // namespace lumora::v4l2
