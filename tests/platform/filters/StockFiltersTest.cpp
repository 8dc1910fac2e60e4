// The stock filters in graphs: the decompressor's types and pictures, its
// place in intelligent connect, the tee's pins and branches, the renderers,
// and the preview chain streaming and restarting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "platform/devices/builtin_cameras.h"
#include "platform/filters/video_host.h"
#include "platform/threads.h"
#include "test_filters.h"
#include "test_frames.h"

namespace lumora::test {
namespace {

using devices::CreateTestPatternCamera;

// Fixture for the tests below. SetTestPatternPaced takes no camera argument, so the setting
// reaches beyond a single object: SetUp turns pacing off before a camera exists, and TearDown
// hands the choice back with nullopt so later tests do not inherit it.
class StockFilters : public ::testing::Test {
  protected:
    void SetUp() override { devices::SetTestPatternPaced(false); }
    void TearDown() override { devices::SetTestPatternPaced(std::nullopt); }

    // Makes a test-pattern camera and fixes its output format before the graph sees it. Only the
    // subtype, width and height of the current format are edited; the other fields stay as
    // GetFormat returned them. The checks are EXPECT_ because gtest's ASSERT_ macros need a
    // function that returns void.
    ComPtr<IBaseFilter> Camera(const GUID& subtype, int w, int h) {
        ComPtr<IBaseFilter> camera;
        EXPECT_EQ(S_OK, CreateTestPatternCamera(&camera));
        ComPtr<IAMStreamConfig> config = FreePin(camera.Get(), PINDIR_OUTPUT).As<IAMStreamConfig>();
        EXPECT_TRUE(config);
        AM_MEDIA_TYPE* mt = nullptr;
        EXPECT_EQ(S_OK, config->GetFormat(&mt));
        mt->subtype = subtype;
        auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
        vih->bmiHeader.biWidth = w;
        vih->bmiHeader.biHeight = h;
        EXPECT_EQ(S_OK, config->SetFormat(mt));
        // GetFormat hands its caller an allocated structure with its own format block, so both are
        // freed here. vih points into that block and is not to be used after this line.
        DeleteMediaType(mt);
        return camera;
    }
};

// --- AVI Decompressor -----------------------------------------------------------

struct CameraFormat {
    GUID subtype;
    int width, height;
};

TEST_F(StockFilters, DecompressorOffersBottomUpRgb24OfTheCameraSize) {
    for (const CameraFormat& f :
         {CameraFormat{MEDIASUBTYPE_YUY2, 320, 240}, CameraFormat{MEDIASUBTYPE_MJPG, 1280, 720},
          CameraFormat{MEDIASUBTYPE_RGB24, 640, 480}}) {
        ComPtr<IGraphBuilder> graph = NewGraph();
        ComPtr<IBaseFilter> camera = Camera(f.subtype, f.width, f.height);
        ComPtr<IBaseFilter> dec = NewFilter(CLSID_AVIDec);
        ASSERT_EQ(S_OK, graph->AddFilter(camera.Get(), u"Video Capture"));
        ASSERT_EQ(S_OK, graph->AddFilter(dec.Get(), u"AVI Dec"));
        // ConnectDirect keeps the graph from putting another filter in between, and the null type
        // lets the two pins agree on one. The connection has to come first, because the output
        // type checked below is derived from the size and frame interval of the input.
        ASSERT_EQ(S_OK, graph->ConnectDirect(FreePin(camera.Get(), PINDIR_OUTPUT).Get(),
                                             FreePin(dec.Get(), PINDIR_INPUT).Get(), nullptr));
        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(S_OK, FreePin(dec.Get(), PINDIR_OUTPUT)->EnumMediaTypes(&types));
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(S_OK, types->Next(1, &mt, nullptr));
        // CMediaType copies the structure together with its format block, so the enumerator's
        // allocation can be freed at once while out stays usable for the checks.
        const CMediaType out(*mt);
        DeleteMediaType(mt);
        EXPECT_EQ(MEDIATYPE_Video, *out.Type());
        EXPECT_EQ(MEDIASUBTYPE_RGB24, *out.Subtype());
        ASSERT_TRUE(out.VideoInfo());
        const BITMAPINFOHEADER& bmi = out.VideoInfo()->bmiHeader;
        EXPECT_EQ(f.width, bmi.biWidth);
        EXPECT_EQ(f.height, bmi.biHeight);
        EXPECT_EQ(24, bmi.biBitCount);
        EXPECT_EQ(BI_RGB, bmi.biCompression);
        // DIB rows are padded to four bytes. At 320x240 a row is 320 * 3 = 960 bytes, which needs
        // no padding, so the picture is 960 * 240 = 230400 bytes. The positive biHeight checked
        // above is what marks the rows as bottom-up.
        EXPECT_EQ(Rgb24FrameSize(f.width, f.height), bmi.biSizeImage);
        EXPECT_EQ(bmi.biSizeImage, out.GetSampleSize());
        EXPECT_EQ(devices::kBuiltinFrameInterval, out.VideoInfo()->AvgTimePerFrame);
        // A second Next that yields nothing shows that the pin offers exactly one type.
        EXPECT_EQ(S_FALSE, types->Next(1, &mt, nullptr));
    }
}

TEST_F(StockFilters, DecompressorTakesOnlyWhatItConverts) {
    ComPtr<IBaseFilter> dec = NewFilter(CLSID_AVIDec);
    ComPtr<IPin> in = FreePin(dec.Get(), PINDIR_INPUT);
    const DWORD yuy2 = MakeFourcc('Y', 'U', 'Y', '2');
    // The accepted rows cover each layout once, and RGB also with a negative height. The refused
    // rows break one thing at a time: an unknown layout, an odd width where two YUY2 pixels share
    // their chroma, an odd height where NV12 chroma spans two rows, a zero width, a bit count that
    // contradicts the subtype, and an excessive width.
    struct Case {
        CMediaType type;
        HRESULT want;
    } cases[] = {
        {VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, yuy2), S_OK},
        {VideoType(MEDIASUBTYPE_MJPG, 64, 48, 24, MakeFourcc('M', 'J', 'P', 'G')), S_OK},
        {VideoType(MEDIASUBTYPE_I420, 64, 48, 12, MakeFourcc('I', '4', '2', '0')), S_OK},
        {VideoType(MEDIASUBTYPE_IYUV, 64, 48, 12, MakeFourcc('I', 'Y', 'U', 'V')), S_OK},
        {VideoType(MEDIASUBTYPE_NV12, 64, 48, 12, MakeFourcc('N', 'V', '1', '2')), S_OK},
        {VideoType(MEDIASUBTYPE_RGB32, 64, 48, 32, BI_RGB), S_OK},
        {VideoType(MEDIASUBTYPE_RGB32, 64, -48, 32, BI_RGB), S_OK},
        {VideoType(MEDIASUBTYPE_RGB24, 64, -48, 24, BI_RGB), S_OK},
        {VideoType(MEDIASUBTYPE_RGB24, 64, 48, 24, BI_RGB), S_OK},
        {VideoType(MEDIASUBTYPE_UYVY, 64, 48, 16, MakeFourcc('U', 'Y', 'V', 'Y')), S_FALSE},
        {VideoType(MEDIASUBTYPE_RGB565, 64, 48, 16, BI_BITFIELDS), S_FALSE},
        {VideoType(MEDIASUBTYPE_YUY2, 63, 48, 16, yuy2), S_FALSE},
        {VideoType(MEDIASUBTYPE_NV12, 64, 47, 12, MakeFourcc('N', 'V', '1', '2')), S_FALSE},
        {VideoType(MEDIASUBTYPE_RGB24, 0, 48, 24, BI_RGB), S_FALSE},
        {VideoType(MEDIASUBTYPE_RGB24, 64, 48, 16, BI_RGB), S_FALSE},
        {VideoType(MEDIASUBTYPE_YUY2, 100000, 48, 16, yuy2), S_FALSE},
    };
    // QueryAccept needs no connection and answers a refused type with S_FALSE, which is a success
    // code. The comparison is therefore with the exact value; a SUCCEEDED test would pass for
    // refused types as well.
    for (const Case& c : cases)
        EXPECT_EQ(c.want, in->QueryAccept(&c.type))
            << GuidToString(*c.type.Subtype()) << " " << c.type.VideoInfo()->bmiHeader.biWidth
            << "x" << c.type.VideoInfo()->bmiHeader.biHeight;
    // A format block too short for a VIDEOINFOHEADER.
    CMediaType shortBlock = VideoType(MEDIASUBTYPE_YUY2, 64, 48, 16, yuy2);
    // A VIDEOINFOHEADER takes 88 bytes and its bmiHeader starts at offset 48, so with 40 bytes the
    // whole bitmap header lies outside the block. The pin has to compare the block's length before
    // it reads a width or height.
    shortBlock.ReallocFormatBuffer(40);
    EXPECT_EQ(S_FALSE, in->QueryAccept(&shortBlock));
    // Only the major type is set here, so there is no video format block to look at; the refusal
    // has to work without one.
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_EQ(S_FALSE, in->QueryAccept(&audio));
}

// One layout described twice: format selects the bytes MakeInput produces, while subtype, height
// and bits tell the pins what those bytes are. The two halves must agree. Tolerance is 0 for RGB,
// whose values need no colour conversion, and larger for YUV rounding and for lossy JPEG.
struct PixelCase {
    InputFormat format;
    GUID subtype;
    int height;  // negative: top-down
    WORD bits;
    int tolerance;
};

// Source -> decompressor -> sink for each layout a source may send: the
// sink gets the known picture, upright, with the sample's time.
TEST_F(StockFilters, DecompressorDeliversKnownPixelsForEveryFormat) {
    const int w = 64, h = 48;
    for (const PixelCase& c : {PixelCase{InputFormat::kYUY2, MEDIASUBTYPE_YUY2, h, 16, 3},
                               PixelCase{InputFormat::kMJPG, MEDIASUBTYPE_MJPG, h, 24, 6},
                               PixelCase{InputFormat::kI420, MEDIASUBTYPE_I420, h, 12, 3},
                               PixelCase{InputFormat::kNV12, MEDIASUBTYPE_NV12, h, 12, 3},
                               PixelCase{InputFormat::kRGB32, MEDIASUBTYPE_RGB32, h, 32, 0},
                               PixelCase{InputFormat::kRGB32TopDown, MEDIASUBTYPE_RGB32, -h, 32, 0},
                               PixelCase{InputFormat::kRGB24TopDown, MEDIASUBTYPE_RGB24, -h, 24, 0},
                               PixelCase{InputFormat::kRGB24, MEDIASUBTYPE_RGB24, h, 24, 0}}) {
        SCOPED_TRACE(video::InputFormatName(c.format));
        ComPtr<IGraphBuilder> graph = NewGraph();
        const bool rgb = c.subtype == MEDIASUBTYPE_RGB24 || c.subtype == MEDIASUBTYPE_RGB32;
        // Uncompressed RGB is announced as BI_RGB. For the other subtypes the first field of the
        // GUID is the FOURCC itself, so Data1 serves directly as biCompression.
        const CMediaType type =
            VideoType(c.subtype, w, c.height, c.bits, rgb ? BI_RGB : c.subtype.Data1);
        // The source gets a single frame. MakeInput is given the positive h even for top-down
        // cases, because the InputFormat value already carries the row order; only the media type
        // uses the negative height.
        ComPtr<IBaseFilter> source = MakeFilter<CScriptedSource>(
            nullptr, type, std::vector<std::vector<uint8_t>>{MakeInput(c.format, w, h)});
        // A plain pointer to the object that sinkFilter owns. It gives access to the test methods
        // and is valid only while sinkFilter, or the graph, holds the filter.
        CTestSink* sink = nullptr;
        ComPtr<IBaseFilter> sinkFilter = MakeFilter<CTestSink>(&sink, IsRgb24BottomUp);
        ComPtr<IBaseFilter> dec = NewFilter(CLSID_AVIDec);
        graph->AddFilter(source.Get(), u"Source");
        graph->AddFilter(dec.Get(), u"AVI Dec");
        graph->AddFilter(sinkFilter.Get(), u"Sink");
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), source.Get(), dec.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), dec.Get(), sinkFilter.Get()));
        ComPtr<IMediaControl> control = graph.As<IMediaControl>();
        ASSERT_EQ(S_OK, control->Run());
        // The end of the stream is awaited before Stop. Stopping right after Run could cut the
        // only frame off and leave the count at zero.
        ASSERT_TRUE(sink->WaitForEnd());
        control->Stop();
        ASSERT_EQ(1u, sink->count());
        EXPECT_EQ(0, sink->times()[0]);
        const std::vector<uint8_t> frame = sink->last();
        ASSERT_EQ(Rgb24FrameSize(w, h), frame.size());
        ExpectQuadrants(frame, w, h, c.tolerance);
    }
}

