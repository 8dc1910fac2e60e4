// The face path's kernels: zoom windows, mosaic, face frame, record choice,
// sampling for the detector and the tracker over sequences of frames.
#include "face/face_path.h"

#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "EffectTypes.h"
#include "face/face_api.h"
#include "reference_raster.h"

namespace lumora::face {
// Lets gtest print a Rect in failure messages. It sits in the namespace of Rect because gtest
// finds it by argument-dependent lookup, which would miss it in the unnamed namespace below.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
}  // namespace lumora::face

namespace {

using namespace lumora::face;
namespace effect = lumora::effect;

// A bottom-up frame in which every pixel has its own colour.
struct TestFrame {
    int width, height;
    std::vector<uint8_t> px;

    TestFrame(int w, int h) : width(w), height(h), px(stride(w) * static_cast<std::size_t>(h)) {
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                uint8_t* p = at(r, c);
                p[0] = static_cast<uint8_t>(r);
                p[1] = static_cast<uint8_t>(c);
                // Red carries what the byte-sized blue and green lose: at row 0, column 300 green
                // is 44 and red 1; at row 300, column 0 blue is 44 and red 16. Colours stay
                // distinct up to 4096 rows and columns.
                p[2] = static_cast<uint8_t>((r >> 8) * 16 + (c >> 8));
            }
        }
    }
    Frame view() { return {px, width, height}; }
    // Displayed row r (from the top), column c.
    uint8_t* at(int r, int c) { return px.data() + (height - 1 - r) * stride(width) + 3 * c; }
    // In a 320 x 240 frame a row takes 960 bytes, so displayed row 0 starts at byte 239 * 960 =
    // 229440 and row 239 at byte 0.
    const uint8_t* at(int r, int c) const {
        return px.data() + (height - 1 - r) * stride(width) + 3 * c;
    }
    std::array<uint8_t, 3> pixel(int r, int c) const {
        const uint8_t* p = at(r, c);
        return {p[0], p[1], p[2]};
    }
};

// ---------------------------------------------------------------------------
// Zoom steps and windows

TEST(ZoomSteps, AreWidthOver160AndTheAspect) {
    struct Case {
        int w, h;
        float hx, vy;
    };
    // hx is w / 160 and vy is hx * h / w. The comparison below is exact, so the 176 x 144 row
    // repeats that float arithmetic instead of giving a rounded 0.9.
    const Case cases[] = {
        {320, 240, 2.0f, 1.5f},  {640, 480, 4.0f, 3.0f},
        {1280, 720, 8.0f, 4.5f}, {176, 144, 1.1f, 1.1f * 144.0f / 176.0f},
        {160, 120, 1.0f, 0.75f},
    };
    for (const Case& c : cases) {
        const ZoomSteps z = zoom_steps(c.w, c.h);
        EXPECT_EQ(z.hx, c.hx) << c.w;
        EXPECT_EQ(z.vy, c.vy) << c.w;
    }
}

TEST(ZoomWindow, Cases) {
    struct Case {
        const char* what;
        int W, H;
        Rect face;
        unsigned n;
        Rect win;
    };
    // At 320 x 240 the steps are 2 and 1.5, so n = 40 cuts 80 columns and 60 rows from each side
    // and leaves (80, 60, 160, 120). The window then makes room for the face with 20 pixels around
    // it: a face at x = 40 pulls the left edge to 20 without changing the width, one at x = 250
    // stretches the width to 250 + 40 + 20 - 80 = 230. At n = 3 the 4.5 rows truncate to 4 before
    // doubling, hence 240 - 8 = 232.
    const Case cases[] = {
        {"step 0 is the whole frame", 320, 240, {140, 100, 40, 40}, 0, {0, 0, 320, 240}},
        {"centred face at step 40", 320, 240, {140, 100, 40, 40}, 40, {80, 60, 160, 120}},
        {"face on the left moves the window", 320, 240, {40, 100, 40, 40}, 40, {20, 60, 160, 120}},
        {"face near the left edge pins x to 0", 320, 240, {10, 100, 40, 40}, 40, {0, 60, 160, 120}},
        {"face near the top pins y to 0", 320, 240, {140, 15, 40, 40}, 40, {80, 0, 160, 120}},
        {"face on the right widens", 320, 240, {250, 100, 40, 40}, 40, {80, 60, 230, 120}},
        {"margin past the right edge takes the rest",
         320,
         240,
         {270, 100, 40, 40},
         40,
         {80, 60, 240, 120}},
        {"face at the bottom grows downward", 320, 240, {140, 190, 40, 40}, 40, {80, 60, 160, 180}},
        {"large face is kept whole", 320, 240, {60, 40, 200, 160}, 40, {40, 20, 240, 200}},
        {"half way in", 320, 240, {140, 100, 40, 40}, 20, {40, 30, 240, 180}},
        {"odd steps truncate", 320, 240, {140, 100, 40, 40}, 3, {6, 4, 308, 232}},
        {"the empty rectangle of a first run", 320, 240, {0, 0, 0, 0}, 40, {0, 0, 160, 120}},
        {"640 x 480 at step 40", 640, 480, {280, 200, 80, 80}, 40, {160, 120, 320, 240}},
        {"a step count past the centre", 320, 240, {140, 100, 40, 40}, 100, {120, 80, 80, 80}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoom_window(c.face, c.n, c.W, c.H, zoom_steps(c.W, c.H)), c.win) << c.what;
    }
}

