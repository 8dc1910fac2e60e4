// The V4L2 source filter on a fake device: capabilities from the device's
// formats, its own format rules (the rules it shares with the built-in
// cameras are tested in tests/platform/devices/CaptureStreamTest.cpp),
// streaming, and how faults end the stream.
#include <gtest/gtest.h>

#include <thread>

#include "capture_graph.h"
#include "fake_v4l2.h"
#include "faulty_io.h"
#include "platform/v4l2/v4l2_camera.h"
#include "platform/v4l2/v4l2_capture.h"

namespace lumora::v4l2 {
namespace {

using test::CaptureGraph;
using test::Event;
using test::FakeDevice;
using test::FakeFormat;
using test::FakeV4l2;
using test::Fault;
using test::FaultyIo;
using test::Received;

// The fakes register their device under this path and the Camera helper opens the same one, so the
// two must agree.
constexpr char kPath[] = "/dev/video0";

// One capability reduced to what the tests compare. Intervals are in units of 100 ns, so the
// smaller one is the faster rate.
struct Cap {
    GUID subtype;
    LONG width, height;
    REFERENCE_TIME minInterval, maxInterval;
};

// Holds the filter, its output pin and the pin's stream configuration for one test. The media
// types that the interface allocates are copied and freed in here, so tests work with values and
// have nothing to release.
class Camera {
  public:
    // Uses EXPECT because a fatal assertion returns from the function, which a constructor does
    // not allow. When creation fails, the pin and configuration pointers stay empty.
    explicit Camera(std::shared_ptr<V4l2Io> io) {
        EXPECT_EQ(S_OK, CreateV4l2Camera(std::move(io), kPath, nullptr, &filter_));
        if (filter_) {
            pin_ = CaptureGraph::Pin(filter_.Get(), PINDIR_OUTPUT);
            EXPECT_EQ(S_OK, pin_.As(&config_));
        }
    }
    IBaseFilter* filter() { return filter_.Get(); }
    IAMStreamConfig* config() { return config_.Get(); }

    // Collects the capabilities in the order the filter reports them and checks on the way that
    // each one agrees with itself: the sizes in the caps structure match the media type, and the
    // default interval lies within the offered range.
    std::vector<Cap> Caps() {
        std::vector<Cap> caps;
        int count = 0, size = 0;
        EXPECT_EQ(S_OK, config_->GetNumberOfCapabilities(&count, &size));
        // This is the size of VIDEO_STREAM_CONFIG_CAPS, and the raw byte buffers passed to
        // GetStreamCaps elsewhere in the class rely on it.
        EXPECT_EQ(128, size);
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            VIDEO_STREAM_CONFIG_CAPS scc{};
            EXPECT_EQ(S_OK, config_->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&scc)));
            if (!type) continue;
            // The copy has its own format block, so the original can be freed right away. The
            // header pointer taken next points into the copy and is valid only as long as the copy
            // lives.
            const CMediaType mt(*type);
            DeleteMediaType(type);
            const VIDEOINFOHEADER* vih = mt.VideoInfo();
            EXPECT_TRUE(vih);
            if (!vih) continue;
            EXPECT_EQ(FORMAT_VideoInfo, scc.guid);
            EXPECT_EQ(vih->bmiHeader.biWidth, scc.InputSize.cx);
            EXPECT_EQ(vih->bmiHeader.biHeight, scc.InputSize.cy);
            EXPECT_EQ(scc.InputSize.cx, scc.MaxOutputSize.cx);
            EXPECT_EQ(scc.InputSize.cy, scc.MinOutputSize.cy);
            EXPECT_LE(scc.MinBitsPerSecond, scc.MaxBitsPerSecond);
            EXPECT_GE(vih->AvgTimePerFrame, scc.MinFrameInterval);
            EXPECT_LE(vih->AvgTimePerFrame, scc.MaxFrameInterval);
            caps.push_back({*mt.Subtype(), vih->bmiHeader.biWidth, vih->bmiHeader.biHeight,
                            scc.MinFrameInterval, scc.MaxFrameInterval});
        }
        AM_MEDIA_TYPE* type = nullptr;
        BYTE scc[128];
        // An index one past the last is answered with S_FALSE, which is how a caller that
        // enumerates without the count finds the end.
        EXPECT_EQ(S_FALSE, config_->GetStreamCaps(count, &type, scc));
        return caps;
    }

    // Returns the format now in force, which can differ from the one last passed to SetFormat. An
    // empty type comes back if the call delivered none.
    CMediaType Format() {
        AM_MEDIA_TYPE* type = nullptr;
        EXPECT_EQ(S_OK, config_->GetFormat(&type));
        if (!type) return {};
        CMediaType mt(*type);
        DeleteMediaType(type);
        return mt;
    }
    // Returns an independent copy, so a test may edit the format block, for example its frame
    // interval, and pass it to SetFormat.
    CMediaType StreamCaps(int index) {
        AM_MEDIA_TYPE* type = nullptr;
        BYTE scc[128];
        EXPECT_EQ(S_OK, config_->GetStreamCaps(index, &type, scc));
        if (!type) return {};
        CMediaType mt(*type);
        DeleteMediaType(type);
        return mt;
    }

  private:
    ComPtr<IBaseFilter> filter_;
    ComPtr<IPin> pin_;
    ComPtr<IAMStreamConfig> config_;
};