// A camera that sends a cut-off or garbled JPEG picture now and then: those
// frames are dropped, the others come through, and the stream goes on.
TEST_F(StockFilters, DecompressorDropsDamagedJpegFramesAndGoesOn) {
    const int w = 64, h = 48;
    const std::vector<uint8_t> good = MakeJpeg(w, h);
    // The first half keeps the JPEG start marker but loses the end of the picture data and the end
    // marker.
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    // This one has the length of a good frame and the right first and last two bytes (FF D8 and FF
    // D9). A check of the markers alone would let it through, so it has to be refused for what
    // lies between them.
    std::vector<uint8_t> garbled(good.size(), 0x55);
    garbled[0] = 0xFF, garbled[1] = 0xD8, garbled[garbled.size() - 2] = 0xFF, garbled.back() = 0xD9;
    // A sound JPEG picture, but 32x24 in a stream agreed as 64x48. The output type is fixed by the
    // connection, so the frame cannot be delivered at its own size.
    std::vector<uint8_t> otherSize = MakeJpeg(32, 24);
    // Positions matter: the good frames are numbers 0, 2 and 6, so damage is followed by a good
    // frame both after a single bad one and after three in a row. Number 5 is an empty sample.
    const std::vector<std::vector<uint8_t>> frames = {
        good, truncated, good, garbled, otherSize, std::vector<uint8_t>{}, good};

    ComPtr<IGraphBuilder> graph = NewGraph();
    const CMediaType type = VideoType(MEDIASUBTYPE_MJPG, w, h, 24, MakeFourcc('M', 'J', 'P', 'G'));
    ComPtr<IBaseFilter> source = MakeFilter<CScriptedSource>(nullptr, type, frames);
    CTestSink* sink = nullptr;
    ComPtr<IBaseFilter> sinkFilter = MakeFilter<CTestSink>(&sink, IsRgb24BottomUp);
    ComPtr<IBaseFilter> dec = NewFilter(CLSID_AVIDec);
    graph->AddFilter(source.Get(), u"Source");
    graph->AddFilter(dec.Get(), u"AVI Dec");
    graph->AddFilter(sinkFilter.Get(), u"Sink");
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), source.Get(), dec.Get()));
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), dec.Get(), sinkFilter.Get()));
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_TRUE(sink->WaitForEnd());
    control->Stop();
    // Frame n is stamped n * 333333 in units of 100 ns, so the survivors carry 0, 666666 and
    // 1999998. A dropped frame leaves a gap; the frames after it are not moved up to fill it.
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 2 * 333333, 6 * 333333}), sink->times());
    // The last frame follows three bad ones, so correct quadrants here also show that the failed
    // conversions left nothing behind in the decompressor that spoils the next picture.
    ExpectQuadrants(sink->last(), w, h, 6);
    // No error reached the graph: a dropped frame is not a failure.
    ComPtr<IMediaEvent> events = graph.As<IMediaEvent>();
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Empties the event queue without waiting: a timeout of 0 makes GetEvent fail as soon as
    // nothing is queued. Every event taken out must go back through FreeEventParams, since its
    // parameters may own memory.
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        EXPECT_NE(EC_ERRORABORT, code);
        events->FreeEventParams(code, p1, p2);
    }
}

