// A camera that goes away and comes back, through the whole preview graph.
// The camera is the V4L2 provider over an in-memory device (FakeV4l2) whose
// node paths are real files in a scratch folder, so the graph manager's
// inotify watch of that folder is real; LUMORA_V4L2_DEVICES names those paths,
// which keeps the machine's own cameras out. The virtual camera writes into
// a FIFO that a reader thread takes apart frame by frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "EffectTypes.h"
#include "LumoraU.h"
#include "fake_v4l2.h"
#include "faulty_io.h"
#include "graph/graph_manage.h"
#include "placeholder.h"
#include "platform/devices/builtin_cameras.h"
#include "platform/devices/device_provider.h"
#include "platform/threads.h"
#include "platform/v4l2/v4l2_camera.h"
#include "yuyv.h"

namespace fs = std::filesystem;
using lumora::v4l2::test::FakeDevice;
using lumora::v4l2::test::FakeFormat;
using lumora::v4l2::test::FakeV4l2;
using lumora::v4l2::test::Fault;
using lumora::v4l2::test::FaultyIo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPatience = std::chrono::seconds(20);  // only ends a broken test
constexpr char kBus[] = "usb-0000:00:14.0-1";

FakeDevice Camera(const std::string& bus, int width, int height) {
    FakeDevice d;
    d.card = "Fake Camera";
    d.bus = bus;
    d.formats = {FakeFormat(V4L2_PIX_FMT_YUYV,
                            {{static_cast<uint32_t>(width), static_cast<uint32_t>(height)}})};
    return d;
}

enum class Kind { kPlaceholder, kGray, kOther };

struct Frame {
    Clock::time_point at;
    Kind kind;
};

