// The virtual-camera sender without pins: BGR to YUYV, the device finder,
// the device set-up and the writer through a fake device layer, and raw
// frames into a real FIFO whose reader stops reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "fake_device.h"
#include "packed_rgb.h"
#include "pipewire_output.h"
#include "placeholder.h"
#include "platform/threads.h"
#include "virtual_camera.h"
#include "yuyv.h"

namespace lumora::videosend {
namespace {

using vstest::CaptureNode;
using vstest::FakeIo;
using vstest::FakeState;
using vstest::OutputNode;

constexpr auto kWait = std::chrono::seconds(20);  // only ends a broken test

// Frame `n`: B G R rows padded to 4 bytes, junk in the padding.
std::vector<uint8_t> Bgr(int w, int h, int n, bool bottom_up = true) {
    // A conversion that took padding for a pixel would bring 0xEE into the output, so the filler
    // differs from the zeros that a fresh buffer would hold.
    std::vector<uint8_t> f(BgrStride(w) * h, 0xEE);
    for (int y = 0; y < h; ++y) {
        // `y` counts from the top of the picture, `row` is its place in memory: with h = 240 the
        // top row lies in memory row 239 when `bottom_up` is set. The pixel values depend on x, y
        // and n, so shifted, flipped or mixed-up frames compare unequal.
        const int row = bottom_up ? h - 1 - y : y;
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[row * BgrStride(w) + 3 * x];
            p[0] = static_cast<uint8_t>(x * 3 + n);
            p[1] = static_cast<uint8_t>(y * 5 + 2 * n);
            p[2] = static_cast<uint8_t>(x + y + 3 * n);
        }
    }
    return f;
}

// Expected bytes for the sender tests. They come from the converter itself, so those tests check
// which frame arrived and that it is whole, while the colours are checked by the BgrToYuyv tests.
// EXPECT is used because ASSERT does not compile in a function that returns a value.
std::vector<uint8_t> Yuyv(const std::vector<uint8_t>& bgr, int w, int h, bool bottom_up = true) {
    std::vector<uint8_t> out(YuyvFrameBytes(w, h));
    EXPECT_TRUE(BgrToYuyv(bgr, w, h, bottom_up, out));
    return out;
}

// The sender holds the frame by reference: each view keeps a copy of its own.
FrameView View(const std::vector<uint8_t>& bgr, int w, int h, int64_t tpf = 333333) {
    // The view's pointer leads into this copy and its first member keeps the copy alive, so
    // callers may pass a temporary. `tpf` is the time per frame in units of 100 ns: 333333 is
    // about 30 frames a second.
    auto kept = std::make_shared<const std::vector<uint8_t>>(bgr);
    return FrameView{kept, kept->data(), kept->size(), w, h, true, tpf};
}

// --- BGR to YUYV ------------------------------------------------------------

TEST(BgrToYuyv, Bt601LimitedRange) {
    struct Colour {
        const char* name;
        uint8_t b, g, r;
    };
    const Colour colours[] = {
        {"black", 0, 0, 0},      {"white", 255, 255, 255}, {"red", 0, 0, 255},
        {"green", 0, 255, 0},    {"blue", 255, 0, 0},      {"grey", 128, 128, 128},
        {"skin", 110, 150, 220},
    };
    for (const Colour& c : colours) {
        SCOPED_TRACE(c.name);
        // Both pixels have the same colour, so the chroma they share is that colour's own. Two
        // pixels take 6 bytes, and the row is padded to 8.
        const uint8_t px[8] = {c.b, c.g, c.r, c.b, c.g, c.r, 0, 0};  // 2 x 1, padded
        uint8_t out[4];
        ASSERT_TRUE(BgrToYuyv(px, 2, 1, true, out));
        // The reference is worked out in floating point, and the tolerance of 1 leaves room for
        // integer rounding. White gives 16 + 219 = 235 with both chroma values at 128; blue gives
        // U = 128 + 112 = 240 and V of about 110. The output order is Y, U, Y, V.
        const double y = 16 + (65.481 * c.r + 128.553 * c.g + 24.966 * c.b) / 255;
        const double u = 128 + (-37.797 * c.r - 74.203 * c.g + 112.0 * c.b) / 255;
        const double v = 128 + (112.0 * c.r - 93.786 * c.g - 18.214 * c.b) / 255;
        EXPECT_NEAR(out[0], y, 1.0);
        EXPECT_NEAR(out[2], y, 1.0);
        EXPECT_NEAR(out[1], u, 1.0);
        EXPECT_NEAR(out[3], v, 1.0);
    }
}

TEST(BgrToYuyv, TopDownOutputChromaOfPairsAndOddWidths) {
    // 3 x 2 bottom-up: memory row 0 (the lower row) black, row 1 white.
    const size_t stride = BgrStride(3);
    std::vector<uint8_t> bgr(stride * 2, 0);
    // Only the 9 pixel bytes become 255; the 3 padding bytes of the 12-byte row stay 0. If the
    // added fourth column were read from the padding, it would come out black (16) instead of the
    // 235 expected below.
    for (int x = 0; x < 9; ++x) bgr[stride + x] = 255;
    std::vector<uint8_t> out(YuyvFrameBytes(3, 2), 0xAA);
    ASSERT_EQ(out.size(), 4u * 2u * 2u);  // padded to 4 pixels a row
    ASSERT_TRUE(BgrToYuyv(bgr, 3, 2, true, out));
    const std::vector<uint8_t> top = {235, 128, 235, 128, 235, 128, 235, 128};
    const std::vector<uint8_t> bottom = {16, 128, 16, 128, 16, 128, 16, 128};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), top);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), bottom);
    // The same rows read top-down come out the other way round.
    ASSERT_TRUE(BgrToYuyv(bgr, 3, 2, false, out));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), bottom);

    // A pair of a red and a blue pixel shares the mean of their chroma.
    const uint8_t pair[8] = {0, 0, 255, 255, 0, 0, 0, 0};
    // Red alone has U about 90 and V 240, blue alone U 240 and V about 110. The expected means are
    // therefore 165 and 175; taking the chroma of just one of the two pixels would miss both.
    uint8_t yuyv[4];
    ASSERT_TRUE(BgrToYuyv(pair, 2, 1, true, yuyv));
    EXPECT_NEAR(yuyv[1], (90 + 240) / 2, 1);
    EXPECT_NEAR(yuyv[3], (240 + 110) / 2, 1);

    // Each buffer is one byte too short in turn, then the width is zero. The converter has to
    // answer false instead of converting a part.
    EXPECT_FALSE(BgrToYuyv(std::span(bgr).first(bgr.size() - 1), 3, 2, true, out));
    EXPECT_FALSE(BgrToYuyv(bgr, 3, 2, true, std::span(out).first(out.size() - 1)));
    EXPECT_FALSE(BgrToYuyv(bgr, 0, 2, true, out));
}