// --- intelligent connect ----------------------------------------------------------

TEST_F(StockFilters, ConnectPutsTheDecompressorBeforeAnRgb24OnlyFilter) {
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MJPG}) {
        ComPtr<IGraphBuilder> graph = NewGraph();
        ComPtr<IBaseFilter> camera = Camera(subtype, 320, 240);
        CTestSink* sink = nullptr;
        ComPtr<IBaseFilter> sinkFilter = MakeFilter<CTestSink>(&sink, IsRgb24BottomUp);
        graph->AddFilter(camera.Get(), u"Video Capture");
        graph->AddFilter(sinkFilter.Get(), u"RGB24 only");
        // The sink accepts only bottom-up RGB24 and the camera sends YUY2 or MJPG, so the two
        // cannot agree directly. This call succeeds only if the graph finds a converter and adds
        // it by itself.
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), sinkFilter.Get()));

        const std::vector<ComPtr<IBaseFilter>> filters = FiltersOf(graph.Get());
        // Camera, sink and a single added filter. More would mean that the graph built a longer
        // chain than needed or left a failed candidate behind.
        ASSERT_EQ(3u, filters.size());
        // Looks the filter up by class ID, because the graph chose the name under which it was
        // added.
        const auto dec = std::find_if(filters.begin(), filters.end(), [](const auto& f) {
            return ClassOf(f.Get()) == CLSID_AVIDec;
        });
        ASSERT_NE(filters.end(), dec);
        // camera -> decompressor -> sink, in the camera's format and then RGB24.
        ComPtr<IPin> decIn = Pins(dec->Get(), PINDIR_INPUT)[0];
        EXPECT_EQ(subtype, *ConnectionType(decIn.Get()).Subtype());
        ComPtr<IPin> sinkIn = Pins(sinkFilter.Get(), PINDIR_INPUT)[0];
        const CMediaType type = ConnectionType(sinkIn.Get());
        EXPECT_TRUE(IsRgb24BottomUp(type));
        EXPECT_EQ(240, type.VideoInfo()->bmiHeader.biHeight);
    }
}

// --- Infinite Pin Tee ---------------------------------------------------------------

TEST_F(StockFilters, TeeGrowsAFreeOutputPerConnection) {
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IBaseFilter> camera = Camera(MEDIASUBTYPE_RGB24, 320, 240);
    ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
    graph->AddFilter(camera.Get(), u"Video Capture");
    graph->AddFilter(tee.Get(), u"InfPin Filter");
    ASSERT_EQ(1u, Pins(tee.Get(), PINDIR_OUTPUT).size());
    // No output connects before the input.
    ComPtr<IBaseFilter> early = NewFilter(CLSID_NullRenderer);
    graph->AddFilter(early.Get(), u"Early");
    // The tee passes on the type of its input, so until that is connected it has nothing to offer
    // an output.
    EXPECT_TRUE(FAILED(ConnectFilters(graph.Get(), tee.Get(), early.Get())));
    graph->RemoveFilter(early.Get());

    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), tee.Get()));
    std::vector<ComPtr<IBaseFilter>> sinks;
    // After connection i there are i + 1 outputs. With i = 1 that is two: outs[0], named Output1,
    // is connected, and outs[1] is the free one that was just added. The names count from 1 and
    // the vector from 0.
    for (int i = 1; i <= 3; ++i) {
        sinks.push_back(NewFilter(CLSID_NullRenderer));
        graph->AddFilter(sinks.back().Get(), u"Null Render");
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), sinks.back().Get()));
        const std::vector<ComPtr<IPin>> outs = Pins(tee.Get(), PINDIR_OUTPUT);
        ASSERT_EQ(static_cast<size_t>(i + 1), outs.size());
        PIN_INFO info;
        outs[i - 1]->QueryPinInfo(&info);
        // QueryPinInfo adds a reference to the filter it returns, and the caller has to give it
        // back; otherwise the tee would outlive the test.
        info.pFilter->Release();
        EXPECT_EQ(u"Output" + Utf8ToWide(std::to_string(i)), std::u16string(info.achName));
        ComPtr<IPin> peer;
        EXPECT_EQ(S_OK, outs[i - 1]->ConnectedTo(&peer));
        EXPECT_EQ(VFW_E_NOT_CONNECTED, outs[i]->ConnectedTo(&peer));
    }
    // The outputs carry the input's type, nothing else.
    const CMediaType in = ConnectionType(Pins(tee.Get(), PINDIR_INPUT)[0].Get());
    // Index 2 is the last of the three connected outputs, so the type is checked on a pin that was
    // created while the tee was already in use.
    EXPECT_TRUE(ConnectionType(Pins(tee.Get(), PINDIR_OUTPUT)[2].Get()) == in);

    // Disconnected outputs stay as free pins; the first is found first again.
    DisconnectAll(graph.Get());
    // Three outputs that were connected plus the spare one. Disconnecting must neither remove pins
    // nor add further ones.
    EXPECT_EQ(4u, Pins(tee.Get(), PINDIR_OUTPUT).size());
    // Camera, tee and three null renderers; the early one was removed above.
    EXPECT_EQ(5u, FiltersOf(graph.Get()).size());
    ComPtr<IPin> first = FreePin(tee.Get(), PINDIR_OUTPUT);
    EXPECT_TRUE(first.Get() == Pins(tee.Get(), PINDIR_OUTPUT)[0].Get());
}

