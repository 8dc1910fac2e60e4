// The face path with the real detector, opened from the module directory
// while another library of the process (the impostor) exports the same five
// names: the photograph's frame is sampled to the top-down half-size picture,
// the detector finds the face in it, and the face frame is drawn around it in
// full-frame pixels.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "EffectTypes.h"
#include "face/face_api.h"
#include "face/detector_module.h"
#include "face_fixture.h"
#include "face_impostor.h"

namespace {

using namespace lumora::face;

class FaceDetect : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        DetectorModule module = OpenDetectorModule(LUMORA_MODULE_DIR);
        ASSERT_EQ(module.error, "");
        api_ = module.api;
    }
    void SetUp() override {
        photo_ = face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp"));
        ASSERT_EQ(photo_.width, 320);
        ASSERT_EQ(photo_.height, 240);
        ASSERT_TRUE(api_.initialize);
        ASSERT_EQ(api_.initialize(160, 120, LUMORA_MODULE_DIR), 1);
    }
    void TearDown() override {
        if (api_.uninitialize) api_.uninitialize();
        // Every call went to the module, none to the other library.
        EXPECT_EQ(face_impostor_calls(), 0);
    }

    // One sampled frame through the face path, then one detection.
    std::optional<Rect> sample_and_detect(face_fixture::Picture& frame) {
        std::vector<uint8_t> half(half_picture_size(320, 240));
        FaceState state;
        EXPECT_TRUE(face_path({frame.pixels, 320, 240}, lumora::effect::kDrawRect,
                              zoom_steps(320, 240), {}, state, half, kEffectsRaster));
        return detect_face(api_, half.data());
    }

    static inline FaceApi api_;
    face_fixture::Picture photo_;
};

TEST_F(FaceDetect, FindsTheFaceAndFramesIt) {
    face_fixture::Picture frame = photo_;
    const auto face = sample_and_detect(frame);
    ASSERT_TRUE(face);
    EXPECT_GT(
        face_fixture::overlap({face->x, face->y, face->w, face->h}, face_fixture::kAstronautFace),
        0.6)
        << face->x << "," << face->y << " " << face->w << "x" << face->h;
    EXPECT_EQ(face->x % 2 + face->y % 2 + face->w % 2 + face->h % 2, 0);

    // The next frame in DrawRect mode outlines it: the top edge is blue.
    FaceState state;
    state.detection_counter = 1;
    std::vector<uint8_t> half(half_picture_size(320, 240));
    EXPECT_FALSE(face_path({frame.pixels, 320, 240}, lumora::effect::kDrawRect,
                           zoom_steps(320, 240), {1, *face}, state, half, kEffectsRaster));
    const std::size_t row = (239 - face->y) * stride(320);
    for (int c = face->x; c < face->x + face->w; ++c) {
        ASSERT_EQ(frame.pixels[row + 3 * c], 255);
        ASSERT_EQ(frame.pixels[row + 3 * c + 1], 0);
        ASSERT_EQ(frame.pixels[row + 3 * c + 2], 0);
    }
}

TEST_F(FaceDetect, UpsideDownFrameShowsNoFace) {
    // The frontal cascade does not see a face standing on its head, so this
    // tells whether the half-size picture reached the detector the right way up.
    face_fixture::Picture frame = face_fixture::flipped(photo_);
    EXPECT_FALSE(sample_and_detect(frame));
}

TEST_F(FaceDetect, GreyFrameShowsNoFace) {
    face_fixture::Picture frame = photo_;
    std::fill(frame.pixels.begin(), frame.pixels.end(), 128);
    EXPECT_FALSE(sample_and_detect(frame));
}

// A missing or broken module gives no functions and says why; nothing else
// of the process is taken in its place.
TEST(DetectorModule, MissingOrBrokenGivesNone) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("face_detector_module_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "junk");
    std::ofstream(folder / "junk" / kDetectorModuleName) << "not a library";
    const struct {
        std::string folder;
        const char* reason;
    } cases[] = {
        {(folder / "empty").string(), kDetectorModuleName},
        {(folder / "junk").string() + "/", kDetectorModuleName},
        {FACE_PARTIAL_MODULE_DIR, "lacks uninitialize"},
        {"", "folder is unknown"},
    };
    for (const auto& c : cases) {
        const DetectorModule module = OpenDetectorModule(c.folder);
        EXPECT_NE(module.error.find(c.reason), std::string::npos) << c.folder << ": " << module.error;
        EXPECT_FALSE(module.api.initialize || module.api.set_bmp_data || module.api.process ||
                     module.api.get_face_pos || module.api.uninitialize)
            << c.folder;
        EXPECT_EQ(detect_face(module.api, nullptr), std::nullopt);
    }
    EXPECT_EQ(face_impostor_calls(), 0);
    std::filesystem::remove_all(folder);
}

}  // namespace
