// The virtual camera's PipeWire node against a private PipeWire daemon (run
// by pipewire_camera.sh), read by GStreamer's pipewiresrc as a browser or
// chat program would: the pictures in each format, the rate, a consumer that
// stops, the placeholder after end of stream and the switch that turns the
// node off.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "OutsideFilters.h"
#include "packed_rgb.h"
#include "pipewire_output.h"
#include "placeholder.h"
#include "pw_consumer.h"
#include "test_graph.h"
#include "virtual_camera.h"
#include "yuyv.h"

namespace {

using namespace outside_test;
using namespace lumora::videosend;
using std::chrono::milliseconds;
using std::chrono::seconds;
using videosend_test::Consumer;
using videosend_test::NodesNamed;

// Feeds known RGB24 pictures to the sender and compares the bytes a consumer reads from the node
// with the same pictures converted by Expected. Most tests go through the filter: Build makes and
// connects it, Running runs the graph and a thread pushes pictures while the test waits on the
// consumer. One test drives VirtualCameraSender directly, so that it can wait for each frame and
// read the counters. Nodes are looked up by one fixed name, so tests with several rounds wait for
// the old node to go before they look for a new one.
constexpr int kW = 161, kH = 120;  // an odd width: YUY2 gets 162 columns
// In units of 100 ns: 400000 is 40 ms, which is 25 frames a second.
constexpr REFERENCE_TIME k25Fps = 400000;
constexpr milliseconds kFirstFrame{20000};  // node, link and a busy machine

// The value i * 7 repeats every 256 bytes; adding i >> 9 shifts the pattern every 512 bytes, so
// displaced rows do not look right by chance. The n * 31 term makes pictures with different small
// n differ in every byte.
std::vector<uint8_t> Picture(int n) {
    std::vector<uint8_t> f(BgrStride(kW) * kH);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + n * 31 + (i >> 9));
    return f;
}

// `bgr` (bottom-up) as a consumer of `format` receives it.
std::vector<uint8_t> Expected(const std::string& format, const std::vector<uint8_t>& bgr,
                              bool bottom_up = true) {
    std::vector<uint8_t> out;
    if (format == "YUY2") {
        out.resize(YuyvFrameBytes(kW, kH));
        // Uses the project's own converters, so the comparisons are about what was delivered and
        // not about colour arithmetic.
        EXPECT_TRUE(BgrToYuyv(bgr, kW, kH, bottom_up, out));
    } else {
        const PackedLayout layout = format == "BGRx" ? PackedLayout::kBgrx : PackedLayout::kRgb;
        // Rows are rounded up to 4 bytes: RGB needs 3 * 161 = 483 and gets 484, BGRx needs 644 and
        // stays there. The length must match too, since whole frames are compared.
        const size_t stride = (PackedPixelBytes(layout) * kW + 3) & ~size_t{3};
        out.assign(stride * kH, 0);
        EXPECT_TRUE(BgrToPacked(bgr, kW, kH, bottom_up, layout, out, stride, false));
    }
    return out;
}