// Compares position by position, so the order of the capabilities counts as well as their content.
bool SameCaps(const std::vector<Cap>& a, const std::vector<Cap>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].subtype == b[i].subtype) || a[i].width != b[i].width ||
            a[i].height != b[i].height || a[i].minInterval != b[i].minInterval ||
            a[i].maxInterval != b[i].maxInterval)
            return false;
    return true;
}

// Text for failure messages. Subtypes made from a fourcc carry it in Data1, so a line reads like
// "YUY2 640x480 [333333,666666]".
std::string Describe(const std::vector<Cap>& caps) {
    std::string s;
    for (const Cap& c : caps)
        s += FourccText(c.subtype.Data1) + " " + std::to_string(c.width) + "x" +
             std::to_string(c.height) + " [" + std::to_string(c.minInterval) + "," +
             std::to_string(c.maxInterval) + "]\n";
    return s;
}

// Puts a single device with these formats on the common path. The fake is returned so that a test
// can replace the device later or count the calls made to it.
std::shared_ptr<FakeV4l2> FakeWith(std::vector<FakeFormat> formats) {
    auto fake = std::make_shared<FakeV4l2>();
    FakeDevice d;
    d.formats = std::move(formats);
    fake->Add(kPath, d);
    return fake;
}

// Frame intervals in 100 ns units, cut to whole numbers: 10,000,000 / 30 gives 333333 and
// 10,000,000 / 15 gives 666666.
constexpr REFERENCE_TIME k30 = 333333, k15 = 666666;
// V4L2 stamps buffers in microseconds.
constexpr REFERENCE_TIME kStampResolution = 10;

// A typical USB webcam: YUYV up to 720p at a crawl, MJPEG fast at every size.
std::vector<FakeFormat> WebcamFormats() {
    return {
        FakeFormat{V4L2_PIX_FMT_YUYV, {{640, 480}, {320, 240}, {1280, 720}}, {{1, 30}, {1, 15}}},
        FakeFormat{V4L2_PIX_FMT_MJPEG, {{640, 480}, {1280, 720}}, {{1, 30}}}};
}

// --- capabilities --------------------------------------------------------------

TEST(V4l2Capabilities, OnePerFormatAndSizeInTheDevicesOrder) {
    auto fake = FakeWith(WebcamFormats());
    // Adding under the same path replaces the device. The intervals are now listed slowest first,
    // yet the expected range still runs from k30 to k15, so the result may not depend on the order
    // in which the device names them.
    fake->Add(kPath, [] {
        FakeDevice d;
        d.formats = WebcamFormats();
        d.formats[0].sizes.pop_back();  // YUYV without 720p here
        d.formats[0].intervals = {{1, 15}, {1, 30}};
        return d;
    }());
    Camera cam(fake);
    const std::vector<Cap> want = {
        {MEDIASUBTYPE_YUY2, 640, 480, k30, k15},  // two sizes of one format
        {MEDIASUBTYPE_YUY2, 320, 240, k30, k15},
        {MEDIASUBTYPE_MJPG, 640, 480, k30, k30},  // 640x480 listed twice
        {MEDIASUBTYPE_MJPG, 1280, 720, k30, k30},
    };
    const std::vector<Cap> caps = cam.Caps();
    EXPECT_TRUE(SameCaps(want, caps)) << Describe(caps);
    // The media types say what the samples are.
    const CMediaType yuy2 = cam.StreamCaps(0), mjpg = cam.StreamCaps(3);
    EXPECT_EQ(MakeFourcc('Y', 'U', 'Y', '2'), yuy2.VideoInfo()->bmiHeader.biCompression);
    EXPECT_EQ(16, yuy2.VideoInfo()->bmiHeader.biBitCount);
    // Two bytes a pixel: 640 * 480 * 2 = 614400. Uncompressed samples have this fixed size, unlike
    // the MJPEG ones below.
    EXPECT_EQ(640u * 480 * 2, yuy2.GetSampleSize());
    EXPECT_EQ(k30, yuy2.VideoInfo()->AvgTimePerFrame);  // 30 fps preferred over 15
    EXPECT_EQ(MakeFourcc('M', 'J', 'P', 'G'), mjpg.VideoInfo()->bmiHeader.biCompression);
    EXPECT_FALSE(mjpg.IsFixedSize());
    // The size of a JPEG picture is not known beforehand, so the type has to announce room for a
    // large one, here at least 1280 * 720 * 3 = 2764800 bytes.
    EXPECT_GE(mjpg.VideoInfo()->bmiHeader.biSizeImage, 1280u * 720 * 3);
    // MJPEG at 720p is the default.
    const CMediaType format = cam.Format();
    EXPECT_EQ(MEDIASUBTYPE_MJPG, *format.Subtype());
    EXPECT_EQ(1280, format.VideoInfo()->bmiHeader.biWidth);
}

