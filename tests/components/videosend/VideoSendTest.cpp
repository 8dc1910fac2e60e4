// "Video Send Filter" as the graph manager meets it: created by class
// identifier, fed through its pin, writing to the FIFO that
// LUMORA_VIRTUAL_CAMERA names.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "OutsideFilters.h"
#include "test_graph.h"
#include "placeholder.h"
#include "yuyv.h"

namespace {

using namespace outside_test;
using lumora::videosend::BgrToYuyv;
using lumora::videosend::YuyvFrameBytes;

constexpr int kW = 160, kH = 120;

std::vector<uint8_t> Frame(int n) {
    std::vector<uint8_t> f(lumora::videosend::BgrStride(kW) * kH);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7 + n * 31);
    return f;
}

class VideoSendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ =
            (std::filesystem::temp_directory_path() / "lumora-vsend-XXXXXX").string();
        dir_ = mkdtemp(templ.data());
    }
    void TearDown() override {
        if (keep_ >= 0) close(keep_);
        if (reader_ >= 0) close(reader_);
        unsetenv("LUMORA_VIRTUAL_CAMERA");
        std::filesystem::remove_all(dir_);
    }
    void Build(const std::string& device) {
        setenv("LUMORA_VIRTUAL_CAMERA", device.c_str(), 1);  // read when the filter is made
        ASSERT_EQ(CreateInstance(CLSID_VideoSendFilter, &filter_), S_OK);
        source_ = new PushSource(Rgb24Type(kW, kH));
        sourceRef_ = Hold(source_);
        ASSERT_EQ(ConnectFilters(sourceRef_.Get(), filter_.Get()), S_OK);
    }

    // A FIFO in the scratch folder with a blocking reader, and a writer kept
    // open so the reader sees no end of file before the filter's.
    void OpenFifo() {
        fifo_ = dir_ + "/camera";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        reader_ = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader_, 0);
        keep_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(keep_, 0);
        fcntl(reader_, F_SETFL, 0);
    }
    // One whole frame from the FIFO into `frame` (its size), waiting up to
    // 10 s for each part.
    void ReadFrame(std::vector<uint8_t>& frame) {
        size_t done = 0;
        while (done < frame.size()) {
            pollfd p{reader_, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 10000), 1) << "nothing came";
            const ssize_t r = read(reader_, frame.data() + done, frame.size() - done);
            ASSERT_GT(r, 0);
            done += static_cast<size_t>(r);
        }
    }

    std::string dir_;
    std::string fifo_;
    int reader_ = -1, keep_ = -1;
    ComPtr<IBaseFilter> filter_;
    PushSource* source_ = nullptr;
    ComPtr<IBaseFilter> sourceRef_;
};

TEST_F(VideoSendTest, FramesReachTheVirtualCameraAsYuyv) {
    ASSERT_NO_FATAL_FAILURE(OpenFifo());
    Build(fifo_);
    {
        Running run({sourceRef_.Get(), filter_.Get()});
        for (int n = 0; n < 10; ++n) {
            const std::vector<uint8_t> bgr = Frame(n);
            ASSERT_EQ(source_->Push(bgr, n * kFrameTime), S_OK);
            std::vector<uint8_t> want(YuyvFrameBytes(kW, kH)), got(want.size());
            ASSERT_TRUE(BgrToYuyv(bgr, kW, kH, true, want));
            ASSERT_NO_FATAL_FAILURE(ReadFrame(got));
            EXPECT_EQ(got, want) << "frame " << n;
        }
    }
}

// The capture source ends its stream when the camera is lost: the reader
// keeps getting pictures, the "camera disconnected" one, until frames return.
TEST_F(VideoSendTest, EndOfStreamKeepsTheCameraLiveWithThePlaceholder) {
    ASSERT_NO_FATAL_FAILURE(OpenFifo());
    Build(fifo_);
    std::vector<uint8_t> got(YuyvFrameBytes(kW, kH));
    auto read_frame = [&] { ReadFrame(got); };
    std::vector<uint8_t> picture(got.size()), live(got.size());
    ASSERT_TRUE(BgrToYuyv(lumora::videosend::DrawPlaceholder(kW, kH), kW, kH, false, picture));
    {
        Running run({sourceRef_.Get(), filter_.Get()});
        ASSERT_EQ(source_->Push(Frame(0), 0), S_OK);
        read_frame();
        ASSERT_EQ(source_->pin()->DeliverEndOfStream(), S_OK);
        for (int n = 0; n < 5; ++n) {
            read_frame();
            EXPECT_EQ(got, picture) << n;
        }
    }
    ASSERT_EQ(ConnectFilters(sourceRef_.Get(), filter_.Get()), S_OK);  // the camera is back
    {
        Running run({sourceRef_.Get(), filter_.Get()});
        const std::vector<uint8_t> bgr = Frame(1);
        ASSERT_TRUE(BgrToYuyv(bgr, kW, kH, true, live));
        ASSERT_EQ(source_->Push(bgr, 0), S_OK);
        do read_frame();  // pictures written before the frame came
        while (got == picture);
        EXPECT_EQ(got, live);
    }
}

// No camera at all: run with nothing upstream, the filter still gives the
// reader pictures, the placeholder in its size before any frame came.
TEST_F(VideoSendTest, RunWithNothingUpstreamShowsThePlaceholder) {
    ASSERT_NO_FATAL_FAILURE(OpenFifo());
    setenv("LUMORA_VIRTUAL_CAMERA", fifo_.c_str(), 1);
    ASSERT_EQ(CreateInstance(CLSID_VideoSendFilter, &filter_), S_OK);
    std::vector<uint8_t> got(YuyvFrameBytes(640, 480)), picture(got.size());
    ASSERT_TRUE(BgrToYuyv(lumora::videosend::DrawPlaceholder(640, 480), 640, 480, false, picture));
    {
        Running run({filter_.Get()});
        for (int n = 0; n < 2; ++n) {
            ASSERT_NO_FATAL_FAILURE(ReadFrame(got));
            EXPECT_EQ(got, picture) << n;
        }
    }
}

TEST_F(VideoSendTest, WithoutADeviceTheStreamGoesOn) {
    Build(dir_ + "/no/such/folder/camera");
    Running run({sourceRef_.Get(), filter_.Get()});
    for (int n = 0; n < 100; ++n) ASSERT_EQ(source_->Push(Frame(n), n * kFrameTime), S_OK);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/no"));
}

TEST_F(VideoSendTest, TakesRgb24Only) {
    ASSERT_EQ(CreateInstance(CLSID_VideoSendFilter, &filter_), S_OK);
    ComPtr<IPin> in = FirstPin(filter_.Get(), PINDIR_INPUT);
    ASSERT_TRUE(in);
    const CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2, kW, kH, 16, 0, kW * kH * 2);
    const CMediaType rgb = Rgb24Type(kW, kH);
    const CMediaType top_down = Rgb24Type(kW, -kH);
    EXPECT_NE(in->QueryAccept(&yuy2), S_OK);
    EXPECT_EQ(in->QueryAccept(&rgb), S_OK);
    EXPECT_EQ(in->QueryAccept(&top_down), S_OK);
    // No control interface.
    ComPtr<IUnknown> none;
    EXPECT_EQ(filter_->QueryInterface(IID_IMotionDetect, none.PutVoid()), E_NOINTERFACE);
}

}  // namespace