// Holds one filter, its source and the pushing thread for a test. The order is Build, then
// Running, then StartPushing; the thread has to be joined before the source is released, because
// it calls source_ directly.
class PipeWireCameraTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The variable's text is the reason shown for the skip. TearDown still runs after a skip,
        // which is why it checks for an empty dir_.
        if (const char* why = std::getenv("LUMORA_PW_SKIP")) GTEST_SKIP() << why;
        if (!std::getenv("LUMORA_PW_CAMERA_TEST"))
            GTEST_SKIP() << "runs against a private PipeWire: pipewire_camera.sh";
        std::string templ =
            (std::filesystem::temp_directory_path() / "lumora-pwcam-XXXXXX").string();
        dir_ = mkdtemp(templ.data());
    }
    void TearDown() override {
        // Comes first because a failed ASSERT can leave a test with the thread still running, and
        // destroying a joinable std::thread ends the program.
        StopPushing();
        // The environment belongs to the whole process, so a setting left here would reach the
        // filter of the next test.
        unsetenv("LUMORA_VIRTUAL_CAMERA");
        unsetenv("LUMORA_PIPEWIRE_CAMERA");
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // The filter as the graph manager makes it, fed by a source of ours.
    void Build(const std::string& device, REFERENCE_TIME frame_time = k25Fps) {
        setenv("LUMORA_VIRTUAL_CAMERA", device.c_str(), 1);  // read when the filter is made
        ASSERT_EQ(CreateInstance(CLSID_VideoSendFilter, &filter_), S_OK);
        source_ = new PushSource(Rgb24Type(kW, kH, frame_time));
        sourceRef_ = Hold(source_);
        ASSERT_EQ(ConnectFilters(sourceRef_.Get(), filter_.Get()), S_OK);
    }
    // The parent folders do not exist, so no device can be opened at this path and the node is the
    // only output left.
    std::string NoDevice() const { return dir_ + "/no/such/folder/camera"; }

    // Pushes picture 0 every 40 ms on a thread of its own until stopped.
    void StartPushing() {
        ASSERT_EQ(lumora::StartThread(pusher_,
                                      [this] {
                                          while (!stop_) {
                                              // Timestamps follow the count and not the clock:
                                              // picture 3 is stamped 1200000, or 120 ms, however
                                              // late the thread wakes up.
                                              source_->Push(Picture(0), pushed_ * k25Fps);
                                              ++pushed_;
                                              std::this_thread::sleep_for(milliseconds(40));
                                          }
                                      }),
                  S_OK);
    }
    // Harmless when no thread runs. The flag is cleared only after the join; clearing it earlier
    // could let the thread miss it, and leaving it set would end the next StartPushing at once.
    void StopPushing() {
        stop_ = true;
        if (pusher_.joinable()) pusher_.join();
        stop_ = false;
    }

    // A consumer of the node, once the node is there.
    std::unique_ptr<Consumer> Consume(const std::string& format, size_t frame_bytes) {
        EXPECT_TRUE(videosend_test::WaitForNode(kPipeWireCameraName, kFirstFrame));
        auto c = std::make_unique<Consumer>(kPipeWireCameraName, format, frame_bytes,
                                            dir_ + "/gst-" + format + ".log");
        EXPECT_TRUE(c->Started());
        return c;
    }

    std::string dir_;
    ComPtr<IBaseFilter> filter_;
    // Plain pointer to the object that sourceRef_ keeps alive; not to be used once sourceRef_ is
    // reset.
    PushSource* source_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_;
    std::thread pusher_;
    std::atomic<bool> stop_{false};
    // Written by the pushing thread and read by the test, hence atomic. It is not reset by
    // StopPushing, so the timestamps go on if pushing starts again.
    std::atomic<uint64_t> pushed_{0};
};

TEST_F(PipeWireCameraTest, EachFormatGetsThePictureAtTheStreamsRate) {
    struct Case {
        const char* format;
        bool device;  // a device too: its YUYV frame is reused
    };
    const Case cases[] = {{"YUY2", false}, {"YUY2", true}, {"BGRx", false}, {"RGB", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + (c.device ? " with a device" : ""));
        Build(c.device ? dir_ + "/camera.yuyv" : NoDevice());
        const std::vector<uint8_t> want = Expected(c.format, Picture(0));
        {
            // The inner block makes the consumer go first and the graph stop next, before the
            // filters are released below.
            Running run({sourceRef_.Get(), filter_.Get()});
            StartPushing();
            auto consumer = Consume(c.format, want.size());
            ASSERT_TRUE(consumer->WaitFrames(3, kFirstFrame)) << consumer->Log();
            EXPECT_EQ(consumer->Last(), want);
            EXPECT_NE(consumer->Log().find("framerate=(fraction)25/1"), std::string::npos)
                << consumer->Log();
            // About every pushed frame arrives: judged on the counts, not the clock.
            const uint64_t got0 = consumer->Frames(), pushed0 = pushed_;
            std::this_thread::sleep_for(milliseconds(1500));
            const uint64_t got = consumer->Frames() - got0, pushed = pushed_ - pushed0;
            // About 37 pictures are pushed in 1.5 s. For 37, between 19 and 39 may arrive: half
            // allows for a busy machine, and the extra two for frames under way when the counts
            // were read.
            EXPECT_GE(got * 2, pushed);
            EXPECT_LE(got, pushed + 2);
            StopPushing();
        }
        if (c.device) {
            EXPECT_GT(std::filesystem::file_size(dir_ + "/camera.yuyv"), 0u);
        }
        filter_.Reset();
        sourceRef_.Reset();
        // With the last argument false this waits for the node to disappear; otherwise the next
        // round could connect its consumer to the old one.
        EXPECT_TRUE(videosend_test::WaitForNode(kPipeWireCameraName, seconds(10), false));
    }
}