struct CapsCase {
    const char* name;
    std::vector<FakeFormat> formats;
    std::vector<Cap> want;
};

// In the first case the widths run 320, 480, 640, 800 and the heights 240, 360, 480, 600. 640x360
// is on both steps, since 360 = 240 + 120, and 800x600 is the upper corner. In the interval case
// only 1/5 s survives: 1/0 has no value, 0/1 is no time at all, and 1/100000 s is too short for a
// camera.
std::vector<CapsCase> CapsCases() {
    // A fifth of a second in 100 ns units: 10,000,000 / 5.
    const REFERENCE_TIME k5 = 2000000;
    return {
        {"ranges offer the common sizes on their steps and the largest",
         {FakeFormat::Range(V4L2_PIX_FMT_YUYV,
                            v4l2_frmsize_stepwise{320, 800, 160, 240, 600, 120})},
         {{MEDIASUBTYPE_YUY2, 320, 240, k30, k30},
          {MEDIASUBTYPE_YUY2, 640, 360, k30, k30},
          {MEDIASUBTYPE_YUY2, 640, 480, k30, k30},
          {MEDIASUBTYPE_YUY2, 800, 600, k30, k30}}},
        {"absurd, odd and repeated sizes are dropped",
         {FakeFormat{V4L2_PIX_FMT_YUYV,
                     {{100000, 100000}, {0, 0}, {641, 480}, {320, 240}, {320, 240}, {8194, 2}}}},
         {{MEDIASUBTYPE_YUY2, 320, 240, k30, k30}}},
        {"formats the graph cannot take are skipped",
         {FakeFormat{V4L2_PIX_FMT_H264, {{640, 480}}}, FakeFormat{V4L2_PIX_FMT_GREY, {{640, 480}}},
          FakeFormat{V4L2_PIX_FMT_BGR24, {{320, 240}}}},
         {{MEDIASUBTYPE_RGB24, 320, 240, k30, k30}}},
        {"implausible intervals are ignored",
         {FakeFormat{V4L2_PIX_FMT_NV12, {{320, 240}}, {{1, 0}, {1, 100000}, {1, 5}, {0, 1}}}},
         {{MEDIASUBTYPE_NV12, 320, 240, k5, k5}}},
        {"without interval enumeration the current rate counts",
         {FakeFormat{V4L2_PIX_FMT_YUV420, {{320, 240}}, {}}},
         {{MEDIASUBTYPE_I420, 320, 240, k30, k30}}},
        {"MJPG and JPEG of one size are one capability",
         {FakeFormat{V4L2_PIX_FMT_MJPEG, {{640, 480}}},
          FakeFormat{V4L2_PIX_FMT_JPEG, {{640, 480}, {320, 240}}}},
         {{MEDIASUBTYPE_MJPG, 640, 480, k30, k30}, {MEDIASUBTYPE_MJPG, 320, 240, k30, k30}}},
    };
}

// Each case gets its own fake and camera, so no capability carries over from the case before it.
TEST(V4l2Capabilities, DeviceDataIsCheckedBeforeItIsOffered) {
    for (const CapsCase& c : CapsCases()) {
        SCOPED_TRACE(c.name);
        Camera cam(FakeWith(c.formats));
        const std::vector<Cap> caps = cam.Caps();
        EXPECT_TRUE(SameCaps(c.want, caps)) << Describe(caps);
    }
}

TEST(V4l2Capabilities, AreLimitedInNumber) {
    FakeFormat many{V4L2_PIX_FMT_YUYV};
    // Even widths from 2 to 400 make 200 sizes. The second format repeats them under another
    // fourcc, so they do not merge as duplicates, and the device offers 400 capabilities in all.
    for (uint32_t w = 2; w <= 400; w += 2) many.sizes.push_back({w, 240});
    FakeFormat more = many;
    more.fourcc = V4L2_PIX_FMT_MJPEG;
    Camera cam(FakeWith({many, more}));
    int count = 0, size = 0;
    ASSERT_EQ(S_OK, cam.config()->GetNumberOfCapabilities(&count, &size));
    EXPECT_EQ(static_cast<int>(kMaxCapabilities), count);
}

