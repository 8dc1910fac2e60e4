// The graph manager through its exports, on the built-in test camera and on
// test device providers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "LumoraU.h"
#include "graph/graph_manage.h"
#include "platform/devices/device_provider.h"

namespace fs = std::filesystem;
using lumora::devices::DeviceInfo;

namespace {

// Lists fixed devices in one category; binding is never asked for.
class ListProvider : public lumora::devices::IDeviceProvider {
public:
    ListProvider(GUID category, std::vector<std::optional<std::u16string>> names)
        : category_(category), names_(std::move(names)) {}
    std::vector<DeviceInfo> ListDevices(REFCLSID category) override {
        std::vector<DeviceInfo> devices;
        if (!(category == category_)) return devices;
        int i = 0;
        for (const auto& name : names_) {
            DeviceInfo d;
            d.friendly_name = name;
            d.display_name = u"@device:test:" + Utf8ToWide(std::to_string(i++));
            const std::u16string label = name.value_or(u"");
            d.bind = [this, label](IBaseFilter** out) {
                bound_.push_back(label);
                *out = nullptr;
                return E_FAIL;
            };
            devices.push_back(std::move(d));
        }
        return devices;
    }
    std::vector<std::u16string> bound_;

private:
    GUID category_;
    std::vector<std::optional<std::u16string>> names_;
};

std::vector<std::u16string> SplitList(const WCHAR* buffer, int count) {
    std::vector<std::u16string> names;
    if (count == 0) return names;
    std::u16string current;
    for (const WCHAR* p = buffer; *p; ++p) {
        if (*p == u'\n') {
            names.push_back(current);
            current.clear();
        } else {
            current += *p;
        }
    }
    return names;
}

// Counts the frames the video renderer shows.
class CountingHost : public IVideoHost {
public:
    void SetVideoRect(const RECT& rect) override {
        std::lock_guard lock(mutex_);
        rect_ = rect;
    }
    void SetVideoVisible(bool visible) override { visible_ = visible; }
    void PresentFrame(const BITMAPINFOHEADER& format, const BYTE*, size_t) override {
        width_ = format.biWidth;
        height_ = format.biHeight;
        ++frames_;
    }
    bool WaitFrames(int n) {
        const int target = frames_ + n;
        for (int i = 0; i < 5000 && frames_ < target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return frames_ >= target;
    }
    std::atomic<int> frames_{0}, width_{0}, height_{0};
    std::atomic<bool> visible_{false};
    std::mutex mutex_;
    RECT rect_{};
};

class LumoraUTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LUMORA_TEST_PATTERN_UNPACED", "1", 1);
        ASSERT_EQ(Initialize_Lumora(), 1);
    }
    void TearDown() override { EXPECT_EQ(Unintialize_Lumora(), 1); }

    // Index of the built-in test camera in the video device list.
    static int TestCameraIndex() {
        uint16_t count = 0;
        WCHAR buffer[kDeviceListCapacity];
        GetVideoCaptureDev(&count, buffer);
        auto names = SplitList(buffer, count);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == u"Lumora Test Pattern") return static_cast<int>(i);
        return -1;
    }
};

TEST_F(LumoraUTest, EmptyCategoryLeavesTheBufferUntouched) {
    uint16_t count = 7;
    WCHAR buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    // No audio provider is registered in this test program.
    EXPECT_EQ(GetAudioCaptureDev(&count, buffer), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(buffer[0], u'x');
}

TEST_F(LumoraUTest, TestToneIsAudioDeviceZeroWhenAskedFor) {
    setenv("LUMORA_TEST_AUDIO", "1", 1);
    uint16_t count = 0;
    WCHAR buffer[kDeviceListCapacity];
    ASSERT_EQ(GetAudioCaptureDev(&count, buffer), 1);
    unsetenv("LUMORA_TEST_AUDIO");
    const auto names = SplitList(buffer, count);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], u"Lumora Test Tone");
}

