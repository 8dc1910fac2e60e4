// The three outside filters in the preview graph's places, on the built-in
// test camera (its ball keeps moving) with the stock decompressor, tee and
// null renderers: motion is reported and the callback called, a picture is
// written from the processed stream, and the virtual camera's FIFO gets
// whole YUYV frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OutsideFilters.h"
#include "platform/base/streams.h"
#include "platform/devices/builtin_cameras.h"

namespace {

// One fixture and one test build a live graph and watch it from outside. SetUp makes the FIFO and
// names it in the environment before any filter exists; the test then adds the filters, joins them
// through FreePin and Connect, configures the detector and runs the graph. Since pictures flow
// while the test thread goes on, results are taken by blocking reads on the FIFO or by polling
// with WaitFor. TearDown stops the graph before the FIFO's descriptors are closed.
constexpr auto kPatience = std::chrono::seconds(20);  // only ends a broken test

// The callback takes no argument, so its count has to live outside the fixture; it is atomic
// because the callback may run on another thread than the one polling it.
std::atomic<int> g_motionCalls{0};
void OnMotion() {
    ++g_motionCalls;
}

// The condition is tested before the clock, so one that already holds returns true at once,
// however late it is.
template <class Done>
bool WaitFor(Done done) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ConnectedTo fails on a pin without a peer, which marks it as free. Skipping connected pins lets
// the same tee be passed several times: each call finds the next unused output.
ComPtr<IPin> FreePin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    ComPtr<IPin> pin;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir && FAILED(pin->ConnectedTo(&peer)))
            return pin;
    }
    return nullptr;
}

class PreviewGraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (std::filesystem::temp_directory_path() / "lumora-pg-XXXXXX").string();
        dir_ = mkdtemp(templ.data());
        fifo_ = dir_ + "/camera";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        // The reading end must come first: a non-blocking open for writing fails while a FIFO has
        // no reader.
        reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        keep_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);  // no end of file before the sender's
        ASSERT_GE(reader_, 0);
        ASSERT_GE(keep_, 0);
        // Clears O_NONBLOCK on the reading end, so that read() waits for the next bytes instead of
        // failing when the FIFO is empty.
        fcntl(reader_, F_SETFL, 0);
        setenv("LUMORA_VIRTUAL_CAMERA", fifo_.c_str(), 1);
    }
    void TearDown() override {
        // Also reached after a failed assertion, when control_ may still be null.
        if (control_) control_->Stop();
        control_ = nullptr;
        graph_ = nullptr;
        unsetenv("LUMORA_VIRTUAL_CAMERA");
        close(keep_);
        close(reader_);
        std::filesystem::remove_all(dir_);
    }

    ComPtr<IBaseFilter> Add(REFCLSID clsid, const char16_t* name) {
        ComPtr<IBaseFilter> f;
        EXPECT_EQ(CreateInstance(clsid, &f), S_OK) << WideToUtf8(name);
        if (f) {
            // Any success code will do, since AddFilter may also report success with a changed
            // name.
            EXPECT_TRUE(SUCCEEDED(graph_->AddFilter(f.Get(), name)));
        }
        return f;
    }
    void Connect(IBaseFilter* up, IBaseFilter* down) {
        ComPtr<IPin> out = FreePin(up, PINDIR_OUTPUT), in = FreePin(down, PINDIR_INPUT);
        ASSERT_TRUE(out && in);
        ASSERT_EQ(graph_->Connect(out.Get(), in.Get()), S_OK);
    }

    std::string dir_, fifo_;
    int reader_ = -1, keep_ = -1;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
};