TEST_F(PipeWireCameraTest, PlaceholderReachesTheNodeAfterEndOfStream) {
    Build(NoDevice());
    const std::vector<uint8_t> live = Expected("YUY2", Picture(0));
    // DrawPlaceholder's rows are converted as top-down, unlike those of Picture, hence the false.
    const std::vector<uint8_t> placeholder = Expected("YUY2", DrawPlaceholder(kW, kH), false);
    Running run({sourceRef_.Get(), filter_.Get()});
    ASSERT_EQ(source_->Push(Picture(0), 0), S_OK);
    auto consumer = Consume("YUY2", live.size());
    StartPushing();
    ASSERT_TRUE(consumer->WaitFrames(1, kFirstFrame)) << consumer->Log();
    // The thread is joined before the end of stream, so no live picture can arrive after it and
    // compete with the placeholder.
    StopPushing();
    ASSERT_EQ(source_->pin()->DeliverEndOfStream(), S_OK);
    ASSERT_TRUE(consumer->WaitFor([&](const auto& f) { return f == placeholder; }, seconds(10)));
    // It stays live: the writer keeps sending the picture at the rate.
    const uint64_t seen = consumer->Frames();
    // WaitFrames takes a running total, so this asks for five more frames although nothing is
    // being pushed any more.
    ASSERT_TRUE(consumer->WaitFrames(seen + 5, seconds(10)));
    EXPECT_EQ(consumer->Last(), placeholder);
}

TEST_F(PipeWireCameraTest, ConsumerThatStopsNeverHoldsUpTheSender) {
    // Two ways to stop: the consumer stops taking frames, or its whole process is frozen.
    enum class Stop { kReading, kProcess };
    for (const Stop stop : {Stop::kReading, Stop::kProcess}) {
        SCOPED_TRACE(stop == Stop::kReading ? "stops reading" : "frozen");
        ASSERT_TRUE(videosend_test::WaitForNode(kPipeWireCameraName, seconds(10), false));
        SenderOptions options;
        options.device = dir_ + "/camera.yuyv";
        options.pipewire = true;
        VirtualCameraSender sender(SystemDeviceIo(), options);
        auto submit = [&](int n) {
            // The view carries the shared pointer along with the raw address, so the bytes can
            // outlive this lambda while the sender works on them.
            const auto bgr = std::make_shared<const std::vector<uint8_t>>(Picture(n));
            sender.Submit(FrameView{bgr, bgr->data(), bgr->size(), kW, kH, true, k25Fps});
        };
        const std::vector<uint8_t> first = Expected("YUY2", Picture(1));
        submit(1);
        auto consumer = Consume("YUY2", first.size());
        const auto deadline = std::chrono::steady_clock::now() + kFirstFrame;
        // Submits repeatedly because a picture sent before the consumer is linked may not reach
        // it.
        while (consumer->Frames() < 2 && std::chrono::steady_clock::now() < deadline) {
            submit(1);
            std::this_thread::sleep_for(milliseconds(40));
        }
        ASSERT_GE(consumer->Frames(), 2u) << consumer->Log();
        EXPECT_EQ(consumer->Last(), first);

        if (stop == Stop::kReading)
            consumer->StopReading();
        else
            consumer->Freeze();
        // Every frame is taken and finished with at once; the device gets them all.
        const SenderStats before = sender.Stats();
        for (int n = 0; n < 50; ++n) {
            submit(2 + n % 2);
            // Waiting after each frame keeps a later one from replacing it, which the exact count
            // of 50 below depends on. It would also time out if the stopped consumer held up the
            // sender.
            ASSERT_TRUE(sender.WaitUntilIdle(seconds(5))) << n;
            std::this_thread::sleep_for(milliseconds(10));
        }
        const SenderStats after = sender.Stats();
        EXPECT_EQ(after.written, before.written + 50);
        // A consumer that holds its buffers loses frames instead of queueing them.
        if (stop == Stop::kReading) {
            // Checked just for the consumer that stops reading; the frozen case makes no claim
            // about drops.
            EXPECT_GT(after.pipewire.dropped, before.pipewire.dropped);
        }

        if (stop == Stop::kReading)
            consumer->Resume();
        else
            consumer->Thaw();
        // Picture 9 has not been sent before, so seeing it proves that new frames flow again and
        // that it is not an old one still waiting in a buffer.
        const std::vector<uint8_t> later = Expected("YUY2", Picture(9));
        bool arrived = false;
        const auto until = std::chrono::steady_clock::now() + seconds(15);
        // Sends the picture again on each pass, since a single one may be dropped while the
        // consumer recovers. The 40 ms wait also sets the pace.
        while (!arrived && std::chrono::steady_clock::now() < until) {
            submit(9);
            arrived =
                consumer->WaitFor([&](const auto& f) { return f == later; }, milliseconds(40));
        }
        EXPECT_TRUE(arrived) << consumer->Log();
    }
}

