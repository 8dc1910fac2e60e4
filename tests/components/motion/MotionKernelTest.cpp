// The luma grid and the background model, without pins: every camera layout,
// a still noisy scene, objects inside and outside the watched rectangle, and
// light changes.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "luma_grid.h"
#include "motion_model.h"
#include "scene.h"

namespace lumora::motion {
namespace {

using test::Encode;
using test::Picture;
using test::Scene;

const char* LayoutName(PixelLayout l) {
    switch (l) {
        case PixelLayout::kYUY2:
            return "YUY2";
        case PixelLayout::kUYVY:
            return "UYVY";
        case PixelLayout::kI420:
            return "I420";
        case PixelLayout::kNV12:
            return "NV12";
        case PixelLayout::kRGB24:
            return "RGB24";
        case PixelLayout::kRGB32:
            return "RGB32";
        case PixelLayout::kMJPG:
            return "MJPG";
    }
    return "?";
}

// --- geometry and the watched cells -----------------------------------------

TEST(GridGeometry, KeepsAboutSixtyRowsAndCoversEveryPixel) {
    struct Case {
        int w, h, columns, rows;
    };
    const Case cases[] = {
        {320, 240, 80, 60},    {640, 480, 80, 60}, {1280, 720, 106, 60},
        {1920, 1080, 106, 60}, {160, 120, 80, 60}, {176, 144, 88, 72},
        {2, 2, 1, 1},          {1, 1, 1, 1},       {16384, 2, 8192, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const GridGeometry g = GeometryFor(c.w, c.h);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.rows, c.rows);
        // Cell spans tile the picture without gaps or overlaps.
        EXPECT_EQ(g.ColumnStart(0), 0);
        EXPECT_EQ(g.ColumnStart(g.columns), c.w);
        EXPECT_EQ(g.RowStart(g.rows), c.h);
        for (int col = 0; col < g.columns; ++col) {
            const int x0 = g.ColumnStart(col), x1 = g.ColumnStart(col + 1);
            ASSERT_LT(x0, x1);
            EXPECT_EQ(static_cast<int64_t>(x0) * g.columns / c.w, col);
            EXPECT_EQ(static_cast<int64_t>(x1 - 1) * g.columns / c.w, col);
        }
    }
}

size_t Count(const std::vector<uint8_t>& v) {
    size_t n = 0;
    for (uint8_t b : v) n += b != 0;
    return n;
}

TEST(WatchedCells, RectangleInPicturePixels) {
    const GridGeometry g = GeometryFor(320, 240);  // 4 x 4 pixel cells
    struct Case {
        const char* name;
        PixelRect rect;
        bool use;
        size_t cells;
    };
    const Case cases[] = {
        {"flag 0 ignores the rectangle", {0, 0, 80, 80}, false, 4800},
        {"one panel cell of 80 x 80", {80, 80, 160, 160}, true, 400},
        {"whole picture", {0, 0, 320, 240}, true, 4800},
        {"beyond the picture is clipped", {240, 160, 400, 320}, true, 400},
        {"no rectangle drawn yet (-80 everywhere)", {-80, -80, -80, -80}, true, 4800},
        {"empty rectangle", {100, 100, 100, 140}, true, 4800},
        {"entirely outside", {400, 0, 480, 80}, true, 4800},
        {"smaller than a cell", {101, 101, 102, 102}, true, 1},
        {"half cells round by centre", {2, 0, 10, 4}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Count(WatchedCells(g, c.rect, c.use)), c.cells);
    }
    // y counts from the top: a rectangle at the top watches the first rows.
    const auto top = WatchedCells(g, {0, 0, 320, 8}, true);
    EXPECT_EQ(Count(top), 160u);
    for (size_t i = 0; i < 160; ++i) EXPECT_TRUE(top[i]);
}

// --- the luma grid ----------------------------------------------------------

struct LayoutCase {
    PixelLayout layout;
    bool bottom_up;
};
const LayoutCase kLayouts[] = {
    {PixelLayout::kYUY2, false}, {PixelLayout::kUYVY, false},  {PixelLayout::kI420, false},
    {PixelLayout::kNV12, false}, {PixelLayout::kRGB24, true},  {PixelLayout::kRGB24, false},
    {PixelLayout::kRGB32, true}, {PixelLayout::kRGB32, false}, {PixelLayout::kMJPG, false},
};

std::string Name(const LayoutCase& c) {
    return std::string(LayoutName(c.layout)) + (c.bottom_up ? " bottom-up" : "");
}

TEST(LumaGrid, EveryLayoutSeesTheSamePictureTopDown) {
    for (const auto& [w, h] : {std::pair{320, 240}, {640, 480}, {1280, 720}}) {
        Picture p(Scene(w, h));
        // A white box in the top-left quarter, a black one at the bottom right.
        test::DrawBox(&p, 0, 0, w / 4, h / 4, 255, 255, 255);
        test::DrawBox(&p, 3 * w / 4, 3 * h / 4, w / 4, h / 4, 0, 0, 0);
        std::vector<float> reference;
        for (const LayoutCase& c : kLayouts) {
            SCOPED_TRACE(Name(c) + " " + std::to_string(w));
            LumaGrid grid;
            ASSERT_TRUE(grid.Configure({c.layout, w, h, c.bottom_up}));
            const auto frame = Encode(p, c.layout, c.bottom_up);
            ASSERT_EQ(grid.Sample(frame), SampleResult::kOk);
            const auto cells = grid.cells();
            const GridGeometry& g = grid.geometry();
            ASSERT_EQ(cells.size(), g.cells());
            // Limited-range Y for YUV, full range for RGB: both well apart.
            EXPECT_GT(cells[0], 230.0f);
            EXPECT_LT(cells[g.cells() - 1], 20.0f);
            if (reference.empty()) {
                reference.assign(cells.begin(), cells.end());
                continue;
            }
            // YUV layouts carry limited-range Y (16 to 235); RGB and JPEG full range.
            const bool full = c.layout == PixelLayout::kRGB24 || c.layout == PixelLayout::kRGB32 ||
                              c.layout == PixelLayout::kMJPG;
            float worst = 0;
            double total = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                const float expect = full ? (reference[i] - 16.0f) * 255.0f / 219.0f : reference[i];
                worst = std::max(worst, std::abs(cells[i] - expect));
                total += std::abs(cells[i] - expect);
            }
            EXPECT_LT(total / static_cast<double>(cells.size()), 1.5);
            // The scaled JPEG decode averages 8 x 8 blocks that need not line
            // up with the cells, so only its mean is close at sharp edges.
            if (c.layout != PixelLayout::kMJPG) {
                EXPECT_LT(worst, 4.0f);
            }
        }
    }
}

TEST(LumaGrid, RefusesWhatItCannotRead) {
    LumaGrid grid;
    EXPECT_FALSE(grid.Configure({PixelLayout::kYUY2, 321, 240, false}));
    EXPECT_FALSE(grid.Configure({PixelLayout::kI420, 320, 241, false}));
    EXPECT_FALSE(grid.Configure({PixelLayout::kRGB24, 0, 240, false}));
    EXPECT_FALSE(grid.Configure({PixelLayout::kRGB24, 16385, 2, false}));
    EXPECT_EQ(grid.Sample(std::vector<uint8_t>(100)), SampleResult::kNotConfigured);

    ASSERT_TRUE(grid.Configure({PixelLayout::kRGB24, 321, 240, true}));
    EXPECT_EQ(grid.MinimumFrameBytes(), 964u * 240u);  // rows padded to 4 bytes
    EXPECT_EQ(grid.Sample(std::vector<uint8_t>(964 * 240 - 1)), SampleResult::kShortInput);
    EXPECT_EQ(grid.Sample(std::vector<uint8_t>(964 * 240)), SampleResult::kOk);

    ASSERT_TRUE(grid.Configure({PixelLayout::kNV12, 64, 48, false}));
    EXPECT_EQ(grid.Sample(std::vector<uint8_t>(64 * 48)), SampleResult::kShortInput);
}

TEST(LumaGrid, DamagedJpegIsSkippedAndKeepsThePreviousCells) {
    const Picture p = Scene(320, 240);
    const auto jpeg = Encode(p, PixelLayout::kMJPG);
    LumaGrid grid;
    ASSERT_TRUE(grid.Configure({PixelLayout::kMJPG, 320, 240, false}));
    ASSERT_EQ(grid.Sample(jpeg), SampleResult::kOk);
    const std::vector<float> before(grid.cells().begin(), grid.cells().end());

    std::vector<uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    EXPECT_EQ(grid.Sample(truncated), SampleResult::kCorrupt);
    std::vector<uint8_t> garbage(jpeg.size(), 0x5A);
    EXPECT_EQ(grid.Sample(garbage), SampleResult::kCorrupt);
    std::vector<uint8_t> scrambled = jpeg;  // markers intact, entropy data damaged
    for (size_t i = scrambled.size() / 3; i < scrambled.size() - 2; i += 7) scrambled[i] ^= 0xFF;
    grid.Sample(scrambled);  // decodes to something or is skipped; never reads outside
    EXPECT_EQ(grid.Sample(Encode(Scene(640, 480), PixelLayout::kMJPG)),
              SampleResult::kSizeMismatch);

    ASSERT_EQ(grid.Sample(jpeg), SampleResult::kOk);  // the decoder recovered
    EXPECT_EQ(std::vector<float>(grid.cells().begin(), grid.cells().end()), before);
}

// --- the model over a sequence of frames ------------------------------------

struct Tally {
    int checks = 0;
    int motion = 0;
    int first_motion = -1;  // frame of the first check with motion
};

// 30 frames a second, a check every third frame (100 ms), like the panel sets.
Tally Watch(PixelLayout layout, int w, int h, int frames, const PixelRect& rect, bool use_rect,
            int level, const std::function<void(int, Picture*)>& frame) {
    LumaGrid grid;
    if (!grid.Configure({layout, w, h, true})) throw std::runtime_error("configure");
    const auto watched = WatchedCells(grid.geometry(), rect, use_rect);
    MotionModel model;
    Tally run;
    for (int k = 0; k < frames; ++k) {
        if (k % 3) continue;
        Picture p = Scene(w, h);
        frame(k, &p);
        if (grid.Sample(Encode(p, layout, true)) != SampleResult::kOk)
            throw std::runtime_error("sample");
        const CheckResult r = model.Check(grid.cells(), grid.geometry(), watched, level, 0.1);
        ++run.checks;
        if (r.motion) {
            ++run.motion;
            if (run.first_motion < 0) run.first_motion = k;
        }
    }
    return run;
}

const PixelRect kPanelCell{80, 80, 160, 160};  // one cell of the detection panel

TEST(MotionModel, StillSceneWithCameraNoiseNeverMoves) {
    for (const LayoutCase& c : kLayouts) {
        if (!c.bottom_up && (c.layout == PixelLayout::kRGB24 || c.layout == PixelLayout::kRGB32))
            continue;
        for (double sigma : {3.0, 8.0}) {
            for (bool use_rect : {false, true}) {
                SCOPED_TRACE(Name(c) + " sigma " + std::to_string(sigma) +
                             (use_rect ? " rect" : " whole"));
                std::mt19937 rng(7);
                const Tally run = Watch(c.layout, 320, 240, 300, kPanelCell, use_rect, 1,
                                        [&](int, Picture* p) { test::AddNoise(p, sigma, &rng); });
                EXPECT_EQ(run.checks, 100);
                EXPECT_EQ(run.motion, 0);
            }
        }
    }
}

// A 24 x 24 box crossing the picture at 4 pixels a frame along row `y`.
std::function<void(int, Picture*)> MovingBox(int y, std::mt19937* rng, int from = 0) {
    return [=](int k, Picture* p) {
        if (k >= from) test::DrawBox(p, 20 + 4 * (k - from) % 280, y, 24, 24, 240, 250, 250);
        test::AddNoise(p, 4.0, rng);
    };
}

TEST(MotionModel, ObjectInsideTheRectangleMovesOutsideItDoesNot) {
    for (PixelLayout layout : {PixelLayout::kYUY2, PixelLayout::kRGB24, PixelLayout::kMJPG}) {
        SCOPED_TRACE(LayoutName(layout));
        const PixelRect band{0, 80, 320, 160};  // the middle row of the panel's grid
        std::mt19937 rng(11);
        const Tally inside = Watch(layout, 320, 240, 300, band, true, 1, MovingBox(100, &rng));
        EXPECT_GE(inside.motion, 90);  // every check after the first
        EXPECT_EQ(inside.first_motion, 3);

        const Tally outside = Watch(layout, 320, 240, 300, band, true, 1, MovingBox(190, &rng));
        EXPECT_EQ(outside.motion, 0);
        // Without the rectangle the same box is seen.
        const Tally whole = Watch(layout, 320, 240, 300, band, false, 1, MovingBox(190, &rng));
        EXPECT_GE(whole.motion, 90);
    }
}

TEST(MotionModel, HigherLevelsNeedMore) {
    // A small faint object, two by two cells, creeping one cell per check.
    auto faint = [](std::mt19937* rng) {
        return [=](int k, Picture* p) {
            const uint8_t v = static_cast<uint8_t>(std::min(255, p->at(100, 100)[1] + 30));
            test::DrawBox(p, 84 + 4 * ((k / 3) % 15), 92, 8, 8, v, v, v);
            test::AddNoise(p, 3.0, rng);
        };
    };
    std::mt19937 rng(3);
    EXPECT_GE(Watch(PixelLayout::kRGB24, 320, 240, 150, kPanelCell, true, 1, faint(&rng)).motion,
              40);
    EXPECT_EQ(Watch(PixelLayout::kRGB24, 320, 240, 150, kPanelCell, true, 10, faint(&rng)).motion,
              0);
    for (int level = 1; level <= 10; ++level) {
        const MotionLevel t = LevelThresholds(level);
        EXPECT_FLOAT_EQ(t.difference, 6.0f + 2.0f * level);
        EXPECT_DOUBLE_EQ(t.share, level / 200.0);
    }
}

struct LightCase {
    const char* name;
    double gain, offset, gamma;
};
const LightCase kLightChanges[] = {
    {"lamp on: brighter by a third", 1.33, 0, 1.0},
    {"lamp off: darker by a third", 0.67, 0, 1.0},
    {"offset up", 1.0, 30, 1.0},
    {"offset down", 1.0, -30, 1.0},
    {"exposure with a gamma bend", 1.0, 0, 0.7},
    {"darker and flatter", 0.8, 10, 1.3},
    {"overexposed, bright cells clip", 1.6, 20, 1.0},
};

TEST(MotionModel, SuddenLightChangeAloneIsNotMotion) {
    for (const LightCase& c : kLightChanges) {
        for (const PixelRect& rect : {kPanelCell, PixelRect{}}) {
            SCOPED_TRACE(std::string(c.name) + (rect.right ? " panel cell" : " whole"));
            std::mt19937 rng(5);
            const Tally run = Watch(PixelLayout::kYUY2, 320, 240, 300, rect, rect.right != 0, 1,
                                    [&](int k, Picture* p) {
                                        if (k >= 150) test::Relight(p, c.gain, c.offset, c.gamma);
                                        test::AddNoise(p, 4.0, &rng);
                                    });
            EXPECT_EQ(run.motion, 0);
        }
    }
}

TEST(MotionModel, ObjectIsStillSeenThroughALightChange) {
    std::mt19937 rng(9);
    const Tally run =
        Watch(PixelLayout::kYUY2, 320, 240, 300, kPanelCell, true, 1, [&](int k, Picture* p) {
            if (k >= 150) {
                test::DrawBox(p, 85 + (k % 4) * 12, 90, 30, 30, 250, 250, 250);
                test::Relight(p, 0.75, 0, 1.0);
            }
            test::AddNoise(p, 4.0, &rng);
        });
    EXPECT_EQ(run.first_motion, 150);
    EXPECT_GE(run.motion, 45);
}

TEST(MotionModel, AnObjectThatStopsBecomesScene) {
    std::mt19937 rng(13);
    // Arrives at frame 30 and stays; the background takes it in.
    const Tally run =
        Watch(PixelLayout::kRGB24, 320, 240, 1800, kPanelCell, true, 1, [&](int k, Picture* p) {
            if (k >= 30) test::DrawBox(p, 90, 90, 50, 50, 250, 250, 250);
            test::AddNoise(p, 4.0, &rng);
        });
    EXPECT_EQ(run.first_motion, 30);
    EXPECT_GT(run.motion, 5);
    EXPECT_LT(run.motion, 250);  // quiet again well before the minute is over
}

// --- light changes on a real picture that clips, against a walking person ----

// The astronaut photograph with its contrast raised, so that the white suit
// and the flag clip and the dark background crushes to black.
const Picture& Photo() {
    static const Picture photo = [] {
        std::ifstream in(LUMORA_MOTION_FIXTURES "astronaut_320x240.bmp", std::ios::binary);
        const std::vector<char> bmp{std::istreambuf_iterator<char>(in), {}};
        if (bmp.size() != 54 + 320 * 240 * 3) throw std::runtime_error("fixture");
        Picture p{320, 240, std::vector<uint8_t>(320 * 240 * 3)};
        for (int y = 0; y < 240; ++y)  // rows bottom-up
            std::copy_n(&bmp[54 + static_cast<size_t>(239 - y) * 960], 960, p.at(0, y));
        test::Relight(&p, 1.3, -25, 1.0);
        return p;
    }();
    return photo;
}

// A person of 48 x 144 pixels (a head over a striped body, legs apart) whose
// left edge is at x: some 8 % of the picture, more than level 10's 5 %.
void DrawPerson(Picture* p, int x) {
    for (int y = 90; y < 234; ++y)
        for (int xx = std::max(0, x); xx < std::min(p->width, x + 48); ++xx) {
            const int dx = xx - x - 24, dy = y - 108;
            const bool head = y < 126 && dx * dx + dy * dy < 18 * 18;
            const bool body = y >= 126 && (y < 190 || dx * dx > 9);
            if (!head && !body) continue;
            const uint8_t v = head ? 170 : y >= 190 ? 50 : (y / 8 + xx / 10) % 2 ? 215 : 95;
            uint8_t* px = p->at(xx, y);
            px[0] = static_cast<uint8_t>(v * 3 / 4), px[1] = v, px[2] = v;
        }
}

struct LightScene {
    const char* name;
    double seconds;
    std::function<double(double)> gain;  // of the light at time t
    bool person;                         // crosses the picture from t = 2 s in 2 s
    bool on_luma = false;  // the gain acts on Y after the colour conversion, not on B, G, R
};

double Ramp(double t, double from, double to, double seconds) {
    return from + (to - from) * std::clamp((t - 2.0) / seconds, 0.0, 1.0);
}

// Checks of a scene every 100 ms as the grid sees them (YUY2, 320 x 240):
// the camera's noise, then its gain, clipped on each colour or on the luma.
std::vector<std::vector<float>> Shoot(const LightScene& scene) {
    LumaGrid grid;
    if (!grid.Configure({PixelLayout::kYUY2, 320, 240, false})) throw std::runtime_error("grid");
    std::mt19937 rng(17);
    std::vector<std::vector<float>> checks;
    for (int k = 0; k * 0.1 < scene.seconds; ++k) {
        const double t = k * 0.1;
        Picture p = Photo();
        if (scene.person && t >= 2.0) DrawPerson(&p, static_cast<int>(-48 + 184 * (t - 2.0)));
        test::AddNoise(&p, 3.0, &rng);
        if (!scene.on_luma) test::Relight(&p, scene.gain(t), 0, 1.0);
        std::vector<uint8_t> frame = Encode(p, PixelLayout::kYUY2);
        if (scene.on_luma)
            for (size_t i = 0; i < frame.size(); i += 2)
                frame[i] =
                    static_cast<uint8_t>(std::min(255.0, std::round(frame[i] * scene.gain(t))));
        if (grid.Sample(frame) != SampleResult::kOk) throw std::runtime_error("sample");
        checks.emplace_back(grid.cells().begin(), grid.cells().end());
    }
    return checks;
}

TEST(MotionModel, LightChangesThatClipAreNotMotionAPersonIs) {
    const auto steady = [](double) { return 1.0; };
    const LightScene scenes[] = {
        {"still", 4, steady, false},
        {"brighter by 15 %", 4.5, [](double t) { return t < 2 ? 1.0 : 1.15; }, false},
        {"darker by 15 %", 4.5, [](double t) { return t < 2 ? 1.0 : 0.85; }, false},
        {"gain jumps x1.4", 4.5, [](double t) { return t < 2 ? 1.0 : 1.4; }, false},
        {"gain drops x0.6", 4.5, [](double t) { return t < 2 ? 1.0 : 0.6; }, false},
        {"brighter by 40 % over 3 s", 6, [](double t) { return Ramp(t, 1.0, 1.4, 3); }, false},
        {"darker by 40 % over 10 s", 13, [](double t) { return Ramp(t, 1.0, 0.6, 10); }, false},
        {"luma gain jumps x1.4", 4.5, [](double t) { return t < 2 ? 1.0 : 1.4; }, false, true},
        {"luma brighter by 60 % over 3 s", 6, [](double t) { return Ramp(t, 1.0, 1.6, 3); }, false,
         true},
        {"person walks by", 6, steady, true},
        {"person walks by while the light rises", 6, [](double t) { return Ramp(t, 1.0, 1.3, 3); },
         true},
    };
    // The light is never motion; a person is seen within half a second of
    // stepping in, at every level.
    const int levels[] = {1, 3, 5, 8, 10};
    for (const LightScene& scene : scenes) {
        const auto checks = Shoot(scene);  // shared by every level
        const GridGeometry geometry = GeometryFor(320, 240);
        const auto watched = WatchedCells(geometry, {}, false);
        for (int level : levels) {
            SCOPED_TRACE(std::string(scene.name) + " at level " + std::to_string(level));
            MotionModel model;
            int motion = 0, first = -1, last = -1;
            for (size_t k = 0; k < checks.size(); ++k) {
                if (model.Check(checks[k], geometry, watched, level, 0.1).motion) {
                    ++motion;
                    last = static_cast<int>(k);
                    if (first < 0) first = static_cast<int>(k);
                }
            }
            if (!scene.person) {
                EXPECT_EQ(motion, 0);
            } else {
                EXPECT_GE(first, 20);
                EXPECT_LE(first, 25);
                EXPECT_GE(motion, 12);  // most of the two seconds across
                EXPECT_LE(last, 55);    // quiet within 1.5 s of leaving at 4 s
            }
        }
    }
}

TEST(MotionModel, NewSceneStartsAgainInsteadOfReportingMotion) {
    LumaGrid grid;
    ASSERT_TRUE(grid.Configure({PixelLayout::kRGB24, 320, 240, true}));
    const auto watched = WatchedCells(grid.geometry(), {}, false);
    MotionModel model;
    Picture a = Scene(320, 240);
    ASSERT_EQ(grid.Sample(Encode(a, PixelLayout::kRGB24, true)), SampleResult::kOk);
    EXPECT_TRUE(model.Check(grid.cells(), grid.geometry(), watched, 1, 0.1).learning);
    // The camera turned: a mirrored scene.
    Picture b = a;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            for (int c = 0; c < 3; ++c) b.at(x, y)[c] = a.at(319 - x, 239 - y)[c];
    ASSERT_EQ(grid.Sample(Encode(b, PixelLayout::kRGB24, true)), SampleResult::kOk);
    const CheckResult turned = model.Check(grid.cells(), grid.geometry(), watched, 1, 0.1);
    EXPECT_TRUE(turned.new_scene);
    EXPECT_FALSE(turned.motion);
    const CheckResult after = model.Check(grid.cells(), grid.geometry(), watched, 1, 0.1);
    EXPECT_FALSE(after.motion);
    EXPECT_FALSE(after.new_scene);
}

}  // namespace
}  // namespace lumora::motion