// One branch that stops taking frames must not stop the others.
TEST_F(StockFilters, TeeKeepsFeedingTheOtherBranchesWhenOneStalls) {
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IBaseFilter> camera = Camera(MEDIASUBTYPE_RGB24, 320, 240);
    ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
    // Two readers stalled at different frames hold upstream samples and a
    // third keeps its newest two past Receive: together no more than
    // upstream can spare, so the camera and the live branches go on.
    CTestSink* stuck[2] = {};
    CTestSink* live = nullptr;
    CTestSink* keeper = nullptr;
    ComPtr<IBaseFilter> stuckFilter[2] = {MakeFilter<CTestSink>(&stuck[0]),
                                          MakeFilter<CTestSink>(&stuck[1])};
    ComPtr<IBaseFilter> liveFilter = MakeFilter<CTestSink>(&live);
    ComPtr<IBaseFilter> keeperFilter = MakeFilter<CTestSink>(&keeper);
    graph->AddFilter(camera.Get(), u"Video Capture");
    graph->AddFilter(tee.Get(), u"InfPin Filter");
    graph->AddFilter(stuckFilter[0].Get(), u"Stuck");
    graph->AddFilter(stuckFilter[1].Get(), u"Stuck too");
    graph->AddFilter(liveFilter.Get(), u"Live");
    graph->AddFilter(keeperFilter.Get(), u"Keeper");
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), tee.Get()));
    for (auto& f : stuckFilter) ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), f.Get()));
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), liveFilter.Get()));
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), keeperFilter.Get()));

    // Set before Run, so this branch blocks on its very first frame. The other one is stalled only
    // after ten frames, which makes the two hold different upstream samples at the same time.
    stuck[0]->SetStall(true);
    keeper->SetKeep(2);
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ASSERT_EQ(S_OK, control->Run());
    EXPECT_TRUE(stuck[0]->WaitForCount(1));
    EXPECT_TRUE(stuck[1]->WaitForCount(10));
    stuck[1]->SetStall(true);
    // The stall takes hold when the branch handles a frame, not at the call that sets it. Sixty
    // more live frames give stuck[1] time to reach it, so the count read next is final. The waits
    // are relative to count() because live has already been receiving.
    EXPECT_TRUE(live->WaitForCount(live->count() + 60));
    const size_t held = stuck[1]->count();  // stalled by now
    EXPECT_TRUE(live->WaitForCount(live->count() + 60));
    EXPECT_TRUE(keeper->WaitForCount(keeper->count() + 60));
    EXPECT_EQ(1u, stuck[0]->count());  // holding its first frame
    EXPECT_EQ(held, stuck[1]->count());
    // Both stalled branches are still held at this point, and Stop has to succeed all the same.
    EXPECT_EQ(S_OK, control->Stop());

    // Let go, they stream again on the next run.
    for (CTestSink* s : stuck) {
        // The stall is lifted and the old record dropped before the next run. Without a fresh
        // count, stuck[1] would meet the wait for ten frames with those of the first run.
        s->SetStall(false);
        s->Clear();
    }
    ASSERT_EQ(S_OK, control->Run());
    for (CTestSink* s : stuck) EXPECT_TRUE(s->WaitForCount(10));
    EXPECT_EQ(S_OK, control->Stop());
}

// A sink that records, per frame time, where the sample's bytes are and a
// hash of them; a writing one refuses read-only samples and overwrites each
// one after recording it.
class CFrameRecorder final : public CBaseFilter {
  public:
    // What is kept of one frame. bits serves only for comparing addresses and must not be read
    // later, because the memory goes back to its allocator once the sample is released; the hash
    // and the first byte stand in for the content.
    struct Seen {
        const BYTE* bits;
        size_t hash;
        BYTE first;
    };
    CFrameRecorder(HRESULT* phr, bool writes)
        : CBaseFilter("Frame Recorder", nullptr, &lock_, kTestSinkClsid),
          pin_(this, phr),
          writes_(writes) {}

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

    // Returns a copy made under the lock, so the caller can walk through it without racing the
    // streaming thread.
    std::map<REFERENCE_TIME, Seen> seen() {
        std::lock_guard lock(state_);
        return seen_;
    }
    // Counts distinct start times, as the map is keyed by them: two frames with the same time
    // count once.
    bool WaitForCount(size_t n) {
        std::unique_lock lock(state_);
        return changed_.wait_for(lock, kPatience, [&] { return seen_.size() >= n; });
    }

  private:
    class Pin final : public CBaseInputPin {
      public:
        Pin(CFrameRecorder* sink, HRESULT* phr)
            : CBaseInputPin("Frame Recorder pin", sink, &sink->lock_, phr, u"In"), sink_(sink) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        // A writer turns down an allocator announced as read-only, so upstream has to offer
        // samples it may write to, or the connection fails. Readers leave the decision to the base
        // class.
        HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override {
            if (readOnly && sink_->writes_) return E_FAIL;
            return CBaseInputPin::NotifyAllocator(allocator, readOnly);
        }
        HRESULT Receive(IMediaSample* sample) override {
            // The base class first checks whether the pin may take a sample now. Any answer other
            // than S_OK, such as S_FALSE during a flush, is passed up and the frame is not
            // recorded.
            if (HRESULT hr = CBaseInputPin::Receive(sample); hr != S_OK) return hr;
            sink_->Record(sample);
            return S_OK;
        }

      private:
        CFrameRecorder* const sink_;
    };

    void Record(IMediaSample* sample) {
        REFERENCE_TIME start = 0, end = 0;
        sample->GetTime(&start, &end);
        BYTE* bits = nullptr;
        sample->GetPointer(&bits);
        const auto length = static_cast<size_t>(sample->GetActualDataLength());
        // Hashes the bytes in use, not the whole buffer, and does so before a writer overwrites
        // them, so the hash describes the frame as it arrived.
        const size_t hash =
            std::hash<std::string_view>{}({reinterpret_cast<const char*>(bits), length});
        {
            std::lock_guard lock(state_);
            // An empty sample has no first byte to read and is recorded with 0. A later frame with
            // the same start time replaces the earlier entry.
            seen_[start] = {bits, hash, length ? bits[0] : BYTE{0}};
        }
        changed_.notify_all();
        // If the tee had given this branch the shared sample, a reader could now find 0xEE at the
        // start of its frame; the test looks for exactly that value. The record is finished by
        // then, so it still holds the original bytes.
        if (writes_) std::memset(bits, 0xEE, length);
    }