// What the virtual camera delivers, frame by frame, from its FIFO.
class FifoReader {
  public:
    FifoReader(const std::string& path, int width, int height)
        : bytes_(lumora::videosend::YuyvFrameBytes(width, height)) {
        placeholder_.resize(bytes_);
        lumora::videosend::BgrToYuyv(lumora::videosend::DrawPlaceholder(width, height), width,
                                     height, false, placeholder_);
        fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        keep_ = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // no end of file between writers
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(lumora::StartThread(thread_, [this] { Run(); }), S_OK);
    }
    ~FifoReader() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(keep_);
        close(fd_);
    }

    std::vector<Frame> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return frames_.size();
    }
    // Waits until a frame of `kind` comes after frame `from`; its index.
    std::optional<size_t> WaitFor(Kind kind, size_t from) {
        const auto give_up = Clock::now() + kPatience;
        while (Clock::now() < give_up) {
            {
                std::lock_guard lock(mutex_);
                for (size_t i = from; i < frames_.size(); ++i)
                    if (frames_[i].kind == kind) return i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

  private:
    void Run() {
        std::vector<uint8_t> frame(bytes_);
        size_t done = 0;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fd_, frame.data() + done, frame.size() - done);
            if (n <= 0) continue;
            done += static_cast<size_t>(n);
            if (done < frame.size()) continue;
            done = 0;
            const Frame f{Clock::now(), Classify(frame)};
            std::lock_guard lock(mutex_);
            frames_.push_back(f);
        }
    }
    // Gray pictures have neutral chroma throughout; the fake's pictures do not.
    Kind Classify(const std::vector<uint8_t>& yuyv) const {
        if (yuyv == placeholder_) return Kind::kPlaceholder;
        for (size_t i = 1; i < yuyv.size(); i += 2)
            if (yuyv[i] < 127 || yuyv[i] > 129) return Kind::kOther;
        return Kind::kGray;
    }

    const size_t bytes_;
    std::vector<uint8_t> placeholder_;
    int fd_ = -1, keep_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

// Counts the pictures the video renderer shows.
class CountingHost : public IVideoHost {
  public:
    void SetVideoRect(const RECT&) override {}
    void SetVideoVisible(bool visible) override { visible_ = visible; }
    void PresentFrame(const BITMAPINFOHEADER&, const BYTE*, size_t) override { ++frames_; }
    std::atomic<int> frames_{0};
    std::atomic<bool> visible_{false};
};

// Frames a second over frames [first, last].
double Rate(const std::vector<Frame>& frames, size_t first, size_t last) {
    const double seconds =
        std::chrono::duration<double>(frames[last].at - frames[first].at).count();
    return seconds > 0 ? static_cast<double>(last - first) / seconds : 0;
}

// The scratch folder with the nodes and the FIFO, the fake behind the V4L2
// provider, and the graph manager.
class Rig {
  public:
    // `wrap` puts something between the provider and the fake.
    using Wrap = std::function<std::shared_ptr<lumora::v4l2::V4l2Io>(std::shared_ptr<FakeV4l2>)>;
    explicit Rig(int width = 320, int height = 240, const Wrap& wrap = {})
        : width_(width), height_(height) {
        std::string templ = (fs::temp_directory_path() / "lumora-reconnect-XXXXXX").string();
        dir_ = mkdtemp(templ.data());
        setenv("LUMORA_V4L2_DEVICES", (Node(0) + ":" + Node(1) + ":" + Node(2)).c_str(), 1);
        lumora::devices::SetBuiltinCamerasEnabled(false);
        provider_ = std::make_unique<lumora::devices::ScopedDeviceProvider>(
            std::make_shared<lumora::v4l2::V4l2DeviceProvider>(
                wrap ? wrap(fake_) : std::shared_ptr<lumora::v4l2::V4l2Io>(fake_)),
            lumora::devices::Placement::kFirst);
        const std::string fifo = dir_ + "/virtual-camera";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        reader_ = std::make_unique<FifoReader>(fifo, width, height);
        setenv("LUMORA_VIRTUAL_CAMERA", fifo.c_str(), 1);
    }
    ~Rig() {
        SetVideoWindow(nullptr, 0, 0, 0, 0);
        Unintialize_Lumora();
        reader_.reset();
        provider_.reset();
        unsetenv("LUMORA_VIRTUAL_CAMERA");
        unsetenv("LUMORA_V4L2_DEVICES");
        lumora::devices::SetBuiltinCamerasEnabled(std::nullopt);
        fs::remove_all(dir_);
    }

    std::string Node(int n) const { return dir_ + "/video" + std::to_string(n); }

    // The node appears (with `mode`) and answers as `device`.
    void Plug(int n, FakeDevice device, mode_t mode = 0644) {
        fake_->Add(Node(n), std::move(device));
        std::ofstream(Node(n)).put('\0');
        chmod(Node(n).c_str(), mode);
    }
    void Unplug(int n) {
        fake_->Unplug(Node(n));
        fs::remove(Node(n));
    }

    // The preview on the camera, in gray, shown in `host`.
    void Start() {
        ASSERT_EQ(Initialize_Lumora(), 1);
        ASSERT_EQ(RenderDevice(0), 1);
        int size[2] = {width_, height_};
        ASSERT_EQ(SetVideoSize(size), 1);
        ASSERT_EQ(SetEffectType(lumora::effect::kGray), 1);
        ASSERT_EQ(SetVideoWindow(&host_, 0, 0, width_, height_), 1);
        ASSERT_TRUE(reader_->WaitFor(Kind::kGray, 0));
    }

    // Takes events as the program's timer does, until `code` with `param`
    // came (or the patience ends); everything taken goes into events_.
    bool WaitEvent(int code, int param, std::chrono::milliseconds patience = kPatience) {
        const auto give_up = Clock::now() + patience;
        while (Clock::now() < give_up) {
            int c = 0, p = 0;
            while (GetGraphEvent(&c, &p)) {
                events_.emplace_back(c, p);
                if (c == code && p == param) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::u16string CameraName() const { return g_pGraphManage.load()->m_camera.displayName; }

    const int width_, height_;
    std::string dir_;
    std::shared_ptr<FakeV4l2> fake_ = std::make_shared<FakeV4l2>();
    std::unique_ptr<lumora::devices::ScopedDeviceProvider> provider_;
    std::unique_ptr<FifoReader> reader_;
    CountingHost host_;
    std::vector<std::pair<int, int>> events_;
};

const std::pair<int, int> kGone{kGraphEventCameraLost, 0};
const std::pair<int, int> kBack{kGraphEventCameraLost, 1};

// Unplugged, the virtual camera goes on at its rate with the placeholder;
// back, the live picture returns with the effect still on, in the window the
// program set. Where it comes back, and what must not be taken for it.
TEST(Reconnect, TheCameraComesBackByItself) {
    struct Case {
        const char* name;
        int node;              // where the camera comes back
        bool permissionsLate;  // the node appears before it may be opened
        bool otherFirst;       // another camera (another bus) appears first
    };
    const Case cases[] = {
        {"the same node", 0, false, false},
        {"a new node name on the same bus", 1, false, false},
        {"another camera is not taken", 2, false, true},
        {"permissions set after the node came", 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Plug(0, Camera(kBus, 320, 240));
        rig.Start();
        CGraphManage& m = *g_pGraphManage.load();

        const size_t before = rig.reader_->Count();
        const auto unplugged = Clock::now();
        rig.Unplug(0);
        const auto first = rig.reader_->WaitFor(Kind::kPlaceholder, before);
        ASSERT_TRUE(first);
        const auto frames = rig.reader_->Frames();
        // Well within a second on a quiet machine; the bound leaves room for
        // a busy one running the sanitizer builds.
        EXPECT_LT(frames[*first].at - unplugged, std::chrono::seconds(3));
        ASSERT_TRUE(rig.WaitEvent(kGone.first, kGone.second));
        EXPECT_TRUE(m.WaitingForCamera());

        // The placeholder keeps the virtual camera's rate, judged from its
        // own frames' times.
        const size_t settle = rig.reader_->Count();
        ASSERT_TRUE(rig.reader_->WaitFor(Kind::kPlaceholder, settle + 15));
        const auto away = rig.reader_->Frames();
        EXPECT_GT(Rate(away, settle, away.size() - 1), 20.0);
        for (size_t i = settle; i < away.size(); ++i)
            ASSERT_EQ(away[i].kind, Kind::kPlaceholder) << "frame " << i;

        if (c.otherFirst) {
            rig.Plug(1, Camera("usb-0000:00:14.0-2", 320, 240));
            EXPECT_FALSE(rig.WaitEvent(kBack.first, kBack.second, std::chrono::milliseconds(800)));
            EXPECT_TRUE(m.WaitingForCamera());
        }
        if (c.permissionsLate) {
            FakeDevice locked = Camera(kBus, 320, 240);
            locked.openError = -EACCES;
            rig.Plug(c.node, locked, 0);
            EXPECT_FALSE(rig.WaitEvent(kBack.first, kBack.second, std::chrono::milliseconds(800)));
            rig.fake_->Add(rig.Node(c.node), Camera(kBus, 320, 240));
            const auto allowed = Clock::now();
            chmod(rig.Node(c.node).c_str(), 0644);
            ASSERT_TRUE(rig.WaitEvent(kBack.first, kBack.second));
            // The last look was when the node came, so the interval would take
            // more than this.
            EXPECT_LT(Clock::now() - allowed, CGraphManage::kRetryInterval / 2)
                << "the change of permissions, not the retry interval, brought it back";
        } else {
            const int shown = rig.host_.frames_;
            const size_t at = rig.reader_->Count();
            rig.Plug(c.node, Camera(kBus, 320, 240));
            ASSERT_TRUE(rig.WaitEvent(kBack.first, kBack.second));
            EXPECT_TRUE(rig.reader_->WaitFor(Kind::kGray, at)) << "live, with the effect on";
            const auto give_up = Clock::now() + kPatience;
            while (rig.host_.frames_ < shown + 5 && Clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(rig.host_.frames_, shown + 5) << "the window the program set shows it";
        }
        EXPECT_TRUE(rig.host_.visible_);
        EXPECT_FALSE(m.WaitingForCamera());
        EXPECT_EQ(rig.events_, (std::vector{kGone, kBack}));
        std::string path, bus;
        ASSERT_TRUE(lumora::v4l2::ParseV4l2DisplayName(rig.CameraName(), &path, &bus));
        EXPECT_EQ(path, rig.Node(c.node));
        EXPECT_EQ(bus, kBus);
        int count = 0, current = -1, sizes[2 * kMaxVideoSizes];
        ASSERT_EQ(GetVideoSize(&count, &current, sizes), 1);
        EXPECT_EQ(sizes[2 * current], 320);
    }
}

// Many short losses in a row: nothing leaks, races or piles up (this runs
// under the sanitizers too).
TEST(Reconnect, TwentyLossesAndReturns) {
    Rig rig;
    int node = 0;
    rig.Plug(node, Camera(kBus, 320, 240));
    rig.Start();
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        rig.Unplug(node);
        ASSERT_TRUE(rig.WaitEvent(kGone.first, kGone.second));
        const int shown = rig.host_.frames_;
        node = 1 - node;  // every other return under another node name
        rig.Plug(node, Camera(kBus, 320, 240));
        ASSERT_TRUE(rig.WaitEvent(kBack.first, kBack.second));
        const auto give_up = Clock::now() + kPatience;
        while (rig.host_.frames_ <= shown && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(rig.host_.frames_, shown);
    }
    EXPECT_EQ(rig.events_.size(), 40u);
}

// A recording on the lost camera is the program's to end; the camera is
// taken back after that, not under the recording.
TEST(Reconnect, ARecordingEndsBeforeTheCameraIsTakenBack) {
    Rig rig;
    rig.Plug(0, Camera(kBus, 320, 240));
    rig.Start();
    CGraphManage& m = *g_pGraphManage.load();
    const std::u16string file = Utf8ToWide(rig.dir_ + "/lost.mpg");
    ASSERT_EQ(RunRecord(file.c_str(), 0, 1, 0), 1);
    rig.Unplug(0);
    ASSERT_TRUE(rig.WaitEvent(kGone.first, kGone.second));
    rig.Plug(0, Camera(kBus, 320, 240));
    EXPECT_FALSE(rig.WaitEvent(kBack.first, kBack.second, std::chrono::milliseconds(800)));
    EXPECT_EQ(m.m_nState, kGraphRecording);
    // What the detection panel does on the lost camera.
    EXPECT_EQ(StopRecord(), 1);
    RunPreview();
    ASSERT_TRUE(rig.WaitEvent(kBack.first, kBack.second));
    EXPECT_EQ(m.m_nState, kGraphPreview);
    EXPECT_EQ(rig.events_, (std::vector{kGone, kBack}));
    EXPECT_TRUE(rig.reader_->WaitFor(Kind::kGray, rig.reader_->Count()));
}

// A camera that stops sending keeps its node; it is built on again when the
// node changes (a USB reset makes it anew) or after the retry interval.
TEST(Reconnect, AStalledCameraIsTakenBackWhenItsNodeChanges) {
    // Stalled after about two seconds, for long enough to end the stream (the
    // stall time is 2 s of the fake's clock, which polls move at once).
    Rig rig(320, 240, [](std::shared_ptr<FakeV4l2> fake) {
        return std::make_shared<FaultyIo>(fake, Fault::kStall, 90, 15);
    });
    rig.Plug(0, Camera(kBus, 320, 240));
    rig.Start();
    const std::pair<int, int> stopped{kGraphEventVideoStopped, static_cast<int>(VFW_E_TIMEOUT)};
    ASSERT_TRUE(rig.WaitEvent(stopped.first, stopped.second));
    EXPECT_TRUE(g_pGraphManage.load()->WaitingForCamera());
    EXPECT_TRUE(rig.reader_->WaitFor(Kind::kPlaceholder, 0));

    const size_t at = rig.reader_->Count();
    const auto changed = Clock::now();
    chmod(rig.Node(0).c_str(), 0640);
    ASSERT_TRUE(rig.WaitEvent(kBack.first, kBack.second));
    EXPECT_LT(Clock::now() - changed, CGraphManage::kRetryInterval / 2);
    EXPECT_TRUE(rig.reader_->WaitFor(Kind::kGray, at));
    EXPECT_EQ(rig.events_, (std::vector{stopped, kBack}));
}

// No camera at all: the virtual camera still delivers the placeholder, and
// the first camera that comes gets the preview, in the size asked for
// meanwhile.
TEST(Reconnect, WithoutACameraTheFirstOneThatComesIsTaken) {
    Rig rig(640, 480);
    ASSERT_EQ(Initialize_Lumora(), 1);
    CGraphManage& m = *g_pGraphManage.load();
    EXPECT_FALSE(m.m_pCapture);
    EXPECT_TRUE(m.WaitingForCamera());
    const auto first = rig.reader_->WaitFor(Kind::kPlaceholder, 0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(rig.reader_->WaitFor(Kind::kPlaceholder, *first + 15));
    const auto away = rig.reader_->Frames();
    EXPECT_GT(Rate(away, *first, away.size() - 1), 20.0);

    // The program's start on a machine without a camera: no camera to choose,
    // no size to set; the graph, all of it unconnected now, runs on.
    EXPECT_EQ(RenderDevice(0), 0);
    int size[2] = {320, 240};
    EXPECT_EQ(SetVideoSize(size), 0);
    EXPECT_TRUE(m.WaitingForCamera());
    const size_t at = rig.reader_->Count();
    ASSERT_TRUE(rig.reader_->WaitFor(Kind::kPlaceholder, at + 5));

    // Four live 320 x 240 frames take the place of one 640 x 480 one in the
    // reader's count.
    FakeDevice camera = Camera(kBus, 640, 480);
    camera.formats[0].sizes.push_back({320, 240});
    rig.Plug(1, camera);
    ASSERT_TRUE(rig.WaitEvent(kBack.first, kBack.second));
    EXPECT_EQ(rig.events_, std::vector{kBack});
    EXPECT_EQ(m.m_nVideoDevice, 0);
    EXPECT_EQ(m.m_nState, kGraphPreview);
    int count = 0, current = -1, sizes[2 * kMaxVideoSizes];
    ASSERT_EQ(GetVideoSize(&count, &current, sizes), 1);
    ASSERT_GE(current, 0);
    EXPECT_EQ(std::pair(sizes[2 * current], sizes[2 * current + 1]), std::pair(320, 240));
    EXPECT_EQ(SetEffectType(lumora::effect::kGray), 1);
    EXPECT_TRUE(rig.reader_->WaitFor(Kind::kGray, rig.reader_->Count())) << "live";
}

}  // namespace
