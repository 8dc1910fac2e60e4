// Recording through the exports on the built-in test camera: what the file
// holds, pausing, and what each failure leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "LumoraU.h"
#include "RecordingFilters.h"
#include "graph/graph_manage.h"
#include "media_probe.h"
#include "platform/devices/builtin_cameras.h"
#include "platform/devices/device_provider.h"
#include "platform/devices/test_tone.h"

// These tests drive the recorder the way a program does: the fixture starts a preview, RunRecord
// rebuilds it with a recording branch, and StopRecord closes the file. The host window has to be
// attached again after a graph build, which is why Attach follows RunRecord and RunPreview
// wherever frames are waited for. FrameHost's counter is the common measure of progress, and
// wall-clock times taken around those waits are compared with what ProbeFile reads back from the
// file. The last test stands outside the fixture: it starts the test binary again as a child,
// kills it and probes what the child wrote; environ is needed to hand the child its instructions.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using record_test::Probe;
using record_test::ProbeFile;

namespace {

// Counts the frames the preview shows.
class FrameHost : public IVideoHost {
  public:
    void SetVideoRect(const RECT&) override {}
    void SetVideoVisible(bool) override {}
    void PresentFrame(const BITMAPINFOHEADER&, const BYTE*, size_t) override { ++frames_; }
    // Waits for `n` more frames; false after 10 s without them.
    bool WaitFrames(int n) {
        // Counted from the present value, so frames shown before the call do not help: at 12
        // frames, WaitFrames(5) waits for 17.
        const int target = frames_ + n;
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (frames_ < target && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // The counter is read again here, so a last frame that arrives just at the deadline still
        // counts.
        return frames_ >= target;
    }
    // Atomic because WaitFrames only sleeps and reads; the increments come from another thread.
    std::atomic<int> frames_{0};
};

// Finds the camera's position in the device list, a single string in which a newline ends each
// name. The index goes up at each newline, so "A\nB\n" gives B index 1. Returns -1 if the name is
// not there; Start checks for that before it uses the index.
int TestCameraIndex() {
    uint16_t count = 0;
    WCHAR buffer[kDeviceListCapacity];
    GetVideoCaptureDev(&count, buffer);
    int index = 0;
    std::u16string name;
    // The buffer starts uninitialised, so count is tested first: with no devices not one character
    // of it is read.
    for (const WCHAR* p = buffer; count && *p; ++p) {
        if (*p != u'\n') {
            name += *p;
            continue;
        }
        if (name == lumora::devices::kTestPatternFriendlyName) return index;
        name.clear();
        ++index;
    }
    return -1;
}

// The longest step between two recorded frames that a busy machine explains
// (the camera skips what it could not deliver in time).
constexpr double kLongestSkip = 0.35;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The graph manager and the test device settings are global to the process, so the fixture sets
// them up in Start and takes them back in TearDown. Each test calls Start itself because it
// chooses whether the camera is paced.
class RecordTest : public ::testing::Test {
  protected:
    // Paced: the camera keeps real time, so durations can be checked.
    void Start(bool paced) {
        // These settings come before Initialize_Lumora, so whatever it lists or opens already
        // finds them. The tone is paced even when the camera is not.
        lumora::devices::SetTestPatternPaced(paced);
        lumora::devices::SetTestToneListed(true);  // audio device 0
        lumora::devices::SetTestTonePaced(true);
        ASSERT_EQ(Initialize_Lumora(), 1);
        const int camera = TestCameraIndex();
        ASSERT_GE(camera, 0);
        ASSERT_EQ(RenderDevice(camera), 1);
        int size[2] = {320, 240};
        ASSERT_EQ(SetVideoSize(size), 1);
        Attach();
        // The process id and the test name keep test programs that run at the same time out of
        // each other's folder. The folder is cleared first because process ids are reused and a
        // killed run may have left files.
        dir_ = fs::temp_directory_path() /
               ("lumora-record-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // host_ is a member of the fixture and dies after TearDown, so the graph is made to let go
        // of it first. The check covers a test that ends with no graph manager.
        if (g_pGraphManage) SetVideoWindow(nullptr, 0, 0, 0, 0);
        Unintialize_Lumora();
        lumora::devices::SetTestPatternPaced(std::nullopt);
        lumora::devices::SetTestToneListed(std::nullopt);
        lumora::devices::SetTestTonePaced(std::nullopt);
        // dir_ is still empty if a check in Start failed before the folder was chosen.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // Every preview build takes the video window away; the program sets it
    // again, and so do the tests.
    void Attach() { SetVideoWindow(&host_, 0, 0, 320, 240); }
    // Needs a successful Initialize_Lumora first, as the pointer is dereferenced without a check.
    CGraphManage& Manager() { return *g_pGraphManage.load(); }
    std::u16string Name(const std::string& file) { return Utf8ToWide((dir_ / file).string()); }

    // The preview shows frames and the recording filters are gone.
    void ExpectPreviewOnly() {
        // A failed RunRecord may have rebuilt the preview and so dropped the window; without this,
        // WaitFrames below could time out on a preview that runs.
        Attach();
        // State 1 is the preview and 4, checked in other tests, is a recording; a RunPreview that
        // succeeds brings 1 back.
        EXPECT_EQ(Manager().m_nState, 1);
        EXPECT_EQ(Manager().m_bRunning, 1);
        EXPECT_FALSE(Manager().m_pDump);
        EXPECT_FALSE(Manager().m_pSwitch);
        EXPECT_TRUE(host_.WaitFrames(5)) << "the preview stopped";
    }

    FrameHost host_;
    fs::path dir_;
};

TEST_F(RecordTest, VideoOnlyRecordingPlaysBackAtItsLength) {
    Start(true);
    ASSERT_EQ(RunRecord(Name("video.mpg").c_str(), 0, 1, 0), 1);
    Attach();
    // The clock starts once RunRecord has returned, so the time spent building the graph does not
    // count as recorded time.
    const auto started = Clock::now();
    EXPECT_EQ(Manager().m_nState, 4);
    EXPECT_FALSE(Manager().m_pAudioSource);
    ASSERT_TRUE(host_.WaitFrames(40));
    // Checked before StopRecord, so a recorder that held everything back until the end would fail
    // here.
    EXPECT_GT(fs::file_size(dir_ / "video.mpg"), 0u) << "nothing written while recording";
    const double recorded = Seconds(Clock::now() - started);
    ASSERT_EQ(StopRecord(), 1);
    EXPECT_EQ(Manager().m_nState, 4);  // until the next preview build
    EXPECT_FALSE(Manager().m_pDump);
    ASSERT_EQ(RunPreview(), 1);
    Attach();
    EXPECT_EQ(Manager().m_nState, 1);

    const Probe probe = ProbeFile((dir_ / "video.mpg").string());
    ASSERT_TRUE(probe.opened);
    ASSERT_EQ(probe.streams.size(), 1u);
    const record_test::ProbedStream& video = probe.streams[0];
    EXPECT_EQ(video.type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.codec, AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 240);
    EXPECT_NEAR(video.end - video.start, recorded, 0.2);
    EXPECT_EQ(video.errors, 0);
    // One packet may fail to give a picture; more than that means lost frames.
    EXPECT_GE(video.decoded, video.packets - 1);
    // A loaded machine may skip a few camera frames; a stalled branch leaves
    // far longer holes.
    EXPECT_LT(video.maxGap, kLongestSkip);
}

TEST_F(RecordTest, PauseTakesThePausedSpanOut) {
    Start(true);
    ASSERT_EQ(RunRecord(Name("paused.mpg").c_str(), 0, 1, 0), 1);
    Attach();
    const auto started = Clock::now();
    ASSERT_TRUE(host_.WaitFrames(15));
    ASSERT_EQ(PauseRecord(1), 1);
    const auto paused = Clock::now();
    EXPECT_EQ(PauseRecord(1), 1);  // already paused: nothing changes
    // The preview has to go on while the recording is paused. These 20 frames also give the pause
    // its length, which must stand out clearly from the 0.2 s tolerance below.
    ASSERT_TRUE(host_.WaitFrames(20));
    ASSERT_EQ(PauseRecord(0), 1);
    const double pausedFor = Seconds(Clock::now() - paused);
    ASSERT_TRUE(host_.WaitFrames(15));
    // Wall-clock time less the pause. Paused from 0.5 s to 1.2 s and stopped at 1.7 s, the file
    // should last 1.7 - 0.7 = 1.0 s; one that kept the pause would last 1.7 s and fail.
    const double recorded = Seconds(Clock::now() - started) - pausedFor;
    ASSERT_EQ(StopRecord(), 1);

    const Probe probe = ProbeFile((dir_ / "paused.mpg").string());
    const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_NEAR(video->end - video->start, recorded, 0.2);
    // Neither a frozen stretch nor a jump where the pause was.
    EXPECT_LT(video->maxGap, pausedFor / 2);
    EXPECT_EQ(video->errors, 0);
}

// Sound and picture start together and stay together across a pause.
TEST_F(RecordTest, RecordingWithSoundKeepsItInStep) {
    Start(true);
    ASSERT_EQ(SetAudioDevice(0), 1);
    // The last argument asks for sound; with 0, as in the video-only test, m_pAudioSource stays
    // empty.
    ASSERT_EQ(RunRecord(Name("sound.mpg").c_str(), 0, 1, 1), 1);
    Attach();
    const auto started = Clock::now();
    EXPECT_TRUE(Manager().m_pAudioSource);
    ASSERT_TRUE(host_.WaitFrames(15));
    ASSERT_EQ(PauseRecord(1), 1);
    const auto paused = Clock::now();
    ASSERT_TRUE(host_.WaitFrames(15));
    ASSERT_EQ(PauseRecord(0), 1);
    const double pausedFor = Seconds(Clock::now() - paused);
    ASSERT_TRUE(host_.WaitFrames(20));
    const double recorded = Seconds(Clock::now() - started) - pausedFor;
    ASSERT_EQ(StopRecord(), 1);

    const Probe probe = ProbeFile((dir_ / "sound.mpg").string());
    ASSERT_EQ(probe.streams.size(), 2u);
    const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
    const record_test::ProbedStream* audio = probe.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codec, AV_CODEC_ID_MPEG2VIDEO);
    EXPECT_EQ(audio->codec, AV_CODEC_ID_MP2);
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(audio->errors, 0);
    EXPECT_GE(audio->decoded, audio->packets - 1);
    EXPECT_NEAR(video->end - video->start, recorded, 0.2);
    // Length alone would not show one stream shifted against the other, so the starts and ends are
    // compared too. If the pause were cut from the picture only, a pause of 0.6 s would put the
    // end of the sound about 0.6 s late.
    EXPECT_NEAR(audio->end - audio->start, recorded, 0.2);
    EXPECT_NEAR(audio->start, video->start, 0.1);
    EXPECT_NEAR(audio->end, video->end, 0.1);
    EXPECT_LT(video->maxGap, pausedFor / 2);
    EXPECT_LT(audio->maxGap, 0.1);
}

// Two microphones behind the test tone; binding one is noted and fails.
class Microphones : public lumora::devices::IDeviceProvider {
  public:
    std::vector<lumora::devices::DeviceInfo> ListDevices(REFCLSID category) override {
        std::vector<lumora::devices::DeviceInfo> devices;
        // Other categories get an empty list, so the cameras' indexes do not change.
        if (!(category == CLSID_AudioInputDeviceCategory)) return devices;
        for (const char16_t* name : {u"Mic A", u"Mic B"}) {
            lumora::devices::DeviceInfo d;
            d.friendly_name = name;
            d.display_name = std::u16string(u"@device:test:") + name;
            // The lambda keeps a raw pointer to this provider, which must outlive the devices it
            // lists; the test holds it in a shared_ptr. The name is a string literal, so that
            // pointer stays valid after the loop.
            d.bind = [this, name](IBaseFilter** out) {
                std::lock_guard lock(mutex);
                bound.push_back(name);
                *out = nullptr;
                return E_FAIL;
            };
            devices.push_back(std::move(d));
        }
        return devices;
    }
    std::mutex mutex;
    // The names in the order they were bound, repeats included, so a second attempt on the same
    // device would show.
    std::vector<std::u16string> bound;
};

TEST_F(RecordTest, EachRecordingWithSoundUsesTheDeviceIndexInForce) {
    Start(false);
    auto microphones = std::make_shared<Microphones>();
    lumora::devices::ScopedDeviceProvider scope(microphones);
    // With the provider in place the audio list is 0 for the test tone, 1 for "Mic A" and 2 for
    // "Mic B".
    ASSERT_EQ(SetAudioDevice(0), 1);  // the test tone
    ASSERT_EQ(RunRecord(Name("tone.mpg").c_str(), 0, 1, 1), 1);
    // This reference keeps the first source alive to the end of the test. Its address can't be
    // reused meanwhile, so the comparison with the later source really tells two objects apart.
    ComPtr<IBaseFilter> tone = Manager().m_pAudioSource;
    ASSERT_TRUE(tone);
    ASSERT_EQ(StopRecord(), 1);
    EXPECT_FALSE(Manager().m_pAudioSource);
    ASSERT_EQ(RunPreview(), 1);
    EXPECT_TRUE(microphones->bound.empty());

    ASSERT_EQ(SetAudioDevice(2), 1);  // "Mic B", which cannot be opened
    EXPECT_EQ(RunRecord(Name("mic.mpg").c_str(), 0, 1, 1), 0);
    // Exactly one entry: the chosen index was tried once, and there was no falling back to another
    // microphone.
    EXPECT_EQ(microphones->bound, std::vector<std::u16string>{u"Mic B"});
    // Choosing an index that does not exist succeeds; the device is looked up only when a
    // recording with sound starts, and that is where it fails.
    ASSERT_EQ(SetAudioDevice(99), 1);  // no such device
    EXPECT_EQ(RunRecord(Name("none.mpg").c_str(), 0, 1, 1), 0);

    // Back on the tone, a new source is bound for the new recording.
    ASSERT_EQ(SetAudioDevice(0), 1);
    ASSERT_EQ(RunRecord(Name("again.mpg").c_str(), 0, 1, 1), 1);
    EXPECT_TRUE(Manager().m_pAudioSource);
    EXPECT_FALSE(Manager().m_pAudioSource == tone);
    ASSERT_EQ(StopRecord(), 1);
}

// There is no StopRecord here: Unintialize_Lumora alone has to finish the file, which is probed as
// soon as it returns.
TEST_F(RecordTest, EndingTheProgramWhileRecordingKeepsTheFile) {
    Start(true);
    ASSERT_EQ(RunRecord(Name("ended.mpg").c_str(), 0, 1, 1), 1);
    Attach();
    ASSERT_TRUE(host_.WaitFrames(10));
    SetVideoWindow(nullptr, 0, 0, 0, 0);
    ASSERT_EQ(Unintialize_Lumora(), 1);
    const Probe probe = ProbeFile((dir_ / "ended.mpg").string());
    ASSERT_NE(probe.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(probe.Find(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_GT(probe.Find(AVMEDIA_TYPE_VIDEO)->decoded, 0);
    EXPECT_EQ(probe.Find(AVMEDIA_TYPE_VIDEO)->errors, 0);
    ASSERT_EQ(Initialize_Lumora(), 1);  // for TearDown
}

TEST_F(RecordTest, AFileThatCannotBeCreatedFailsAndThePreviewRunsOn) {
    Start(false);
    struct Case {
        const char* what;
        std::string path;
    };
    // The 300 letters go past the 255 bytes that common Linux file systems allow for one name.
    std::vector<Case> cases = {
        {"missing folder", (dir_ / "no-such-folder" / "x.mpg").string()},
        {"name too long", (dir_ / (std::string(300, 'n') + ".mpg")).string()},
        {"a folder in the way", dir_.string()},
    };
    // Root is not held back by permission bits, so a locked folder would not make the recording
    // fail for it.
    if (geteuid() != 0) {
        fs::create_directories(dir_ / "locked");
        // Read and execute without write: the folder can be entered, but no file can be created in
        // it.
        fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back({"no permission", (dir_ / "locked" / "x.mpg").string()});
    } else {
        // Root may write anywhere on a normal file system, but not here.
        cases.push_back({"no permission", "/proc/lumora-record.mpg"});
    }
    // The cases run one after another on the same graph, so each failure must also leave it fit
    // for the next attempt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunRecord(Utf8ToWide(c.path).c_str(), 0, 1, 0), 0);
        ExpectPreviewOnly();
        // Stopping after a failed start reports success and must not stop the running preview.
        EXPECT_EQ(StopRecord(), 1);
        EXPECT_EQ(Manager().m_bRunning, 1);
    }
    // The next recording works.
    ASSERT_EQ(RunRecord(Name("after.mpg").c_str(), 0, 1, 0), 1);
    Attach();
    ASSERT_TRUE(host_.WaitFrames(5));
    ASSERT_EQ(StopRecord(), 1);
    EXPECT_GT(ProbeFile((dir_ / "after.mpg").string()).streams.size(), 0u);
    if (geteuid() != 0) fs::permissions(dir_ / "locked", fs::perms::owner_all);
}

TEST_F(RecordTest, RecordingAgainClosesTheFirstFile) {
    Start(false);
    ASSERT_EQ(RunRecord(Name("first.mpg").c_str(), 0, 1, 0), 1);
    Attach();
    ASSERT_TRUE(host_.WaitFrames(10));
    // Started with no StopRecord in between, so RunRecord itself has to close the first file
    // before it opens the second.
    ASSERT_EQ(RunRecord(Name("second.mpg").c_str(), 0, 1, 0), 1);
    Attach();
    EXPECT_EQ(Manager().m_nState, 4);
    // The first file is complete and no longer written.
    const auto firstSize = fs::file_size(dir_ / "first.mpg");
    const Probe first = ProbeFile((dir_ / "first.mpg").string());
    ASSERT_NE(first.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_GT(first.Find(AVMEDIA_TYPE_VIDEO)->decoded, 0);
    EXPECT_EQ(first.Find(AVMEDIA_TYPE_VIDEO)->errors, 0);
    ASSERT_TRUE(host_.WaitFrames(10));
    // An unchanged size after ten more frames shows that the new recording writes only to its own
    // file.
    EXPECT_EQ(fs::file_size(dir_ / "first.mpg"), firstSize);
    ASSERT_EQ(StopRecord(), 1);
    const Probe second = ProbeFile((dir_ / "second.mpg").string());
    ASSERT_NE(second.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_GT(second.Find(AVMEDIA_TYPE_VIDEO)->decoded, 0);
}

TEST_F(RecordTest, StopWithoutARecordingChangesNothing) {
    Start(false);
    EXPECT_EQ(StopRecord(), 1);
    ExpectPreviewOnly();
    // With nothing being recorded, pausing succeeds and must not freeze the preview; the check
    // after the pair would time out if it did.
    EXPECT_EQ(PauseRecord(1), 1);
    EXPECT_EQ(PauseRecord(0), 1);
    ExpectPreviewOnly();
}

// A full disk, made real with a file size limit: the write that crosses it
// fails (EFBIG) as one on a full disk fails (ENOSPC).
TEST_F(RecordTest, AFullDiskEndsTheRecordingAndThePreviewRunsOn) {
    Start(false);
    // 300 * 1024 = 307200 bytes, small enough to be reached well within the ten seconds the loop
    // below allows.
    constexpr rlim_t kLimit = 300 * 1024;
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct sigaction ignore {
    }, previous{};
    // By default SIGXFSZ ends the process. Ignored, it lets the write return EFBIG, which the
    // recorder can then report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit limited = old;
    // Only the soft limit goes down. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    // The result is kept, not asserted: a failed ASSERT returns at once and would leave the size
    // limit and the ignored signal in force for later tests in this process. The checks therefore
    // wait until both are restored.
    const bool recording = RunRecord(Name("full.mpg").c_str(), 0, 1, 0) == 1;
    Attach();
    // What the program polls for.
    int code = 0, failure = 0;
    bool stopped = false;
    for (auto give_up = Clock::now() + std::chrono::seconds(10);
         recording && !stopped && Clock::now() < give_up;) {
        // Sleeps only when the queue is empty; other events are passed over without delay. The
        // loop ends on the wanted event, so failure still holds that event's value.
        if (!GetGraphEvent(&code, &failure))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        else
            stopped = code == kGraphEventRecordingFailed;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);
    ASSERT_TRUE(recording);
    ASSERT_TRUE(stopped) << "no event for the failed write";
    EXPECT_EQ(static_cast<HRESULT>(failure), MakeHr(0x80070070));

    EXPECT_TRUE(host_.WaitFrames(10)) << "the preview stopped";
    EXPECT_EQ(Manager().m_bRunning, 1);
    const auto size = fs::file_size(dir_ / "full.mpg");
    EXPECT_LE(size, kLimit);
    ASSERT_TRUE(host_.WaitFrames(5));
    // Compared after five more preview frames, which gives a recorder that is still writing the
    // time to show it.
    EXPECT_EQ(fs::file_size(dir_ / "full.mpg"), size);  // nothing more is written

    // What was written plays.
    const Probe probe = ProbeFile((dir_ / "full.mpg").string());
    const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_GT(video->decoded, 5);
    EXPECT_LE(video->errors, 1);  // at most the packet the disk cut short

    EXPECT_EQ(StopRecord(), 1);
    while (GetGraphEvent(&code, &failure))
        EXPECT_NE(code, kGraphEventRecordingFailed) << "the ended recording's failures go with it";
    EXPECT_EQ(RunPreview(), 1);
    Attach();
    EXPECT_TRUE(host_.WaitFrames(5));
}

// ---------------------------------------------------------------------------
// A recording program killed with SIGKILL
// ---------------------------------------------------------------------------
constexpr char kChildFile[] = "LUMORA_RECORD_CHILD_FILE";
// Carries the number of the pipe's write end as text. The descriptor is inherited by the child
// under the same number, so the number is all it needs.
constexpr char kChildFd[] = "LUMORA_RECORD_CHILD_FD";

// The child that KilledRecordingPlaysUpToTheKill starts (the same test,
// told by the environment): records until it is killed.
void RecordUntilKilled(const char* file, int readyFd) {
    lumora::devices::SetTestPatternPaced(true);
    ASSERT_EQ(Initialize_Lumora(), 1);
    ASSERT_EQ(RenderDevice(TestCameraIndex()), 1);
    int size[2] = {320, 240};
    ASSERT_EQ(SetVideoSize(size), 1);
    ASSERT_EQ(RunRecord(Utf8ToWide(file).c_str(), 0, 1, 0), 1);
    const char ready = 'R';
    // Sent only once recording runs. If a check above fails, the function returns, the child
    // exits, and the parent sees the pipe close without this byte.
    ASSERT_EQ(write(readyFd, &ready, 1), 1);
    // pause returns after a signal handler has run, so it is called in a loop.
    for (;;) pause();  // until SIGKILL
}

TEST(RecordKill, KilledRecordingPlaysUpToTheKill) {
    // The child runs this same test, so this branch must come first; otherwise each child would
    // start another.
    if (const char* file = std::getenv(kChildFile)) {
        RecordUntilKilled(file, std::atoi(std::getenv(kChildFd) ? std::getenv(kChildFd) : "-1"));
        return;
    }
    const fs::path file =
        fs::temp_directory_path() / ("lumora-killed-" + std::to_string(getpid()) + ".mpg");
    fs::remove(file);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    setenv(kChildFile, file.c_str(), 1);
    setenv(kChildFd, std::to_string(pipeFds[1]).c_str(), 1);
    char self[] = "/proc/self/exe";
    // Keeps the child to this one test instead of the whole suite; the text must follow the test's
    // name if that changes.
    char filter[] = "--gtest_filter=RecordKill.KilledRecordingPlaysUpToTheKill";
    char* argv[] = {self, filter, nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, self, nullptr, nullptr, argv, environ);
    // Taken out again at once, so that a repeat of this test in the parent does not act as the
    // child.
    unsetenv(kChildFile);
    unsetenv(kChildFd);
    // The parent's copy of the write end must go before the read below. While it is open, a child
    // that died early would not cause an end of file, and the read would wait for ever.
    close(pipeFds[1]);
    ASSERT_EQ(spawned, 0);

    char ready = 0;
    // One byte means the child is recording; 0 means it ended first.
    const bool started = read(pipeFds[0], &ready, 1) == 1;
    close(pipeFds[0]);
    const auto recordingSince = Clock::now();
    if (started) std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const double recorded = Seconds(Clock::now() - recordingSince);
    // Sent even if the child never reported. It has not been waited for yet, so its process id
    // can't belong to another process.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the child did not start recording";
    // Shows that the child was still running when the signal came and had not exited by itself
    // during the two seconds.
    EXPECT_TRUE(WIFSIGNALED(status));

    const Probe probe = ProbeFile(file.string());
    fs::remove(file);
    const record_test::ProbedStream* video = probe.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    // Up to a second may be lost at the kill: after 2.0 s of recording the picture must reach at
    // least 1.0 s.
    EXPECT_GE(video->end, recorded - 1.0);
    EXPECT_LE(video->errors, 1);
}

}  // namespace