    // Declared before pin_, which is built with the address of this lock, so the lock also
    // outlives the pin when the filter is destroyed.
    CCritSec lock_;
    Pin pin_;
    const bool writes_;
    std::mutex state_;
    std::condition_variable changed_;
    std::map<REFERENCE_TIME, Seen> seen_;
};

// An in-place filter that marks the first byte of every frame, or one that
// only looks at the frames.
class CMarkInPlace final : public CTransInPlaceFilter {
  public:
    // marks is used twice: the base class takes it as its flag for a filter that modifies data,
    // which governs whether read-only samples are acceptable, and Transform uses it to decide
    // whether to write.
    CMarkInPlace(HRESULT* phr, bool marks)
        : CTransInPlaceFilter("Mark", nullptr, kTestSinkClsid, marks), marks_(marks) {
        *phr = S_OK;
    }
    HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* bits = nullptr;
        sample->GetPointer(&bits);
        // Changes a single byte in the sample's own buffer. The length check keeps an empty sample
        // untouched.
        if (marks_ && sample->GetActualDataLength() > 0) bits[0] = 0xEE;
        return S_OK;
    }

  private:
    const bool marks_;
};

// The branches that only read get the very sample that came in; a branch
// that writes, or an in-place filter that changes the picture, works on a
// copy, so the readers never see its changes.
TEST_F(StockFilters, TeeSharesEachFrameWithTheReadersAndCopiesForTheWriters) {
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IBaseFilter> camera = Camera(MEDIASUBTYPE_RGB24, 320, 240);
    ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
    graph->AddFilter(camera.Get(), u"Video Capture");
    graph->AddFilter(tee.Get(), u"InfPin Filter");
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), tee.Get()));
    // One output of the tee. filters[0] is the recorder and owns what sink points to; filters[1]
    // is the in-place filter placed before it, and stays empty when inPlace is 0.
    struct Branch {
        const char16_t* name;
        bool writes;
        int inPlace;  // 0: none, 1: a marking one, 2: one that only reads
        CFrameRecorder* sink = nullptr;
        ComPtr<IBaseFilter> filters[2];
    } branches[] = {
        {u"Reader 1", false, 0, nullptr, {}},  {u"Reader 2", false, 0, nullptr, {}},
        {u"Writer", true, 0, nullptr, {}},     {u"Marked", false, 1, nullptr, {}},
        {u"Looked at", false, 2, nullptr, {}},
    };
    for (Branch& b : branches) {
        b.filters[0] = MakeFilter<CFrameRecorder>(&b.sink, b.writes);
        graph->AddFilter(b.filters[0].Get(), b.name);
        if (!b.inPlace) {
            ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), b.filters[0].Get()));
            continue;
        }
        b.filters[1] = MakeFilter<CMarkInPlace>(nullptr, b.inPlace == 1);
        graph->AddFilter(b.filters[1].Get(), (std::u16string(b.name) + u" filter").c_str());
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), b.filters[1].Get()));
        // The recorder sits behind the in-place filter, so it sees the frame after Transform, at
        // the address the in-place filter passed on.
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), b.filters[1].Get(), b.filters[0].Get()));
    }
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    ASSERT_EQ(S_OK, control->Run());
    for (Branch& b : branches) EXPECT_TRUE(b.sink->WaitForCount(30));
    EXPECT_EQ(S_OK, control->Stop());

    // Reader 1 is the reference for all branches, itself included, so its own round finds every
    // frame shared. The maps are read after Stop, when the branches have had their frames.
    const auto reader = branches[0].sink->seen();
    size_t compared = 0;
    for (const Branch& b : branches) {
        // Narrows the first six characters of the name for the trace, so each name needs at least
        // six. Both readers show up as Reader.
        SCOPED_TRACE(testing::Message() << std::string(b.name, b.name + 6));
        // True for a branch that writes in the recorder or in the in-place filter; such a branch
        // must have its own buffer for every frame.
        const bool copied = b.writes || b.inPlace == 1;
        size_t shared = 0, frames = 0;
        for (const auto& [time, frame] : b.sink->seen()) {
            const auto same = reader.find(time);
            if (same == reader.end()) continue;  // a frame one of them missed
            ++compared;
            ++frames;
            // A reader may get a copy when the tee already holds as many
            // shared frames as upstream can spare (a busy machine); a writer
            // never gets the shared one.
            if (frame.bits == same->second.bits) ++shared;
            if (copied) EXPECT_NE(frame.bits, same->second.bits);
            // The marked branch differs from the reference in its first byte, so its hash cannot
            // match and only the mark is checked. The writer's hash does match, since it was taken
            // before the overwrite.
            if (b.inPlace == 1)
                EXPECT_EQ(0xEE, frame.first);
            else
                EXPECT_EQ(same->second.hash, frame.hash);
            EXPECT_NE(0xEE, same->second.first);
        }
        // More than half of the compared frames must be the shared sample. This allows for the
        // occasional copy but fails for a tee that copies as a rule.
        if (!copied) EXPECT_GT(shared, frames / 2);
    }
    // Guards against a run in which almost no times matched and the loop checked next to nothing.
    // Five branches with 30 frames or more give at least 150 when none is missed.
    EXPECT_GT(compared, 100u);
}

// A sink that never comes back from Receive until it is let go: Stop still
// returns, the other branch got its frames, and everything is released
// once the sink lets go.
TEST_F(StockFilters, StopReturnsThoughABranchIsStuck) {
    // The number of live objects before the graph exists. The inner block releases every pointer
    // of the test at its end, so anything above this number later is held by something else, such
    // as a worker thread.
    const long before = CUnknown::ObjectCount();
    {
        ComPtr<IGraphBuilder> graph = NewGraph();
        ComPtr<IBaseFilter> camera = Camera(MEDIASUBTYPE_RGB24, 320, 240);
        ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
        CTestSink* stuck = nullptr;
        CTestSink* live = nullptr;
        ComPtr<IBaseFilter> stuckFilter = MakeFilter<CTestSink>(&stuck);
        ComPtr<IBaseFilter> liveFilter = MakeFilter<CTestSink>(&live);
        graph->AddFilter(camera.Get(), u"Video Capture");
        graph->AddFilter(tee.Get(), u"InfPin Filter");
        graph->AddFilter(stuckFilter.Get(), u"Stuck");
        graph->AddFilter(liveFilter.Get(), u"Live");
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), tee.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), stuckFilter.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), liveFilter.Get()));
        stuck->SetStall(true, true);
        ComPtr<IMediaControl> control = graph.As<IMediaControl>();
        ASSERT_EQ(S_OK, control->Run());
        EXPECT_TRUE(live->WaitForCount(30));
        EXPECT_TRUE(stuck->WaitForCount(1));
        control->Stop();
        OAFilterState state = State_Running;
        control->GetState(0, &state);
        EXPECT_EQ(State_Stopped, state);
        // The sink is released only after the stopped state was seen, which proves that Stop did
        // not depend on it.
        stuck->SetStall(false);
    }
    // The worker left behind finishes and lets the filters go.
    for (int i = 0; i < 2000 && CUnknown::ObjectCount() != before; ++i)
        std::this_thread::sleep_for(5ms);
    // The loop above polls every 5 ms for up to 2000 rounds, about ten seconds, because the worker
    // ends on its own time and there is nothing to join here.
    EXPECT_EQ(before, CUnknown::ObjectCount());
}

