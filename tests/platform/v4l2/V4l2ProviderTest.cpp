// Listing V4L2 nodes as devices of the video input category.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_v4l2.h"
#include "platform/v4l2/v4l2_camera.h"

namespace lumora::v4l2 {
namespace {

using test::FakeDevice;
using test::FakeFormat;
using test::FakeV4l2;

// Builds a node that the provider accepts as it stands: one YUYV format at 640x480. A test copies
// it and spoils a single field, so that field alone decides whether the node is listed.
FakeDevice Camera(std::string card, std::string bus = "usb-0000:00:14.0-1") {
    FakeDevice d;
    d.card = std::move(card);
    d.bus = std::move(bus);
    d.formats = {FakeFormat{V4L2_PIX_FMT_YUYV, {{640, 480}}}};
    return d;
}

// LUMORA_V4L2_DEVICES set or unset for one test.
class ScopedDevicesVariable {
  public:
    // The old value is copied into a string before the variable is changed, because setenv and
    // unsetenv may invalidate the pointer getenv returned. A null value unsets the variable, while
    // an empty string sets it to nothing; the provider treats the two differently.
    explicit ScopedDevicesVariable(const char* value) {
        if (const char* old = std::getenv(kDevicesVariable)) old_ = old;
        if (value)
            ::setenv(kDevicesVariable, value, 1);
        else
            ::unsetenv(kDevicesVariable);
    }
    // A variable that was unset before is unset again, not set to an empty string, which would
    // leave later tests with an empty device list.
    ~ScopedDevicesVariable() {
        if (old_)
            ::setenv(kDevicesVariable, old_->c_str(), 1);
        else
            ::unsetenv(kDevicesVariable);
    }