TEST_F(PipeWireCameraTest, TheSwitchDecidesWhetherTheNodeIsPublished) {
    struct Case {
        const char* setting;  // null: unset
        bool published;
    };
    for (const Case c : {Case{nullptr, true}, Case{"0", false}, Case{"off", false}}) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        // Has to be set before Build, which creates the filter.
        if (c.setting)
            setenv("LUMORA_PIPEWIRE_CAMERA", c.setting, 1);
        else
            unsetenv("LUMORA_PIPEWIRE_CAMERA");
        Build(NoDevice());
        {
            Running run({sourceRef_.Get(), filter_.Get()});
            StartPushing();
            std::vector<std::string> nodes;
            // A published node ends the loop as soon as it is seen. When none is expected the list
            // stays empty, so the full 2 seconds pass before its absence is accepted.
            const auto until = std::chrono::steady_clock::now() + seconds(c.published ? 15 : 2);
            while (nodes.empty() && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(milliseconds(200));
                nodes = NodesNamed(kPipeWireCameraName);
            }
            StopPushing();
            ASSERT_EQ(nodes.size(), c.published ? 1u : 0u);
            if (c.published) {
                // Matched as text, including the space after the colon. Programs use these
                // properties to recognise a node as a camera.
                EXPECT_NE(nodes[0].find("\"media.class\": \"Video/Source\""), std::string::npos);
                EXPECT_NE(nodes[0].find("\"media.role\": \"Camera\""), std::string::npos);
                EXPECT_NE(nodes[0].find("\"node.description\": \"Halvet Brivo Camera\""),
                          std::string::npos);
            }
        }
        filter_.Reset();
        sourceRef_.Reset();
        if (!c.published) continue;
        // The node goes with the filter.
        EXPECT_TRUE(videosend_test::WaitForNode(kPipeWireCameraName, seconds(10), false));
    }
}

TEST_F(PipeWireCameraTest, NodeTheDaemonRemovesComesBack) {
    Build(NoDevice());
    Running run({sourceRef_.Get(), filter_.Get()});
    StartPushing();
    ASSERT_TRUE(videosend_test::WaitForNode(kPipeWireCameraName, kFirstFrame));
    const std::string node = NodesNamed(kPipeWireCameraName).at(0);
    const size_t at = node.find("\"id\": ");
    ASSERT_NE(at, std::string::npos);
    // Skips the 6 characters of the key, its quotes, colon and space; atoi then stops at the first
    // non-digit, so an entry with \"id\": 42, gives 42.
    const int id = std::atoi(node.c_str() + at + 6);
    videosend_test::CommandOutput("pw-cli destroy " + std::to_string(id) + " 2>&1");
    // The removal must be seen first, or the next wait could be satisfied by the old node.
    ASSERT_TRUE(videosend_test::WaitForNode(kPipeWireCameraName, seconds(10), false));
    // Made again at the retry interval, and read again.
    ASSERT_TRUE(videosend_test::WaitForNode(kPipeWireCameraName, seconds(20)));
    const std::vector<uint8_t> want = Expected("YUY2", Picture(0));
    // A new consumer is started for the new node; the graph and the pushing thread have run on
    // throughout.
    auto consumer = Consume("YUY2", want.size());
    ASSERT_TRUE(consumer->WaitFrames(2, kFirstFrame)) << consumer->Log();
    EXPECT_EQ(consumer->Last(), want);
}

}  // namespace
