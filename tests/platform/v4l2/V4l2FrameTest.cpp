// The copy of capture buffers into samples, and the cleaning of device text.
#include "platform/v4l2/v4l2_frame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/filters/frame_convert.h"
#include "platform/v4l2/v4l2_camera.h"
#include "platform/v4l2/v4l2_formats.h"

namespace lumora::v4l2 {
namespace {

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), uint8_t{1});
    return v;
}

// A 4x2 picture in every kind, with rows padded to 16 bytes by the driver.
struct CopyCase {
    const char* name;
    PixelKind kind;
    int width, height;
    std::vector<uint8_t> src;  // as the driver fills it, stride 16
    std::vector<uint8_t> want;
};

std::vector<CopyCase> CopyCases() {
    // Row r of the source: bytes 16*r+1 ... (iota from 1), padding included.
    const std::vector<uint8_t> two = Counting(32);
    // clang-format off
    return {
        {"YUYV", PixelKind::kYUYV, 4, 2, two,
         {1, 2, 3, 4, 5, 6, 7, 8, 17, 18, 19, 20, 21, 22, 23, 24}},
        // Bottom-up: row 1 of the picture comes first; rows padded to 12 (4*3).
        {"BGR24", PixelKind::kBGR24, 4, 2, two,
         {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"RGB24", PixelKind::kRGB24, 4, 2, two,
         {19, 18, 17, 22, 21, 20, 25, 24, 23, 28, 27, 26, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}},
        {"BGRX32", PixelKind::kBGRX32, 4, 2, two,
         {17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
          1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16}},
        {"XRGB32", PixelKind::kXRGB32, 4, 2, two,
         {20, 19, 18, 17, 24, 23, 22, 21, 28, 27, 26, 25, 32, 31, 30, 29,
          4,  3,  2,  1,  8,  7,  6,  5,  12, 11, 10, 9,  16, 15, 14, 13}},
        // Y rows of stride 16, then U and V of stride 8, one row each.
        {"YU12", PixelKind::kYU12, 4, 2, Counting(48),
         {1, 2, 3, 4, 17, 18, 19, 20, 33, 34, 41, 42}},
        // Y rows of stride 16, then one U V row of stride 16.
        {"NV12", PixelKind::kNV12, 4, 2, Counting(48),
         {1, 2, 3, 4, 17, 18, 19, 20, 33, 34, 35, 36}},
    };
    // clang-format on
}

TEST(V4l2CopyFrame, RepacksFlipsAndReordersEveryKind) {
    for (const CopyCase& c : CopyCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<size_t> size = SampleBytes(c.kind, c.width, c.height);
        ASSERT_TRUE(size);
        ASSERT_EQ(c.want.size(), *size);
        std::vector<uint8_t> out(*size + 8, 0xEE);
        EXPECT_EQ(*size, CopyFrame(c.kind, c.width, c.height, 16, c.src, out));
        EXPECT_EQ(c.want, std::vector<uint8_t>(out.begin(), out.begin() + *size));
        EXPECT_EQ(0xEE, out[*size]) << "wrote past the picture";
    }
}

TEST(V4l2CopyFrame, DropsShortFramesAndNeverReadsPastThem) {
    for (const CopyCase& c : CopyCases()) {
        SCOPED_TRACE(c.name);
        const size_t size = *SampleBytes(c.kind, c.width, c.height);
        std::vector<uint8_t> out(size);
        // One byte short of the picture even with tight rows.
        const size_t tight = TightRowBytes(c.kind, c.width);
        const size_t need = c.kind == PixelKind::kYU12 || c.kind == PixelKind::kNV12
                                ? tight * c.height * 3 / 2
                                : tight * c.height;
        const std::vector<uint8_t> shortSrc(c.src.begin(), c.src.begin() + need - 1);
        EXPECT_EQ(0u, CopyFrame(c.kind, c.width, c.height, 16, shortSrc, out));
        // A sample too small for an uncompressed picture.
        std::vector<uint8_t> small(size - 1);
        EXPECT_EQ(0u, CopyFrame(c.kind, c.width, c.height, 16, c.src, small));
    }
}

TEST(V4l2CopyFrame, DisbelievesImpossibleStrides) {
    // A tight YUYV picture 4x2 (8-byte rows) with strides a driver got wrong:
    // below the row, absurdly large, and one the buffer cannot hold (an
    // emulation layer reporting four bytes a pixel).
    const std::vector<uint8_t> src = Counting(16);
    for (const uint32_t stride : {0u, 7u, 1u << 30, 16u}) {
        std::vector<uint8_t> out(16);
        EXPECT_EQ(16u, CopyFrame(PixelKind::kYUYV, 4, 2, stride, src, out)) << stride;
        EXPECT_EQ(src, out) << stride;
    }
}

TEST(V4l2CopyFrame, JpegPicturesAreCopiedCutOrDropped) {
    std::vector<uint8_t> jpeg = Counting(100);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    std::vector<uint8_t> out(*SampleBytes(PixelKind::kMJPEG, 64, 48));
    ASSERT_GT(out.size(), 100u);
    EXPECT_EQ(100u, CopyFrame(PixelKind::kMJPEG, 64, 48, 0, jpeg, out));
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), out.begin()));
    // Larger than the sample: cut to it.
    std::vector<uint8_t> small(40);
    EXPECT_EQ(40u, CopyFrame(PixelKind::kMJPEG, 64, 48, 0, jpeg, small));
    EXPECT_TRUE(std::equal(small.begin(), small.end(), jpeg.begin()));
    // Without the start-of-image marker, or empty: not a picture.
    jpeg[1] = 0x00;
    EXPECT_EQ(0u, CopyFrame(PixelKind::kMJPEG, 64, 48, 0, jpeg, out));
    EXPECT_EQ(0u, CopyFrame(PixelKind::kMJPEG, 64, 48, 0, {}, out));
}

