// The video-file reader: pictures in order, in a loop, upright, scaled with
// their proportions kept; files that are not videos are refused.
#include "platform/devices/video_file_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/filters/frame_convert.h"
#include "video_fixture.h"

namespace lumora::video {
namespace {

namespace fs = std::filesystem;

class VideoFileReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("lumora-reader-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Frame i: top half grey level 40*i+20, bottom half its inverse, as B=G=R.
    static std::array<uint8_t, 3> Paint(int frame, int, int y, int height) {
        const auto level = static_cast<uint8_t>(40 * frame + 20);
        const uint8_t v = y < height / 2 ? level : static_cast<uint8_t>(255 - level);
        return {v, v, v};
    }

    fs::path MakeVideo(const char* name, int w, int h, int frames) {
        const fs::path path = dir_ / name;
        EXPECT_TRUE(test::WriteTestVideo(path, w, h, frames, 25,
                                         [h](int f, int x, int y) { return Paint(f, x, y, h); }));
        return path;
    }

    fs::path dir_;
};

uint8_t GreyAt(const std::vector<uint8_t>& bgr, int w, int h, int x, int yFromTop) {
    return bgr[static_cast<size_t>(h - 1 - yFromTop) * Rgb24Stride(w) + static_cast<size_t>(x) * 3];
}

TEST_F(VideoFileReaderTest, LoopsThePicturesInOrderAndUpright) {
    const fs::path path = MakeVideo("loop.avi", 64, 48, 4);
    std::string error;
    auto reader = VideoFileReader::Open(path, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(64, reader->native_width());
    EXPECT_EQ(48, reader->native_height());
    EXPECT_NEAR(25.0, reader->frame_rate(), 0.01);

    std::vector<uint8_t> out(Rgb24FrameSize(64, 48));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(reader->ReadFrame(64, 48, out)) << "frame " << i;
        const int level = 40 * (i % 4) + 20;
        EXPECT_NEAR(level, GreyAt(out, 64, 48, 10, 5), 2) << "frame " << i;
        EXPECT_NEAR(255 - level, GreyAt(out, 64, 48, 10, 40), 2) << "frame " << i;
    }
}

TEST_F(VideoFileReaderTest, ScalesAndKeepsProportions) {
    const fs::path path = MakeVideo("wide.avi", 64, 32, 1);
    auto reader = VideoFileReader::Open(path);
    ASSERT_TRUE(reader);
    // 2:1 into 4:3: bars above and below, the picture across the width.
    const int w = 40, h = 30;  // odd row length: rows are padded
    std::vector<uint8_t> out(Rgb24FrameSize(w, h), 0xCD);
    ASSERT_TRUE(reader->ReadFrame(w, h, out));
    EXPECT_EQ(0, GreyAt(out, w, h, 20, 1));          // top bar
    EXPECT_EQ(0, GreyAt(out, w, h, 20, h - 2));      // bottom bar
    EXPECT_NEAR(20, GreyAt(out, w, h, 20, 8), 3);    // upper half of the picture
    EXPECT_NEAR(235, GreyAt(out, w, h, 20, 21), 3);  // lower half
    EXPECT_NEAR(20, GreyAt(out, w, h, 0, 8), 3);     // full width
    for (int y = 0; y < h; ++y)
        for (size_t i = static_cast<size_t>(w) * 3; i < Rgb24Stride(w); ++i)
            ASSERT_EQ(0, out[y * Rgb24Stride(w) + i]);
    std::vector<uint8_t> tooSmall(out.size() - 1);
    EXPECT_FALSE(reader->ReadFrame(w, h, tooSmall));
    EXPECT_FALSE(reader->ReadFrame(0, h, out));
}

TEST_F(VideoFileReaderTest, RefusesWhatIsNotAVideo) {
    std::string error;
    EXPECT_FALSE(VideoFileReader::Open(dir_ / "missing.avi", &error));
    EXPECT_FALSE(error.empty());

    const fs::path text = dir_ / "notes.avi";
    std::ofstream(text) << "this is not a video file at all\n";
    EXPECT_FALSE(VideoFileReader::Open(text));

    // A URL-like name is a file name here, never a network address.
    EXPECT_FALSE(VideoFileReader::Open("http://127.0.0.1:9/video.avi"));
}

// Every cut of a real file: opening and reading either works or fails, and
// a reader that opened keeps giving frames or a clean failure.
TEST_F(VideoFileReaderTest, TruncatedFilesFailCleanly) {
    const fs::path path = MakeVideo("full.avi", 32, 24, 3);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 1000u);
    std::vector<uint8_t> out(Rgb24FrameSize(32, 24));
    for (size_t cut = 0; cut < bytes.size(); cut += bytes.size() / 23 + 1) {
        const fs::path part = dir_ / "part.avi";
        std::ofstream(part, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(cut));
        if (auto reader = VideoFileReader::Open(part)) {
            for (int i = 0; i < 6; ++i) reader->ReadFrame(32, 24, out);
        }
    }
}

}  // namespace
}  // namespace lumora::video