// In the second case 1280x960 wins over 1920x1080 because it is smaller, and 640x480 is out
// because it has fewer than 720 lines. In the third, 800x600 is off by 160x120 from 640x480, while
// 320x240 is off by 320x240. In the last, NV12 wins although BGR24 is listed first and is larger,
// so the kind of format decides before order and size.
TEST(V4l2Capabilities, TheDefaultFormat) {
    struct Case {
        const char* name;
        std::vector<FakeFormat> formats;
        GUID subtype;
        LONG width, height;
    } cases[] = {
        {"MJPEG at 720p or above first", WebcamFormats(), MEDIASUBTYPE_MJPG, 1280, 720},
        {"the smallest MJPEG size from 720p",
         {FakeFormat{V4L2_PIX_FMT_MJPEG, {{1920, 1080}, {640, 480}, {1280, 960}}}},
         MEDIASUBTYPE_MJPG,
         1280,
         960},
        {"else YUYV nearest to 640x480",
         {FakeFormat{V4L2_PIX_FMT_MJPEG, {{640, 480}}},
          FakeFormat{V4L2_PIX_FMT_YUYV, {{1280, 720}, {800, 600}, {320, 240}}}},
         MEDIASUBTYPE_YUY2,
         800,
         600},
        {"else the best other format",
         {FakeFormat{V4L2_PIX_FMT_BGR24, {{640, 480}}},
          FakeFormat{V4L2_PIX_FMT_NV12, {{320, 240}}}},
         MEDIASUBTYPE_NV12,
         320,
         240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Camera cam(FakeWith(c.formats));
        const CMediaType format = cam.Format();
        ASSERT_TRUE(format.VideoInfo());
        EXPECT_EQ(c.subtype, *format.Subtype());
        EXPECT_EQ(c.width, format.VideoInfo()->bmiHeader.biWidth);
        EXPECT_EQ(c.height, format.VideoInfo()->bmiHeader.biHeight);
    }
}

// --- SetFormat -------------------------------------------------------------------

TEST(V4l2SetFormat, ServesLargeYuyvAsFasterMjpeg) {
    // The capabilities come in device order: 0 is YUYV 1280x720 at 10 fps, 1 is YUYV 640x480, and
    // 2 is MJPEG 1280x720 at 30 fps.
    Camera cam(FakeWith({FakeFormat{V4L2_PIX_FMT_YUYV, {{1280, 720}, {640, 480}}, {{1, 10}}},
                         FakeFormat{V4L2_PIX_FMT_MJPEG, {{1280, 720}}, {{1, 30}}}}));
    CMediaType yuy2 = cam.StreamCaps(0);
    ASSERT_EQ(MEDIASUBTYPE_YUY2, *yuy2.Subtype());
    // The call reports plain success although another subtype is put in force, so a caller has to
    // read the format back to learn what it will get.
    ASSERT_EQ(S_OK, cam.config()->SetFormat(&yuy2));
    const CMediaType format = cam.Format();
    EXPECT_EQ(MEDIASUBTYPE_MJPG, *format.Subtype());
    EXPECT_EQ(720, format.VideoInfo()->bmiHeader.biHeight);
    // Below 720p the request stands.
    CMediaType vga = cam.StreamCaps(1);
    ASSERT_EQ(S_OK, cam.config()->SetFormat(&vga));
    EXPECT_EQ(MEDIASUBTYPE_YUY2, *cam.Format().Subtype());
}

// Follows one requested rate the whole way: into SetFormat, back out of the format in force, down
// to the device when the graph runs, and into the spacing of the samples.
TEST(V4l2SetFormat, TheFrameRateAskedForReachesTheDevice) {
    auto fake = FakeWith(WebcamFormats());
    Camera cam(fake);
    CMediaType slow = cam.StreamCaps(0);  // YUYV 640x480, 30 or 15 fps
    // Edits the format block of the local copy. The camera knows nothing of the new interval until
    // SetFormat is called.
    reinterpret_cast<VIDEOINFOHEADER*>(slow.Format())->AvgTimePerFrame = k15;
    ASSERT_EQ(S_OK, cam.config()->SetFormat(&slow));
    EXPECT_EQ(k15, cam.Format().VideoInfo()->AvgTimePerFrame);
    CaptureGraph graph(cam.filter());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());
    ASSERT_TRUE(graph.sink().WaitFor(3));
    ASSERT_EQ(S_OK, graph.Stop());
    const v4l2_fract rate = fake->LastRate();
    // Guards the division in the next line.
    ASSERT_NE(0u, rate.denominator);
    // Widened to 64 bits before multiplying, since a numerator times 10,000,000 can exceed 32
    // bits. A rate of 1/15 gives 666666, which is k15 exactly.
    EXPECT_EQ(k15, int64_t{rate.numerator} * UNITS / rate.denominator);
    const v4l2_pix_format f = fake->LastFormat();
    EXPECT_EQ(V4L2_PIX_FMT_YUYV, f.pixelformat);
    EXPECT_EQ(640u, f.width);
    const std::vector<Received> samples = graph.sink().Samples();
    EXPECT_NEAR(k15, samples[1].start - samples[0].start, kStampResolution);

    // A rate outside the capability's range means its default.
    reinterpret_cast<VIDEOINFOHEADER*>(slow.Format())->AvgTimePerFrame = 1;
    // An interval of 1 is 100 ns, far below k30. The type is still accepted, and k30 takes the
    // place of the impossible value.
    ASSERT_EQ(S_OK, cam.config()->SetFormat(&slow));
    EXPECT_EQ(k30, cam.Format().VideoInfo()->AvgTimePerFrame);
}