  private:
    // Empty when the variable was not set at all, which is distinct from holding an empty string.
    std::optional<std::string> old_;
};

// A missing name becomes a visible placeholder, so the list keeps its length and positions and a
// comparison shows which device lacked one.
std::vector<std::u16string> Names(const std::vector<devices::DeviceInfo>& list) {
    std::vector<std::u16string> names;
    for (const auto& d : list) names.push_back(d.friendly_name.value_or(u"<none>"));
    return names;
}

// Eight nodes go in and three come out. The expected order has video2 before video10, which a
// plain text sort would reverse because '1' sorts before '2'.
TEST(V4l2Provider, ListsStreamingCaptureNodesInVersionOrder) {
    const ScopedDevicesVariable scan(nullptr);
    auto fake = std::make_shared<FakeV4l2>();
    fake->Add("/dev/video0", Camera("Cam A"));
    FakeDevice meta = Camera("Cam A");  // the metadata node of a UVC camera
    meta.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    fake->Add("/dev/video1", meta);
    FakeDevice old = Camera("Cam B", "usb-2");  // no device_caps: capabilities count
    old.deviceCaps = false;
    fake->Add("/dev/video2", old);
    // Shares its card name with video10, so the names show that one of the two was kept and the
    // display name below shows which.
    FakeDevice loopbackOut = Camera("Halvet Brivo Camera", "platform:v4l2loopback-000");
    loopbackOut.caps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
    fake->Add("/dev/video3", loopbackOut);
    // Captures video but offers only read and write calls. Without the streaming capability the
    // node is left out.
    FakeDevice readOnly = Camera("Read Only");
    readOnly.caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
    fake->Add("/dev/video4", readOnly);
    FakeDevice h264 = Camera("H264 Only");
    h264.formats = {FakeFormat{V4L2_PIX_FMT_H264, {{640, 480}}}};
    fake->Add("/dev/video5", h264);
    // A node that fails to open is skipped by itself; the scan goes on and still finds video10
    // after it.
    FakeDevice locked = Camera("Locked");
    locked.openError = -EACCES;
    fake->Add("/dev/video6", locked);
    fake->Add("/dev/video10",
              Camera("Halvet Brivo Camera", "platform:v4l2loopback-001"));  // a capture node

    V4l2DeviceProvider provider(fake);
    const auto list = provider.ListDevices(CLSID_VideoInputDeviceCategory);
    EXPECT_EQ((std::vector<std::u16string>{u"Cam A", u"Cam B", u"Halvet Brivo Camera"}),
              Names(list));
    // Fatal, because the lines below index the list.
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(u"@device:lumora:v4l2:/dev/video0;usb-0000:00:14.0-1", list[0].display_name);
    EXPECT_EQ(u"@device:lumora:v4l2:/dev/video2;usb-2", list[1].display_name);
    EXPECT_EQ(u"@device:lumora:v4l2:/dev/video10;platform:v4l2loopback-001", list[2].display_name);
    for (const auto& d : list) EXPECT_TRUE(d.has_property_bag);
    // Every node it opened is closed again.
    EXPECT_EQ(0, fake->OpenFiles());
    // Only the video input category.
    EXPECT_TRUE(provider.ListDevices(CLSID_AudioInputDeviceCategory).empty());
}

// The name shown to the user is the card after cleaning, and the node's path steps in when
// cleaning leaves nothing, as with the three spaces of video2.
TEST(V4l2Provider, NamesComeFromTheCardCleaned) {
    const ScopedDevicesVariable scan(nullptr);
    auto fake = std::make_shared<FakeV4l2>();
    fake->Add("/dev/video0", Camera(std::string(32, 'W') + "more"));  // unterminated
    fake->Add("/dev/video1", Camera("Line\nFeed"));
    fake->Add("/dev/video2", Camera("   "));
    // With no bus text the display name ends after the path, without the semicolon that otherwise
    // separates the two.
    FakeDevice noBus = Camera("No Bus", "");
    fake->Add("/dev/video3", noBus);
    V4l2DeviceProvider provider(fake);
    const auto list = provider.ListDevices(CLSID_VideoInputDeviceCategory);
    EXPECT_EQ((std::vector<std::u16string>{std::u16string(32, u'W'), u"Line Feed", u"/dev/video2",
                                           u"No Bus"}),
              Names(list));
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ(u"@device:lumora:v4l2:/dev/video3", list[3].display_name);
}

TEST(V4l2Provider, NoDevicesNoList) {
    const ScopedDevicesVariable scan(nullptr);
    V4l2DeviceProvider provider(std::make_shared<FakeV4l2>());
    EXPECT_TRUE(provider.ListDevices(CLSID_VideoInputDeviceCategory).empty());
}

// The provider is built before the variable is set and is then asked under two different values,
// so the variable has to be read at each listing. In the first value video7 stays ahead of video0,
// as written, and video3 drops out because the fake has no such node.
TEST(V4l2Provider, TheVariableReplacesTheScan) {
    auto fake = std::make_shared<FakeV4l2>();
    fake->Add("/dev/video0", Camera("First"));
    fake->Add("/dev/video7", Camera("Second"));
    V4l2DeviceProvider provider(fake);
    {
        // Its order, its paths only; empty entries are nothing.
        const ScopedDevicesVariable list("/dev/video7::/dev/video0:/dev/video3");
        EXPECT_EQ((std::vector<std::u16string>{u"Second", u"First"}),
                  Names(provider.ListDevices(CLSID_VideoInputDeviceCategory)));
    }
    {
        // Set but empty means no devices at all. It does not fall back to the scan, which would
        // find the two nodes above.
        const ScopedDevicesVariable none("");
        EXPECT_TRUE(provider.ListDevices(CLSID_VideoInputDeviceCategory).empty());
    }
}

TEST(V4l2Provider, BindingMakesTheCameraOfThatNodeOnly) {
    const ScopedDevicesVariable scan(nullptr);
    auto fake = std::make_shared<FakeV4l2>();
    fake->Add("/dev/video0", Camera("Cam A"));
    fake->Add("/dev/video1", Camera("Cam B", "usb-2"));
    V4l2DeviceProvider provider(fake);
    const auto list = provider.ListDevices(CLSID_VideoInputDeviceCategory);
    ASSERT_EQ(2u, list.size());

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, list[1].bind(&filter));
    CLSID clsid;
    EXPECT_EQ(S_OK, filter->GetClassID(&clsid));
    EXPECT_EQ(CLSID_LumoraV4l2Camera, clsid);
    ComPtr<IPin> pin;
    EXPECT_EQ(S_OK, filter->FindPin(u"Capture", &pin));
    // Releasing the last references destroys the camera, and only then can the count of open files
    // show that binding left nothing open.
    filter.Reset();
    EXPECT_EQ(0, fake->OpenFiles());

    // Another camera took the node's number since the listing: not bound.
    fake->Add("/dev/video1", Camera("Cam C", "usb-3"));
    // The listed entry belongs to the camera on bus usb-2, and the path now answers with usb-3.
    // Binding compares the node again instead of trusting the path, and the filter pointer stays
    // null.
    EXPECT_EQ(VFW_E_NOT_FOUND, list[1].bind(&filter));
    EXPECT_FALSE(filter);
    // Unplugged since.
    FakeDevice gone = Camera("Cam A");
    gone.openError = -ENOENT;
    fake->Add("/dev/video0", gone);
    // Any failure code will do here; what counts is that no filter comes back.
    EXPECT_TRUE(FAILED(list[0].bind(&filter)));
    EXPECT_FALSE(filter);
}

}  // namespace
}  // namespace lumora::v4l2
