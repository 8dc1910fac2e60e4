// The built-in cameras as a graph sees them: their capabilities, the frames
// of every format, and the video-file camera. The rules of stream
// configuration, which they share with the V4L2 cameras, are tested in
// CaptureStreamTest.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include "../filters/test_filters.h"
#include "platform/devices/builtin_cameras.h"
#include "platform/devices/test_pattern.h"
#include "platform/filters/frame_convert.h"
#include "video_fixture.h"

namespace lumora::devices {
namespace {

namespace fs = std::filesystem;
using namespace lumora::test;

// Runs the built-in cameras in filter graphs and compares what arrives at a CTestSink with what
// the camera should have produced. The Camera fixture creates a test-pattern camera and gets its
// output pin and IAMStreamConfig; the tests read the capabilities, choose a format, connect, run,
// and then check pixels and time stamps. A format is chosen before the pin is connected, and
// frames are examined after the graph has stopped. The video-file test writes its own short clip
// and works out from each time stamp which of the clip's frames to expect.
struct Cap {
    GUID subtype;
    int width, height;
};

// In the order the camera lists its capabilities, since the test compares them by index: three
// subtypes at three sizes make nine.
const Cap kTestPatternCaps[] = {
    {MEDIASUBTYPE_YUY2, 320, 240},  {MEDIASUBTYPE_YUY2, 640, 480},  {MEDIASUBTYPE_YUY2, 1280, 720},
    {MEDIASUBTYPE_RGB24, 320, 240}, {MEDIASUBTYPE_RGB24, 640, 480}, {MEDIASUBTYPE_RGB24, 1280, 720},
    {MEDIASUBTYPE_MJPG, 320, 240},  {MEDIASUBTYPE_MJPG, 640, 480},  {MEDIASUBTYPE_MJPG, 1280, 720},
};

class Camera : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unpaced frames do not wait for the graph's clock, which keeps the streaming tests short.
        SetTestPatternPaced(false);
        ASSERT_EQ(S_OK, CreateTestPatternCamera(&camera_));
        pin_ = FreePin(camera_.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(pin_);
        config_ = pin_.As<IAMStreamConfig>();
        ASSERT_TRUE(config_);
    }
    // The setting lives outside the fixture, so it is withdrawn here or tests that run later would
    // inherit it.
    void TearDown() override { SetTestPatternPaced(std::nullopt); }

    // GetFormat allocates the type it returns and leaves it to the caller, so it is copied and
    // then freed here.
    CMediaType Format() {
        AM_MEDIA_TYPE* mt = nullptr;
        EXPECT_EQ(S_OK, config_->GetFormat(&mt));
        CMediaType type(*mt);
        DeleteMediaType(mt);
        return type;
    }
    // Changes only the subtype and the size; the other fields, biSizeImage among them, stay those
    // of the current format. The pin has to find the capability from subtype and size alone.
    HRESULT SetSubtype(const GUID& subtype, int w, int h) {
        CMediaType type = Format();
        type.SetSubtype(&subtype);
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());
        vih->bmiHeader.biWidth = w;
        vih->bmiHeader.biHeight = h;
        return config_->SetFormat(&type);
    }

    ComPtr<IBaseFilter> camera_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
};

TEST_F(Camera, OneVideoCapabilityPerFormatAndSize) {
    int count = 0, size = 0;
    ASSERT_EQ(S_OK, config_->GetNumberOfCapabilities(&count, &size));
    ASSERT_EQ(9, count);
    // The size of VIDEO_STREAM_CONFIG_CAPS, the structure GetStreamCaps fills through its byte
    // pointer.
    EXPECT_EQ(128, size);
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps;
        ASSERT_EQ(S_OK, config_->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)));
        const CMediaType type(*mt);
        DeleteMediaType(mt);
        const Cap& want = kTestPatternCaps[i];
        EXPECT_EQ(MEDIATYPE_Video, *type.Type());
        EXPECT_EQ(want.subtype, *type.Subtype()) << i;
        ASSERT_TRUE(type.VideoInfo());
        // 88 bytes is a whole VIDEOINFOHEADER: 48 bytes of rectangles, rates and frame interval,
        // then the 40 of the BITMAPINFOHEADER.
        EXPECT_GE(type.FormatLength(), 88u);
        const VIDEOINFOHEADER& vih = *type.VideoInfo();
        EXPECT_EQ(want.width, vih.bmiHeader.biWidth);
        EXPECT_EQ(want.height, vih.bmiHeader.biHeight);
        EXPECT_EQ(kBuiltinFrameInterval, vih.AvgTimePerFrame);
        EXPECT_EQ(FORMAT_VideoInfo, caps.guid);
        EXPECT_EQ(want.width, caps.MaxOutputSize.cx);
        EXPECT_EQ(want.height, caps.MinOutputSize.cy);
        EXPECT_EQ(kBuiltinFrameInterval, caps.MinFrameInterval);
        // Every capability is a type the pin takes.
        EXPECT_EQ(S_OK, pin_->QueryAccept(&type));
    }
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    // Valid indexes are 0 to 8. S_FALSE is a success code, so a caller that loops must compare
    // with S_OK and not use SUCCEEDED.
    EXPECT_EQ(S_FALSE, config_->GetStreamCaps(9, &mt, reinterpret_cast<BYTE*>(&caps)));
    EXPECT_EQ(S_FALSE, config_->GetStreamCaps(-1, &mt, reinterpret_cast<BYTE*>(&caps)));
    EXPECT_EQ(E_POINTER, config_->GetStreamCaps(0, &mt, nullptr));
}

