// The V4L2 camera against a real V4L2 surface: PipeWire's V4L2 emulation in
// front of a GStreamer test source (pipewire_v4l2.sh sets it up and runs
// this binary under pw-v4l2, once per format). The C library calls of the
// real V4l2Io reach the emulation; faults are injected on top of it.
//
// Environment (from the script): LUMORA_PW_FORMAT (YUYV or MJPG), LUMORA_PW_CARD
// (the source's description, which becomes the card name),
// LUMORA_V4L2_DEVICES=/dev/video0; LUMORA_PW_SKIP carries the reason when
// PipeWire could not be set up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture_graph.h"
#include "faulty_io.h"
#include "platform/filters/frame_convert.h"
#include "platform/v4l2/v4l2_camera.h"

namespace lumora::v4l2 {
namespace {

using test::CaptureGraph;
using test::Event;
using test::Fault;
using test::FaultyIo;
using test::Received;

constexpr int kWidth = 320, kHeight = 240;

class V4l2PipeWire : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* why = std::getenv("LUMORA_PW_SKIP")) GTEST_SKIP() << "PipeWire: " << why;
        const char* format = std::getenv("LUMORA_PW_FORMAT");
        const char* card = std::getenv("LUMORA_PW_CARD");
        if (!format || !card)
            GTEST_SKIP() << "run through pipewire_v4l2.sh, which starts PipeWire and pw-v4l2";
        mjpeg_ = std::string(format) == "MJPG";
        card_ = card;
    }

    const GUID& Subtype() const { return mjpeg_ ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_YUY2; }

    // The camera the provider lists, set to the test source's format.
    ComPtr<IBaseFilter> OpenCamera(std::shared_ptr<V4l2Io> io) {
        V4l2DeviceProvider provider(io);
        const auto devices = provider.ListDevices(CLSID_VideoInputDeviceCategory);
        EXPECT_EQ(1u, devices.size());
        ComPtr<IBaseFilter> filter;
        if (devices.empty()) return filter;
        EXPECT_EQ(Utf8ToWide(card_), devices[0].friendly_name.value_or(u""));
        EXPECT_EQ(0u, devices[0].display_name.rfind(u"@device:lumora:v4l2:/dev/video0", 0));
        EXPECT_EQ(S_OK, devices[0].bind(&filter));
        if (!filter) return filter;

        ComPtr<IAMStreamConfig> config;
        EXPECT_EQ(S_OK, CaptureGraph::Pin(filter.Get(), PINDIR_OUTPUT).As(&config));
        int count = 0, size = 0;
        EXPECT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            BYTE caps[128];
            if (config->GetStreamCaps(i, &type, caps) != S_OK) continue;
            const VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
            if (type->subtype == Subtype() && vih->bmiHeader.biWidth == kWidth &&
                vih->bmiHeader.biHeight == kHeight) {
                EXPECT_EQ(S_OK, config->SetFormat(type));
                found = true;
            }
            DeleteMediaType(type);
        }
        EXPECT_TRUE(found) << "no " << (mjpeg_ ? "MJPG" : "YUY2") << " 320x240 among " << count;
        return filter;
    }

    bool mjpeg_ = false;
    std::string card_;
};

// Colour bars, left to right, as B G R (the top of videotestsrc's SMPTE
// pattern, full intensity).
constexpr uint8_t kBars[7][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                 {255, 0, 255},   {0, 0, 255},   {255, 0, 0}};