TEST(BgrToYuyv, EveryKernelGivesThePlainKernelsBytes) {
    // Widths around the SIMD blocks (8, 16, 32 pixels, the tail they leave),
    // random pictures with junk in the padding, both row orders.
    std::mt19937 rng(7);
    // The scalar kernel is missing from this list because it supplies the bytes the others are
    // compared with.
    const YuyvKernel kernels[] = {YuyvKernel::kBest, YuyvKernel::kSse2, YuyvKernel::kSsse3,
                                  YuyvKernel::kAvx2};
    const int widths[] = {1,  2,  3,  7,  8,  9,  15, 16,  17,  23,  24,  25, 31,
                          32, 33, 34, 63, 64, 65, 95, 96, 97, 127, 128, 129, 641};
    for (const int w : widths) {
        // Gives 1 to 5 rows. Widths such as 15, 25 and 65 give a single row, where the end of the
        // row is also the end of the buffer.
        const int h = 1 + w % 5;
        std::vector<uint8_t> bgr(BgrStride(w) * h);
        for (uint8_t& b : bgr) b = static_cast<uint8_t>(rng());
        for (const bool bottom_up : {true, false}) {
            std::vector<uint8_t> want(YuyvFrameBytes(w, h), 0xAA);
            ASSERT_TRUE(BgrToYuyv(bgr, w, h, bottom_up, want, YuyvKernel::kScalar));
            for (const YuyvKernel k : kernels) {
                SCOPED_TRACE(testing::Message()
                             << "width " << w << " kernel " << static_cast<int>(k)
                             << (bottom_up ? " bottom-up" : " top-down"));
                // A kernel that cannot run here must be refused, not quietly swapped for another
                // one. `want` serves as the output of that call, so a refused call that still
                // wrote to it could upset the comparisons of later kernels.
                if (!YuyvKernelAvailable(k)) {
                    EXPECT_FALSE(BgrToYuyv(bgr, w, h, bottom_up, want, k));
                    continue;
                }
                // The picture exactly as large as it must be, so that reads
                // past its end show under the address sanitizer.
                std::vector<uint8_t> tight(bgr);
                // Filled with 0x55 where `want` started as 0xAA: a byte that neither kernel writes
                // then differs between the two, instead of passing as equal.
                std::vector<uint8_t> got(YuyvFrameBytes(w, h), 0x55);
                ASSERT_TRUE(BgrToYuyv(tight, w, h, bottom_up, got, k));
                EXPECT_EQ(got, want);
            }
        }
    }
    // Extreme colours, where a saturating or wrongly signed step would show.
    const uint8_t extremes[] = {0, 1, 127, 128, 254, 255};
    std::vector<uint8_t> bgr;
    // Red changes fastest, so the pixels that share chroma have red values of 0 and 1, 127 and
    // 128, or 254 and 255, with the same blue and green.
    for (const uint8_t b : extremes)
        for (const uint8_t g : extremes)
            for (const uint8_t r : extremes) bgr.insert(bgr.end(), {b, g, r});
    const int w = static_cast<int>(bgr.size() / 3);  // 216 pixels, 648 bytes: one padded row
    std::vector<uint8_t> want(YuyvFrameBytes(w, 1)), got(want.size());
    ASSERT_TRUE(BgrToYuyv(bgr, w, 1, true, want, YuyvKernel::kScalar));
    for (const YuyvKernel k : kernels) {
        if (!YuyvKernelAvailable(k)) continue;
        ASSERT_TRUE(BgrToYuyv(bgr, w, 1, true, got, k));
        EXPECT_EQ(got, want) << static_cast<int>(k);
    }
}

// --- BGR to packed RGB (the PipeWire camera's other formats) ---------------