// Every format at every size streams frames of the right length and
// content, stamped 1/30 s apart from 0.
TEST_F(Camera, StreamsEveryCapability) {
    for (const Cap& cap : kTestPatternCaps) {
        SCOPED_TRACE(GuidToString(cap.subtype) + " " + std::to_string(cap.width));
        ASSERT_EQ(S_OK, SetSubtype(cap.subtype, cap.width, cap.height));
        ComPtr<IGraphBuilder> graph = NewGraph();
        CTestSink* sink = nullptr;
        ComPtr<IBaseFilter> sinkFilter = MakeFilter<CTestSink>(&sink);
        graph->AddFilter(camera_.Get(), u"Video Capture");
        graph->AddFilter(sinkFilter.Get(), u"Sink");
        ASSERT_EQ(S_OK, graph->ConnectDirect(
                            pin_.Get(), FreePin(sinkFilter.Get(), PINDIR_INPUT).Get(), nullptr));
        ComPtr<IMediaControl> control = graph.As<IMediaControl>();
        ASSERT_EQ(S_OK, control->Run());
        ASSERT_TRUE(sink->WaitForCount(3));
        ASSERT_EQ(S_OK, control->Stop());

        const std::vector<REFERENCE_TIME> times = sink->times();
        for (size_t i = 0; i < times.size(); ++i)
            ASSERT_EQ(static_cast<REFERENCE_TIME>(i) * kBuiltinFrameInterval, times[i]);
        // The frame decodes to the pattern of its number.
        const std::vector<uint8_t> frame = sink->last();
        video::InputFormat as = cap.subtype == MEDIASUBTYPE_YUY2   ? video::InputFormat::kYUY2
                                : cap.subtype == MEDIASUBTYPE_MJPG ? video::InputFormat::kMJPG
                                                                   : video::InputFormat::kRGB24;
        // The length of an MJPEG frame depends on its picture, so only the uncompressed formats
        // have an exact one to check.
        if (as != video::InputFormat::kMJPG) {
            EXPECT_EQ(*video::InputFrameSize(as, cap.width, cap.height), frame.size());
        }
        video::FrameConverter conv;
        ASSERT_TRUE(conv.Configure(as, cap.width, cap.height));
        std::vector<uint8_t> decoded(video::Rgb24FrameSize(cap.width, cap.height));
        ASSERT_EQ(video::ConvertResult::kOk, conv.Convert(frame, decoded));
        std::vector<uint8_t> want(decoded.size());
        // Frames are numbered from 0, so the last of three has number 2. More than three may
        // arrive before the stop, hence the number comes from what was received.
        const uint64_t n = times.size() - 1;
        video::RenderPatternBgr(n, times.back(), cap.width, cap.height, want);
        // The mean difference per colour byte, on a scale of 0 to 255. It is allowed to be a
        // little above 0, since YUY2 and JPEG do not keep RGB values exactly.
        double error = 0;
        for (size_t i = 0; i < want.size(); ++i) error += std::abs(int(want[i]) - int(decoded[i]));
        EXPECT_LT(error / want.size(), 4.0);
        // The same camera serves the next round, so its pin must be free of this graph before
        // another format is set and connected.
        graph->RemoveFilter(camera_.Get());
    }
}