// A sink whose first Receive of the filter's life hangs until it is let go
// and then fails, or throws; every later one is counted and succeeds. The
// thread that made the hanging call signals when it ends.
class CHangingSink final : public CBaseFilter {
  public:
    CHangingSink(HRESULT* phr, bool throws)
        : CBaseFilter("Hanging Sink", nullptr, &lock_, kTestSinkClsid),
          pin_(this, phr),
          throws_(throws) {}

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

    bool WaitUntilHanging() {
        return WaitFor([&] { return hanging_; });
    }
    void LetGo() {
        Update([&] { letGo_ = true; });
    }
    bool WaitForHangingThreadEnd() {
        return WaitFor([&] { return hangingThreadEnded_; });
    }
    size_t count() {
        std::lock_guard lock(state_);
        return count_;
    }
    bool WaitForCount(size_t n) {
        return WaitFor([&] { return count_ >= n; });
    }

  private:
    class Pin final : public CBaseInputPin {
      public:
        Pin(CHangingSink* sink, HRESULT* phr)
            : CBaseInputPin("Hanging Sink pin", sink, &sink->lock_, phr, u"In"), sink_(sink) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        HRESULT Receive(IMediaSample* sample) override {
            if (HRESULT hr = CBaseInputPin::Receive(sample); hr != S_OK) return hr;
            return sink_->Take();
        }

      private:
        CHangingSink* const sink_;
    };
    // Its destructor runs when the thread that owns it exits, whether Receive returned or threw.
    // That is later than the end of Take, so the caller of Receive has already dealt with the
    // failure when the flag goes up.
    struct ThreadEnd {
        CHangingSink* sink;
        ~ThreadEnd() {
            sink->Update([&] { sink->hangingThreadEnded_ = true; });
        }
    };

    // hanging_ also means that the first call has been made. It is not set back, so later calls
    // take the short way and are counted, even while the first is still waiting.
    HRESULT Take() {
        std::unique_lock lock(state_);
        if (hanging_) {
            ++count_;
            changed_.notify_all();
            return S_OK;
        }
        hanging_ = true;
        // Created only on the thread that gets this far, so the end of other workers does not
        // raise the flag. It keeps a plain pointer, so the sink must live until that thread has
        // ended.
        thread_local ThreadEnd end{this};
        changed_.notify_all();
        // Waits without a time limit; only LetGo ends it. The wait gives up the lock meanwhile,
        // which lets the next run's worker enter Take and lets the test read the counters.
        changed_.wait(lock, [&] { return letGo_; });
        // The exception leaves with the lock held; unwinding releases it, so the thread's
        // ThreadEnd can take it afterwards.
        if (throws_) throw std::bad_alloc();
        return E_FAIL;
    }
    // Notifies under the lock: the test may destroy the sink as soon as its wait ends.
    template <class F>
    void Update(F f) {
        // f runs with state_ held and must not lock it again, as the mutex is not recursive.
        std::lock_guard lock(state_);
        f();
        changed_.notify_all();
    }
    template <class F>
    bool WaitFor(F done) {
        std::unique_lock lock(state_);
        // Returns the value of the condition, so a timeout gives false unless the condition became
        // true at the last moment. The condition is evaluated with state_ held.
        return changed_.wait_for(lock, kPatience, done);
    }

    CCritSec lock_;
    Pin pin_;
    const bool throws_;
    std::mutex state_;
    std::condition_variable changed_;
    bool hanging_ = false;
    bool letGo_ = false;
    bool hangingThreadEnded_ = false;
    // Frames taken after the hanging call; that call itself is not counted.
    size_t count_ = 0;
};

// A branch whose Receive outlasts the stop wait and then fails (or throws)
// belongs to the run it was called in: the next run streams to it, and its
// late end does not hold up the next stop.
TEST_F(StockFilters, TeeBranchFailingAfterStopStreamsInTheNextRun) {
    for (bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "fails");
        ComPtr<IGraphBuilder> graph = NewGraph();
        ComPtr<IBaseFilter> camera = Camera(MEDIASUBTYPE_RGB24, 320, 240);
        ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
        CHangingSink* slow = nullptr;
        CTestSink* live = nullptr;
        ComPtr<IBaseFilter> slowFilter = MakeFilter<CHangingSink>(&slow, throws);
        ComPtr<IBaseFilter> liveFilter = MakeFilter<CTestSink>(&live);
        graph->AddFilter(camera.Get(), u"Video Capture");
        graph->AddFilter(tee.Get(), u"InfPin Filter");
        graph->AddFilter(slowFilter.Get(), u"Slow");
        graph->AddFilter(liveFilter.Get(), u"Live");
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), tee.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), slowFilter.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), liveFilter.Get()));
        ComPtr<IMediaControl> control = graph.As<IMediaControl>();

        ASSERT_EQ(S_OK, control->Run());
        // Stop is called only once the worker is known to be inside Receive; otherwise it might
        // stop before the branch got a frame, and nothing would be left behind.
        ASSERT_TRUE(slow->WaitUntilHanging());
        ASSERT_EQ(S_OK, control->Stop());  // leaves the hanging worker behind

        ASSERT_EQ(S_OK, control->Run());
        // The old call is let go after the second Run has started, so its failure arrives while
        // the new run is streaming. That is the moment at which it could be mistaken for a failure
        // of the new run.
        slow->LetGo();
        // Waits for the old thread to be gone before the counts are read. Ten more frames after
        // this point prove that the late failure did not end the branch; frames counted earlier
        // would not.
        ASSERT_TRUE(slow->WaitForHangingThreadEnd());
        const size_t slowSeen = slow->count(), liveSeen = live->count();
        EXPECT_TRUE(slow->WaitForCount(slowSeen + 10));
        EXPECT_TRUE(live->WaitForCount(liveSeen + 10));

        const auto stopping = std::chrono::steady_clock::now();
        ASSERT_EQ(S_OK, control->Stop());
        // kStopGraceMs bounds how long a stop may take here: a stop that waited its full time for
        // a stuck worker could not stay below it.
        EXPECT_LT(std::chrono::steady_clock::now() - stopping,
                  std::chrono::milliseconds(kStopGraceMs));
    }
}

