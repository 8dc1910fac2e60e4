// The graph manager through its exports, on the built-in test camera and on
// test device providers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "LumoraU.h"
#include "OutsideFilters.h"
#include "RecordingFilters.h"
#include "graph/graph_manage.h"
#include "platform/devices/builtin_cameras.h"
#include "platform/devices/device_provider.h"

namespace fs = std::filesystem;
using lumora::devices::DeviceInfo;

namespace {

// Lists fixed devices in one category; binding is never asked for.
class ListProvider : public lumora::devices::IDeviceProvider {
public:
    // An empty optional stands for a device that has no friendly name.
    ListProvider(GUID category, std::vector<std::optional<std::u16string>> names)
        : category_(category), names_(std::move(names)) {}
    std::vector<DeviceInfo> ListDevices(REFCLSID category) override {
        std::vector<DeviceInfo> devices;
        // A request for another category gets an empty list, so the provider adds nothing to it.
        if (!(category == category_)) return devices;
        int i = 0;
        for (const auto& name : names_) {
            DeviceInfo d;
            d.friendly_name = name;
            // Numbered by position with nameless devices counted: {Cam A, none, Cam B} gives 0, 1
            // and 2. The index a program uses skips the nameless one, so the two numberings
            // differ.
            d.display_name = u"@device:test:" + Utf8ToWide(std::to_string(i++));
            const std::u16string label = name.value_or(u"");
            // Binding notes the label in bound_ and then fails, so a test can see which device was
            // picked without needing a real filter. The lambda holds a plain this pointer, so the
            // provider must outlive every DeviceInfo it hands out.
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

// Each name ends with a newline and the whole list with a null. Text after the last newline is
// dropped, so a name cut short would not be returned. Apart from the zero check, count plays no
// part in the split, which lets tests compare it with the number of names found.
std::vector<std::u16string> SplitList(const WCHAR* buffer, int count) {
    std::vector<std::u16string> names;
    // With no devices the buffer is left unwritten and may hold anything, so it must not be read.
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
        // rect_ is a plain struct, so it needs the lock; the other fields are atomics.
        std::lock_guard lock(mutex_);
        rect_ = rect;
    }
    void SetVideoVisible(bool visible) override { visible_ = visible; }
    void PresentFrame(const BITMAPINFOHEADER& format, const BYTE*, size_t) override {
        // The size is stored before frames_ goes up, so a thread that sees the new count also sees
        // the size that belongs to it.
        width_ = format.biWidth;
        height_ = format.biHeight;
        ++frames_;
    }
    // Counts n frames from the moment of the call, not from the start. It sleeps 1 ms up to 5000
    // times, so a stalled stream gives false after roughly five seconds instead of hanging the
    // test.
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

// Each test runs between its own Initialize_Lumora and Unintialize_Lumora, so it starts with a new
// graph manager. If SetUp fails its assertion, the test body is not run.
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
        // Tests pass the result straight to RenderDevice or check it first; -1 means the camera is
        // not in the list.
        return -1;
    }
};

TEST_F(LumoraUTest, EmptyCategoryLeavesTheBufferUntouched) {
    // Count starts at 7 and the buffer is filled with x, so the test can tell a count that was
    // written as 0 from one left alone, and would see a terminator written at the front.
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
    // Cleared straight after the listing, because the variable belongs to the whole process and
    // EmptyCategoryLeavesTheBufferUntouched expects no audio device.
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
    // At least two, not exactly two, because other cameras may follow those of the provider.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], u"Cam A");
    EXPECT_EQ(names[1], u"Cam B");
    EXPECT_EQ(count, names.size());
    // Index 1 is the second listed device, not the nameless one.
    ComPtr<IBaseFilter> filter;
    // The bind function of ListProvider fails on purpose, so the filter stays empty and only
    // bound_ is checked.
    CGraphManage::BindDevice(CLSID_VideoInputDeviceCategory, 1, filter);
    ASSERT_EQ(provider->bound_.size(), 1u);
    EXPECT_EQ(provider->bound_[0], u"Cam B");
}

TEST_F(LumoraUTest, DeviceListNeverGrowsPastItsBuffer) {
    std::vector<std::optional<std::u16string>> many;
    // 40 names of 30 characters, each with its newline, come to 1240 characters, which the test
    // expects to be more than the list can take. The letters start again at a after 26 names.
    for (int i = 0; i < 40; ++i) many.push_back(std::u16string(30, u'a' + i % 26));
    lumora::devices::ScopedDeviceProvider scope(
        std::make_shared<ListProvider>(CLSID_VideoInputDeviceCategory, many));
    uint16_t count = 0;
    // Four times the documented capacity, so an overrun lands in memory the test owns, where the #
    // fill shows it.
    std::vector<WCHAR> buffer(4 * kDeviceListCapacity, u'#');
    ASSERT_EQ(GetVideoCaptureDev(&count, buffer.data()), 1);
    // The first element past the capacity; a list that ran on by even one character would have
    // replaced it.
    EXPECT_EQ(buffer[kDeviceListCapacity], u'#');
    // The count must match the complete names in the buffer, so a name that was only partly
    // written would show up here.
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

// Calls that need a filter of a built graph answer 0. Pausing or stopping when nothing is being
// recorded counts as success and answers 1, as does StartMotionDetectRecord.
TEST_F(LumoraUTest, CallsBeforeAnyBuildFail) {
    EXPECT_EQ(SetStaticFrame(u"frame.bmp", 0, 0), 0);
    EXPECT_EQ(SetEffectType(5), 0);
    EXPECT_EQ(SetMotionDetectLevel(1), 0);
    EXPECT_EQ(CapturePicture(u"/tmp/x.jpg", 0, 80), 0);
    EXPECT_EQ(PauseRecord(1), 1);  // nothing to pause
    EXPECT_EQ(StopRecord(), 1);
    EXPECT_EQ(StartMotionDetectRecord(), 1);
}

// No camera at all: the preview build inside RunRecord cannot connect, so
// there is nothing to record from.
TEST(LumoraUWithoutCamera, RecordingBeforeAnyBuildFails) {
    // Both settings must be in place before Initialize_Lumora, which is why this test does not use
    // the fixture. They hold for the whole process, so they are put back at the end for the tests
    // that need the test camera.
    lumora::devices::SetBuiltinCamerasEnabled(false);
    setenv("LUMORA_V4L2_DEVICES", "", 1);
    ASSERT_EQ(Initialize_Lumora(), 1);
    // The process id in the name keeps test programs that run at the same time from sharing a
    // file.
    const fs::path file =
        fs::temp_directory_path() / ("lumorau-rec-" + std::to_string(getpid()) + ".mpg");
    EXPECT_EQ(RunRecord(Utf8ToWide(file.string()).c_str(), 0, 1, 0), 0);
    CGraphManage& m = *g_pGraphManage.load();
    // The failed recording must leave the manager as it was before the call: no camera, state back
    // at constructed, nothing running and no file on disk.
    EXPECT_FALSE(m.m_pCapture);
    EXPECT_EQ(m.m_nState, kGraphConstructed);
    EXPECT_EQ(m.m_bRunning, 0);
    EXPECT_EQ(PauseRecord(1), 1);  // still no recording to pause
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(Unintialize_Lumora(), 1);
    unsetenv("LUMORA_V4L2_DEVICES");
    lumora::devices::SetBuiltinCamerasEnabled(std::nullopt);
}

TEST_F(LumoraUTest, RecordingWithANonzeroReservedArgumentTouchesNothing) {
    ASSERT_EQ(RenderDevice(TestCameraIndex()), 1);
    CGraphManage& m = *g_pGraphManage.load();
    // The second argument is the reserved one. It has to be refused before the preview is taken
    // down, so the state, the running flag and the absence of recording filters are all checked
    // afterwards.
    EXPECT_EQ(RunRecord(u"/tmp/never.mpg", 1, 1, 0), 0);
    EXPECT_EQ(m.m_nState, kGraphPreview);
    EXPECT_EQ(m.m_bRunning, 1);
    EXPECT_FALSE(m.m_pMux || m.m_pVideoEncoder || m.m_pDump || m.m_pSwitch);
}

TEST_F(LumoraUTest, GraphIsInTheRunningObjectTable) {
    ComPtr<IRunningObjectTable> rot;
    ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    std::vector<std::u16string> names;
    rot->EnumRunningNames(&names);
    char expected[64];
    // The name is made from the graph's address and the process id, eight hex digits each. The
    // cast keeps only the low 32 bits of the address: 0x7f1234567890 is written as 34567890. The
    // registering code has to shorten it the same way for the names to match.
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

    // Width first, then height.
    int size[2] = {320, 240};
    ASSERT_EQ(SetVideoSize(size), 1);

    // Sizes: one entry per capability, so the same size appears per format.
    int count = 0, current = -1;
    // Sizes are stored as pairs: entry i has its width at 2 * i and its height at 2 * i + 1, so
    // entry 3 is at 6 and 7. That is why the array holds twice kMaxVideoSizes.
    int sizes[2 * kMaxVideoSizes];
    ASSERT_EQ(GetVideoSize(&count, &current, sizes), 1);
    int seen320 = 0;
    for (int i = 0; i < count; ++i) seen320 += sizes[2 * i] == 320 && sizes[2 * i + 1] == 240;
    // The camera offers 320 x 240 in at least two formats, and each one has its own entry.
    EXPECT_GE(seen320, 2);
    EXPECT_EQ(sizes[2 * current], 320);
    EXPECT_EQ(sizes[2 * current + 1], 240);

    CountingHost host;
    ASSERT_EQ(SetVideoWindow(&host, 0, 0, 320, 240), 1);
    EXPECT_TRUE(host.visible_);
    // Frames must have arrived before the size is checked, as width_ and height_ stay 0 until the
    // first PresentFrame.
    ASSERT_TRUE(host.WaitFrames(5));
    EXPECT_EQ(host.width_, 320);
    EXPECT_EQ(host.height_, 240);

    EXPECT_EQ(SetEffectType(12), 1);
    // Five more frames after the change show that the stream still runs with the effect set, not
    // just that the call answered 1.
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
    // Clears what an earlier run with the same process id may have left, so that a file found
    // later was written by this test.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::u16string jpg = Utf8ToWide((dir / "one.jpg").string());
    ASSERT_EQ(CapturePicture(jpg.c_str(), 0, 80), 1);
    // CapturePicture only places the request and the file is written later, so the test looks for
    // it every 10 ms for up to about five seconds.
    for (int i = 0; i < 500 && !fs::exists(dir / "one.jpg"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(dir / "one.jpg"));
    // A path that does not fit the request block is refused.
    const std::u16string longPath = Utf8ToWide((dir / std::string(300, 'p')).string());
    // The file name alone has 300 characters. The refusal comes from the call itself, with no
    // event to wait for.
    EXPECT_EQ(CapturePicture(longPath.c_str(), 1, 0), 0);
    fs::remove_all(dir);
}

// The next event GetGraphEvent gives within a few seconds, or none.
std::optional<std::pair<int, int>> NextGraphEvent() {
    // Asks every 10 ms, up to 500 times, because events arrive some time after the call that
    // caused them. An event that is returned has been taken off the list, so the caller must use
    // it or lose it.
    for (int i = 0; i < 500; ++i) {
        int code = 0, param = 0;
        if (GetGraphEvent(&code, &param)) return std::pair{code, param};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST_F(LumoraUTest, APictureThatCannotBeWrittenIsReported) {
    ASSERT_EQ(RenderDevice(TestCameraIndex()), 1);
    const fs::path dir = fs::temp_directory_path() / ("lumorau-nopic-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // Neither dir nor the folder named missing exists, so the write has to fail. The check on dir
    // at the end shows that taking a picture does not create folders on its own.
    const std::u16string jpg = Utf8ToWide((dir / "missing" / "one.jpg").string());
    ASSERT_EQ(CapturePicture(jpg.c_str(), 0, 80), 1) << "only asked for yet";
    const auto event = NextGraphEvent();
    ASSERT_TRUE(event) << "no event for the failed write";
    EXPECT_EQ(event->first, kGraphEventSnapshotFailed);
    // The parameter carries the HRESULT as an int, so it is cast back before the comparison.
    EXPECT_EQ(static_cast<HRESULT>(event->second), MakeHr(0x80070003)) << "path not found";
    EXPECT_FALSE(fs::exists(dir));
    int code = 0, param = 0;
    // NextGraphEvent already took the only event, so the list must now be empty.
    EXPECT_EQ(GetGraphEvent(&code, &param), 0) << "one picture, one event";
}

// What the pump keeps of each event a filter may post into the graph's queue.
TEST_F(LumoraUTest, ThePumpKeepsWhatTheProgramActsOn) {
    ASSERT_EQ(RenderDevice(TestCameraIndex()), 1);
    CGraphManage& m = *g_pGraphManage.load();
    // Posting through the event sink of the graph takes the same way in as an event from a filter.
    ComPtr<IMediaEventSink> sink = ComPtr<IGraphBuilder>(m.m_pGraph).As<IMediaEventSink>();
    ASSERT_TRUE(sink);
    // A lost device is named by its filter pointer in the first parameter. The cases use
    // m_pCapture for the current camera and m_pEffect for a filter that is in the manager but is
    // not the camera, so its event is dropped.
    const auto filter = [](const ComPtr<IBaseFilter>& f) {
        return reinterpret_cast<LONG_PTR>(f.Get());
    };
    struct Case {
        const char* name;
        LONG code;
        // For EC_DEVICE_LOST the second parameter is 0 when the device went away and 1 when it
        // came back, and the kept event passes that value on.
        LONG_PTR p1, p2;
        // Holds the code the program should receive. Zero can mean dropped only as long as no kept
        // event has the code 0.
        int kept;  // 0: dropped
        int param;
    };
    const Case cases[] = {
        {"camera gone", EC_DEVICE_LOST, filter(m.m_pCapture), 0, kGraphEventCameraLost, 0},
        {"camera back", EC_DEVICE_LOST, filter(m.m_pCapture), 1, kGraphEventCameraLost, 1},
        {"a device that is no longer ours", EC_DEVICE_LOST, filter(m.m_pEffect), 0, 0, 0},
        {"stream stopped", EC_ERRORABORT, static_cast<LONG_PTR>(VFW_E_TIMEOUT), 0,
         kGraphEventVideoStopped, static_cast<int>(VFW_E_TIMEOUT)},
        {"a write failure without a recording", EC_STREAM_ERROR_STOPPED,
         static_cast<LONG_PTR>(MakeHr(0x80070070)), 0, 0, 0},
        {"a picture not written", EC_SNAPSHOT_FAILED, static_cast<LONG_PTR>(E_ACCESSDENIED), 0,
         kGraphEventSnapshotFailed, static_cast<int>(E_ACCESSDENIED)},
        {"complete", EC_COMPLETE, S_OK, 0, 0, 0},
        {"drops of the encoder", EC_USER + 0x101, 3, 0, 0, 0},
    };
    int code = 0, param = 0;
    // Empties the list of whatever the running graph has posted so far; an older event would
    // otherwise be taken for the answer to the first case.
    while (GetGraphEvent(&code, &param)) {
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sink->Notify(c.code, c.p1, c.p2), S_OK);
        // Asked once, without waiting, so the event has to be available as soon as Notify has
        // returned.
        const int taken = GetGraphEvent(&code, &param);
        EXPECT_EQ(taken, c.kept ? 1 : 0);
        if (taken) {
            EXPECT_EQ(std::pair(code, param), std::pair(c.kept, c.param));
        }
    }
    // A program that stops asking costs a bounded list; the newest stay.
    for (int i = 0; i < 1000; ++i) sink->Notify(EC_SNAPSHOT_FAILED, i, 0);
    // The 1000 events carry the numbers 0 to 999. A last value of 999 with only kMaxKeptEvents
    // taken shows that the oldest ones were given up, not the newest.
    int kept = 0, last = -1;
    while (GetGraphEvent(&code, &param)) ++kept, last = param;
    EXPECT_EQ(kept, static_cast<int>(CGraphManage::kMaxKeptEvents));
    EXPECT_EQ(last, 999);
}

TEST(GraphManagePictures, EnsureFolderCreatesEveryMissingLevel) {
    const fs::path base = fs::temp_directory_path() / ("lumorau-ensure-" + std::to_string(getpid()));
    fs::remove_all(base);
    // The closing slash is part of the test: a folder path that ends in a separator must work like
    // one that does not.
    const std::u16string deep = Utf8ToWide((base / "a" / "b" / "c").string() + "/");
    EXPECT_TRUE(CGraphManage::EnsureFolder(deep.c_str()));
    EXPECT_TRUE(fs::is_directory(base / "a" / "b" / "c"));
    EXPECT_TRUE(CGraphManage::EnsureFolder(deep.c_str()));  // already there
    EXPECT_FALSE(CGraphManage::EnsureFolder(nullptr));
    // A bare relative name has no separator, so there is no parent to start from and the call is
    // refused.
    EXPECT_FALSE(CGraphManage::EnsureFolder(u"relative-without-parent"));
    // A file in the way cannot become a folder.
    std::FILE* f = std::fopen((base / "file").c_str(), "w");
    // The file can be created because the first EnsureFolder call already made base.
    std::fclose(f);
    EXPECT_FALSE(CGraphManage::EnsureFolder(Utf8ToWide((base / "file" / "x").string()).c_str()));
    fs::remove_all(base);
}

TEST(GraphManagePictures, TimestampNamesFollowLocalTime) {
    // The zone is set to UTC, and tzset makes the C library read it again. Local time then equals
    // what timegm assumes, so the expected name does not depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 110 and 2 stand for March 2010.
    t.tm_year = 2010 - 1900, t.tm_mon = 2, t.tm_mday = 3, t.tm_hour = 14, t.tm_min = 5, t.tm_sec = 9;
    // The name is a slash followed by 14 digits: year, month, day, hour, minute and second. The
    // slash is there so it can be put straight after a folder.
    EXPECT_EQ(CGraphManage::TimestampName(timegm(&t)), u"/20100303140509");
}

TEST_F(LumoraUTest, MotionPicturesGetOneSeparator) {
    ASSERT_EQ(RenderDevice(TestCameraIndex()), 1);
    const fs::path dir = fs::temp_directory_path() / ("lumorau-motion-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // Static, so the pointer handed to StartMotionDetectCapturePic stays valid after the test body
    // has returned and while TearDown runs.
    static std::u16string folder;
    // The folder ends in a slash and the timestamp name starts with one, which is the case where a
    // doubled separator could appear.
    folder = Utf8ToWide((dir / "x" / "y").string() + "/");
    ASSERT_EQ(StartMotionDetectCapturePic(folder.c_str(), 0, 80), 1);
    // Called directly, so the test does not depend on the camera picture showing any motion.
    CGraphManage::OnMotionPicture();
    bool found = false;
    for (int i = 0; i < 500 && !found; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The folder may not exist yet, and a directory_iterator on a missing path throws. A match
        // is a .jpg whose stem has the 14 characters of a timestamp.
        if (fs::is_directory(dir / "x" / "y"))
            for (const auto& e : fs::directory_iterator(dir / "x" / "y"))
                found = e.path().extension() == ".jpg" && e.path().stem().string().size() == 14;
    }
    EXPECT_TRUE(found);
    // A preview build resets the settings to the default folder as bitmaps.
    ASSERT_EQ(StopMotionDetectCapturePic(), 1);
    fs::remove_all(dir);
}

// --- no graph manager -----------------------------------------------------

// Every export with what it answers when there is no graph manager, and when
// there is one whose filter graph could not be made.
struct ExportCase {
    const char* name;
    // Makes the call with fixed arguments, so a loop can run all exports alike.
    std::function<int()> call;
    int withoutManager;
    int withoutGraph;
};

std::vector<ExportCase> AllExports() {
    // The buffers are static because the lambdas capture nothing and run after AllExports has
    // returned. Calls share them, so the values left in them mean nothing; only the return codes
    // are compared.
    static WCHAR list[kDeviceListCapacity];
    static uint16_t count;
    static int sizes[2 * kMaxVideoSizes], size[2] = {320, 240}, n, current, value, rect[4];
    static uint8_t thumbnail[4 * 4 * 3];
    // Most rows answer 0 in both cases. Device listings answer 1 in both, as they need no graph.
    // Rows with 0 and then 1, such as StopRecord, need the manager but can succeed without a
    // graph.
    return {
        {"EnumDevice", [] { return EnumDevice(CLSID_VideoInputDeviceCategory, &count, list); }, 1, 1},
        {"GetVideoCaptureDev", [] { return GetVideoCaptureDev(&count, list); }, 1, 1},
        {"GetAudioCaptureDev", [] { return GetAudioCaptureDev(&count, list); }, 1, 1},
        {"RenderDevice", [] { return RenderDevice(0); }, 0, 0},
        {"GetVideoSize", [] { return GetVideoSize(&n, &current, sizes); }, 0, 0},
        {"SetVideoSize", [] { return SetVideoSize(size); }, 0, 0},
        {"SetVideoWindow", [] { return SetVideoWindow(nullptr, 0, 0, 10, 10); }, 0, 1},
        {"ShowVideo", [] { return ShowVideo(1); }, 0, 0},
        {"RunPreview", [] { return RunPreview(); }, 0, 0},
        {"SetEffectType", [] { return SetEffectType(1); }, 0, 0},
        {"SetStaticFrame", [] { return SetStaticFrame(u"/tmp/f.bmp", 0, 0); }, 0, 0},
        {"SetGifFrame", [] { return SetGifFrame(u"/tmp/f.gif", 0, 0); }, 0, 0},
        {"SetFlashFrame", [] { return SetFlashFrame(u"/tmp/f.swf", 0, 0); }, 0, 0},
        {"GetFirstFrame",
         [] { return GetFirstFrame(u"/tmp/f.gif", 4, 4, thumbnail, 255, 255, 255); }, 0, 0},
        {"SetAudioDevice", [] { return SetAudioDevice(0); }, 0, 1},
        {"RunRecord", [] { return RunRecord(u"/tmp/lumorau-none.mpg", 0, 1, 1); }, 0, 0},
        {"PauseRecord", [] { return PauseRecord(1); }, 0, 1},
        {"StopRecord", [] { return StopRecord(); }, 0, 1},
        {"CapturePicture", [] { return CapturePicture(u"/tmp/lumorau-none.jpg", 0, 80); }, 0, 0},
        {"SetCapturePicInfo", [] { return SetCapturePicInfo(u"/tmp", 0, 80); }, 0, 1},
        {"StartMotionDetectCapturePic", [] { return StartMotionDetectCapturePic(u"/tmp", 0, 80); },
         0, 0},
        {"StopMotionDetectCapturePic", [] { return StopMotionDetectCapturePic(); }, 0, 0},
        {"SetMotionDetectLevel", [] { return SetMotionDetectLevel(1); }, 0, 0},
        {"GetMotionDetectLevel", [] { return GetMotionDetectLevel(&value); }, 0, 0},
        {"SetMotionDetectFre", [] { return SetMotionDetectFre(100); }, 0, 0},
        {"GetMotionDetectFre", [] { return GetMotionDetectFre(&value); }, 0, 0},
        {"SetMotionDetectRect", [] { return SetMotionDetectRect(0, 0, 10, 10, 1); }, 0, 0},
        {"GetMotionDetectRect", [] { return GetMotionDetectRect(rect, &value); }, 0, 0},
        {"StartMotionDetect", [] { return StartMotionDetect(1); }, 0, 0},
        {"StartMotionDetectSnap", [] { return StartMotionDetectSnap(1); }, 0, 0},
        {"GetMotionDetectStatus", [] { return GetMotionDetectStatus(&value); }, 0, 0},
        {"GetMotionDetectResult", [] { return GetMotionDetectResult(&value); }, 0, 0},
        {"StartMotionDetectRecord", [] { return StartMotionDetectRecord(); }, 1, 1},
        {"GetGraphEvent", [] { return GetGraphEvent(&value, &n); }, 0, 0},
    };
}

TEST(LumoraUWithoutManager, ExportsBeforeInitialiseAndAfterUninitialiseFail) {
    setenv("LUMORA_TEST_PATTERN_UNPACED", "1", 1);
    // The first round only means something if no earlier test has left a manager behind.
    ASSERT_EQ(g_pGraphManage.load(), nullptr);
    for (const ExportCase& e : AllExports()) EXPECT_EQ(e.call(), e.withoutManager) << e.name << " before";
    ASSERT_EQ(Initialize_Lumora(), 1);
    // The result is ignored, as the test also has to pass on a machine with no camera.
    RenderDevice(0);  // a graph to drop, when there is a camera
    ASSERT_EQ(Unintialize_Lumora(), 1);
    // The same table again: after shutdown the exports must answer just as they did before the
    // first start.
    for (const ExportCase& e : AllExports()) EXPECT_EQ(e.call(), e.withoutManager) << e.name << " after";
}

// Stands in for a class while armed; otherwise the class is what it was
// (REGDB_E_CLASSNOTREG when it had no factory).
class StandInClass {
public:
    // The registered function keeps a plain this pointer and stays registered, so the object must
    // never be destroyed. That is why the test creates it with new and holds it in a static.
    StandInClass(REFCLSID clsid, lumora::registry::CreateFn whileArmed)
        : whileArmed_(std::move(whileArmed)) {
        CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                         original_.PutVoid());
        lumora::registry::AddBuiltinClass(
            clsid, "stand-in", [this](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
                // The flag is read at every creation, so a test switches the class over by setting
                // armed_, with no need to register again.
                if (armed_) return whileArmed_(outer, riid, ppv);
                return original_ ? original_->CreateInstance(outer, riid, ppv)
                                 : REGDB_E_CLASSNOTREG;
            });
    }
    std::atomic<bool> armed_{false};

private:
    lumora::registry::CreateFn whileArmed_;
    ComPtr<IClassFactory> original_;
};

TEST(LumoraUWithoutManager, ExportsAreSafeWhenTheGraphCannotBeMade) {
    // Kept for the rest of the program, disarmed: the classes are then what they were.
    static auto* graph = new StandInClass(CLSID_FilterGraph, [](IUnknown*, REFIID, void**) {
        return E_OUTOFMEMORY;
    });
    // Any filter will do as the multiplexer, so a recording gets as far as
    // adding it to the graph.
    static auto* mux = new StandInClass(CLSID_MpegMux, [](IUnknown* outer, REFIID riid, void** ppv) {
        // A null renderer is created under the identity of the multiplexer. The recording can add
        // it to the graph but cannot do anything useful with it.
        return CoCreateInstance(CLSID_NullRenderer, outer, CLSCTX_INPROC_SERVER, riid, ppv);
    });
    // Armed only around Initialize_Lumora, where the graph is made. The call still answers 1, and
    // leaves a manager whose m_pGraph is empty.
    graph->armed_ = true;
    ASSERT_EQ(Initialize_Lumora(), 1);
    graph->armed_ = false;
    ASSERT_NE(g_pGraphManage.load(), nullptr);
    ASSERT_FALSE(g_pGraphManage.load()->m_pGraph);
    mux->armed_ = true;
    for (const ExportCase& e : AllExports()) EXPECT_EQ(e.call(), e.withoutGraph) << e.name;
    mux->armed_ = false;
    EXPECT_EQ(Unintialize_Lumora(), 1);
}

// --- capture sizes -------------------------------------------------------

// A stream configuration listing `count` sizes (i + 1) x (i + 2); the
// current format is the size of capability `currentIndex`.
class ManySizes final : public IAMStreamConfig {
public:
    // currentIndex is not checked against count or against what ListSizes can list, so a test can
    // place the current format past the listed ones.
    ManySizes(int count, int currentIndex) : count_(count), current_(currentIndex) {}
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the stack of the test, so the counts are fixed numbers and Release never
    // deletes it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SetFormat(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    // Hands over a newly allocated media type that the caller has to free, as GetStreamCaps does.
    HRESULT GetFormat(AM_MEDIA_TYPE** type) override {
        *type = TypeOf(current_);
        return S_OK;
    }
    HRESULT GetNumberOfCapabilities(int* count, int* size) override {
        *count = count_;
        *size = sizeof(VIDEO_STREAM_CONFIG_CAPS);
        return S_OK;
    }
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE*) override {
        if (index < 0 || index >= count_) return E_INVALIDARG;
        *type = TypeOf(index);
        return S_OK;
    }

private:
    // Index 10 gives 11 x 12, so every size is different and can be traced back to its index.
    static AM_MEDIA_TYPE* TypeOf(int index) {
        VIDEOINFOHEADER vih{};
        vih.bmiHeader.biWidth = index + 1;
        vih.bmiHeader.biHeight = index + 2;
        AM_MEDIA_TYPE mt{};
        mt.majortype = MEDIATYPE_Video;
        mt.formattype = FORMAT_VideoInfo;
        mt.cbFormat = sizeof vih;
        mt.pbFormat = reinterpret_cast<BYTE*>(&vih);
        // vih and mt are locals, so what is returned has to be a copy. CreateMediaType copies the
        // format block too, and the result stays valid after the return.
        return CreateMediaType(&mt);
    }
    int count_, current_;
};

TEST(GraphManageSizes, NeverMoreThanTheDocumentedCount) {
    constexpr int kGuard = 8;
    // Eight extra ints follow the largest list allowed. No size is negative, so any element that
    // is no longer -7 has been written to.
    std::vector<int> sizes(2 * kMaxVideoSizes + kGuard, -7);
    // One less than the limit, exactly the limit, and well past it.
    for (const int listed : {kMaxVideoSizes - 1, kMaxVideoSizes, kMaxVideoSizes + 36}) {
        std::fill(sizes.begin(), sizes.end(), -7);
        ManySizes config(listed, 10);
        int count = -1, current = -1;
        ASSERT_EQ(CGraphManage::ListSizes(&config, &count, &current, sizes.data()), S_OK);
        EXPECT_EQ(count, std::min(listed, kMaxVideoSizes)) << listed;
        EXPECT_EQ(current, 10);
        // The last entry has index count - 1, so its width is count and its height count + 1. This
        // also holds when the list was cut, which shows that the first capabilities are the ones
        // kept.
        EXPECT_EQ(sizes[2 * (count - 1)], count);
        EXPECT_EQ(sizes[2 * (count - 1) + 1], count + 1);
        // Everything after the last pair must be untouched. For the shortest list that is the one
        // unused pair and the guard, ten ints in all.
        for (size_t i = 2 * count; i < sizes.size(); ++i) ASSERT_EQ(sizes[i], -7) << listed;
    }
    // A format beyond the listed ones leaves *current as it was.
    ManySizes beyond(kMaxVideoSizes + 5, kMaxVideoSizes + 2);
    // Starts at -1, which no listed index can equal, so the check below can tell whether it was
    // written.
    int count = 0, current = -1;
    ASSERT_EQ(CGraphManage::ListSizes(&beyond, &count, &current, sizes.data()), S_OK);
    EXPECT_EQ(current, -1);
}

}  // namespace