// --- streaming ------------------------------------------------------------------

TEST(V4l2Streaming, FramesArriveRepackedWithIncreasingTimes) {
    auto fake = std::make_shared<FakeV4l2>();
    FakeDevice d;
    d.formats = {FakeFormat{V4L2_PIX_FMT_YUYV, {{320, 240}}}};
    d.rowPadding = 64;  // the driver pads its rows
    fake->Add(kPath, d);
    Camera cam(fake);
    CaptureGraph graph(cam.filter());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());
    ASSERT_TRUE(graph.sink().WaitFor(12));
    ASSERT_EQ(S_OK, graph.Stop());
    EXPECT_FALSE(graph.ErrorQueued());

    const std::vector<Received> samples = graph.sink().Samples();
    // A row is 640 bytes in the sample and 704 in the device's buffer. The byte checked below
    // therefore sits at 7 * 704 + 5 = 4933 in the buffer and at 7 * 640 + 5 = 4485 in the sample.
    const size_t row = 320 * 2, stride = row + 64;
    EXPECT_TRUE(samples[0].discontinuity);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Received& s = samples[i];
        ASSERT_EQ(row * 240, s.bytes.size()) << i;
        // Row 7, byte 5 of frame i: the padding is gone.
        EXPECT_EQ(FakeV4l2::PictureByte(static_cast<uint32_t>(i), 7 * stride + 5),
                  s.bytes[7 * row + 5])
            << i;
        // The first frame has no predecessor to measure from, and it alone carries the
        // discontinuity mark.
        if (i == 0) continue;
        EXPECT_FALSE(s.discontinuity) << i;
        // Stamped from the capture times: one frame interval apart; each
        // sample lasts one nominal interval.
        EXPECT_NEAR(k30, s.start - samples[i - 1].start, kStampResolution) << i;
        // The duration is exact because it comes from the nominal interval, while the start times
        // above need a tolerance for stamps in whole microseconds.
        EXPECT_EQ(k30, samples[i - 1].end - samples[i - 1].start);
    }
    // Everything is given back.
    EXPECT_EQ(0, fake->OpenFiles());
    // Counted apart from the open files because closing a descriptor does not unmap the memory
    // that was mapped through it.
    EXPECT_EQ(0, fake->Mappings());
    EXPECT_EQ(1, fake->Count(VIDIOC_STREAMON));
    EXPECT_EQ(1, fake->Count(VIDIOC_STREAMOFF));
    // One query for each buffer, so a single start asks about every buffer once.
    EXPECT_EQ(static_cast<int>(kBufferCount), fake->Count(VIDIOC_QUERYBUF));
}

TEST(V4l2Streaming, JpegSamplesHaveTheSizeOfTheirPicture) {
    Camera cam(FakeWith({FakeFormat{V4L2_PIX_FMT_MJPEG, {{320, 240}}}}));
    CaptureGraph graph(cam.filter());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());
    ASSERT_TRUE(graph.sink().WaitFor(20));
    ASSERT_EQ(S_OK, graph.Stop());
    const std::vector<Received> samples = graph.sink().Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        // The fake's pictures grow from 64 to 79 bytes and start over at frame 16, so the 20
        // frames waited for include that wrap. A sample of constant size, or one left at its
        // buffer's full length, would fail here.
        ASSERT_EQ(64 + i % 16, samples[i].bytes.size()) << i;
        EXPECT_EQ(0xFF, samples[i].bytes[0]);
        EXPECT_EQ(0xD8, samples[i].bytes[1]);
        // A byte behind the marker that depends on the frame number, which shows that sample i
        // holds picture i.
        EXPECT_EQ(FakeV4l2::PictureByte(static_cast<uint32_t>(i), 9), samples[i].bytes[9]);
    }
}

