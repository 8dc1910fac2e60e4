// The capture pin every camera shares, as a caller of IAMStreamConfig sees
// it: each test runs on the test-pattern camera and on a V4L2 camera (on the
// fake device), which must answer alike.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "../filters/test_filters.h"
#include "../v4l2/fake_v4l2.h"
#include "platform/devices/builtin_cameras.h"
#include "platform/v4l2/v4l2_camera.h"

namespace lumora {
namespace {

using namespace lumora::test;

// Holds two kinds of camera to the same rules for their capture pin, by running each test on a
// test-pattern camera and on a V4L2 camera over a fake device. SetUp makes the camera, reads its
// capabilities and picks from them the formats the tests switch between, so that most tests work
// with roles such as default_ and small_. Connect joins the pin to a CCountingSink, which counts
// how often a media type is set on it; that is how a test sees whether SetFormat reconnected the
// pin.
struct CameraKind {
    const char* name;
    std::function<ComPtr<IBaseFilter>()> make;
};

ComPtr<IBaseFilter> TestPatternCamera() {
    ComPtr<IBaseFilter> camera;
    EXPECT_EQ(S_OK, devices::CreateTestPatternCamera(&camera));
    return camera;
}

// A webcam with YUYV at two sizes and MJPEG at two, all at 30 or 15 frames
// a second; its default is MJPEG 1280x720.
ComPtr<IBaseFilter> V4l2Camera() {
    auto fake = std::make_shared<v4l2::test::FakeV4l2>();
    v4l2::test::FakeDevice device;
    // The list provides what SetUp looks for: a second MJPEG size besides the default for
    // resized_, YUYV 320x240 for small_, and YUYV as the other subtype.
    device.formats = {
        v4l2::test::FakeFormat{V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}}, {{1, 30}, {1, 15}}},
        v4l2::test::FakeFormat{V4L2_PIX_FMT_MJPEG, {{640, 480}, {1280, 720}}, {{1, 30}}}};
    fake->Add("/dev/video0", device);
    ComPtr<IBaseFilter> camera;
    EXPECT_EQ(S_OK, v4l2::CreateV4l2Camera(fake, "/dev/video0", nullptr, &camera));
    return camera;
}

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, which it
// would otherwise show as raw bytes.
void PrintTo(const CameraKind& kind, std::ostream* os) {
    *os << kind.name;
}

// Holds functions and not cameras, so that each test gets a new camera from SetUp.
const CameraKind kCameras[] = {{"TestPattern", TestPatternCamera}, {"V4l2", V4l2Camera}};

inline constexpr CLSID kCountingSinkClsid = MakeGuid("8E2C4B19-5A7D-4F36-B0C1-3D9E6A2F7B58");

// Counts its connections; takes only `only` as a subtype when that is set.
class CCountingSink final : public CBaseRenderer {
  public:
    explicit CCountingSink(HRESULT* phr)
        : CBaseRenderer(kCountingSinkClsid, "Counting Sink", nullptr, phr) {}

