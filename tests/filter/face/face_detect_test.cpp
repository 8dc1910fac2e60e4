// The face path with the real detector: the photograph's frame is sampled to
// the top-down half-size picture, the detector finds the face in it, and the
// face frame is drawn around it in full-frame pixels.
#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "EffectTypes.h"
#include "face/face_api.h"
#include "face/newfaceapi1_api.h"
#include "face_fixture.h"

namespace {

using namespace lumora::face;

class FaceDetect : public ::testing::Test {
  protected:
    void SetUp() override {
        photo_ = face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp"));
        ASSERT_EQ(photo_.width, 320);
        ASSERT_EQ(photo_.height, 240);
        ASSERT_EQ(kNewFaceApi1.initialize(160, 120, LUMORA_MODULE_DIR), 1);
    }
    void TearDown() override { kNewFaceApi1.uninitialize(); }

    // One sampled frame through the face path, then one detection.
    std::optional<Rect> sample_and_detect(face_fixture::Picture& frame) {
        std::vector<uint8_t> half(half_picture_size(320, 240));
        FaceState state;
        EXPECT_TRUE(face_path({frame.pixels, 320, 240}, lumora::effect::kDrawRect,
                              zoom_steps(320, 240), {}, state, half, kEffectsRaster));
        return detect_face(kNewFaceApi1, half.data());
    }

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

}  // namespace