TEST(V4l2Streaming, BytesUsedBeyondTheBufferIsBounded) {
    // One uncompressed and one compressed format, because the length of an uncompressed sample
    // follows from the picture size, while that of a JPEG sample follows from the count the device
    // reports.
    for (const uint32_t fourcc : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
        SCOPED_TRACE(FourccText(fourcc));
        auto fake = std::make_shared<FakeV4l2>();
        FakeDevice d;
        d.formats = {FakeFormat{fourcc, {{320, 240}}}};
        // The device claims about 2 GiB in each buffer it hands back. Taking that count at its
        // word would read far beyond the mapping.
        d.bytesUsed = 0x7FFFFFFF;
        fake->Add(kPath, d);
        Camera cam(fake);
        CaptureGraph graph(cam.filter());
        ASSERT_EQ(S_OK, graph.Connect());
        ASSERT_EQ(S_OK, graph.Run());
        ASSERT_TRUE(graph.sink().WaitFor(3));
        ASSERT_EQ(S_OK, graph.Stop());
        // The whole mapping at most: the fake's buffers are sizeimage long.
        const size_t mapped = fake->LastFormat().sizeimage;
        for (const Received& s : graph.sink().Samples()) EXPECT_LE(s.bytes.size(), mapped);
    }
}

// Buffer timestamps a driver gets wrong: none (dequeue time instead), a
// clock an hour behind (nothing may look left over from a pause for good),
// and one far ahead of the system clock.
TEST(V4l2Streaming, TimesSurviveOddDeviceClocks) {
    // The offsets are in nanoseconds: 3,600 s * 1,000,000,000 = 3,600,000,000,000.
    struct Case {
        const char* name;
        bool monotonic;
        int64_t offsetNs;
    } cases[] = {{"no timestamps", false, 0},
                 {"an hour behind", true, -3'600'000'000'000},
                 {"an hour ahead", true, 3'600'000'000'000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = std::make_shared<FakeV4l2>();
        FakeDevice d;
        d.formats = {FakeFormat{V4L2_PIX_FMT_YUYV, {{320, 240}}}};
        d.timestampsMonotonic = c.monotonic;
        d.timestampOffsetNs = c.offsetNs;
        fake->Add(kPath, d);
        Camera cam(fake);
        CaptureGraph graph(cam.filter());
        ASSERT_EQ(S_OK, graph.Connect());
        ASSERT_EQ(S_OK, graph.Run());
        ASSERT_TRUE(graph.sink().WaitFor(10));
        ASSERT_EQ(S_OK, graph.Stop());
        // Only the distance between neighbouring samples is compared. A constant error in the
        // device's clock cancels out of it, so all three cases must give the same regular spacing.
        const std::vector<Received> samples = graph.sink().Samples();
        for (size_t i = 1; i < samples.size(); ++i)
            EXPECT_NEAR(k30, samples[i].start - samples[i - 1].start, kStampResolution) << i;
    }
}

TEST(V4l2Streaming, RunsAgainAfterStop) {
    auto fake = FakeWith({FakeFormat{V4L2_PIX_FMT_YUYV, {{320, 240}}}});
    Camera cam(fake);
    CaptureGraph graph(cam.filter());
    ASSERT_EQ(S_OK, graph.Connect());
    std::vector<size_t> firsts;
    for (int run = 0; run < 2; ++run) {
        // The sink keeps the samples of earlier runs, so its count before a run is the index of
        // that run's first sample. For the same reason the wait below asks for five more than that
        // count, not for five.
        firsts.push_back(graph.sink().Count());
        ASSERT_EQ(S_OK, graph.Run());
        ASSERT_TRUE(graph.sink().WaitFor(firsts.back() + 5));
        ASSERT_EQ(S_OK, graph.Stop());
        // Stop closes the node each time, so a camera that is connected but stopped does not hold
        // the device.
        EXPECT_EQ(0, fake->OpenFiles());
    }
    EXPECT_EQ(2, fake->Count(VIDIOC_STREAMON));
    // Each run starts again at the stream time of its first frame, marked
    // as a discontinuity; within a run the capture times count.
    const std::vector<Received> samples = graph.sink().Samples();
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool first = i == firsts[0] || i == firsts[1];
        EXPECT_EQ(first, samples[i].discontinuity) << i;
        if (!first) {
            EXPECT_NEAR(k30, samples[i].start - samples[i - 1].start, kStampResolution) << i;
        }
    }
}

TEST(V4l2Streaming, ADeviceThatCannotStartFailsTheRun) {
    auto fake = FakeWith({FakeFormat{V4L2_PIX_FMT_YUYV, {{320, 240}}}});
    Camera cam(fake);
    CaptureGraph graph(cam.filter());
    ASSERT_EQ(S_OK, graph.Connect());
    FakeDevice gone;
    gone.openError = -ENODEV;
    // The device is swapped after the graph is connected, so the formats were read from a working
    // camera and the first call to meet the failure is the one that starts streaming. The error
    // has to come back from Run itself.
    fake->Add(kPath, gone);
    EXPECT_TRUE(FAILED(graph.Run()));
}