    HRESULT CheckMediaType(const CMediaType* type) override {
        if (*type->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
        return only && *type->Subtype() != *only ? VFW_E_TYPE_NOT_ACCEPTED : S_OK;
    }
    // Called when a connection settles on its type, so a first connection and each reconnection
    // add one.
    HRESULT SetMediaType(const CMediaType* type) override {
        ++connections;
        return CBaseRenderer::SetMediaType(type);
    }
    // S_OK tells the base renderer to draw at once, without waiting for the sample's time on the
    // clock.
    HRESULT ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME*, REFERENCE_TIME*) override {
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override {
        // Stored before the count goes up, so a test that sees a sample counted also finds a
        // length.
        lastBytes = sample->GetActualDataLength();
        ++samples;
        return S_OK;
    }

    std::optional<GUID> only;  // set before connecting
    int connections = 0;       // application thread
    // Written by the streaming thread while the test polls it, hence atomic; the same holds for
    // lastBytes.
    std::atomic<int> samples{0};
    std::atomic<LONG> lastBytes{0};
};

// The part of a format by which the pin tells its capabilities apart. Frame rate and image size
// are left out, so two formats that differ only there compare equal.
struct Size {
    GUID subtype;
    LONG width, height;
};

Size SizeOf(const CMediaType& type) {
    const VIDEOINFOHEADER* vih = type.VideoInfo();
    // A type without a video format block gives an empty size, which no offered format has.
    if (!vih) return {GUID_NULL, 0, 0};
    return {*type.Subtype(), vih->bmiHeader.biWidth, vih->bmiHeader.biHeight};
}

bool operator==(const Size& a, const Size& b) {
    return a.subtype == b.subtype && a.width == b.width && a.height == b.height;
}

std::ostream& operator<<(std::ostream& os, const Size& s) {
    return os << GuidToString(s.subtype) << " " << s.width << "x" << s.height;
}

class CaptureStream : public ::testing::TestWithParam<CameraKind> {
  protected:
    void SetUp() override {
        devices::SetTestPatternPaced(false);
        camera_ = GetParam().make();
        ASSERT_TRUE(camera_);
        pin_ = FreePin(camera_.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(pin_);
        config_ = pin_.As<IAMStreamConfig>();
        ASSERT_TRUE(config_);
        int count = 0, size = 0;
        ASSERT_EQ(S_OK, config_->GetNumberOfCapabilities(&count, &size));
        for (int i = 0; i < count; ++i) caps_.push_back(StreamCaps(i));
        // The formats the tests choose between: the default, the default's
        // subtype at another size, YUY2 320x240 (both cameras have it) and
        // a capability of another subtype than the default's.
        default_ = Format();
        // On the V4L2 camera the default is MJPEG 1280x720, so resized_ becomes MJPEG 640x480,
        // small_ is YUY2 320x240 and otherSubtype_ is the first YUY2 capability in the list.
        for (const CMediaType& c : caps_) {
            const Size s = SizeOf(c);
            if (s.subtype == SizeOf(default_).subtype && !(s == SizeOf(default_)) && !resized_)
                resized_ = s;
            if (s == Size{MEDIASUBTYPE_YUY2, 320, 240}) small_ = c;
            if (s.subtype != SizeOf(default_).subtype && !otherSubtype_.IsValid())
                otherSubtype_ = c;
        }
        // The tests use these three without checking them again, so a camera that lacks one must
        // fail here.
        ASSERT_TRUE(resized_);
        ASSERT_TRUE(small_.IsValid());
        ASSERT_TRUE(otherSubtype_.IsValid());
    }
    void TearDown() override {
        // Only tests that connected have a graph. Streaming is stopped before the filters are
        // taken out.
        if (graph_) {
            graph_.As<IMediaControl>()->Stop();
            graph_->RemoveFilter(camera_.Get());
            graph_->RemoveFilter(sinkFilter_.Get());
        }
        devices::SetTestPatternPaced(std::nullopt);
    }

    CMediaType StreamCaps(int index) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS scc;
        EXPECT_EQ(S_OK, config_->GetStreamCaps(index, &mt, reinterpret_cast<BYTE*>(&scc)));
        // EXPECT_EQ does not end the function, so after a failed call the pointer can still be
        // null.
        if (!mt) return {};
        CMediaType type(*mt);
        DeleteMediaType(mt);
        return type;
    }
    CMediaType Format() {
        AM_MEDIA_TYPE* mt = nullptr;
        EXPECT_EQ(S_OK, config_->GetFormat(&mt));
        if (!mt) return {};
        CMediaType type(*mt);
        DeleteMediaType(mt);
        return type;
    }
    // Lists the subtype and size of each type the pin proposes, in order, until Next stops
    // returning S_OK. The caller owns each type it gets and frees it.
    std::vector<Size> Proposed() {
        std::vector<Size> sizes;
        ComPtr<IEnumMediaTypes> types;
        EXPECT_EQ(S_OK, pin_->EnumMediaTypes(&types));
        AM_MEDIA_TYPE* mt = nullptr;
        while (types && types->Next(1, &mt, nullptr) == S_OK) {
            sizes.push_back(SizeOf(CMediaType(*mt)));
            DeleteMediaType(mt);
        }
        return sizes;
    }
    // camera -> counting sink, connected directly.
    void Connect(std::optional<GUID> only = std::nullopt) {
        graph_ = NewGraph();
        sinkFilter_ = MakeFilter<CCountingSink>(&sink_);
        // Must be set before ConnectDirect, during which the sink's CheckMediaType reads it.
        sink_->only = only;
        ASSERT_EQ(S_OK, graph_->AddFilter(camera_.Get(), u"Video Capture"));
        ASSERT_EQ(S_OK, graph_->AddFilter(sinkFilter_.Get(), u"Sink"));
        ASSERT_EQ(S_OK, graph_->ConnectDirect(
                            pin_.Get(), FreePin(sinkFilter_.Get(), PINDIR_INPUT).Get(), nullptr));
        // The connection just made has been counted; starting again from 0 leaves only
        // reconnections.
        sink_->connections = 0;
    }