TEST_F(V4l2PipeWire, StreamsTheSourcesPictures) {
    ComPtr<IBaseFilter> camera = OpenCamera(RealV4l2Io());
    ASSERT_TRUE(camera);
    CaptureGraph graph(camera.Get());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());
    ASSERT_TRUE(graph.sink().WaitFor(10));
    ASSERT_EQ(S_OK, graph.Stop());
    EXPECT_FALSE(graph.ErrorQueued());

    const std::vector<Received> samples = graph.sink().Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        if (mjpeg_) {
            ASSERT_GT(samples[i].bytes.size(), 2u);
            EXPECT_EQ(0xFF, samples[i].bytes[0]);
            EXPECT_EQ(0xD8, samples[i].bytes[1]);
        } else {
            EXPECT_EQ(size_t{kWidth} * kHeight * 2, samples[i].bytes.size()) << i;
        }
        if (i > 0) {
            EXPECT_GT(samples[i].start, samples[i - 1].start) << i;
        }
    }

    // The picture is the source's: its bars decode where they belong.
    video::FrameConverter converter;
    ASSERT_TRUE(converter.Configure(mjpeg_ ? video::InputFormat::kMJPG : video::InputFormat::kYUY2,
                                    kWidth, kHeight));
    std::vector<uint8_t> bgr(converter.output_size());
    ASSERT_EQ(video::ConvertResult::kOk, converter.Convert(samples.back().bytes, bgr));
    const int y = kHeight / 3;  // from the top
    const size_t row = video::Rgb24Stride(kWidth) * static_cast<size_t>(kHeight - 1 - y);
    for (int bar = 0; bar < 7; ++bar) {
        const int x = kWidth * bar / 7 + kWidth / 14;
        const uint8_t* p = &bgr[row + static_cast<size_t>(x) * 3];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(kBars[bar][k], p[k], 40) << "bar " << bar << " channel " << k;
    }
}

struct FaultCase {
    const char* name;
    Fault fault;
    LONG code;
    HRESULT result;
};

class V4l2PipeWireFaults : public V4l2PipeWire, public ::testing::WithParamInterface<FaultCase> {};

// Faults injected on top of the emulation after 5 frames end the stream
// with the event, and Stop still releases the node.
TEST_P(V4l2PipeWireFaults, EndTheStream) {
    const FaultCase c = GetParam();
    auto faulty = std::make_shared<FaultyIo>(RealV4l2Io(), c.fault, 5);
    ComPtr<IBaseFilter> camera = OpenCamera(faulty);
    ASSERT_TRUE(camera);
    CaptureGraph graph(camera.Get());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());
    Event e;
    ASSERT_TRUE(graph.WaitForError(&e));
    EXPECT_EQ(c.code, e.code);
    if (c.code == EC_ERRORABORT) {
        EXPECT_EQ(c.result, static_cast<HRESULT>(e.p1));
    }
    EXPECT_EQ(5u, graph.sink().Count());
    EXPECT_EQ(S_OK, graph.Stop());
}

INSTANTIATE_TEST_SUITE_P(
    All, V4l2PipeWireFaults,
    ::testing::Values(FaultCase{"unplugged", Fault::kUnplug, EC_DEVICE_LOST, S_OK},
                      FaultCase{"stalled", Fault::kStall, EC_ERRORABORT, VFW_E_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

class V4l2PipeWirePassing : public V4l2PipeWire, public ::testing::WithParamInterface<Fault> {};

TEST_P(V4l2PipeWirePassing, FaultsThatPassAreRiddenOut) {
    auto faulty = std::make_shared<FaultyIo>(RealV4l2Io(), GetParam(), 5, 3);
    ComPtr<IBaseFilter> camera = OpenCamera(faulty);
    ASSERT_TRUE(camera);
    CaptureGraph graph(camera.Get());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());
    ASSERT_TRUE(graph.sink().WaitFor(15));
    ASSERT_EQ(S_OK, graph.Stop());
    EXPECT_EQ(3, faulty->Strikes());
    EXPECT_FALSE(graph.ErrorQueued());
}

INSTANTIATE_TEST_SUITE_P(All, V4l2PipeWirePassing,
                         ::testing::Values(Fault::kInterrupt, Fault::kSpurious),
                         [](const auto& info) {
                             return std::string(info.param == Fault::kInterrupt ? "interrupted"
                                                                                : "spurious");
                         });

}  // namespace
}  // namespace lumora::v4l2
