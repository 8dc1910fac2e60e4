// The detector library against its contract, with the real cascade.
#include "newfaceapi1.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "face_fixture.h"
#include "largest_faces.h"
#include "search_bands.h"

namespace {

using face_fixture::Box;
using face_fixture::Picture;

constexpr int kSentinel = -7;
// More calls than one round of the bands in which a picture larger than
// 160 x 120 is searched, up to 640 x 480.
constexpr int kRoundOf640 = 32;

struct Found {
    int count = 0;
    std::vector<Box> faces;
};

// The faces of the last call to process().
Found faces_of(int count) {
    Found out;
    out.count = count;
    std::array<int, 4 * NEWFACEAPI1_MAX_FACES> rec;
    rec.fill(kSentinel);
    get_face_pos(rec.data());
    for (int i = 0; i < out.count && i < NEWFACEAPI1_MAX_FACES; ++i) {
        out.faces.push_back({rec[4 * i], rec[4 * i + 1], rec[4 * i + 2], rec[4 * i + 3]});
    }
    if (out.count < NEWFACEAPI1_MAX_FACES) {
        EXPECT_EQ(rec[4 * out.count], kSentinel) << "wrote past the reported faces";
    }
    return out;
}

// Detection with fresh state (the library is process-wide): `calls` calls to
// process() on the same picture, the faces of the last one.
Found detect(Picture& p, const std::string& folder = LUMORA_MODULE_DIR, int calls = 1) {
    EXPECT_EQ(initialize(p.width, p.height, folder.c_str()), 1);
    set_bmp_data(p.pixels.data());
    for (int i = 1; i < calls; ++i) process();
    Found out = faces_of(process());
    uninitialize();
    return out;
}

// The fixture as the filter hands it over: half size, rows top-down.
Picture half_size_fixture() {
    const Picture frame = face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp"));
    EXPECT_EQ(frame.width, 320);
    return face_fixture::halved(face_fixture::flipped(frame));
}

Box doubled(Box b) {
    return {2 * b.x, 2 * b.y, 2 * b.w, 2 * b.h};
}

TEST(Newfaceapi1, FindsTheFaceInThePhotograph) {
    Picture half = half_size_fixture();
    const Found f = detect(half);
    ASSERT_EQ(f.count, 1);
    EXPECT_GE(f.faces[0].w, 20);
    EXPECT_GT(face_fixture::overlap(doubled(f.faces[0]), face_fixture::kAstronautFace), 0.6);
}

TEST(Newfaceapi1, ReadsPaddedRows) {
    // 157 pixels: rows of 472 bytes, 1 byte of padding. A reader that ignored
    // the padding would see a sheared picture and no face.
    const Picture half = half_size_fixture();
    Picture narrow{157, half.height, {}};
    const int in_row = face_fixture::row_bytes(half.width);
    const int out_row = face_fixture::row_bytes(narrow.width);
    ASSERT_EQ(out_row, 472);
    narrow.pixels.assign(static_cast<std::size_t>(out_row) * narrow.height, 0xEE);
    for (int r = 0; r < narrow.height; ++r) {
        std::copy_n(half.pixels.begin() + r * in_row, narrow.width * 3,
                    narrow.pixels.begin() + r * out_row);
    }
    const Found f = detect(narrow);
    ASSERT_EQ(f.count, 1);
    EXPECT_GT(face_fixture::overlap(doubled(f.faces[0]), face_fixture::kAstronautFace), 0.6);
}

TEST(Newfaceapi1, FindsNothingInAFlatPicture) {
    for (const uint8_t grey : {0, 128, 255}) {
        Picture flat{160, 120, {}};
        flat.pixels.assign(static_cast<std::size_t>(face_fixture::row_bytes(160)) * 120, grey);
        EXPECT_EQ(detect(flat).count, 0) << int(grey);
    }
}

// Copies of the fixture's face on grey, at the given scales, in a 4 x 3 grid
// of 160 x 160 cells; returns the picture and the cells' rectangles.
Picture faces_picture(const std::vector<double>& scales, std::vector<Box>& cells) {
    Picture frame =
        face_fixture::flipped(face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp")));
    const cv::Mat src(frame.height, frame.width, CV_8UC3, frame.pixels.data(),
                      face_fixture::row_bytes(frame.width));
    const cv::Mat head = src(cv::Rect(85, 15, 110, 120));
    Picture out{640, 480, {}};
    out.pixels.assign(static_cast<std::size_t>(face_fixture::row_bytes(640)) * 480, 128);
    cv::Mat dst(480, 640, CV_8UC3, out.pixels.data(), face_fixture::row_bytes(640));
    for (std::size_t i = 0; i < scales.size(); ++i) {
        cv::Mat tile;
        cv::resize(head, tile, cv::Size(), scales[i], scales[i], cv::INTER_AREA);
        const cv::Rect at(static_cast<int>(i % 4) * 160 + 5, static_cast<int>(i / 4) * 160 + 2,
                          tile.cols, tile.rows);
        tile.copyTo(dst(at));
        cells.push_back({at.x, at.y, at.width, at.height});
    }
    return out;
}

TEST(Newfaceapi1, ReportsTheTenLargestOfMoreFaces) {
    // Ten large faces and two small ones; the small ones alone are found too.
    std::vector<double> scales(12, 1.3);
    scales[5] = scales[10] = 0.65;
    std::vector<Box> cells;
    Picture many = faces_picture(scales, cells);
    const Found f = detect(many, LUMORA_MODULE_DIR, kRoundOf640);
    ASSERT_EQ(f.count, NEWFACEAPI1_MAX_FACES);
    for (std::size_t i = 0; i < f.faces.size(); ++i) {
        const Box& face = f.faces[i];
        EXPECT_LT(face_fixture::overlap(face, cells[5]), 0.5) << i;
        EXPECT_LT(face_fixture::overlap(face, cells[10]), 0.5) << i;
        if (i > 0) {
            EXPECT_LE(face.w * face.h, f.faces[i - 1].w * f.faces[i - 1].h) << i;
        }
    }

    // With one large face fewer, one small face takes the tenth place: they
    // are seen, and dropped only for their size.
    scales.pop_back();
    cells.clear();
    Picture eleven = faces_picture(scales, cells);
    const Found g = detect(eleven, LUMORA_MODULE_DIR, kRoundOf640);
    ASSERT_EQ(g.count, NEWFACEAPI1_MAX_FACES);
    EXPECT_GT(face_fixture::overlap(g.faces.back(), cells[5]) +
                  face_fixture::overlap(g.faces.back(), cells[10]),
              0.5);
}

TEST(Newfaceapi1, MisuseAnswersNoFace) {
    std::array<int, 4 * NEWFACEAPI1_MAX_FACES> rec;
    rec.fill(kSentinel);
    Picture half = half_size_fixture();
    const std::string missing =
        (std::filesystem::temp_directory_path() / "newfaceapi1-no-cascade/").string();

    // Before any initialize.
    uninitialize();
    set_bmp_data(half.pixels.data());
    EXPECT_EQ(process(), 0);
    get_face_pos(rec.data());
    get_face_pos(nullptr);

    struct Case {
        const char* what;
        int width, height;
        const char* folder;
        int ready;
    };
    const Case cases[] = {
        {"no cascade in the folder", 160, 120, missing.c_str(), 0},
        {"null folder", 160, 120, nullptr, 0},
        {"empty folder", 160, 120, "", 0},
        {"folder is a file", 160, 120, LUMORA_MODULE_DIR NEWFACEAPI1_CASCADE, 0},
        {"zero width", 0, 120, LUMORA_MODULE_DIR, 0},
        {"negative height", 160, -120, LUMORA_MODULE_DIR, 0},
        {"huge size", 1 << 20, 1 << 20, LUMORA_MODULE_DIR, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(initialize(c.width, c.height, c.folder), c.ready) << c.what;
        set_bmp_data(half.pixels.data());
        EXPECT_EQ(process(), 0) << c.what;
        get_face_pos(rec.data());
    }
    EXPECT_TRUE(std::all_of(rec.begin(), rec.end(), [](int v) { return v == kSentinel; }));

    // Ready, but no picture: a null one, or none since the last initialize.
    ASSERT_EQ(initialize(half.width, half.height, LUMORA_MODULE_DIR), 1);
    EXPECT_EQ(process(), 0);
    set_bmp_data(half.pixels.data());
    set_bmp_data(nullptr);
    EXPECT_EQ(process(), 0);
    set_bmp_data(half.pixels.data());
    ASSERT_EQ(initialize(half.width, half.height, LUMORA_MODULE_DIR), 1);
    EXPECT_EQ(process(), 0);

    // After uninitialize the faces of the last detection are gone too.
    set_bmp_data(half.pixels.data());
    ASSERT_EQ(process(), 1);
    uninitialize();
    EXPECT_EQ(process(), 0);
    get_face_pos(rec.data());
    EXPECT_EQ(rec[0], kSentinel);
}

TEST(Newfaceapi1, DetectionBesideStartAndStop) {
    // The detection thread may still be in process() when streaming stops
    // and starts again on another thread: every answer is a face count.
    Picture half = half_size_fixture();
    std::atomic<bool> done{false};
    std::thread detection([&] {
        while (!done) {
            set_bmp_data(half.pixels.data());
            const int n = process();
            EXPECT_TRUE(n == 0 || n == 1) << n;
            std::array<int, 4 * NEWFACEAPI1_MAX_FACES> rec;
            get_face_pos(rec.data());
            // Between pictures the detection thread waits for the next one.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(initialize(half.width, half.height, LUMORA_MODULE_DIR), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        uninitialize();
    }
    done = true;
    detection.join();
}

TEST(Newfaceapi1, FolderWithoutTrailingSlash) {
    std::string folder = LUMORA_MODULE_DIR;
    folder.pop_back();
    Picture half = half_size_fixture();
    EXPECT_EQ(detect(half, folder).count, 1);
}

// At 320 x 240 the whole picture is searched over several calls: a face is
// found within one round, then reported on every call while it stays; one
// that leaves is gone on the next call, and one that appears elsewhere is
// found within a round.
TEST(Newfaceapi1, LargerPicturesAreSearchedOverSeveralCalls) {
    const Picture frame = face_fixture::flipped(
        face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp")));
    ASSERT_EQ(frame.width, 320);
    Picture grey{320, 240, {}};
    grey.pixels.assign(frame.pixels.size(), 128);
    // The photograph's head moved to the other side of a grey picture.
    Picture moved = grey;
    const int row = face_fixture::row_bytes(320);
    for (int r = 0; r < 140; ++r)
        std::copy_n(frame.pixels.begin() + r * row + 80 * 3, 120 * 3,
                    moved.pixels.begin() + (r + 90) * row + 195 * 3);
    const Box movedFace{face_fixture::kAstronautFace.x + 115, face_fixture::kAstronautFace.y + 90,
                        face_fixture::kAstronautFace.w, face_fixture::kAstronautFace.h};

    ASSERT_EQ(initialize(320, 240, LUMORA_MODULE_DIR), 1);
    auto calls_until_found = [](Picture& p, const Box& face) {
        set_bmp_data(p.pixels.data());
        for (int call = 1; call <= kRoundOf640; ++call) {
            const Found f = faces_of(process());
            if (f.count == 1 && face_fixture::overlap(f.faces[0], face) > 0.6) return call;
        }
        return 0;
    };
    Picture photo = frame;
    const int first = calls_until_found(photo, face_fixture::kAstronautFace);
    EXPECT_GT(first, 0) << "never found";
    for (int i = 0; i < kRoundOf640; ++i) {
        const Found f = faces_of(process());
        ASSERT_EQ(f.count, 1) << "lost on call " << i;
        EXPECT_GT(face_fixture::overlap(f.faces[0], face_fixture::kAstronautFace), 0.6);
    }
    set_bmp_data(grey.pixels.data());
    EXPECT_EQ(process(), 0);
    EXPECT_GT(calls_until_found(moved, movedFace), 0) << "the moved face was never found";
    uninitialize();
}

// The scale pyramid shared out in bands: a small picture in one band of all
// sizes; a larger one in bands within the budget (or of one size), largest
// first, each next to the one before, together covering every size.
TEST(Newfaceapi1, SearchBands) {
    using namespace newfaceapi1;
    const Pyramid p{20, 1.1, 20};
    const int64_t budget = search_cost(p, 160, 120);
    const std::vector<Level> small = pyramid_levels(p, 160, 120);
    ASSERT_FALSE(small.empty());
    EXPECT_EQ(small.front().face, 20);
    EXPECT_EQ(search_bands(p, 160, 120, budget),
              (std::vector<Band>{{20, small.back().face}}));
    EXPECT_EQ(search_bands(p, 10, 10, budget), std::vector<Band>{});

    for (const auto& [w, h] : {std::pair{320, 240}, {640, 480}, {1280, 720}}) {
        const std::vector<Level> levels = pyramid_levels(p, w, h);
        const std::vector<Band> bands = search_bands(p, w, h, budget * 4 / 5);
        ASSERT_GT(bands.size(), 1u) << w;
        EXPECT_EQ(bands.front().largest, levels.back().face) << w;
        EXPECT_EQ(bands.back().smallest, 20) << w;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            int64_t cost = 0;
            int sizes = 0;
            for (const Level& l : levels) {
                if (l.face >= bands[i].smallest && l.face <= bands[i].largest) {
                    cost += l.windows;
                    ++sizes;
                }
            }
            EXPECT_TRUE(cost <= budget * 4 / 5 || sizes == 1) << w << " band " << i;
            if (i == 0) continue;
            // Shares its largest size with the band before, or takes the next one down.
            const int before = bands[i - 1].smallest;
            auto next = std::find_if(levels.rbegin(), levels.rend(),
                                     [&](const Level& l) { return l.face < before; });
            ASSERT_NE(next, levels.rend());
            EXPECT_TRUE(bands[i].largest == before || bands[i].largest == next->face)
                << w << " band " << i;
        }
    }
}

TEST(Newfaceapi1, LargestFacesSelection) {
    using newfaceapi1::FaceBox;
    using newfaceapi1::largest_faces;
    struct Case {
        const char* what;
        std::vector<FaceBox> in;
        std::size_t limit;
        std::vector<FaceBox> out;
    };
    const std::vector<FaceBox> twelve = [] {
        std::vector<FaceBox> v;
        for (int i = 0; i < 12; ++i) v.push_back({i, 0, 20 + (i * 7) % 12, 20 + (i * 7) % 12});
        return v;
    }();
    const Case cases[] = {
        {"none", {}, 10, {}},
        {"fewer than the limit, largest first",
         {{0, 0, 20, 20}, {1, 0, 40, 40}, {2, 0, 30, 30}},
         10,
         {{1, 0, 40, 40}, {2, 0, 30, 30}, {0, 0, 20, 20}}},
        {"equal areas keep their order",
         {{0, 0, 30, 30}, {1, 0, 20, 45}, {2, 0, 45, 20}, {3, 0, 50, 50}},
         10,
         {{3, 0, 50, 50}, {0, 0, 30, 30}, {1, 0, 20, 45}, {2, 0, 45, 20}}},
        {"area, not width, decides",
         {{0, 0, 60, 10}, {1, 0, 30, 30}},
         10,
         {{1, 0, 30, 30}, {0, 0, 60, 10}}},
        {"twelve to ten drops the two smallest", twelve, 10,
         [&] {
             std::vector<FaceBox> v;
             for (int size = 31; size >= 22; --size) {
                 for (const FaceBox& b : twelve) {
                     if (b.w == size) v.push_back(b);
                 }
             }
             return v;
         }()},
    };
    for (const Case& c : cases) EXPECT_EQ(largest_faces(c.in, c.limit), c.out) << c.what;
}

}  // namespace