    ComPtr<IBaseFilter> camera_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
    std::vector<CMediaType> caps_;
    CMediaType default_, small_, otherSubtype_;
    std::optional<Size> resized_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> sinkFilter_;
    CCountingSink* sink_ = nullptr;
};

TEST_P(CaptureStream, CapabilitiesDescribeTheirTypes) {
    int count = 0, size = 0;
    ASSERT_EQ(S_OK, config_->GetNumberOfCapabilities(&count, &size));
    EXPECT_EQ(128, size);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS scc;
        ASSERT_EQ(S_OK, config_->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&scc)));
        const CMediaType type(*mt);
        DeleteMediaType(mt);
        EXPECT_EQ(MEDIATYPE_Video, *type.Type());
        ASSERT_TRUE(type.VideoInfo());
        EXPECT_GE(type.FormatLength(), 88u);
        const VIDEOINFOHEADER& vih = *type.VideoInfo();
        EXPECT_EQ(FORMAT_VideoInfo, scc.guid);
        // A capability stands for one fixed size, so input, output and cropping limits must all
        // equal the size in its format.
        for (const SIZE& s : {scc.InputSize, scc.MinOutputSize, scc.MaxOutputSize,
                              scc.MinCroppingSize, scc.MaxCroppingSize}) {
            EXPECT_EQ(vih.bmiHeader.biWidth, s.cx);
            EXPECT_EQ(vih.bmiHeader.biHeight, s.cy);
        }
        EXPECT_GT(vih.bmiHeader.biHeight, 0);
        EXPECT_GE(vih.AvgTimePerFrame, scc.MinFrameInterval);
        EXPECT_LE(vih.AvgTimePerFrame, scc.MaxFrameInterval);
        EXPECT_GT(scc.MinBitsPerSecond, 0);
        EXPECT_LE(scc.MinBitsPerSecond, scc.MaxBitsPerSecond);
        EXPECT_GT(vih.bmiHeader.biSizeImage, 0u);
        // Compressed types have no fixed sample size, so there is nothing to compare for them.
        if (type.IsFixedSize()) {
            EXPECT_EQ(vih.bmiHeader.biSizeImage, type.GetSampleSize());
        }
        EXPECT_EQ(S_OK, pin_->QueryAccept(&type));
    }
    AM_MEDIA_TYPE* mt = nullptr;
    BYTE scc[128];
    // An index equal to the count is the first one past the end.
    EXPECT_EQ(S_FALSE, config_->GetStreamCaps(count, &mt, scc));
    EXPECT_EQ(S_FALSE, config_->GetStreamCaps(-1, &mt, scc));
    EXPECT_EQ(E_POINTER, config_->GetStreamCaps(0, &mt, nullptr));
    EXPECT_EQ(E_POINTER, config_->GetStreamCaps(0, nullptr, scc));
    EXPECT_EQ(E_POINTER, config_->GetNumberOfCapabilities(nullptr, &size));
    EXPECT_EQ(E_POINTER, config_->GetFormat(nullptr));
}