// Paced by the graph's clock, a run still starts at time 0 and goes on in
// steps of one frame; a pause and a second run continue the times.
TEST_F(Camera, PacedFramesKeepTheirTimesAcrossAPause) {
    SetTestPatternPaced(true);
    ComPtr<IGraphBuilder> graph = NewGraph();
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = MakeFilter<CTestSink>(&sink);
    graph->AddFilter(camera_.Get(), u"Video Capture");
    graph->AddFilter(sinkFilter.Get(), u"Sink");
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera_.Get(), sinkFilter.Get()));
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_TRUE(sink->WaitForCount(2));
    ASSERT_EQ(S_OK, control->Pause());
    ASSERT_EQ(S_OK, control->Run());
    // Counts on from the frames already received, so at least two more have to arrive after the
    // pause.
    ASSERT_TRUE(sink->WaitForCount(sink->count() + 2));
    ASSERT_EQ(S_OK, control->Stop());
    const std::vector<REFERENCE_TIME> times = sink->times();
    EXPECT_EQ(0, times[0]);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]);
        // A paced camera may skip frames, so the times need only rise and be multiples of the
        // frame interval, not follow one another without a gap.
        EXPECT_EQ(0, times[i] % kBuiltinFrameInterval);
    }
}

TEST(VideoFileCamera, LoopsTheFileThroughTheGraph) {
    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("lumora-cam-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.avi";
    // Three frames, each one grey level, at 50 frames a second.
    ASSERT_TRUE(test::WriteTestVideo(clip, 64, 48, 3, 50, [](int f, int, int) {
        // Grey levels 50, 110 and 170, far enough apart to tell the frames from each other after
        // encoding.
        const auto v = static_cast<uint8_t>(50 + 60 * f);
        return std::array<uint8_t, 3>{v, v, v};
    }));
    EXPECT_EQ(VFW_E_NOT_FOUND, [&] {
        ComPtr<IBaseFilter> none;
        return CreateVideoFileCamera(dir / "missing.avi", &none);
    }());

    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(S_OK, CreateVideoFileCamera(clip, &camera));
    ComPtr<IAMStreamConfig> config = FreePin(camera.Get(), PINDIR_OUTPUT).As<IAMStreamConfig>();
    int count = 0, size = 0;
    config->GetNumberOfCapabilities(&count, &size);
    EXPECT_EQ(4, count);  // the three sizes, and the file's own
    AM_MEDIA_TYPE* mt = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps;
    // Index 3 is the last of the four, the file's own size and rate.
    ASSERT_EQ(S_OK, config->GetStreamCaps(3, &mt, reinterpret_cast<BYTE*>(&caps)));
    EXPECT_EQ(MEDIASUBTYPE_RGB24, mt->subtype);
    EXPECT_EQ(64, caps.InputSize.cx);
    // UNITS is one second in steps of 100 ns, so 50 frames a second give an interval of 200000.
    EXPECT_EQ(UNITS / 50, caps.MinFrameInterval);
    ASSERT_EQ(S_OK, config->SetFormat(mt));
    DeleteMediaType(mt);

    ComPtr<IGraphBuilder> graph = NewGraph();
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = MakeFilter<CTestSink>(&sink, IsRgb24BottomUp);
    graph->AddFilter(camera.Get(), u"Video Capture");
    graph->AddFilter(sinkFilter.Get(), u"Sink");
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), sinkFilter.Get()));
    // The middle pixel of each frame: the file's three grey levels, again and again.
    sink->SetProbe(24 * video::Rgb24Stride(64) + 32 * 3);
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ASSERT_EQ(S_OK, control->Run());
    // Seven frames go past the end of a three-frame clip even when none is skipped, so the file
    // must have started again.
    ASSERT_TRUE(sink->WaitForCount(7));
    control->Stop();
    // A camera that falls behind (a busy machine) skips frames: each picture
    // is still the file's frame for its time, and times stay on the grid.
    const std::vector<uint8_t> probes = sink->probes();
    const std::vector<REFERENCE_TIME> times = sink->times();
    ASSERT_GE(times.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_EQ(0, times[i] % (UNITS / 50)) << i;
        if (i > 0) {
            EXPECT_GT(times[i], times[i - 1]) << i;
        }
        // A time of 800000 is frame 4 of the endless sequence; 4 % 3 is 1, the clip's second
        // frame, with grey level 110.
        const auto frame = static_cast<int>(times[i] / (UNITS / 50));
        EXPECT_NEAR(50 + 60 * (frame % 3), probes[i], 2) << i;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora::devices