// No thread can be started for one of the tee's branches or for the camera
// stream: Run fails with the reason, what was started is undone (no worker
// keeps the tee), and the same graph runs once threads start again.
TEST_F(StockFilters, RunFailsCleanlyWhenAThreadCannotStart) {
    ComPtr<IGraphBuilder> graph = NewGraph();
    ComPtr<IBaseFilter> camera = Camera(MEDIASUBTYPE_RGB24, 320, 240);
    ComPtr<IBaseFilter> tee = NewFilter(CLSID_InfTee);
    CTestSink* first = nullptr;
    CTestSink* second = nullptr;
    ComPtr<IBaseFilter> firstFilter = MakeFilter<CTestSink>(&first);
    ComPtr<IBaseFilter> secondFilter = MakeFilter<CTestSink>(&second);
    graph->AddFilter(camera.Get(), u"Video Capture");
    graph->AddFilter(tee.Get(), u"InfPin Filter");
    graph->AddFilter(firstFilter.Get(), u"First");
    graph->AddFilter(secondFilter.Get(), u"Second");
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), camera.Get(), tee.Get()));
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), firstFilter.Get()));
    ASSERT_EQ(S_OK, ConnectFilters(graph.Get(), tee.Get(), secondFilter.Get()));
    ComPtr<IMediaControl> control = graph.As<IMediaControl>();
    // Reads a reference count by adding a reference and returning what is left after giving it
    // back. The number is comparable only while no other thread takes or drops references.
    auto references = [](IUnknown* object) {
        object->AddRef();
        return object->Release();
    };
    // Taken after all connections are made, since pins and graph hold references of their own. A
    // surplus later on points to a worker that still keeps the tee.
    const ULONG teeReferences = references(tee.Get());

    // Pause starts the tee's branches first, then the camera's stream.
    for (int after : {0, 1, 2}) {
        SCOPED_TRACE(after);
        // Two different codes show that Run reports the reason it was given and not a fixed one.
        for (HRESULT fault : {E_OUTOFMEMORY, E_FAIL}) {
            // after is the number of thread starts that still succeed. With two branches, 0 and 1
            // hit the first and second branch, and 2 lets both start and fails the camera's
            // stream.
            lumora::FailThreadStart(after, fault);
            EXPECT_EQ(fault, control->Run());
            // Takes the fault away before Stop, so that only Run was exposed to it.
            lumora::FailThreadStart(-1);
            EXPECT_EQ(S_OK, control->Stop());
            EXPECT_EQ(teeReferences, references(tee.Get()));
        }
        // Run may have started some filters before the failure, so every filter in the graph is
        // asked, not just the one whose thread was refused. The timeout of 0 means that the state
        // must already be settled.
        for (ComPtr<IBaseFilter>& f : FiltersOf(graph.Get())) {
            FILTER_STATE state = State_Running;
            EXPECT_EQ(S_OK, f->GetState(0, &state));
            EXPECT_EQ(State_Stopped, state);
        }
    }
    ASSERT_EQ(S_OK, control->Run());
    EXPECT_TRUE(first->WaitForCount(10));
    EXPECT_TRUE(second->WaitForCount(10));
    EXPECT_EQ(S_OK, control->Stop());
    EXPECT_EQ(teeReferences, references(tee.Get()));
}

// --- renderers ------------------------------------------------------------------------

TEST_F(StockFilters, VideoRendererTakesOnlyBottomUpRgb24) {
    ComPtr<IBaseFilter> vmr = NewFilter(CLSID_VideoRendererDefault);
    ComPtr<IPin> in = FreePin(vmr.Get(), PINDIR_INPUT);
    const CMediaType rgb24 = VideoType(MEDIASUBTYPE_RGB24, 320, 240, 24, BI_RGB);
    const CMediaType topDown = VideoType(MEDIASUBTYPE_RGB24, 320, -240, 24, BI_RGB);
    const CMediaType yuy2 =
        VideoType(MEDIASUBTYPE_YUY2, 320, 240, 16, MakeFourcc('Y', 'U', 'Y', '2'));
    const CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB32, 320, 240, 32, BI_RGB);
    EXPECT_EQ(S_OK, in->QueryAccept(&rgb24));
    EXPECT_EQ(S_FALSE, in->QueryAccept(&topDown));
    EXPECT_EQ(S_FALSE, in->QueryAccept(&yuy2));
    EXPECT_EQ(S_FALSE, in->QueryAccept(&rgb32));

    // By contrast, the null renderer accepts even an audio type without a format block, which is
    // why it can end any branch.
    ComPtr<IBaseFilter> null = NewFilter(CLSID_NullRenderer);
    CMediaType audio(&MEDIATYPE_Audio);
    EXPECT_EQ(S_OK, FreePin(null.Get(), PINDIR_INPUT)->QueryAccept(&audio));
}

TEST_F(StockFilters, VideoWindowDrivesItsHost) {
    ComPtr<IBaseFilter> vmr = NewFilter(CLSID_VideoRendererDefault);
    ComPtr<IVideoWindow> window = vmr.As<IVideoWindow>();
    ASSERT_TRUE(window);
    // State set before a host exists reaches the host when it attaches.
    EXPECT_EQ(S_OK, window->SetWindowPosition(10, 20, 320, 240));
    // The hosts are declared after vmr and so are destroyed before it. The put_Owner(0) near the
    // end is therefore needed: without it the renderer would be left with a handle to a host that
    // is gone.
    TestVideoHost host, other;
    EXPECT_EQ(S_OK, window->put_Owner(HandleFromVideoHost(&host)));
    EXPECT_EQ(10, host.rect().left);
    EXPECT_EQ(20, host.rect().top);
    // The host keeps edges, the window interface takes a size: 10 + 320 = 330 and 20 + 240 = 260.
    EXPECT_EQ(330, host.rect().right);
    EXPECT_EQ(260, host.rect().bottom);
    // Getting an owner does not show the window; visibility is a state of its own and is set
    // below.
    EXPECT_FALSE(host.visible());
    EXPECT_EQ(S_OK, window->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS));
    EXPECT_EQ(S_OK, window->put_Visible(OATRUE));
    EXPECT_TRUE(host.visible());
    LONG value = 0;
    window->get_WindowStyle(&value);
    // WS_CHILD is 0x40000000 and WS_CLIPSIBLINGS 0x04000000; together they read back unchanged.
    EXPECT_EQ(0x44000000, value);
    OAHWND owner = 0;
    window->get_Owner(&owner);
    EXPECT_EQ(HandleFromVideoHost(&host), owner);
    // A zero-size window is still attached and visible.
    EXPECT_EQ(S_OK, window->SetWindowPosition(0, 0, 0, 0));
    EXPECT_EQ(0, host.rect().right);
    EXPECT_TRUE(host.visible());
    EXPECT_EQ(E_INVALIDARG, window->SetWindowPosition(0, 0, -1, 5));
    // An automation boolean is either OATRUE, which is -1, or OAFALSE, which is 0; other numbers
    // are refused.
    EXPECT_EQ(E_INVALIDARG, window->put_Visible(5));

    // Moving to another host hides the first one; detaching hides the second.
    EXPECT_EQ(S_OK, window->put_Owner(HandleFromVideoHost(&other)));
    EXPECT_FALSE(host.visible());
    EXPECT_TRUE(other.visible());
    EXPECT_EQ(S_OK, window->put_Owner(0));
    EXPECT_FALSE(other.visible());
    LONG left, top, width, height;
    EXPECT_EQ(S_OK, window->GetWindowPosition(&left, &top, &width, &height));
    // The position can be read without a host. The width is still the 0 set last, so the refused
    // call with -1 changed nothing.
    EXPECT_EQ(0, width);
}