// Each case starts from a choice of YUY2 320x240 and asks for another
// format; a refused one leaves that choice as it was.
TEST_P(CaptureStream, SetFormatTakesAnOfferedSubtypeAndSizeOnly) {
    // kUnchanged and kSmall both expect small_ afterwards. The first is for a refused request, the
    // second for an accepted one that leads to the same capability; the HRESULT tells them apart.
    enum class Want { kUnchanged, kResized, kDefault, kSmall };
    struct Case {
        const char* name;
        std::function<void(CMediaType&)> edit;  // of the current format; null: SetFormat(null)
        HRESULT hr;
        Want after;
    };
    // Returns an edit that runs later, after this call has ended, so the width and height are
    // captured by value.
    auto setSize = [](LONG w, LONG h) {
        return [w, h](CMediaType& t) {
            auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(t.Format());
            vih->bmiHeader.biWidth = w;
            vih->bmiHeader.biHeight = h;
        };
    };
    const Size resized = *resized_;
    const Case cases[] = {
        // What the graph manager's SetSize does: only width and height
        // change, biSizeImage and the subtype stay those of the old format.
        {"another size of the default, stale image size",
         [&](CMediaType& t) {
             t = default_;
             setSize(resized.width, resized.height)(t);
         },
         S_OK, Want::kResized},
        {"a size not offered", setSize(800, 600), VFW_E_INVALIDMEDIATYPE, Want::kUnchanged},
        {"upside down", setSize(320, -240), VFW_E_INVALIDMEDIATYPE, Want::kUnchanged},
        {"no size", setSize(0, 0), VFW_E_INVALIDMEDIATYPE, Want::kUnchanged},
        {"a subtype not offered", [](CMediaType& t) { t.SetSubtype(&MEDIASUBTYPE_UYVY); },
         VFW_E_INVALIDMEDIATYPE, Want::kUnchanged},
        {"another major type", [](CMediaType& t) { t.SetType(&MEDIATYPE_Audio); },
         VFW_E_INVALIDMEDIATYPE, Want::kUnchanged},
        {"another format type", [](CMediaType& t) { t.SetFormatType(&FORMAT_WaveFormatEx); },
         VFW_E_INVALIDMEDIATYPE, Want::kUnchanged},
        {"no format block", [](CMediaType& t) { t.ResetFormatBuffer(); }, VFW_E_INVALIDMEDIATYPE,
         Want::kUnchanged},
        {"a format block too short",
         [](CMediaType& t) { t.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1); },
         VFW_E_INVALIDMEDIATYPE, Want::kUnchanged},
        // A rate the capability does not offer means its default one.
        {"a rate not offered",
         [](CMediaType& t) { reinterpret_cast<VIDEOINFOHEADER*>(t.Format())->AvgTimePerFrame = 1; },
         S_OK, Want::kSmall},
        {"null goes back to the default", nullptr, S_OK, Want::kDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts each case at the same start, whatever the one before it chose.
        ASSERT_EQ(S_OK, config_->SetFormat(&small_));
        // A copy of the current format, so each edit changes one aspect of a type the pin is known
        // to accept.
        CMediaType asked = Format();
        HRESULT hr;
        if (c.edit) {
            c.edit(asked);
            hr = config_->SetFormat(&asked);
        } else {
            hr = config_->SetFormat(nullptr);
        }
        EXPECT_EQ(c.hr, hr);
        const CMediaType now = Format();
        switch (c.after) {
            case Want::kUnchanged:
            case Want::kSmall:
                EXPECT_TRUE(now == small_) << SizeOf(now);
                break;
            case Want::kDefault:
                EXPECT_TRUE(now == default_) << SizeOf(now);
                break;
            case Want::kResized: {
                EXPECT_EQ(resized, SizeOf(now));
                // The format is the capability's, not the stale one asked with.
                const auto same =
                    std::find_if(caps_.begin(), caps_.end(),
                                 [&](const CMediaType& t) { return SizeOf(t) == resized; });
                ASSERT_NE(same, caps_.end());
                // The request carried the image size of the default format. Taking that over would
                // leave buffers sized for the wrong picture, so the size must be the one listed
                // with the chosen capability.
                EXPECT_EQ(same->VideoInfo()->bmiHeader.biSizeImage,
                          now.VideoInfo()->bmiHeader.biSizeImage);
                break;
            }
        }
    }
}

TEST_P(CaptureStream, AfterAChoiceThePinProposesItOnly) {
    ASSERT_EQ(S_OK, config_->SetFormat(&small_));
    EXPECT_EQ(std::vector<Size>{SizeOf(small_)}, Proposed());
    EXPECT_EQ(S_OK, pin_->QueryAccept(&small_));
    // S_FALSE is how QueryAccept says no; a choice narrows what the pin accepts as well as what it
    // proposes.
    EXPECT_EQ(S_FALSE, pin_->QueryAccept(&default_));
    // Without a choice: the default first, then every other capability.
    ASSERT_EQ(S_OK, config_->SetFormat(nullptr));
    const std::vector<Size> proposed = Proposed();
    // Equal counts show that the default, moved to the front, is not listed a second time in its
    // old place.
    ASSERT_EQ(caps_.size(), proposed.size());
    EXPECT_EQ(SizeOf(default_), proposed[0]);
    EXPECT_EQ(S_OK, pin_->QueryAccept(&small_));
}