TEST(V4l2CopyFrame, RefusesSizesTheKindCannotCarry) {
    std::vector<uint8_t> buf(1 << 16);
    EXPECT_FALSE(SampleBytes(PixelKind::kYUYV, 5, 4));
    EXPECT_FALSE(SampleBytes(PixelKind::kYU12, 4, 3));
    EXPECT_FALSE(SampleBytes(PixelKind::kBGR24, 0, 4));
    EXPECT_FALSE(SampleBytes(PixelKind::kBGR24, video::kMaxFrameDimension + 1, 4));
    EXPECT_EQ(0u, CopyFrame(PixelKind::kYUYV, 5, 4, 10, buf, buf));
    EXPECT_EQ(0u, CopyFrame(PixelKind::kNV12, -4, 4, 4, buf, buf));
}

TEST(V4l2DeviceText, IsBoundedCleanedAndTrimmed) {
    struct Case {
        std::string field;
        std::string want;
    } cases[] = {
        {"USB Camera", "USB Camera"},
        // Unterminated: the whole 32-byte field and not a byte more.
        {std::string(32, 'A') + "BEYOND", std::string(32, 'A')},
        // A line feed would split the device list.
        {"Bad\nName\tWith\x7f"
         "Controls",
         "Bad Name With Controls"},
        {"   ", ""},
        {"  Padded  ", "Padded"},
        // A UTF-8 sequence cut off at the end of the field is dropped;
        // whole ones stay.
        {std::string(30, 'x') + "\xC3\xA9", std::string(30, 'x') + "\xC3\xA9"},
        {std::string(31, 'x') + "\xE2\x82", std::string(31, 'x')},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> field(32, 0);
        std::copy_n(c.field.begin(), std::min<size_t>(c.field.size(), 32), field.begin());
        EXPECT_EQ(c.want, CleanDeviceText(field)) << c.field;
    }
}

TEST(V4l2Nodes, SortInVersionOrder) {
    EXPECT_EQ((std::vector<std::string>{"/dev/video0", "/dev/video2", "/dev/video9", "/dev/video10",
                                        "/dev/video11", "/dev/video100"}),
              SortVideoNodes({"/dev/video10", "/dev/video2", "/dev/video100", "/dev/video0",
                              "/dev/video11", "/dev/video9"}));
    EXPECT_TRUE(SortVideoNodes({}).empty());
}

TEST(V4l2Formats, MapThePixelFormatsTheDecompressorTakes) {
    struct Case {
        const char* fourcc;
        GUID subtype;
    } cases[] = {{"YUYV", MEDIASUBTYPE_YUY2},  {"MJPG", MEDIASUBTYPE_MJPG},
                 {"JPEG", MEDIASUBTYPE_MJPG},  {"YU12", MEDIASUBTYPE_I420},
                 {"NV12", MEDIASUBTYPE_NV12},  {"BGR3", MEDIASUBTYPE_RGB24},
                 {"RGB3", MEDIASUBTYPE_RGB24}, {"XR24", MEDIASUBTYPE_RGB32},
                 {"BX24", MEDIASUBTYPE_RGB32}, {"AR24", MEDIASUBTYPE_RGB32}};
    for (const Case& c : cases) {
        const uint32_t fourcc = MakeFourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        const auto info = LookupPixelFormat(fourcc);
        ASSERT_TRUE(info) << c.fourcc;
        EXPECT_EQ(c.subtype, info->subtype) << c.fourcc;
        EXPECT_EQ(c.fourcc, FourccText(fourcc));
    }
    for (const char* unknown : {"H264", "GREY", "UYVY", "YV12"})
        EXPECT_FALSE(LookupPixelFormat(MakeFourcc(unknown[0], unknown[1], unknown[2], unknown[3])))
            << unknown;
}

}  // namespace
}  // namespace lumora::v4l2