TEST_F(LumoraUTest, DevicesWithoutANameTakeNoIndex) {
    auto provider = std::make_shared<ListProvider>(
        CLSID_VideoInputDeviceCategory,
        std::vector<std::optional<std::u16string>>{u"Cam A", std::nullopt, u"Cam B"});
    lumora::devices::ScopedDeviceProvider scope(provider);
    uint16_t count = 0;
    WCHAR buffer[kDeviceListCapacity];
    ASSERT_EQ(GetVideoCaptureDev(&count, buffer), 1);
    auto names = SplitList(buffer, count);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], u"Cam A");
    EXPECT_EQ(names[1], u"Cam B");
    EXPECT_EQ(count, names.size());
    // Index 1 is the second listed device, not the nameless one.
    ComPtr<IBaseFilter> filter;
    CGraphManage::BindDevice(CLSID_VideoInputDeviceCategory, 1, filter);
    ASSERT_EQ(provider->bound_.size(), 1u);
    EXPECT_EQ(provider->bound_[0], u"Cam B");
}

TEST_F(LumoraUTest, DeviceListNeverGrowsPastItsBuffer) {
    std::vector<std::optional<std::u16string>> many;
    for (int i = 0; i < 40; ++i) many.push_back(std::u16string(30, u'a' + i % 26));
    lumora::devices::ScopedDeviceProvider scope(
        std::make_shared<ListProvider>(CLSID_VideoInputDeviceCategory, many));
    uint16_t count = 0;
    std::vector<WCHAR> buffer(4 * kDeviceListCapacity, u'#');
    ASSERT_EQ(GetVideoCaptureDev(&count, buffer.data()), 1);
    EXPECT_EQ(buffer[kDeviceListCapacity], u'#');
    EXPECT_EQ(SplitList(buffer.data(), count).size(), count);
    EXPECT_LT(count, 40);
}

TEST_F(LumoraUTest, ListEndsAtTheFirstNameThatDoesNotFit) {
    // A short name after one that did not fit would take the wrong index.
    lumora::devices::ScopedDeviceProvider scope(std::make_shared<ListProvider>(
        CLSID_VideoInputDeviceCategory,
        std::vector<std::optional<std::u16string>>{u"first", std::u16string(600, u'x'), u"short"}));
    uint16_t count = 0;
    WCHAR buffer[kDeviceListCapacity];
    ASSERT_EQ(GetVideoCaptureDev(&count, buffer), 1);
    EXPECT_EQ(SplitList(buffer, count), std::vector<std::u16string>{u"first"});
}

TEST_F(LumoraUTest, CallsBeforeAnyBuildFail) {
    EXPECT_EQ(SetStaticFrame(u"frame.bmp", 0, 0), 0);
    EXPECT_EQ(SetEffectType(5), 0);
    EXPECT_EQ(SetMotionDetectLevel(1), 0);
    EXPECT_EQ(CapturePicture(u"/tmp/x.jpg", 0, 80), 0);
    EXPECT_EQ(RunRecord(u"/tmp/x.mpg", 1, 1, 0), 0);
    EXPECT_EQ(PauseRecord(1), 1);  // nothing to pause
    EXPECT_EQ(StopRecord(), 1);
    EXPECT_EQ(StartMotionDetectRecord(), 1);
}

TEST_F(LumoraUTest, GraphIsInTheRunningObjectTable) {
    ComPtr<IRunningObjectTable> rot;
    ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    std::vector<std::u16string> names;
    rot->EnumRunningNames(&names);
    char expected[64];
    std::snprintf(expected, sizeof expected, "!FilterGraph %08x pid %08x",
                  static_cast<unsigned>(
                      reinterpret_cast<uintptr_t>(g_pGraphManage.load()->m_pGraph.Get())),
                  static_cast<unsigned>(getpid()));
    EXPECT_NE(std::find(names.begin(), names.end(), Utf8ToWide(expected)), names.end());
}