TEST(BgrToPacked, TopDownBgrxAndRgbInRowsOfTheStride) {
    // Widths around the 4-pixel SSSE3 steps and the tail they leave; rows
    // longer than the pixels keep their padding; junk in the source padding.
    std::mt19937 rng(11);
    const int widths[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 13, 16, 161};
    for (const int w : widths) {
        const int h = 1 + w % 4;
        std::vector<uint8_t> bgr(BgrStride(w) * h);
        for (uint8_t& b : bgr) b = static_cast<uint8_t>(rng());
        for (const PackedLayout layout : {PackedLayout::kBgrx, PackedLayout::kRgb}) {
            const size_t px = PackedPixelBytes(layout);
            for (const bool bottom_up : {true, false}) {
                // Five bytes more than the pixels need, which also leaves the rows unaligned: a
                // BGRx row of one pixel has a stride of 9. Both buffers start as 0x5A, so a write
                // into those five bytes shows up in the comparison.
                const size_t stride = px * w + 5;
                std::vector<uint8_t> want(stride * h, 0x5A);
                for (int y = 0; y < h; ++y) {
                    // The reference always fills its rows from the top down. For a bottom-up
                    // source of 3 rows, output row 0 is read from memory row 2.
                    const uint8_t* src = &bgr[BgrStride(w) * (bottom_up ? h - 1 - y : y)];
                    for (int x = 0; x < w; ++x) {
                        uint8_t* d = &want[stride * y + px * x];
                        const uint8_t* s = src + 3 * x;
                        if (layout == PackedLayout::kBgrx)
                            d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 0xFF;
                        else
                            d[0] = s[2], d[1] = s[1], d[2] = s[0];
                    }
                }
                // Both paths are held to the same loop-made reference, so they also have to agree
                // with each other.
                for (const bool simd : {false, true}) {
                    SCOPED_TRACE(
                        testing::Message()
                        << "width " << w << (layout == PackedLayout::kBgrx ? " BGRx" : " RGB")
                        << (bottom_up ? " bottom-up" : " top-down") << (simd ? " simd" : ""));
                    std::vector<uint8_t> tight(bgr);  // reads past it show under ASan
                    std::vector<uint8_t> got(stride * h, 0x5A);
                    ASSERT_TRUE(BgrToPacked(tight, w, h, bottom_up, layout, got, stride, simd));
                    EXPECT_EQ(got, want);
                }
            }
        }
    }
}

TEST(BgrToPacked, ShortBuffersAndBadSizesWriteNothing) {
    // The source is all ones and the output all zeros, so a single pixel byte written by a refused
    // call lowers the count of zeros checked below.
    const std::vector<uint8_t> bgr(BgrStride(8) * 4, 1);
    std::vector<uint8_t> out(32 * 4, 0);
    struct Case {
        size_t bgr, out, stride;
        int w, h;
    };
    // A row of 8 BGRx pixels takes 32 bytes and four rows take 128. The second case offers 127,
    // and the third has a stride of 31, one byte less than a row.
    const Case cases[] = {
        {bgr.size() - 1, out.size(), 32, 8, 4},  // the picture is short
        {bgr.size(), 32 * 3 + 31, 32, 8, 4},     // the last row does not fit
        {bgr.size(), out.size(), 31, 8, 4},      // a row is longer than the stride
        {bgr.size(), out.size(), 32, 0, 4},     {bgr.size(), out.size(), 32, 8, -1},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(BgrToPacked(std::span(bgr.data(), c.bgr), c.w, c.h, true, PackedLayout::kBgrx,
                                 std::span(out.data(), c.out), c.stride));
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size()));
    }
    // The counterpart to the refusals: exactly 128 bytes are enough, so the limits are not too
    // strict either.
    EXPECT_TRUE(
        BgrToPacked(bgr, 8, 4, true, PackedLayout::kBgrx, std::span(out.data(), 32 * 3 + 32), 32));
}

// --- the PipeWire camera without a daemon ------------------------------------