TEST_F(PreviewGraphTest, MotionPicturesAndTheVirtualCamera) {
    ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph_), S_OK);
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(lumora::devices::CreateTestPatternCamera(&camera), S_OK);
    ASSERT_TRUE(SUCCEEDED(graph_->AddFilter(camera.Get(), u"Video Capture")));
    ComPtr<IBaseFilter> tee = Add(CLSID_InfTee, u"InfPin Filter");
    ComPtr<IBaseFilter> null = Add(CLSID_NullRenderer, u"Null Render");
    ComPtr<IBaseFilter> send = Add(CLSID_VideoSendFilter, u"Video Send Filter");
    ComPtr<IBaseFilter> dec = Add(CLSID_AVIDec, u"AVI Dec");
    ComPtr<IBaseFilter> motion = Add(CLSID_MotionDetect, u"Motion Detect");
    ComPtr<IBaseFilter> snap = Add(CLSID_Snap, u"Snap");
    ComPtr<IBaseFilter> screen = Add(CLSID_NullRenderer, u"Screen");  // in place of the renderer
    ASSERT_TRUE(motion && snap && send);

    // The detector sits ahead of the decompressor and so sees the camera's own format; everything
    // behind the tee gets decompressed pictures.
    Connect(camera.Get(), motion.Get());
    Connect(motion.Get(), dec.Get());
    Connect(dec.Get(), tee.Get());
    Connect(tee.Get(), send.Get());
    Connect(tee.Get(), snap.Get());
    Connect(snap.Get(), screen.Get());
    Connect(tee.Get(), null.Get());

    ComPtr<IMotionDetect> detector = motion.As<IMotionDetect>();
    ComPtr<ISnapshot> snapshot = snap.As<ISnapshot>();
    ASSERT_TRUE(detector && snapshot);
    // Set up before Run, so these settings hold from the first frame; the rectangle covers the
    // full 640 x 480 picture.
    ASSERT_EQ(detector->SetLevel(1), S_OK);
    ASSERT_EQ(detector->SetFrequency(100), S_OK);
    ASSERT_EQ(detector->SetRect(RECT{0, 0, 640, 480}, 1), S_OK);
    ASSERT_EQ(detector->SetCallback(&OnMotion), S_OK);
    ASSERT_EQ(detector->EnableSnap(1), S_OK);
    ASSERT_EQ(detector->Enable(1), S_OK);

    control_ = graph_.As<IMediaControl>();
    ASSERT_EQ(control_->Run(), S_OK);

    // The virtual camera: whole 640 x 480 YUYV frames.
    std::vector<uint8_t> frame(640 * 480 * 2);
    // A FIFO carries bytes without frame borders and a read may return only part, so each round
    // collects exactly 614400 bytes. The last frame stays in the buffer for the luma check.
    for (int n = 0; n < 3; ++n) {
        size_t done = 0;
        while (done < frame.size()) {
            const ssize_t r = read(reader_, frame.data() + done, frame.size() - done);
            ASSERT_GT(r, 0);
            done += static_cast<size_t>(r);
        }
    }
    // Limited-range luma everywhere.
    for (size_t i = 0; i < frame.size(); i += 2) {
        // Even offsets in YUYV are luma; the odd ones hold U and V and are skipped.
        ASSERT_GE(frame[i], 16);
        ASSERT_LE(frame[i], 235);
    }

    // A picture of the processed stream.
    SnapRequest request{};
    request.size = kSnapRequestSize;
    request.type = kSnapBitmap;
    const std::string bmp = dir_ + "/still.bmp";
    // The request was zeroed, so leaving the last byte alone keeps the path terminated.
    std::strncpy(request.path, bmp.c_str(), sizeof(request.path) - 1);
    ASSERT_EQ(snapshot->Request(1, &request), S_OK);
    ASSERT_TRUE(WaitFor([&] {
        // Starts at 1 so that a status call that writes nothing counts as still pending.
        LONG pending = 1;
        snapshot->GetStatus(&pending, nullptr);
        return pending == 0;
    }));
    // 14 bytes of file header and 40 of info header, then 480 rows of 1920 bytes, already a
    // multiple of 4: 921654 in all.
    EXPECT_EQ(std::filesystem::file_size(bmp), 54u + 640u * 3u * 480u);

    // The ball moves: motion is seen and pictures on motion are asked for.
    ASSERT_TRUE(WaitFor([&] {
        int status = 0;
        detector->GetStatus(&status);
        return status == kMotionMoving;
    }));
    int result = 0;
    EXPECT_EQ(detector->GetResult(&result), S_OK);
    EXPECT_EQ(result, 1);
    // Polled as well, because a moving status does not prove that the callback has already run.
    EXPECT_TRUE(WaitFor([] { return g_motionCalls > 0; }));

    ASSERT_EQ(control_->Stop(), S_OK);
}

}  // namespace