// Every uncompressed format reaches the stock decompressor, which turns it
// into bottom-up RGB24; RGB pictures arrive with their rows and bytes where
// they belong.
TEST(V4l2Streaming, EveryFormatConnectsToTheDecompressor) {
    // The orders follow the layout in memory. XRGB32 stores X, R, G, B, so blue is byte 3, green 2
    // and red 1; RGB24 has blue at byte 2.
    struct Case {
        uint32_t fourcc;
        int order[3];  // which source byte of the top-left pixel is B, G, R; -1: not RGB
    } cases[] = {{V4L2_PIX_FMT_YUYV, {-1}},       {V4L2_PIX_FMT_YUV420, {-1}},
                 {V4L2_PIX_FMT_NV12, {-1}},       {V4L2_PIX_FMT_BGR24, {0, 1, 2}},
                 {V4L2_PIX_FMT_RGB24, {2, 1, 0}}, {V4L2_PIX_FMT_XBGR32, {0, 1, 2}},
                 {V4L2_PIX_FMT_XRGB32, {3, 2, 1}}};
    constexpr int w = 320, h = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(FourccText(c.fourcc));
        Camera cam(FakeWith({FakeFormat{c.fourcc, {{w, h}}}}));
        ComPtr<IBaseFilter> decompressor;
        ASSERT_EQ(S_OK, CreateInstance(CLSID_AVIDec, &decompressor));
        CaptureGraph graph(cam.filter());
        ASSERT_EQ(S_OK, graph.ConnectThrough(decompressor.Get()));
        ASSERT_EQ(S_OK, graph.Run());
        ASSERT_TRUE(graph.sink().WaitFor(3));
        ASSERT_EQ(S_OK, graph.Stop());
        const std::vector<Received> samples = graph.sink().Samples();
        for (size_t i = 0; i < samples.size(); ++i) {
            // A row of 320 * 3 = 960 bytes is already a multiple of four, so RGB24 needs no
            // padding here and the picture is 960 * 240 = 230400 bytes.
            ASSERT_EQ(size_t{w} * 3 * h, samples[i].bytes.size());
            // For the YUV formats only the size is checked, since their RGB bytes are computed and
            // cannot be traced to single source bytes.
            if (c.order[0] < 0) continue;
            // The top row is the last in memory.
            const uint8_t* topLeft = &samples[i].bytes[size_t{w} * 3 * (h - 1)];
            // The device delivers the top row first, so the top-left pixel comes from the first
            // bytes of its buffer, picked in the order given by the case.
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(FakeV4l2::PictureByte(static_cast<uint32_t>(i),
                                                static_cast<size_t>(c.order[k])),
                          topLeft[k])
                    << "frame " << i << " byte " << k;
        }
    }
}

// --- faults ---------------------------------------------------------------------

struct FaultCase {
    const char* name;
    Fault fault;
    // The event that must end the stream. It is 0 in the cases where the stream is expected to
    // survive.
    LONG code;
    HRESULT result;  // of EC_ERRORABORT
    int maxPolls;    // after the fault struck, until stopped
};

class V4l2Faults : public ::testing::TestWithParam<FaultCase> {};

// The device fails after 5 frames and never recovers: the stream ends with
// an error event, the thread stops touching the device (no spinning: the
// calls made after the fault are few, and stay few while the graph waits),
// and Stop releases everything.
TEST_P(V4l2Faults, EndTheStreamWithAnErrorEvent) {
    const FaultCase c = GetParam();
    auto fake = FakeWith({FakeFormat{V4L2_PIX_FMT_YUYV, {{320, 240}}}});
    // Wraps the fake and lets five frames through before the fault strikes. With no limit on the
    // number of strikes given, the fault is permanent.
    auto faulty = std::make_shared<FaultyIo>(fake, c.fault, 5);
    Camera cam(faulty);
    CaptureGraph graph(cam.filter());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());

    Event e;
    ASSERT_TRUE(graph.WaitForError(&e));
    EXPECT_EQ(c.code, e.code);
    // The meaning of the event's first parameter depends on its code: EC_ERRORABORT carries the
    // HRESULT, and EC_DEVICE_LOST carries the filter that lost its device.
    if (c.code == EC_ERRORABORT) {
        EXPECT_EQ(c.result, static_cast<HRESULT>(e.p1))
            << HResultToString(static_cast<HRESULT>(e.p1));
    } else {
        EXPECT_EQ(reinterpret_cast<LONG_PTR>(cam.filter()), e.p1);
    }
    // Exactly the frames from before the fault: none of them is lost, and nothing is delivered in
    // their wake.
    EXPECT_EQ(5u, graph.sink().Count());
    EXPECT_TRUE(faulty->Struck());
    // Both counts are taken once the error event is in, then compared after a pause. An unchanged
    // count means that the streaming thread has left the device alone.
    const int polls = faulty->PollsAfter(), ioctls = faulty->IoctlsAfter();
    // For a stall, 2000 ms / 200 ms makes 10 polls against a limit of 12. For interruptions and
    // empty wakeups, 2000 ms / 16 ms makes 125 pauses of two polls each, 250 against a limit of
    // 300.
    EXPECT_LE(polls, c.maxPolls);
    // Still nothing while the graph keeps running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(polls, faulty->PollsAfter());
    EXPECT_EQ(ioctls, faulty->IoctlsAfter());

    ASSERT_EQ(S_OK, graph.Stop());
    // Checked only after Stop, which must release the node and the buffers even though the stream
    // had already ended by itself.
    EXPECT_EQ(0, fake->OpenFiles());
    EXPECT_EQ(0, fake->Mappings());
}

