// The test camera's picture: predictable, moving, and the same picture in
// each of its three formats.
#include "platform/devices/test_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/filters/frame_convert.h"

namespace lumora::video {
namespace {

const uint8_t* PixelAt(const std::vector<uint8_t>& bgr, int w, int h, int x, int y) {
    return &bgr[static_cast<size_t>(h - 1 - y) * Rgb24Stride(w) + static_cast<size_t>(x) * 3];
}

std::vector<uint8_t> Render(uint64_t frame, int w, int h) {
    std::vector<uint8_t> out(Rgb24FrameSize(w, h));
    RenderPatternBgr(frame, static_cast<int64_t>(frame) * 333333, w, h, out);
    return out;
}

TEST(TestPattern, ClockTextShowsStreamTimeAndFrame) {
    EXPECT_EQ("00:00:00.000 #000000", PatternClockText(0, 0));
    EXPECT_EQ("00:00:01.233 #000037", PatternClockText(37 * 333333, 37));
    EXPECT_EQ("01:02:03.004 #999999", PatternClockText((3723004LL) * 10000, 999999));
    EXPECT_EQ("00:00:00.000 #000000", PatternClockText(-5, 1000000));
}

// The bars of a 75 % chart: each channel is off or at 75 % of 255 = 191;
// the last bar is black at video black, 16.
struct Bar {
    const char* name;
    int b, g, r;
};
constexpr Bar kBars[8] = {
    {"white", 191, 191, 191}, {"yellow", 0, 191, 191}, {"cyan", 191, 191, 0}, {"green", 0, 191, 0},
    {"magenta", 191, 0, 191}, {"red", 0, 0, 191},      {"blue", 191, 0, 0},   {"black", 16, 16, 16},
};

TEST(TestPattern, BarsSitInTheirColumnsAwayFromTheBall) {
    const int w = 320, h = 240;
    // Frame 0 puts the ball at the top-left; the bars are checked at the
    // bottom of the bar area, right of the ball, in the middle of each
    // 40-pixel bar.
    const std::vector<uint8_t> pic = Render(0, w, h);
    const BallPosition ball = PatternBall(0, w, h);
    const int y = 158;
    ASSERT_GT(y, ball.y + ball.radius);
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = PixelAt(pic, w, h, 40 * i + 20, y);
        EXPECT_EQ(kBars[i].b, p[0]) << kBars[i].name;
        EXPECT_EQ(kBars[i].g, p[1]) << kBars[i].name;
        EXPECT_EQ(kBars[i].r, p[2]) << kBars[i].name;
    }
    // Bars end where the next begins: column 39 is still white, 40 yellow.
    EXPECT_EQ(PixelAt(pic, w, h, 39, y)[0], 191);
    EXPECT_EQ(PixelAt(pic, w, h, 40, y)[0], 0);
}

// BT.601 limited range, worked out for two bars: white at 75 % is
// Y = 16 + 219 x 191 / 255 = 180, Cb = Cr = 128; red at 75 % is
// Y = 16 + 0.257 x 191 = 65, Cb = 128 - 0.148 x 191 = 100, Cr = 128 + 0.439 x 191 = 212.
TEST(TestPattern, YuyBarsFollowBt601) {
    const int w = 320, h = 240;
    TestPatternGenerator gen;
    ASSERT_TRUE(gen.Configure(PatternFormat::kYUY2, w, h));
    std::vector<uint8_t> frame(gen.max_frame_size());
    ASSERT_GT(gen.Render(0, 0, frame), 0u);
    struct Expected {
        int column, y, cb, cr;
    };
    for (const Expected e : {Expected{20, 180, 128, 128}, Expected{220, 65, 100, 212}}) {
        const uint8_t* yuyv = &frame[static_cast<size_t>(158) * w * 2 + (e.column / 2) * 4];
        EXPECT_NEAR(yuyv[0], e.y, 1) << e.column;
        EXPECT_NEAR(yuyv[1], e.cb, 1) << e.column;
        EXPECT_NEAR(yuyv[2], e.y, 1) << e.column;
        EXPECT_NEAR(yuyv[3], e.cr, 1) << e.column;
    }
}

TEST(TestPattern, BallMovesAndStaysInsideThePicture) {
    for (const auto& [w, h] : {std::pair{320, 240}, {640, 480}, {1280, 720}, {16, 8}}) {
        BallPosition prev = PatternBall(0, w, h);
        int moved = 0;
        for (uint64_t f = 0; f < 2000; ++f) {
            const BallPosition b = PatternBall(f, w, h);
            ASSERT_GE(b.x - b.radius, 0) << w << "x" << h << " frame " << f;
            ASSERT_GE(b.y - b.radius, 0);
            ASSERT_LT(b.x + b.radius, w);
            ASSERT_LT(b.y + b.radius, h);
            moved += b.x != prev.x || b.y != prev.y;
            prev = b;
        }
        if (w > 100) {
            EXPECT_GT(moved, 1900) << w << "x" << h;
        }
    }
}

TEST(TestPattern, EveryFrameDiffersAndIsReproducible) {
    const int w = 640, h = 480;
    const std::vector<uint8_t> a = Render(10, w, h);
    EXPECT_EQ(a, Render(10, w, h));
    EXPECT_NE(a, Render(11, w, h));
    // The clock band changes even where the ball is not: frame 0 and frame 1
    // differ in the text line (milliseconds and counter).
    const std::vector<uint8_t> f0 = Render(0, w, h), f1 = Render(1, w, h);
    int differing = 0;
    for (int y = h * 2 / 3; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differing += std::memcmp(PixelAt(f0, w, h, x, y), PixelAt(f1, w, h, x, y), 3) != 0;
    EXPECT_GT(differing, 50);
}

struct FormatCase {
    PatternFormat pattern;
    InputFormat as;
    int tolerance;  // per channel, against the BGR picture, after decoding
};

class PatternFormats : public ::testing::TestWithParam<FormatCase> {};

// YUY2 and MJPG carry the same picture as RGB24: decoded again they match it
// closely at every size the camera offers.
TEST_P(PatternFormats, CarryTheSamePicture) {
    const FormatCase c = GetParam();
    for (const auto& [w, h] : {std::pair{320, 240}, {640, 480}, {1280, 720}}) {
        TestPatternGenerator gen;
        ASSERT_TRUE(gen.Configure(c.pattern, w, h));
        std::vector<uint8_t> frame(gen.max_frame_size());
        const size_t n = gen.Render(5, 5 * 333333, frame);
        ASSERT_GT(n, 0u);
        frame.resize(n);
        FrameConverter conv;
        ASSERT_TRUE(conv.Configure(c.as, w, h));
        std::vector<uint8_t> decoded(Rgb24FrameSize(w, h));
        ASSERT_EQ(ConvertResult::kOk, conv.Convert(frame, decoded));
        const std::vector<uint8_t> want = Render(5, w, h);
        // Mean error over the picture, and the colour inside each bar.
        double sum = 0;
        for (size_t i = 0; i < want.size(); ++i) sum += std::abs(int(want[i]) - int(decoded[i]));
        EXPECT_LT(sum / want.size(), 2.0 + c.tolerance / 4.0) << w << "x" << h;
        for (int bar = 0; bar < 8; ++bar) {
            const int x = w * bar / 8 + w / 16, y = h * 2 / 3 - 4;
            const uint8_t* got = PixelAt(decoded, w, h, x, y);
            const uint8_t* exp = PixelAt(want, w, h, x, y);
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(exp[k], got[k], c.tolerance) << "bar " << bar;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, PatternFormats,
    ::testing::Values(FormatCase{PatternFormat::kRGB24, InputFormat::kRGB24, 0},
                      FormatCase{PatternFormat::kYUY2, InputFormat::kYUY2, 3},
                      FormatCase{PatternFormat::kMJPG, InputFormat::kMJPG, 8}),
    [](const auto& info) { return std::string(InputFormatName(info.param.as)); });

// The camera's YUY2 as it was made from the whole BGR picture.
std::vector<uint8_t> WholeYuy2(const std::vector<uint8_t>& bgr, int w, int h) {
    auto clamp8 = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            uint8_t* d = &out[(static_cast<size_t>(y) * w + x) * 2];
            int u = 0, v = 0;
            for (int k = 0; k < 2; ++k) {
                const uint8_t* p = PixelAt(bgr, w, h, x + k, y);
                const int b = p[0], g = p[1], r = p[2];
                d[2 * k] = clamp8(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
                u += ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
                v += ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
            }
            d[1] = clamp8((u + 1) / 2);
            d[3] = clamp8((v + 1) / 2);
        }
    return out;
}

// The generator draws only the clock line and the ball anew; whatever frames
// came before (in order, jumps, repeats, a ball over the text at small
// sizes), each frame is the whole picture drawn from scratch.
TEST(TestPatternGenerator, DrawingOnlyWhatChangesGivesTheWholePicture) {
    const uint64_t frames[] = {0,  1,  2,  3,  4,  5, 6,  7,    8,      9,
                               10, 11, 45, 46, 46, 3, 90, 1000, 999999, 1000000};
    const std::pair<int, int> sizes[] = {{320, 240}, {1280, 720}, {40, 24}, {2, 2}, {63, 47}};
    for (const PatternFormat format :
         {PatternFormat::kRGB24, PatternFormat::kYUY2, PatternFormat::kMJPG}) {
        for (const auto& [w, h] : sizes) {
            TestPatternGenerator gen;
            if (!gen.Configure(format, w, h)) {
                EXPECT_TRUE(format == PatternFormat::kYUY2 && w % 2 == 1);
                continue;
            }
            std::vector<uint8_t> out(gen.max_frame_size());
            for (const uint64_t f : frames) {
                SCOPED_TRACE(testing::Message()
                             << static_cast<int>(format) << " " << w << "x" << h << " frame " << f);
                const int64_t time = static_cast<int64_t>(f) * 333333 + (f & 1) * 17;
                const size_t n = gen.Render(f, time, out);
                ASSERT_GT(n, 0u);
                std::vector<uint8_t> want(Rgb24FrameSize(w, h));
                RenderPatternBgr(f, time, w, h, want);
                if (format == PatternFormat::kYUY2) want = WholeYuy2(want, w, h);
                if (format == PatternFormat::kMJPG) {
                    TestPatternGenerator fresh;  // nothing drawn before
                    ASSERT_TRUE(fresh.Configure(format, w, h));
                    want.assign(fresh.max_frame_size(), 0);
                    want.resize(fresh.Render(f, time, want));
                }
                ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), want);
            }
        }
    }
}

TEST(TestPatternGenerator, RefusesWhatItCannotRender) {
    TestPatternGenerator gen;
    EXPECT_FALSE(gen.Configure(PatternFormat::kYUY2, 321, 240));
    EXPECT_FALSE(gen.Configure(PatternFormat::kRGB24, 0, 240));
    std::vector<uint8_t> out(100);
    EXPECT_EQ(0u, gen.Render(0, 0, out));  // nothing configured
    ASSERT_TRUE(gen.Configure(PatternFormat::kRGB24, 64, 48));
    EXPECT_EQ(0u, gen.Render(0, 0, out));  // too small
    ASSERT_TRUE(gen.Configure(PatternFormat::kMJPG, 64, 48));
    // A JPEG picture usually fits far less than the worst case: it is written
    // when it fits, refused when not.
    std::vector<uint8_t> roomy(gen.max_frame_size() / 2);
    const size_t n = gen.Render(0, 0, roomy);
    EXPECT_GT(n, 0u);
    std::vector<uint8_t> tiny(16);
    EXPECT_EQ(0u, gen.Render(0, 0, tiny));
}

}  // namespace
}  // namespace lumora::video