// --- the preview chain -------------------------------------------------------------------

class PreviewChain : public StockFilters {
  protected:
    // Builds camera, decompressor and tee, with three branches behind the tee: null renderer,
    // counting sink and video renderer. Calling it again replaces the members and so drops the
    // previous graph, but host_ is kept; detach it from the old renderer first.
    void Build(const GUID& subtype) {
        graph_ = NewGraph();
        camera_ = Camera(subtype, 320, 240);
        dec_ = NewFilter(CLSID_AVIDec);
        tee_ = NewFilter(CLSID_InfTee);
        null_ = NewFilter(CLSID_NullRenderer);
        countingFilter_ = MakeFilter<CTestSink>(&counting_, IsRgb24BottomUp);
        vmr_ = NewFilter(CLSID_VideoRendererDefault);
        graph_->AddFilter(camera_.Get(), u"Video Capture");
        graph_->AddFilter(dec_.Get(), u"AVI Dec");
        graph_->AddFilter(tee_.Get(), u"InfPin Filter");
        graph_->AddFilter(null_.Get(), u"Null Render");
        graph_->AddFilter(countingFilter_.Get(), u"Counting");
        graph_->AddFilter(vmr_.Get(), u"VMR");
        ASSERT_EQ(S_OK, ConnectFilters(graph_.Get(), camera_.Get(), dec_.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph_.Get(), dec_.Get(), tee_.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph_.Get(), tee_.Get(), null_.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph_.Get(), tee_.Get(), countingFilter_.Get()));
        ASSERT_EQ(S_OK, ConnectFilters(graph_.Get(), tee_.Get(), vmr_.Get()));
        // The six filters added above. A seventh would mean that a pair could not agree directly
        // and the graph put a converter between them.
        ASSERT_EQ(6u, FiltersOf(graph_.Get()).size());  // nothing inserted
        ComPtr<IVideoWindow> window = vmr_.As<IVideoWindow>();
        window->put_Owner(HandleFromVideoHost(&host_));
        window->SetWindowPosition(0, 0, 320, 240);
        window->put_Visible(OATRUE);
        control_ = graph_.As<IMediaControl>();
    }
    void TearDown() override {
        // vmr_ is null when the test has already released the chain or Build did not get that far.
        // The base class is called last to restore the camera pacing.
        if (vmr_) vmr_.As<IVideoWindow>()->put_Owner(0);
        StockFilters::TearDown();
    }

    // Declared first, so it is destroyed after the filters and the renderer cannot outlive its
    // host.
    TestVideoHost host_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IBaseFilter> camera_, dec_, tee_, null_, countingFilter_, vmr_;
    // Owned by countingFilter_; it has to be dropped together with it.
    CTestSink* counting_ = nullptr;
    ComPtr<IMediaControl> control_;
};

TEST_F(PreviewChain, DeliversFramesWithIncreasingTimesToEveryBranch) {
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_MJPG, MEDIASUBTYPE_RGB24}) {
        SCOPED_TRACE(GuidToString(subtype));
        Build(subtype);
        ASSERT_EQ(S_OK, control_->Run());
        EXPECT_TRUE(counting_->WaitForCount(30));
        EXPECT_TRUE(host_.WaitForFrames(30));
        ASSERT_EQ(S_OK, control_->Stop());

        const std::vector<REFERENCE_TIME> times = counting_->times();
        ASSERT_GE(times.size(), 30u);
        EXPECT_EQ(0, times[0]);
        // Strictly increasing: frames may be missing from a branch, but none may be repeated or
        // come out of order, not even with an equal time.
        for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << i;
        const BITMAPINFOHEADER shown = host_.format();
        EXPECT_EQ(320, shown.biWidth);
        EXPECT_EQ(240, shown.biHeight);
        EXPECT_EQ(24, shown.biBitCount);
        const std::vector<uint8_t> frame = host_.frame();
        const auto view = video::ViewOfPresentedFrame(shown, frame.data(), frame.size());
        ASSERT_TRUE(view);
        // The first bar (grey) at the top-left of the picture, upright.
        const BYTE* p = view->row(4) + 4 * 3;
        // Reads the pixel at row 4, column 4, which lies 12 bytes into the row and clear of the
        // picture's edge. RGB24 stores blue first, so p[0] is blue and p[2] red; both are equal in
        // grey. The margin of 8 absorbs YUV rounding and JPEG loss.
        EXPECT_NEAR(191, p[0], 8);
        EXPECT_NEAR(191, p[2], 8);
        EXPECT_EQ(counting_->last().size(), Rgb24FrameSize(320, 240));
        // The next round builds a new renderer for the same host, so the old one lets go of it
        // first.
        vmr_.As<IVideoWindow>()->put_Owner(0);
    }
}

TEST_F(PreviewChain, SurvivesManyRunStopCycles) {
    // Taken before Build, so the whole chain has to be gone again for the final comparison to
    // hold.
    const long before = CUnknown::ObjectCount();
    Build(MEDIASUBTYPE_YUY2);
    for (int cycle = 0; cycle < 200; ++cycle) {
        ASSERT_EQ(S_OK, control_->Run()) << cycle;
        // Only cycles 0, 20, 40 and so on, ten of the 200, wait for a new frame. The others stop
        // straight after Run, which catches the threads while they are still starting.
        if (cycle % 20 == 0) {
            ASSERT_TRUE(counting_->WaitForCount(counting_->count() + 1)) << cycle;
        }
        ASSERT_EQ(S_OK, control_->Stop()) << cycle;
    }
    // Pause in between, and a last run that still streams.
    ASSERT_EQ(S_OK, control_->Pause());
    ASSERT_EQ(S_OK, control_->Run());
    EXPECT_TRUE(counting_->WaitForCount(counting_->count() + 5));
    ASSERT_EQ(S_OK, control_->Stop());

    vmr_.As<IVideoWindow>()->put_Owner(0);
    // The control interface belongs to the graph and keeps it alive, so it is released along with
    // everything else. With vmr_ empty, TearDown has no window left to detach.
    control_ = nullptr;
    counting_ = nullptr;
    camera_ = dec_ = tee_ = null_ = countingFilter_ = vmr_ = nullptr;
    graph_ = nullptr;
    EXPECT_EQ(before, CUnknown::ObjectCount());
}

}  // namespace
}  // namespace lumora::test