TEST(ZoomWindow, StaysInsideTheFrameForFacesInside) {
    for (const auto& [W, H] : {std::pair{320, 240}, std::pair{176, 144}, std::pair{640, 480}}) {
        const ZoomSteps z = zoom_steps(W, H);
        for (int x = 0; x < W; x += 7) {
            for (int y = 0; y < H; y += 9) {
                for (int size : {0, 10, 33, 64, 150}) {
                    // The size is clipped so that the face stays in the frame, the condition this
                    // test is about. Size 0 gives empty rectangles, which must still yield a
                    // window that is not empty.
                    const Rect face{x, y, std::min(size, W - x), std::min(size, H - y)};
                    for (unsigned n = 0; n <= 40; n += 5) {
                        const Rect w = zoom_window(face, n, W, H, z);
                        ASSERT_TRUE(w.x >= 0 && w.y >= 0 && w.w > 0 && w.h > 0 && w.x + w.w <= W &&
                                    w.y + w.h <= H)
                            << W << "x" << H << " face " << face << " n " << n << " -> " << w;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Mosaic

// The colour a pixel should take: the block rows start every 6 rows from y,
// whole blocks every 6 columns from x take their top-left pixel, the columns
// after the last whole block (up to x + w) take the pixel above in row t.
std::array<uint8_t, 3> mosaic_expected(const TestFrame& before, Rect r, int row, int col) {
    // The + 1 counts the column at x + w: 35 wide covers 36 columns and gives six blocks, 34 wide
    // gives 35 / 6 = 5. A width of -1 gives 0.
    const int blocks_x = (r.w + 1) / 6, blocks_y = (r.h + 1) / 6;
    // Rows after the last whole block keep their colours: 34 high means five block rows, so
    // nothing changes from y + 30 on. Columns differ, as they run to x + w inclusive.
    const bool in_rows = row >= r.y && row < r.y + 6 * blocks_y;
    const bool in_cols = col >= r.x && col <= r.x + r.w;
    if (!in_rows || !in_cols) return before.pixel(row, col);
    // row >= r.y holds here, so the division rounds down even when r.y is negative: with y = -4,
    // row 1 gives -4 and row 2 gives 2.
    const int t = r.y + (row - r.y) / 6 * 6;
    // A block row that starts above the frame has no source row to copy and is left alone.
    if (t < 0) return before.pixel(row, col);
    int source = col;
    if (col < r.x + 6 * blocks_x) {
        source = r.x + (col - r.x) / 6 * 6;
        // The block's first column is off the frame, so its visible columns behave like the strip
        // and take row t of their own column. For x = -9 this is the block at -3, seen in columns
        // 0 to 2.
        if (source < 0) source = col;  // no colour to spread
    }
    return before.pixel(t, source);
}

TEST(Mosaic, BlocksAndStrips) {
    struct Case {
        const char* what;
        Rect r;
        int whole_blocks;  // per block row
    };
    // The whole frame gives 321 / 6 = 53 blocks over 318 columns, with columns 318 and 319 as the
    // strip, and 241 / 6 = 40 block rows that reach the last row.
    const Case cases[] = {
        {"35 wide: six whole blocks", {10, 12, 35, 35}, 6},
        {"34 wide: five blocks and a strip", {10, 12, 34, 34}, 5},
        {"5 wide: one block", {100, 50, 5, 5}, 1},
        {"4 wide: only a strip", {100, 50, 4, 11}, 0},
        {"zero size", {100, 50, 0, 0}, 0},
        {"negative width", {100, 50, -1, 20}, 0},
        {"cut at the right and bottom edges", {300, 220, 40, 40}, 6},
        {"starting left of and above the frame", {-9, -4, 30, 30}, 5},
        {"the whole frame", {0, 0, 320, 240}, 53},
    };
    for (const Case& c : cases) {
        EXPECT_EQ((c.r.w + 1) / 6 > 0 ? (c.r.w + 1) / 6 : 0, c.whole_blocks) << c.what;
        const TestFrame before(320, 240);
        TestFrame after = before;
        mosaic(after.view(), c.r);
        int changed = 0;
        for (int row = 0; row < 240; ++row) {
            for (int col = 0; col < 320; ++col) {
                const auto want = mosaic_expected(before, c.r, row, col);
                ASSERT_EQ(after.pixel(row, col), want)
                    << c.what << " at row " << row << " col " << col;
                changed += want != before.pixel(row, col);
            }
        }
        // A height of 5 is the least that makes a block row. From there on some pixel must differ,
        // which rules out a case whose expectation is simply the old picture.
        if (c.r.w > 0 && c.r.h >= 5) {
            EXPECT_GT(changed, 0) << c.what;
        }
    }
}

TEST(Mosaic, StripCopiedOnlyDownward) {
    // 34 wide: columns x+30 .. x+34 keep their own colour in row t and pass it
    // down; a whole block's pixels all share the top-left colour.
    const TestFrame before(320, 240);
    TestFrame after = before;
    const Rect r{10, 12, 34, 34};
    mosaic(after.view(), r);
    for (int d = 0; d < 6; ++d) {
        for (int col = 40; col <= 44; ++col)
            EXPECT_EQ(after.pixel(12 + d, col), before.pixel(12, col));
        // Column 45 is x + w + 1, the first one past the strip.
        EXPECT_EQ(after.pixel(12 + d, 45), before.pixel(12 + d, 45));
        for (int col = 34; col < 40; ++col)
            EXPECT_EQ(after.pixel(12 + d, col), before.pixel(12, 34));
    }
}

TEST(Mosaic, NeverWritesOutsideTheFrame) {
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    // For the rectangles at big, x + w does not fit an int, so the kernels have to clip without
    // relying on that sum.
    const Rect rects[] = {{big, big, big, big}, {small, small, big, big}, {-5, -5, big, big},
                          {small, 0, 10, 10},   {0, small, 10, big},      {319, 239, big, big},
                          {320, 240, 10, 10},   {-100, -100, 50, 50}};
    for (const Rect& r : rects) {
        // Exactly sized: AddressSanitizer sees any stray byte.
        TestFrame f(13, 11);
        // 13 pixels take 39 bytes and a row 40, so byte 39 is the one padding byte of the first
        // stored row.
        const auto padding_of_row0 = f.px[39];
        mosaic(f.view(), r);
        face_frame(f.view(), r);
        EXPECT_EQ(f.px[39], padding_of_row0);
    }
    // A span shorter than the frame is refused.
    TestFrame f(16, 16);
    const TestFrame before = f;
    mosaic({std::span(f.px).first(f.px.size() - 1), 16, 16}, {0, 0, 16, 16});
    face_frame({std::span(f.px).first(f.px.size() - 1), 16, 16}, {0, 0, 16, 16});
    EXPECT_EQ(f.px, before.px);
}

// ---------------------------------------------------------------------------
// Face frame

TEST(FaceFrame, Cases) {
    const std::array<uint8_t, 3> blue{255, 0, 0};
    struct Case {
        const char* what;
        Rect r;
    };
    const Case cases[] = {
        {"inside", {50, 40, 30, 20}},
        {"w = 0", {50, 40, 0, 20}},
        {"h = 0", {50, 40, 30, 0}},
        {"w = 1", {50, 40, 1, 20}},
        {"cut at the right and bottom", {300, 220, 40, 40}},
        {"left and above the frame", {-10, -5, 30, 30}},
        {"outside", {400, 300, 10, 10}},
    };
    for (const Case& c : cases) {
        const TestFrame before(320, 240);
        TestFrame after = before;
        face_frame(after.view(), c.r);
        const Rect r = c.r;
        const bool corner_inside = r.x >= 0 && r.x < 320 && r.y >= 0 && r.y < 240;
        // The sides are expected to take the colour found in the top-left corner once the top edge
        // is drawn. With w > 0 that is blue. With w = 0 nothing was drawn there, so they carry the
        // picture's own colour: for (50, 40, 0, 20), rows 41 to 59 of columns 50 and 49 take the
        // pixel at row 40, column 50.
        const auto corner = r.w > 0 || !corner_inside ? blue : before.pixel(r.y, r.x);
        for (int row = 0; row < 240; ++row) {
            for (int col = 0; col < 320; ++col) {
                auto want = before.pixel(row, col);
                // The bottom edge lies on row y + h, not y + h - 1, so a frame of height 20 at y =
                // 40 ends on row 60. With h = 0 both edges are the same row and there are no
                // sides.
                const bool edge_row = row == r.y || row == r.y + r.h;
                if (edge_row && col >= r.x && col < r.x + r.w) want = blue;
                if (row > r.y && row < r.y + r.h && (col == r.x || col == r.x + r.w - 1)) {
                    want = corner;
                }
                ASSERT_EQ(after.pixel(row, col), want)
                    << c.what << " row " << row << " col " << col;
            }
        }
    }
}

TEST(FaceFrame, ZeroWidthLeavesTopAndBottomAlone) {
    const TestFrame before(320, 240);
    TestFrame after = before;
    face_frame(after.view(), {50, 40, 0, 20});
    for (int col = 0; col < 320; ++col) {
        EXPECT_EQ(after.pixel(40, col), before.pixel(40, col));
        EXPECT_EQ(after.pixel(60, col), before.pixel(60, col));
    }
}

// ---------------------------------------------------------------------------
// Choosing the face record

TEST(LargestRecord, WidestFirstOfEquals) {
    struct Case {
        std::vector<Rect> records;
        int index;
    };
    // The equal widths at indexes 1 and 2 give 1, as a later record must be strictly wider to win.
    // Of two negative widths the larger, -1, is chosen, so the search does not start from a width
    // of 0.
    const Case cases[] = {
        {{}, -1},
        {{{1, 1, 40, 40}}, 0},
        {{{1, 1, 40, 40}, {2, 2, 60, 60}}, 1},
        {{{1, 1, 60, 10}, {2, 2, 50, 80}}, 0},  // width decides, not area
        {{{1, 1, 30, 30}, {2, 2, 50, 50}, {3, 3, 50, 50}, {4, 4, 20, 20}}, 1},
        {{{1, 1, -5, 9}, {2, 2, -1, 9}}, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(largest_record(c.records), c.index);
}

// A detector fake: reports `count` and writes `records`.
struct FakeDetector {
    // FaceApi holds plain function pointers, so the fake keeps its state in static members, which
    // outlast a test; set them before each detect_face() call.
    static inline int count = 0;
    static inline std::vector<int> records;
    static inline unsigned char* picture = nullptr;
    static inline int writes = 0;
    static int initialize(int, int, const char*) { return 1; }
    static void set_bmp_data(unsigned char* p) { picture = p; }
    static int process() { return count; }
    // Copies the whole list whatever the count, so records must not be longer than the array the
    // caller passes.
    static void get_face_pos(int* out) {
        ++writes;
        std::copy(records.begin(), records.end(), out);
    }
    static void uninitialize() {}
    static constexpr FaceApi api{&initialize, &set_bmp_data, &process, &get_face_pos,
                                 &uninitialize};
};

TEST(DetectFace, PicksTheWidestAndDoubles) {
    struct Case {
        const char* what;
        int count;
        std::vector<int> records;
        std::optional<Rect> face;
    };
    std::vector<int> eleven;
    // The widest record is the eleventh, which is beyond the limit. The answer is the tenth, (9,
    // 9, 29, 29), doubled to (18, 18, 58, 58).
    for (int i = 0; i < 11; ++i) eleven.insert(eleven.end(), {i, i, 20 + i, 20 + i});
    // Coordinates come back doubled, from the half-size picture to frame pixels: (10, 20, 30, 30)
    // becomes (20, 40, 60, 60).
    const Case cases[] = {
        {"no face", 0, {}, std::nullopt},
        {"negative count", -3, {5, 5, 50, 50}, std::nullopt},
        {"one face", 1, {10, 20, 30, 30}, Rect{20, 40, 60, 60}},
        {"widths 40 and 60", 2, {10, 10, 40, 40, 70, 20, 60, 60}, Rect{140, 40, 120, 120}},
        {"equal widths: the first",
         3,
         {1, 1, 30, 30, 2, 2, 50, 50, 3, 3, 50, 50},
         Rect{4, 4, 100, 100}},
        {"count above 10 reads only 10", 11, eleven, Rect{18, 18, 58, 58}},
    };
    for (const Case& c : cases) {
        FakeDetector::count = c.count;
        FakeDetector::records = c.records;
        // Brings each list to four ints for each of kMaxFaces records, which is what
        // get_face_pos() then copies; the -1 fill gives unused records a width that cannot beat a
        // real face.
        FakeDetector::records.resize(4 * kMaxFaces, -1);
        FakeDetector::writes = 0;
        unsigned char picture[4] = {};
        EXPECT_EQ(detect_face(FakeDetector::api, picture), c.face) << c.what;
        EXPECT_EQ(FakeDetector::picture, picture) << c.what;
        EXPECT_EQ(FakeDetector::writes, c.count > 0 ? 1 : 0) << c.what;
    }
    // Absurd records saturate instead of overflowing.
    FakeDetector::count = 1;
    FakeDetector::records = {std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 5,
                             5};
    FakeDetector::records.resize(4 * kMaxFaces, 0);
    const auto face = detect_face(FakeDetector::api, nullptr);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->x, std::numeric_limits<int>::max());
    EXPECT_EQ(face->y, std::numeric_limits<int>::min());
    // A FaceApi without functions finds nothing.
    EXPECT_EQ(detect_face(FaceApi{}, nullptr), std::nullopt);
}

// ---------------------------------------------------------------------------
// The face path

// Raster helpers that run the reference arithmetic and record their calls.
struct Recorder {
    // Static and so shared by all Paths, as RasterOps takes plain functions. windows holds the
    // rectangles passed to crop, in call order.
    static inline std::vector<Rect> windows;
    static inline int resamples = 0;
    static bool resample(std::span<const uint8_t> s, int sw, int sh, std::span<uint8_t> d, int dw,
                         int dh) {
        ++resamples;
        return reference::resample(s, sw, sh, d, dw, dh);
    }
    static bool crop(std::span<uint8_t> f, int width, int height, int x, int y, int w, int h) {
        windows.push_back({x, y, w, h});
        return reference::crop_and_scale(f, width, height, x, y, w, h);
    }
    static constexpr RasterOps ops{&resample, &crop};
    static void clear() {
        windows.clear();
        resamples = 0;
    }
};

struct Path {
    int W, H;
    TestFrame frame;
    ZoomSteps steps;
    FaceState state;
    std::vector<uint8_t> half;
    // Clears the shared Recorder, so building a second Path in a test drops what the first one
    // recorded.
    Path(int w, int h)
        : W(w), H(h), frame(w, h), steps(zoom_steps(w, h)), half(half_picture_size(w, h)) {
        Recorder::clear();
    }
    // Sends one frame through face_path(); true means half was filled for the detector on this
    // call. The frame is changed in place and state carries over, so the result depends on the
    // calls before it.
    bool run(int type, Sighting s) {
        return face_path(frame.view(), type, steps, s, state, half, Recorder::ops);
    }
};

TEST(FacePath, SamplesEveryFifthFrameTopDown) {
    Path p(320, 240);
    std::vector<int> sampled;
    for (int i = 0; i < 16; ++i) {
        // Sampling happens when the counter is a multiple of 5, beginning with 0; the counter
        // moves on with each frame, to 16 here.
        if (p.run(effect::kNone, {})) sampled.push_back(i);
    }
    EXPECT_EQ(sampled, (std::vector<int>{0, 5, 10, 15}));
    EXPECT_EQ(Recorder::resamples, 4);
    EXPECT_EQ(p.state.detection_counter, 16u);

    // The half picture is the frame at half size with its rows reversed.
    std::vector<uint8_t> bottom_up(stride(160) * 120);
    reference::resample(p.frame.px, 320, 240, bottom_up, 160, 120);
    for (int i = 0; i < 120; ++i) {
        ASSERT_EQ(std::memcmp(p.half.data() + i * stride(160),
                              bottom_up.data() + (119 - i) * stride(160), stride(160)),
                  0)
            << "row " << i;
    }
    // Row 0 is the top of the picture: the frame's displayed row 0 (blue 0).
    EXPECT_EQ(p.half[0], 0);
    EXPECT_EQ(p.half[119 * stride(160)], 239);
}

TEST(FacePath, HalfSizeOfOddSizes) {
    // 162 x 101: half 81 x 50, rows of 244 bytes; the buffer holds (101 * 244) / 2.
    Path p(162, 101);
    // 101 * 244 / 2 = 12322 bytes, while the 50 rows fill 12200, so the tail is not compared
    // below.
    EXPECT_EQ(p.half.size(), 101u * 244 / 2);
    ASSERT_TRUE(p.run(effect::kMosaic, {}));
    std::vector<uint8_t> bottom_up(stride(81) * 50);
    reference::resample(p.frame.px, 162, 101, bottom_up, 81, 50);
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(std::memcmp(p.half.data() + i * 244, bottom_up.data() + (49 - i) * 244, 244), 0);
    }
}

TEST(FacePath, SmallFramesAndBuffersPassUnchanged) {
    struct Case {
        int W, H;
        bool works;
    };
    // Four pixels is the least for either side; 3 in one direction is enough to refuse the frame.
    const Case cases[] = {{3, 240, false}, {320, 3, false}, {1, 1, false},
                          {0, 0, false},   {4, 4, true},    {5, 4, true}};
    for (const Case& c : cases) {
        Path p(c.W, c.H);
        p.state.zoom_step = 5;
        const TestFrame before = p.frame;
        const bool sampled = p.run(effect::kMosaic, {1, {0, 0, c.W, c.H}});
        EXPECT_EQ(sampled, c.works) << c.W << "x" << c.H;
        EXPECT_EQ(p.state.detection_counter, c.works ? 1u : 0u);
        if (!c.works) {
            EXPECT_EQ(p.frame.px, before.px);
            EXPECT_EQ(Recorder::resamples, 0);
        }
    }
    // A half picture too small for the frame is not written, nor signalled.
    Path p(320, 240);
    // The counter is 0, so this would be a sampling frame, but the buffer is half of what it
    // needs.
    p.half.resize(p.half.size() / 2);
    const auto half_before = p.half;
    EXPECT_FALSE(p.run(effect::kMosaic, {}));
    EXPECT_EQ(p.half, half_before);
    // Without raster helpers nothing runs.
    Path q(320, 240);
    EXPECT_FALSE(
        face_path(q.frame.view(), effect::kMosaic, q.steps, {}, q.state, q.half, RasterOps{}));
    EXPECT_EQ(q.state.detection_counter, 0u);
}

TEST(FacePath, FaceEffectsByType) {
    const Rect face{100, 60, 47, 35};
    struct Case {
        int type;
        void (*kernel)(Frame, Rect);
    };
    const Case cases[] = {{effect::kMosaic, &mosaic},
                          {effect::kDrawRect, &face_frame},
                          {effect::kNone, nullptr},
                          {30, nullptr},
                          {effect::kZoom + 1, nullptr}};
    for (const Case& c : cases) {
        for (const int found : {0, 1}) {
            Path p(320, 240);
            p.state.detection_counter = 1;  // not a sampling frame
            TestFrame want = p.frame;
            // The kernel run directly on a copy is the reference, so this test checks the choice
            // of effect, not its pixels.
            if (c.kernel && found) c.kernel(want.view(), face);
            EXPECT_FALSE(p.run(c.type, {found, face}));
            EXPECT_EQ(p.frame.px, want.px) << c.type << " found " << found;
            EXPECT_TRUE(Recorder::windows.empty());
        }
    }
}

TEST(FacePath, LeftoverZoomPlaysOutWithoutAFace) {
    // A tracker zoom left at step 3 plays out in any face mode while no face
    // is seen, around the last face; a face in view stops it.
    const Rect face{140, 100, 40, 40};
    for (const int type : {int{effect::kMosaic}, int{effect::kDrawRect}, 30}) {
        Path p(320, 240);
        // The first two calls use steps 3 and 2: each draws at the current step and then counts
        // down.
        p.state.zoom_step = 3;
        p.state.face_lost = 1;
        p.run(type, {0, face});
        p.run(type, {0, face});
        EXPECT_EQ(p.state.face_lost, 1);
        p.run(type, {1, face});  // found: the face effect, zoom kept
        EXPECT_EQ(p.state.zoom_step, 1u);
        p.run(type, {0, face});
        EXPECT_EQ(p.state.zoom_step, 0u);
        EXPECT_EQ(p.state.face_lost, 0);
        p.run(type, {0, face});  // nothing left
        const ZoomSteps z = p.steps;
        // Five calls give just three windows: the one with a face and the one at step 0 do not
        // zoom.
        EXPECT_EQ(Recorder::windows, (std::vector<Rect>{zoom_window(face, 3, 320, 240, z),
                                                        zoom_window(face, 2, 320, 240, z),
                                                        zoom_window(face, 1, 320, 240, z)}));
    }
}

TEST(FacePath, TrackerOn320x240) {
    Path p(320, 240);
    const ZoomSteps z = p.steps;
    const Rect centre{140, 100, 40, 40};
    const Rect left{40, 100, 40, 40};
    // Runs one frame and checks that it zoomed to exactly win, or not at all for nullopt. Each
    // call moves p.state, so the calls below form one script and cannot be reordered.
    auto expect_window = [&](Sighting s, std::optional<Rect> win, const char* what) {
        Recorder::windows.clear();
        p.run(effect::kFaceTracker, s);
        if (win) {
            ASSERT_EQ(Recorder::windows, std::vector<Rect>{*win}) << what;
        } else {
            ASSERT_TRUE(Recorder::windows.empty()) << what << " zoomed " << Recorder::windows[0];
        }
    };

    // Chosen while a face is in view: s starts at 1 and zooms towards the
    // anchor of an earlier run, here none (the top left corner).
    p.state.zoom_step = 1;
    // Each frame zooms at s and then raises it, so 39 frames lead to 40.
    for (unsigned s = 1; s < 40; ++s) {
        expect_window({1, centre}, zoom_window({}, s, 320, 240, z), "towards the old anchor");
    }
    EXPECT_EQ(p.state.zoom_step, 40u);
    // The face spans columns 140 to 180 and rows 100 to 140, beyond the 160 and 120 where this
    // window ends.
    EXPECT_EQ(zoom_window({}, 40, 320, 240, z), (Rect{0, 0, 160, 120}));
    // The face is not inside (0, 0, 160, 120): lost, this frame unzoomed.
    expect_window({1, centre}, std::nullopt, "face outside the old window");
    EXPECT_EQ(p.state.face_lost, 1);
    // Zooms out over 40 frames around the face.
    for (unsigned s = 40; s >= 1; --s) {
        expect_window({1, centre}, zoom_window(centre, s, 320, 240, z), "zooming out");
    }
    EXPECT_EQ(p.state.zoom_step, 0u);
    EXPECT_EQ(p.state.face_lost, 0);

    // Anchors on the face; step 0 is the whole frame, which needs no scaling.
    expect_window({1, centre}, std::nullopt, "anchoring");
    // The anchor is taken at step 0, and the same frame raises the step to 1, where the loop below
    // begins.
    EXPECT_EQ(p.state.anchor, centre);
    for (unsigned s = 1; s < 40; ++s) {
        expect_window({1, centre}, zoom_window(centre, s, 320, 240, z), "zooming in");
    }
    // Step 40 is the end of the zoom-in; from here the window rests while the face stays within
    // columns 80 to 240 and rows 60 to 180.
    expect_window({1, centre}, Rect{80, 60, 160, 120}, "holding at step 40");
    // Holds while the face moves inside the window; a lost detection zooms out.
    expect_window({1, {90, 70, 60, 60}}, Rect{80, 60, 160, 120}, "moved inside");
    expect_window({0, centre}, zoom_window(centre, 40, 320, 240, z), "no face: zoom out");
    EXPECT_EQ(p.state.zoom_step, 39u);
    // The missed detection drew at 40 and stepped to 39 without marking the face as lost, so this
    // sighting turns the zoom round at 39 instead of letting it run out to 0.
    expect_window({1, centre}, zoom_window(centre, 39, 320, 240, z), "back: zooms in again");
    expect_window({1, centre}, Rect{80, 60, 160, 120}, "holding again");

    // The face leaves to the left: lost, then the zoom-out follows it.
    expect_window({1, left}, std::nullopt, "face left the window");
    EXPECT_EQ(p.state.face_lost, 1);
    // The window follows the face, now at x = 40, to 40 - 20 = 20, while the anchor remains the
    // old one until the zoom is back at step 0.
    expect_window({1, left}, Rect{20, 60, 160, 120}, "zooming out around the new place");
    EXPECT_EQ(p.state.anchor, centre);
    for (unsigned s = 39; s >= 1; --s) p.run(effect::kFaceTracker, {1, left});
    EXPECT_EQ(p.state.zoom_step, 0u);
    EXPECT_EQ(p.state.face_lost, 0);
    p.run(effect::kFaceTracker, {1, left});
    EXPECT_EQ(p.state.anchor, left);
}

TEST(FacePath, TrackerZoomChangesThePicture) {
    // With the reference helpers the frame shows the window scaled up: at
    // step 40 around a centred face, the window's top-left pixel fills the
    // frame's top-left corner.
    Path p(320, 240);
    p.state.zoom_step = 40;
    p.state.anchor = {140, 100, 40, 40};
    const TestFrame before = p.frame;
    p.run(effect::kFaceTracker, {1, {140, 100, 40, 40}});
    EXPECT_EQ(p.frame.pixel(0, 0), before.pixel(60, 80));
    // The opposite corner of the window (80, 60, 160, 120) is row 60 + 120 - 1 = 179, column 80 +
    // 160 - 1 = 239.
    EXPECT_EQ(p.frame.pixel(239, 319), before.pixel(179, 239));
}

TEST(FacePath, WindowsFromAbsurdFacesStayInTheFrame) {
    const int big = std::numeric_limits<int>::max();
    const Rect faces[] = {{big, big, big, big},
                          {-big, -big, big, big},
                          {300, 230, 500, 500},
                          {-50, -50, 10, 10},
                          {400, 300, 20, 20}};
    for (const Rect& face : faces) {
        for (const int type : {int{effect::kFaceTracker}, int{effect::kMosaic}}) {
            Path p(64, 48);
            // Gives the mosaic mode a leftover zoom to play out, which it does on the frames
            // without a face.
            p.state.zoom_step = 20;
            // Every third frame, starting with the first, has no face, so the zoom is driven both
            // with and without a sighting.
            for (int i = 0; i < 50; ++i) p.run(type, {i % 3 != 0, face});
            for (const Rect& w : Recorder::windows) {
                ASSERT_TRUE(w.x >= 0 && w.y >= 0 && w.w >= 1 && w.h >= 1 && w.x + w.w <= 64 &&
                            w.y + w.h <= 48)
                    << w;
            }
        }
    }
}

TEST(FacePath, FilterHelpersGiveTheSamePictures) {
    // The tracker through a zoom-in, a hold, a loss and a zoom-out, once with
    // the filter's raster helpers and once with the reference arithmetic.
    for (const auto& [W, H] : {std::pair{320, 240}, std::pair{176, 144}, std::pair{162, 101}}) {
        Path a(W, H), b(W, H);
        // b gets its own half buffer, zeroed like a.half, so the two can be compared on the frames
        // between samplings as well.
        std::vector<uint8_t> half_b(b.half.size());
        const Rect here{W / 2 - 20, H / 2 - 20, 40, 40}, gone{0, 0, 30, 30};
        for (int i = 0; i < 130; ++i) {
            // Frames 16, 33, 50 and so on miss the face, each costing a zoom step; with 57
            // sightings before frame 60 the zoom still reaches 40. From 60 on the face is in the
            // top left corner, outside the window, which starts the loss and the zoom-out.
            const Sighting s{i % 17 != 16, i < 60 ? here : gone};
            // face_path() draws in place, so both sides get a fresh frame each time; otherwise one
            // zoom would be applied on top of another.
            a.frame = TestFrame(W, H);
            b.frame = a.frame;
            const bool sa = a.run(effect::kFaceTracker, s);
            const bool sb = face_path(b.frame.view(), effect::kFaceTracker, b.steps, s, b.state,
                                      half_b, kEffectsRaster);
            ASSERT_EQ(sa, sb);
            ASSERT_EQ(a.frame.px, b.frame.px) << W << "x" << H << " frame " << i;
            ASSERT_EQ(a.half, half_b) << W << "x" << H << " frame " << i;
            ASSERT_EQ(a.state.zoom_step, b.state.zoom_step);
        }
    }
}

TEST(FacePath, ResetForStreamingKeepsTheAnchor) {
    FaceState s;
    // All four fields are moved away from their defaults, so each one shows whether it was reset.
    // A counter of 0 makes the next frame a sampling frame.
    s.detection_counter = 7;
    s.zoom_step = 12;
    s.face_lost = 1;
    s.anchor = {1, 2, 3, 4};
    reset_for_streaming(s);
    EXPECT_EQ(s.detection_counter, 0u);
    EXPECT_EQ(s.zoom_step, 0u);
    EXPECT_EQ(s.face_lost, 0);
    EXPECT_EQ(s.anchor, (Rect{1, 2, 3, 4}));
}

}  // namespace