TEST(PipeWireCamera, WithoutADaemonDropsAndTriesAgainEveryFewSeconds) {
    // A runtime folder without a daemon's socket.
    std::string templ = (std::filesystem::temp_directory_path() / "lumora-nopw-XXXXXX").string();
    // `mkdtemp` puts the final name into the template in place, which is why it needs a writable
    // string.
    const std::string dir = mkdtemp(templ.data());
    const char* old = std::getenv("PIPEWIRE_RUNTIME_DIR");
    // The text is copied before `setenv` runs, since changing the variable may invalidate the
    // pointer that `getenv` gave. After that `old` only tells whether the variable was set at all,
    // so that an unset one is unset again at the end.
    const std::string saved = old ? old : "";
    setenv("PIPEWIRE_RUNTIME_DIR", dir.c_str(), 1);
    {
        // The inner block ends the camera's life before the variable is restored and the folder
        // removed.
        vstest::ManualClock clock;
        PipeWireCamera camera(std::chrono::milliseconds(3000), clock.Function());
        const std::vector<uint8_t> f = Bgr(64, 48, 0);
        // The clock stands still during these 20 calls, so only the first may try to connect. The
        // retry falls due at exactly 3000 ms: the call at 2999 does not connect, the one at 3000
        // does. With 20 + 1 + 1 calls, 22 frames are dropped over two attempts.
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(camera.Deliver(f, 64, 48, true, 333333, {}));
        EXPECT_EQ(camera.Stats().connects, 1u);  // not one attempt per frame
        clock.Advance(std::chrono::milliseconds(2999));
        EXPECT_FALSE(camera.Deliver(f, 64, 48, true, 333333, {}));
        EXPECT_EQ(camera.Stats().connects, 1u);
        clock.Advance(std::chrono::milliseconds(1));
        EXPECT_FALSE(camera.Deliver(f, 64, 48, true, 333333, {}));
        const PipeWireCameraStats st = camera.Stats();
        EXPECT_EQ(st.connects, 2u);
        EXPECT_EQ(st.dropped, 22u);
        EXPECT_FALSE(st.published);
    }
    if (old)
        setenv("PIPEWIRE_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("PIPEWIRE_RUNTIME_DIR");
    std::filesystem::remove_all(dir);
}

// --- the device finder -------------------------------------------------------

TEST(FindVirtualCamera, PicksTheOutputNodeByCardName) {
    struct Case {
        const char* name;
        std::vector<vstest::FakeNode> nodes;
        std::optional<std::string> expect;
    };
    vstest::FakeNode busy = OutputNode("/dev/video1", kVirtualCameraCard);
    busy.opens = false;
    vstest::FakeNode old_caps = OutputNode("/dev/video4", kVirtualCameraCard);
    old_caps.caps = V4L2_CAP_VIDEO_OUTPUT;  // no device caps: the capabilities count
    old_caps.device_caps = 0;
    // 32 characters are as many as the card field of `v4l2_capability` holds, so a name of this
    // length leaves no room for a terminating zero.
    vstest::FakeNode long_card = OutputNode("/dev/video5", std::string(32, 'H'));
    const Case cases[] = {
        {"camera and virtual camera",
         {CaptureNode("/dev/video0", "Integrated Camera"),
          OutputNode("/dev/video2", kVirtualCameraCard),
          OutputNode("/dev/video10", kVirtualCameraCard)},
         "/dev/video2"},
        {"a node that does not open is passed over",
         {busy, OutputNode("/dev/video3", kVirtualCameraCard)},
         "/dev/video3"},
        {"same name but capture only (another program writes to it)",
         {CaptureNode("/dev/video2", kVirtualCameraCard)},
         std::nullopt},
        {"a longer name is another device",
         {OutputNode("/dev/video2", "Halvet Brivo Camera 2"), long_card},
         std::nullopt},
        {"another loopback device",
         {OutputNode("/dev/video2", "Dummy video device (0x0000)"), old_caps},
         "/dev/video4"},
        {"no nodes", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = std::make_shared<FakeState>();
        state->nodes = c.nodes;
        // The list of open descriptors lives in the shared state, not in the device layer, so the
        // test can look into it after the search.
        FakeIo io(state);
        EXPECT_EQ(FindVirtualCamera(io), c.expect);
        EXPECT_TRUE(state->open.empty());  // every node it opened is closed again
    }
}

// Sorting as plain text would put /dev/video10 before /dev/video2, because '1' comes before '2'.
// The digits have to be compared as a number.
TEST(VersionSorted, NumbersInOrder) {
    EXPECT_EQ(
        VersionSorted({"/dev/video10", "/dev/video2", "/dev/video0", "/dev/video1"}),
        (std::vector<std::string>{"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video10"}));
}

// --- the sender through the fake device layer ---------------------------------

class SenderTest : public ::testing::Test {
  protected:
    // The sender owns its device layer but the fixture shares the state behind it, so a test can
    // inspect descriptors even after the sender is gone. Without a name the sender looks for the
    // device by card name; with one it uses that node. Time moves only when a test advances
    // `clock_`, which makes the retry limits exact.
    std::unique_ptr<VirtualCameraSender> Make(std::string device = "") {
        SenderOptions options;
        options.device = std::move(device);
        options.retry = std::chrono::milliseconds(3000);
        options.now = clock_.Function();
        return std::make_unique<VirtualCameraSender>(std::make_unique<FakeIo>(state_),
                                                     std::move(options));
    }
    void Send(VirtualCameraSender& s, const std::vector<uint8_t>& bgr, int w, int h,
              int64_t tpf = 333333) {
        s.Submit(View(bgr, w, h, tpf));
        // Each frame is written or dropped before the next one is submitted. Without the wait a
        // later frame could replace it in the mailbox, and the exact counts in these tests would
        // no longer hold. It also leaves the writer with nothing to do while a test looks at
        // `state_`.
        ASSERT_TRUE(s.WaitUntilIdle(kWait));
    }
    size_t Frames() {
        std::lock_guard lock(state_->lock);
        return state_->frames.size();
    }

    std::shared_ptr<FakeState> state_ = std::make_shared<FakeState>();
    vstest::ManualClock clock_;
};

TEST_F(SenderTest, SetsYuyvAndTheRateAndWritesEveryFrame) {
    state_->nodes = {CaptureNode("/dev/video0", "USB Camera"),
                     OutputNode("/dev/video7", kVirtualCameraCard)};
    auto sender = Make();
    const std::vector<uint8_t> a = Bgr(320, 240, 1), b = Bgr(320, 240, 2);
    Send(*sender, a, 320, 240);
    Send(*sender, b, 320, 240);

    ASSERT_EQ(state_->formats.size(), 1u);
    const v4l2_pix_format& pix = state_->formats[0].fmt.pix;
    EXPECT_EQ(state_->formats[0].type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    EXPECT_EQ(pix.width, 320u);
    EXPECT_EQ(pix.height, 240u);
    EXPECT_EQ(pix.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(pix.field, static_cast<uint32_t>(V4L2_FIELD_NONE));
    // Two bytes a pixel: 320 pixels make 640 bytes a row, and 240 rows make 153600.
    EXPECT_EQ(pix.bytesperline, 640u);
    EXPECT_EQ(pix.sizeimage, 320u * 240u * 2u);
    ASSERT_EQ(state_->parms.size(), 1u);
    EXPECT_EQ(state_->parms[0].type, V4L2_BUF_TYPE_VIDEO_OUTPUT);
    // The time per frame is handed on as a fraction of a second. 333333 and 10000000 have no
    // common factor and so stay as they are, while the 400000 used further down reduces to 1/25.
    EXPECT_EQ(state_->parms[0].parm.output.timeperframe.numerator, 333333u);
    EXPECT_EQ(state_->parms[0].parm.output.timeperframe.denominator, 10000000u);

    ASSERT_EQ(state_->frames.size(), 2u);
    EXPECT_EQ(state_->frames[0], Yuyv(a, 320, 240));
    EXPECT_EQ(state_->frames[1], Yuyv(b, 320, 240));
    const SenderStats st = sender->Stats();
    EXPECT_EQ(st.written, 2u);
    EXPECT_EQ(st.searches, 1u);
    EXPECT_EQ(st.device, "/dev/video7");

    // A new size sets the device up again; 25 frames a second is 1/25.
    const std::vector<uint8_t> c = Bgr(641, 480, 3);
    // YUYV stores pixels in pairs, so a picture 641 wide needs 642 columns. Both the size and the
    // rate change here, yet one new set-up covers them.
    Send(*sender, c, 641, 480, 400000);
    ASSERT_EQ(state_->formats.size(), 2u);
    EXPECT_EQ(state_->formats[1].fmt.pix.width, 642u);  // odd widths get one more column
    EXPECT_EQ(state_->parms[1].parm.output.timeperframe.numerator, 1u);
    EXPECT_EQ(state_->parms[1].parm.output.timeperframe.denominator, 25u);
    EXPECT_EQ(state_->frames.back(), Yuyv(c, 641, 480));
    EXPECT_EQ(state_->open.size(), 1u);  // the old descriptor was closed
    sender.reset();
    EXPECT_TRUE(state_->open.empty());
}

// User and system time of the whole process, so the work of the sender's writer thread is included
// and not just that of the test's own thread.
std::chrono::microseconds CpuTime() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return std::chrono::seconds(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           std::chrono::microseconds(use.ru_utime.tv_usec + use.ru_stime.tv_usec);
}

TEST_F(SenderTest, PlaceholderAtTheRateWhileTheCameraIsAwayAndLiveFramesWhenBack) {
    state_->nodes = {OutputNode("/dev/video7", kVirtualCameraCard)};
    auto sender = Make();
    constexpr int kW = 161, kH = 120;  // odd: the placeholder gets the same extra column
    constexpr int64_t kTpf = 200000;   // 50 frames a second
    constexpr int kPictures = 10;
    // This live frame sets the size and rate that the placeholder takes over; without a frame it
    // has defaults of its own.
    Send(*sender, Bgr(kW, kH, 1), kW, kH, kTpf);

    const auto cpu = CpuTime();
    const auto start = std::chrono::steady_clock::now();
    sender->ShowPlaceholder();
    EXPECT_TRUE(sender->ShowingPlaceholder());
    // One live frame and ten pictures. Ten pictures have nine gaps of 20 ms between them (200000
    // units of 100 ns, divided by 10 for microseconds), so at least 180 ms must pass, less 2 ms of
    // tolerance.
    ASSERT_TRUE(state_->WaitFrames(1 + kPictures, kWait));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The first picture goes at once, then one a period: paced, not spinning.
    EXPECT_GE(elapsed, (kPictures - 1) * std::chrono::microseconds(kTpf / 10) -
                           std::chrono::milliseconds(2));
    // A writer that polled in a loop instead of sleeping between pictures would use about as much
    // processor time as real time, far over a quarter of it.
    EXPECT_LT(CpuTime() - cpu, elapsed / 4);

    // The placeholder is drawn top-down, unlike the bottom-up camera frames, hence the `false`.
    // Converted as bottom-up it would stand on its head.
    const std::vector<uint8_t> picture = Yuyv(DrawPlaceholder(kW, kH), kW, kH, false);
    {
        // The writer is still adding pictures at this point, so the list is read under the lock.
        // There may be more than ten by now, and only the first ten are compared.
        std::lock_guard lock(state_->lock);
        for (int n = 1; n <= kPictures; ++n) EXPECT_EQ(state_->frames[n], picture) << n;
        EXPECT_EQ(state_->formats.size(), 1u);  // the same size and rate: no new set-up
        EXPECT_EQ(state_->open.size(), 1u);
    }

    // The camera is back: its frames, and no picture more.
    const std::vector<uint8_t> live = Bgr(kW, kH, 2);
    Send(*sender, live, kW, kH, kTpf);
    EXPECT_FALSE(sender->ShowingPlaceholder());
    // Read after the live frame is through. More than ten pictures may have gone out before it, so
    // the exact number is unknown, but from here on it must not grow.
    const uint64_t pictures = sender->Stats().placeholders;
    EXPECT_GE(pictures, uint64_t{kPictures});
    Send(*sender, live, kW, kH, kTpf);
    EXPECT_EQ(sender->Stats().placeholders, pictures);
    // Live frames are counted apart from the pictures: one before the placeholder and two after
    // it.
    EXPECT_EQ(sender->Stats().written, 3u);
    // Declared after `sender`, so the lock is released before the sender is destroyed. In the
    // other order the destructor could wait for a writer that is itself waiting for this lock.
    std::lock_guard lock(state_->lock);
    EXPECT_EQ(state_->frames.back(), Yuyv(live, kW, kH));
}

TEST_F(SenderTest, PlaceholderBeforeAnyFrameAndWithoutADevice) {
    auto sender = Make();
    sender->ShowPlaceholder();  // no device yet: looked for at the retry interval
    {
        // The sender is already running, so its thread may be going through the nodes at this
        // moment.
        std::lock_guard lock(state_->lock);
        state_->nodes = {OutputNode("/dev/video7", kVirtualCameraCard)};
    }
    // The first search may run before or after the node is added. If it came too early, the full
    // retry interval lets the sender look again, so pictures arrive in both cases.
    clock_.Advance(std::chrono::milliseconds(3000));
    ASSERT_TRUE(state_->WaitFrames(2, kWait));
    std::lock_guard lock(state_->lock);
    EXPECT_EQ(state_->formats[0].fmt.pix.width, 640u);
    EXPECT_EQ(state_->formats[0].fmt.pix.height, 480u);
    // With no frame to take a rate from, the placeholder goes out at about 30 a second.
    EXPECT_EQ(state_->parms[0].parm.output.timeperframe.numerator, 333333u);
    EXPECT_EQ(state_->frames[0], Yuyv(DrawPlaceholder(640, 480), 640, 480, false));
}

TEST(Placeholder, DarkGroundLightTextAnySize) {
    const std::pair<int, int> sizes[] = {{640, 480}, {1280, 720}, {161, 121}, {7, 3}, {1, 1}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const std::vector<uint8_t> p = DrawPlaceholder(w, h);
        ASSERT_EQ(p.size(), BgrStride(w) * h);
        size_t ink = 0, ground = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = &p[y * BgrStride(w)];
            for (int x = 0; x < w; ++x) {
                // Text edges are not blended: ink and ground together must account for each pixel
                // exactly once. The sum would also be wrong if the two colours were the same, as
                // each pixel would then count twice.
                if (std::memcmp(row + 3 * x, kPlaceholderInk, 3) == 0) ++ink;
                if (std::memcmp(row + 3 * x, kPlaceholderGround, 3) == 0) ++ground;
            }
            // The padding has to be zero. A width of 161 takes 483 bytes and leaves one byte, a
            // width of 7 leaves three.
            for (size_t i = 3 * size_t(w); i < BgrStride(w); ++i) EXPECT_EQ(row[i], 0);
        }
        EXPECT_EQ(ink + ground, size_t(w) * h);
        // Narrower pictures may have no room for readable text, so only the colours are checked
        // there. For 640 x 480 the ink must lie between 3072 and 76800 pixels.
        if (w >= 160) {
            EXPECT_GT(ink, size_t(w) * h / 100);  // the text is there
            EXPECT_LT(ink, size_t(w) * h / 4);
        }
    }
    EXPECT_TRUE(DrawPlaceholder(0, 480).empty());
    EXPECT_TRUE(DrawPlaceholder(640, -1).empty());
}

TEST_F(SenderTest, NoWriterThreadDropsTheFrameAndTheNextStartsIt) {
    state_->nodes = {OutputNode("/dev/video7", kVirtualCameraCard)};
    auto sender = Make();
    const std::vector<uint8_t> a = Bgr(64, 48, 1), b = Bgr(64, 48, 2);
    // Until the call with -1 the writer thread cannot be started. The frame is then given up and
    // the wait in `Send` must still end, although there is no thread to report that it is idle.
    lumora::FailThreadStart(0);
    Send(*sender, a, 64, 48);
    lumora::FailThreadStart(-1);
    EXPECT_EQ(Frames(), 0u);
    Send(*sender, b, 64, 48);
    ASSERT_EQ(Frames(), 1u);
    EXPECT_EQ(state_->frames[0], Yuyv(b, 64, 48));
    // Only the second frame counts as submitted; the one that found no thread does not.
    EXPECT_EQ(sender->Stats().submitted, 1u);
}

TEST_F(SenderTest, NoDeviceDropsFramesAndLooksAgainEveryFewSeconds) {
    auto sender = Make();
    const std::vector<uint8_t> f = Bgr(64, 48, 0);
    for (int i = 0; i < 50; ++i) Send(*sender, f, 64, 48);
    SenderStats st = sender->Stats();
    EXPECT_EQ(st.dropped, 50u);
    EXPECT_EQ(st.searches, 1u);  // not one search per frame

    // Just below the retry limit, then exactly at it: a search at 2999 ms would be too early, the
    // one at 3000 ms is due.
    clock_.Advance(std::chrono::milliseconds(2999));
    Send(*sender, f, 64, 48);
    EXPECT_EQ(sender->Stats().searches, 1u);
    clock_.Advance(std::chrono::milliseconds(1));
    Send(*sender, f, 64, 48);
    EXPECT_EQ(sender->Stats().searches, 2u);

    // The user loads the module: found at the next look.
    {
        std::lock_guard lock(state_->lock);
        state_->nodes = {OutputNode("/dev/video3", kVirtualCameraCard)};
    }
    // The device is there now, but the last search was made at this same clock time, so the frame
    // is dropped without looking.
    Send(*sender, f, 64, 48);
    EXPECT_EQ(Frames(), 0u);
    clock_.Advance(std::chrono::milliseconds(3000));
    Send(*sender, f, 64, 48);
    EXPECT_EQ(Frames(), 1u);
    st = sender->Stats();
    EXPECT_EQ(st.written, 1u);
    // The first 50, the two around the retry limit and the one sent just after the module was
    // loaded.
    EXPECT_EQ(st.dropped, 53u);
    EXPECT_EQ(st.device, "/dev/video3");
}

TEST_F(SenderTest, FullDeviceDropsTheFrameAndAFailedOneIsLookedForAgain) {
    state_->nodes = {OutputNode("/dev/video3", kVirtualCameraCard)};
    auto sender = Make();
    const std::vector<uint8_t> f = Bgr(32, 24, 0);
    Send(*sender, f, 32, 24);
    // The next write answers with this error code. A full device is only a passing state: its
    // frame is lost, but the descriptor stays open and no search follows.
    state_->results = {-EAGAIN};
    Send(*sender, f, 32, 24);
    Send(*sender, f, 32, 24);
    EXPECT_EQ(Frames(), 2u);  // the full one was dropped, the device kept
    EXPECT_EQ(sender->Stats().searches, 1u);

    state_->results = {-ENODEV};  // the module was removed
    Send(*sender, f, 32, 24);
    EXPECT_TRUE(state_->open.empty());
    EXPECT_EQ(sender->Stats().device, "");
    // The clock has not moved since the first search, so losing the device does not bring the next
    // look forward.
    Send(*sender, f, 32, 24);  // too soon to look again
    clock_.Advance(std::chrono::milliseconds(3000));
    Send(*sender, f, 32, 24);
    const SenderStats st = sender->Stats();
    EXPECT_EQ(st.searches, 2u);
    // Written are the first frame, the one after the full device and the last. Dropped are the one
    // that met the full device, the one that met the removed device and the one sent too soon.
    EXPECT_EQ(st.written, 3u);
    EXPECT_EQ(st.dropped, 3u);
}

TEST_F(SenderTest, DeviceThatChangesTheSizeIsNotUsed) {
    vstest::FakeNode stubborn = OutputNode("/dev/video3", kVirtualCameraCard);
    // A driver may accept a format request and still answer with other values, here 640 where 320
    // was asked for. Frames of the wrong width would come out garbled, so the sender has to
    // compare the answer, close the node and drop the frame.
    stubborn.forced_width = 640;  // another writer fixed the format
    state_->nodes = {stubborn};
    auto sender = Make();
    Send(*sender, Bgr(320, 240, 0), 320, 240);
    EXPECT_EQ(Frames(), 0u);
    EXPECT_TRUE(state_->open.empty());
    EXPECT_EQ(sender->Stats().dropped, 1u);
}

TEST_F(SenderTest, NamedNodeIsUsedWithoutLookingAtCards) {
    state_->nodes = {OutputNode("/dev/video0", kVirtualCameraCard),
                     OutputNode("/dev/video9", "Some Other Loopback")};
    auto sender = Make("/dev/video9");
    Send(*sender, Bgr(16, 16, 0), 16, 16);
    EXPECT_EQ(Frames(), 1u);
    EXPECT_EQ(sender->Stats().device, "/dev/video9");
    // The other node has the matching card name and would win a search. That it was not even
    // queried shows that a given name skips the search altogether.
    EXPECT_EQ(state_->queried, std::vector<std::string>{"/dev/video9"});
}

TEST_F(SenderTest, BadFramesAreIgnored) {
    state_->nodes = {OutputNode("/dev/video3", kVirtualCameraCard)};
    auto sender = Make();
    const std::vector<uint8_t> f = Bgr(32, 24, 0);
    // The bad views are copies of this one with a single member changed, so each refusal has just
    // one cause.
    const FrameView good = View(f, 32, 24);
    FrameView bad[] = {good, good, good, good};
    bad[0].size -= 1;  // short
    bad[1].width = 0;
    bad[2].data = nullptr;
    bad[3].keep = nullptr;  // nothing holds the bytes
    for (const FrameView& frame : bad) sender->Submit(frame);
    ASSERT_TRUE(sender->WaitUntilIdle(kWait));
    // Refused frames are turned away before they are counted, so they do not reach the writer
    // either.
    EXPECT_EQ(sender->Stats().submitted, 0u);
}

// --- raw frames into a FIFO -----------------------------------------------------

class FifoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ =
            (std::filesystem::temp_directory_path() / "lumora-vcam-XXXXXX").string();
        dir_ = mkdtemp(templ.data());
        fifo_ = dir_ + "/camera";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::unique_ptr<VirtualCameraSender> Make() {
        SenderOptions options;
        options.device = fifo_;
        // With no interval between attempts, a test here can open a reader and expect the very
        // next frame to find it, without a clock to advance.
        options.retry = std::chrono::milliseconds(0);  // look again at every frame
        return std::make_unique<VirtualCameraSender>(SystemDeviceIo(), std::move(options));
    }
    // Reads exactly `n` bytes (blocking reader).
    static std::vector<uint8_t> ReadExactly(int fd, size_t n) {
        std::vector<uint8_t> out(n);
        size_t done = 0;
        while (done < n) {
            const ssize_t r = read(fd, out.data() + done, n - done);
            // End of file and errors both end the loop. The result is then cut to what came, so
            // the comparison fails on its size instead of the test reading on for ever.
            if (r <= 0) break;
            done += static_cast<size_t>(r);
        }
        out.resize(done);
        return out;
    }

    std::string dir_, fifo_;
};

TEST_F(FifoTest, WholeFramesOfTheRightSize) {
    // The reader has to be opened first: a non-blocking open for reading returns at once without a
    // writer, but one for writing fails as long as nobody has the FIFO open for reading.
    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A writer end of our own, so that a read before the sender opens its own
    // waits instead of seeing the end of the file.
    const int keep = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(keep, 0);
    fcntl(reader, F_SETFL, 0);  // blocking reads from here on
    auto sender = Make();
    constexpr int w = 320, h = 240;  // 153600 bytes a frame: more than a pipe holds
    std::vector<std::vector<uint8_t>> expected;
    for (int n = 0; n < 5; ++n) {
        const std::vector<uint8_t> f = Bgr(w, h, n);
        expected.push_back(Yuyv(f, w, h));
        sender->Submit(View(f, w, h));
        // Read first, then wait for idle. The frame is larger than the pipe, so the writer cannot
        // finish it until the reader takes bytes out, and waiting first would run into the time
        // limit.
        EXPECT_EQ(ReadExactly(reader, YuyvFrameBytes(w, h)), expected.back()) << "frame " << n;
        ASSERT_TRUE(sender->WaitUntilIdle(kWait));
    }
    EXPECT_EQ(sender->Stats().written, 5u);
    close(keep);
    close(reader);
}

TEST_F(FifoTest, ReaderThatStopsReadingNeverHoldsUpTheStream) {
    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto sender = Make();
    constexpr int w = 320, h = 240;
    const size_t frame = YuyvFrameBytes(w, h);
    std::vector<std::vector<uint8_t>> sent;
    // Nobody reads: the writer gets stuck in the middle of the first frame,
    // while Submit keeps returning and the newest frame waits in the mailbox.
    sent.push_back(Bgr(w, h, 0));
    sender->Submit(View(sent.back(), w, h));
    const auto give_up = std::chrono::steady_clock::now() + kWait;
    // The first frame must have left the mailbox before more are submitted. Otherwise the second
    // could replace it, and both the counts and the first picture read below would differ.
    while (sender->Stats().taken == 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int n = 1; n < 200; ++n) {
        // Picture numbers run from 0 to 6, and the last frame (n = 199) has number 3. It therefore
        // differs from the stuck frame, which has number 0.
        sent.push_back(Bgr(w, h, n % 7));
        sender->Submit(View(sent.back(), w, h));
    }
    SenderStats st = sender->Stats();
    EXPECT_EQ(st.submitted, 200u);
    // Of the 199 frames submitted while the writer is stuck, the last is still waiting and the 198
    // before it were each replaced by their successor.
    EXPECT_EQ(st.replaced, 198u);
    EXPECT_EQ(st.taken, 1u);
    EXPECT_EQ(st.written, 0u);

    // The reader comes back: it gets whole frames, the stuck one first and
    // then the newest.
    fcntl(reader, F_SETFL, 0);
    const auto first = ReadExactly(reader, frame);
    const auto second = ReadExactly(reader, frame);
    ASSERT_TRUE(sender->WaitUntilIdle(kWait));
    EXPECT_EQ(first, Yuyv(sent[0], w, h));
    EXPECT_EQ(second, Yuyv(sent.back(), w, h));
    st = sender->Stats();
    EXPECT_EQ(st.written, 2u);
    // Each frame was either taken by the writer or replaced in the mailbox: 2 + 198.
    EXPECT_EQ(st.taken + st.replaced, 200u);
    close(reader);
}

TEST_F(FifoTest, NoReaderMeansNoDeviceAndAGoneReaderIsNoCrash) {
    auto sender = Make();
    const std::vector<uint8_t> f = Bgr(64, 48, 0);
    for (int n = 0; n < 10; ++n) {
        sender->Submit(View(f, 64, 48));
        ASSERT_TRUE(sender->WaitUntilIdle(kWait));
    }
    EXPECT_EQ(sender->Stats().dropped, 10u);  // opening a FIFO without a reader fails
    EXPECT_EQ(sender->Stats().device, "");

    const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    // The 6144 bytes of this frame fit into the pipe, so it counts as written although nobody
    // reads it.
    sender->Submit(View(f, 64, 48));
    ASSERT_TRUE(sender->WaitUntilIdle(kWait));
    EXPECT_EQ(sender->Stats().written, 1u);
    close(reader);  // the next write meets a pipe without a reader: EPIPE, not SIGPIPE
    sender->Submit(View(f, 64, 48));
    ASSERT_TRUE(sender->WaitUntilIdle(kWait));
    EXPECT_EQ(sender->Stats().device, "");
    // The ten frames without a reader and the one that met the closed pipe.
    EXPECT_EQ(sender->Stats().dropped, 11u);
}

TEST(RegularFile, FramesOneAfterTheOther) {
    // The process number in the name keeps test runs that share the temporary folder from writing
    // to the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("lumora-vcam-" + std::to_string(getpid()) + ".yuv");
    {
        SenderOptions options;
        options.device = path.string();
        // The sender lives only in the inner block, so it is gone before the size of the file is
        // checked.
        VirtualCameraSender sender(SystemDeviceIo(), options);
        for (int n = 0; n < 3; ++n) {
            const std::vector<uint8_t> f = Bgr(40, 30, n);
            sender.Submit(View(f, 40, 30));
            ASSERT_TRUE(sender.WaitUntilIdle(kWait));
        }
    }
    // Three frames of 40 x 30 pixels at two bytes each make 7200 bytes. A smaller file would mean
    // that a frame overwrote an earlier one or was cut short.
    EXPECT_EQ(std::filesystem::file_size(path), 3 * YuyvFrameBytes(40, 30));
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace lumora::videosend