TEST_F(LumoraUTest, PreviewRunsOnTheTestCamera) {
    const int camera = TestCameraIndex();
    ASSERT_GE(camera, 0);
    ASSERT_EQ(RenderDevice(camera), 1);
    CGraphManage& m = *g_pGraphManage.load();
    EXPECT_EQ(m.m_nState, 1);
    EXPECT_EQ(m.m_bRunning, 1);

    int size[2] = {320, 240};
    ASSERT_EQ(SetVideoSize(size), 1);

    // Sizes: one entry per capability, so the same size appears per format.
    int count = 0, current = -1;
    int sizes[2 * 64];
    ASSERT_EQ(GetVideoSize(&count, &current, sizes), 1);
    int seen320 = 0;
    for (int i = 0; i < count; ++i) seen320 += sizes[2 * i] == 320 && sizes[2 * i + 1] == 240;
    EXPECT_GE(seen320, 2);
    EXPECT_EQ(sizes[2 * current], 320);
    EXPECT_EQ(sizes[2 * current + 1], 240);

    CountingHost host;
    ASSERT_EQ(SetVideoWindow(&host, 0, 0, 320, 240), 1);
    EXPECT_TRUE(host.visible_);
    ASSERT_TRUE(host.WaitFrames(5));
    EXPECT_EQ(host.width_, 320);
    EXPECT_EQ(host.height_, 240);

    EXPECT_EQ(SetEffectType(12), 1);
    EXPECT_TRUE(host.WaitFrames(5));
    EXPECT_EQ(SetMotionDetectLevel(1), 1);
    int level = 0;
    EXPECT_EQ(GetMotionDetectLevel(&level), 1);
    EXPECT_EQ(level, 1);

    // A second preview build finds no free pins and leaves the graph running.
    EXPECT_EQ(RunPreview(), 0);
    EXPECT_EQ(m.m_bRunning, 1);
    EXPECT_TRUE(host.WaitFrames(5));

    // Detach before the host goes away.
    SetVideoWindow(nullptr, 0, 0, 0, 0);
}

TEST_F(LumoraUTest, PicturesAreWrittenByTheSnapshotFilter) {
    ASSERT_EQ(RenderDevice(TestCameraIndex()), 1);
    const fs::path dir = fs::temp_directory_path() / ("lumorau-pic-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::u16string jpg = Utf8ToWide((dir / "one.jpg").string());
    ASSERT_EQ(CapturePicture(jpg.c_str(), 0, 80), 1);
    for (int i = 0; i < 500 && !fs::exists(dir / "one.jpg"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "one.jpg"));
    // A path that does not fit the request block is refused.
    const std::u16string longPath = Utf8ToWide((dir / std::string(300, 'p')).string());
    EXPECT_EQ(CapturePicture(longPath.c_str(), 1, 0), 0);
    fs::remove_all(dir);
}

TEST(GraphManagePictures, EnsureFolderCreatesEveryMissingLevel) {
    const fs::path base = fs::temp_directory_path() / ("lumorau-ensure-" + std::to_string(getpid()));
    fs::remove_all(base);
    const std::u16string deep = Utf8ToWide((base / "a" / "b" / "c").string() + "/");
    EXPECT_TRUE(CGraphManage::EnsureFolder(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(base / "a" / "b" / "c"));
    EXPECT_TRUE(CGraphManage::EnsureFolder(deep.c_str()));  // already there
    EXPECT_FALSE(CGraphManage::EnsureFolder(nullptr));
    EXPECT_FALSE(CGraphManage::EnsureFolder(u"relative-without-parent"));
    // A file in the way cannot become a folder.
    std::FILE* f = std::fopen((base / "file").c_str(), "w");
    std::fclose(f);
    EXPECT_FALSE(CGraphManage::EnsureFolder(Utf8ToWide((base / "file" / "x").string()).c_str()));
    fs::remove_all(base);
}

TEST(GraphManagePictures, TimestampNamesFollowLocalTime) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm t {};
    t.tm_year = 2010 - 1900, t.tm_mon = 2, t.tm_mday = 3, t.tm_hour = 14, t.tm_min = 5, t.tm_sec = 9;
    EXPECT_EQ(CGraphManage::TimestampName(timegm(&t)), u"/20100303140509");
}

TEST_F(LumoraUTest, MotionPicturesGetOneSeparator) {
    ASSERT_EQ(RenderDevice(TestCameraIndex()), 1);
    const fs::path dir = fs::temp_directory_path() / ("lumorau-motion-" + std::to_string(getpid()));
    fs::remove_all(dir);
    static std::u16string folder;
    folder = Utf8ToWide((dir / "x" / "y").string() + "/");
    ASSERT_EQ(StartMotionDetectCapturePic(folder.c_str(), 0, 80), 1);
    CGraphManage::OnMotionPicture();
    bool found = false;
    for (int i = 0; i < 500 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::is_directory(dir / "x" / "y"))
            for (const auto& e : fs::directory_iterator(dir / "x" / "y"))
                found = e.path().extension() == ".jpg" && e.path().stem().string().size() == 14;
    }
    EXPECT_TRUE(found);
    // A preview build resets the settings to the default folder as bitmaps.
    ASSERT_EQ(StopMotionDetectCapturePic(), 1);
    fs::remove_all(dir);
}

}  // namespace