// Polls the stall budget allows: 2 s of virtual time in 200 ms polls for a
// stall; 2 s in pauses of half a frame period (16 ms), each pause one poll
// beside the failing one, for interruptions and empty wakeups.
INSTANTIATE_TEST_SUITE_P(
    All, V4l2Faults,
    ::testing::Values(FaultCase{"unplugged", Fault::kUnplug, EC_DEVICE_LOST, S_OK, 1},
                      FaultCase{"stalled", Fault::kStall, EC_ERRORABORT, VFW_E_TIMEOUT, 12},
                      FaultCase{"interrupted", Fault::kInterrupt, EC_ERRORABORT, VFW_E_TIMEOUT,
                                300},
                      FaultCase{"spurious", Fault::kSpurious, EC_ERRORABORT, VFW_E_TIMEOUT, 300}),
    [](const auto& info) { return std::string(info.param.name); });

class V4l2PassingFaults : public ::testing::TestWithParam<FaultCase> {};

// The same faults, three times each (a stall of three polls is 600 ms, well
// inside the budget): retried, and the stream goes on without an error.
TEST_P(V4l2PassingFaults, AreRiddenOut) {
    const FaultCase c = GetParam();
    auto fake = FakeWith({FakeFormat{V4L2_PIX_FMT_YUYV, {{320, 240}}}});
    // The last argument limits the fault to three strikes, after which calls reach the fake again.
    auto faulty = std::make_shared<FaultyIo>(fake, c.fault, 5, 3);
    Camera cam(faulty);
    CaptureGraph graph(cam.filter());
    ASSERT_EQ(S_OK, graph.Connect());
    ASSERT_EQ(S_OK, graph.Run());
    // Twenty samples are 15 more than arrive before the first strike, so the wait succeeds only if
    // streaming resumes.
    ASSERT_TRUE(graph.sink().WaitFor(20));
    ASSERT_EQ(S_OK, graph.Stop());
    // Proves that the fault did occur; without this the test would also pass if nothing had been
    // injected.
    EXPECT_EQ(3, faulty->Strikes());
    EXPECT_FALSE(graph.ErrorQueued());
    const std::vector<Received> samples = graph.sink().Samples();
    for (size_t i = 1; i < samples.size(); ++i) EXPECT_GT(samples[i].start, samples[i - 1].start);
}

// Unplugging is not in this list because it ends the stream at the first failure and is not
// retried. No event and no poll limit apply here, so the remaining fields are zero or S_OK.
INSTANTIATE_TEST_SUITE_P(All, V4l2PassingFaults,
                         ::testing::Values(FaultCase{"stalled", Fault::kStall, 0, S_OK, 0},
                                           FaultCase{"interrupted", Fault::kInterrupt, 0, S_OK, 0},
                                           FaultCase{"spurious", Fault::kSpurious, 0, S_OK, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// At 5 fps a period is 200 ms and the poll timeout is four of them; at 30 fps four periods would
// be only 133 ms, and the result is 200. At 0.5 fps the stall limit is six periods of 2 s, while
// at 30 fps it is 2 s. The pause is half a period, 33.3 / 2 cut to 16 ms, held between 5 and 50: a
// 1 ms period gives 5 and a 1 s period gives 50.
TEST(V4l2Timing, WaitsScaleWithTheFramePeriod) {
    EXPECT_EQ(200, V4l2Capture::PollTimeoutMs(k30));
    EXPECT_EQ(800, V4l2Capture::PollTimeoutMs(2000000));  // 5 fps
    EXPECT_EQ(2'000'000'000, V4l2Capture::StallNs(k30));
    EXPECT_EQ(12'000'000'000, V4l2Capture::StallNs(2 * UNITS));  // 0.5 fps
    EXPECT_EQ(16, V4l2Capture::BackoffMs(k30));
    EXPECT_EQ(5, V4l2Capture::BackoffMs(UNITS / 1000));
    EXPECT_EQ(50, V4l2Capture::BackoffMs(UNITS));
}

}  // namespace
}  // namespace lumora::v4l2