TEST_P(CaptureStream, FormatChangesOnlyWhileStopped) {
    ASSERT_EQ(S_OK, config_->SetFormat(&small_));
    ASSERT_NO_FATAL_FAILURE(Connect());
    EXPECT_EQ(SizeOf(small_), SizeOf(ConnectionType(pin_.Get())));
    ComPtr<IMediaControl> control = graph_.As<IMediaControl>();
    ASSERT_EQ(S_OK, control->Run());
    // Whatever is asked: not while running.
    CMediaType odd = default_;
    // A width the camera does not offer. The answer must still be VFW_E_NOT_STOPPED, so the state
    // is checked before the type.
    reinterpret_cast<VIDEOINFOHEADER*>(odd.Format())->bmiHeader.biWidth = 330;
    EXPECT_EQ(VFW_E_NOT_STOPPED, config_->SetFormat(&default_));
    EXPECT_EQ(VFW_E_NOT_STOPPED, config_->SetFormat(&odd));
    EXPECT_EQ(VFW_E_NOT_STOPPED, config_->SetFormat(nullptr));
    EXPECT_TRUE(Format() == ConnectionType(pin_.Get()));
    // The chosen format is what streams.
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    // Samples come from another thread, so the test polls, and the time limit turns a stalled
    // stream into a failure instead of a hang.
    while (sink_->samples.load() < 2 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(sink_->samples.load(), 2);
    // YUY2 takes two bytes a pixel, so a 320x240 frame has 153600 bytes.
    EXPECT_EQ(320 * 240 * 2, sink_->lastBytes.load());
    ASSERT_EQ(S_OK, control->Stop());
    // None of the refused requests may have touched the connection.
    EXPECT_EQ(0, sink_->connections);
    // The request refused while running is accepted now, so the state alone was the reason.
    EXPECT_EQ(S_OK, config_->SetFormat(&default_));
}

// Connected and stopped: a choice reconnects the pin only when the
// connection is not in the chosen format (the default, after null).
TEST_P(CaptureStream, ReconnectsOnlyForAnotherFormat) {
    enum class Ask { kDefault, kSmall, kNull };
    struct Case {
        const char* name;
        std::vector<Ask> asks;
        int reconnects;
        bool endsInDefault;
    };
    const Case cases[] = {
        {"the connected format again", {Ask::kDefault}, 0, true},
        {"null while connected in the default", {Ask::kNull}, 0, true},
        {"another format", {Ask::kSmall}, 1, false},
        {"the same choice twice", {Ask::kSmall, Ask::kSmall}, 1, false},
        {"null after a choice", {Ask::kSmall, Ask::kNull}, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one camera, so the choice left by the last case is withdrawn before
        // connecting; the connection then starts in the default format.
        ASSERT_EQ(S_OK, config_->SetFormat(nullptr));
        ASSERT_NO_FATAL_FAILURE(Connect());
        for (const Ask ask : c.asks) {
            CMediaType* type = ask == Ask::kDefault ? &default_
                               : ask == Ask::kSmall ? &small_
                                                    : nullptr;
            EXPECT_EQ(S_OK, config_->SetFormat(type));
        }
        // For a choice followed by null, small_ reconnects once and the return to the default once
        // more, which makes 2. For the same choice twice, the second request finds the connection
        // already in that format, so the count stays at 1.
        EXPECT_EQ(c.reconnects, sink_->connections);
        const CMediaType connected = ConnectionType(pin_.Get());
        EXPECT_TRUE(connected == (c.endsInDefault ? default_ : small_)) << SizeOf(connected);
        // GetFormat gives the connection's type.
        EXPECT_TRUE(Format() == connected);
        // Frees the camera's pin for the next case. With graph_ null, TearDown also knows that
        // nothing is left to take apart.
        graph_->RemoveFilter(camera_.Get());
        graph_->RemoveFilter(sinkFilter_.Get());
        graph_ = nullptr;
    }
}

TEST_P(CaptureStream, AFormatDownstreamRefusesChangesNothing) {
    // The sink takes only the default's subtype, so any format of another subtype is refused
    // downstream although the camera offers it.
    ASSERT_NO_FATAL_FAILURE(Connect(*default_.Subtype()));
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, config_->SetFormat(&otherSubtype_));
    // The refusal must come without a new type being set on the sink, and the old connection must
    // still stand.
    EXPECT_EQ(0, sink_->connections);
    EXPECT_TRUE(ConnectionType(pin_.Get()) == default_);
    // Still no choice: the pin proposes every capability.
    EXPECT_EQ(caps_.size(), Proposed().size());
    // While connected, GetFormat gives the connection's type. Only after disconnecting would a
    // refused format that had been kept as the choice show up.
    DisconnectAll(graph_.Get());
    EXPECT_TRUE(Format() == default_);
}

// The generator puts the camera's name at the end of each test name, as in
// FormatChangesOnlyWhileStopped/V4l2. GoogleTest allows only letters, digits and underscores
// there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(BothCameras, CaptureStream, ::testing::ValuesIn(kCameras),
                         [](const ::testing::TestParamInfo<CameraKind>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace lumora
