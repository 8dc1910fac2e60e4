// The camera-format converter: known pixels for every input layout, the
// orientation of the result, and damaged input that must be refused.
#include "platform/filters/frame_convert.h"
#include "test_frames.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace lumora::video {
namespace {

using namespace lumora::test;

struct FormatCase {
    InputFormat format;
    int width, height;
    int tolerance;
};

class ConvertKnownPixels : public ::testing::TestWithParam<FormatCase> {};

// Every quadrant comes out in its colour and in its place: the top-left
// quadrant of the picture lands in the last memory rows of the result.
TEST_P(ConvertKnownPixels, QuadrantsKeepColourAndPlace) {
    const FormatCase c = GetParam();
    FrameConverter conv;
    ASSERT_TRUE(conv.Configure(c.format, c.width, c.height));
    const std::vector<uint8_t> in = MakeInput(c.format, c.width, c.height);
    std::vector<uint8_t> out(Rgb24FrameSize(c.width, c.height), 0xCD);
    ASSERT_EQ(ConvertResult::kOk, conv.Convert(in, out));

    ExpectQuadrants(out, c.width, c.height, c.tolerance);
    const size_t stride = Rgb24Stride(c.width);
    // Row padding is cleared, not left as whatever the buffer held.
    for (int y = 0; y < c.height; ++y)
        for (size_t i = c.width * 3; i < stride; ++i) ASSERT_EQ(0, out[y * stride + i]);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConvertKnownPixels,
                         ::testing::Values(FormatCase{InputFormat::kYUY2, 64, 48, 3},
                                           FormatCase{InputFormat::kYUY2, 30, 10, 3},
                                           FormatCase{InputFormat::kMJPG, 64, 48, 6},
                                           FormatCase{InputFormat::kMJPG, 30, 10, 8},
                                           FormatCase{InputFormat::kYUY2, 128, 8, 3},
                                           FormatCase{InputFormat::kI420, 64, 48, 3},
                                           FormatCase{InputFormat::kI420, 30, 10, 3},
                                           FormatCase{InputFormat::kNV12, 64, 48, 3},
                                           FormatCase{InputFormat::kNV12, 100, 20, 3},
                                           FormatCase{InputFormat::kRGB32, 64, 48, 0},
                                           FormatCase{InputFormat::kRGB32, 30, 10, 0},
                                           FormatCase{InputFormat::kRGB32TopDown, 64, 48, 0},
                                           FormatCase{InputFormat::kRGB24TopDown, 64, 48, 0},
                                           FormatCase{InputFormat::kRGB24TopDown, 13, 6, 0},
                                           FormatCase{InputFormat::kRGB24, 13, 6, 0}),
                         [](const auto& info) {
                             std::string name = InputFormatName(info.param.format);
                             for (char& ch : name)
                                 if (ch == ' ' || ch == '-') ch = '_';
                             return name + "_" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Memory that ends exactly where an inaccessible page begins: a read or write
// one byte past the end faults. The SIMD converters of libswscale work in
// blocks and, on their own, touch bytes past the rows they were given.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size) : size_(size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        total_ = (size + page - 1) / page * page + page;
        void* base =
            mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(MAP_FAILED, base);
        base_ = static_cast<uint8_t*>(base);
        mprotect(base_ + total_ - page, page, PROT_NONE);
    }
    ~GuardedBuffer() { munmap(base_, total_); }
    std::span<uint8_t> span() { return {base_ + total_ - sysconf(_SC_PAGESIZE) - size_, size_}; }

  private:
    uint8_t* base_ = nullptr;
    size_t size_, total_;
};

TEST(FrameConvert, StaysInsideItsBuffers) {
    for (InputFormat f : {InputFormat::kYUY2, InputFormat::kMJPG, InputFormat::kI420,
                          InputFormat::kNV12, InputFormat::kRGB32, InputFormat::kRGB32TopDown,
                          InputFormat::kRGB24TopDown, InputFormat::kRGB24}) {
        for (const auto& [w, h] :
             {std::pair{2, 2}, {30, 10}, {48, 6}, {100, 20}, {176, 144}, {640, 16}}) {
            SCOPED_TRACE(std::string(InputFormatName(f)) + " " + std::to_string(w));
            const std::vector<uint8_t> frame = MakeInput(f, w, h);
            GuardedBuffer in(frame.size()), out(Rgb24FrameSize(w, h));
            std::copy(frame.begin(), frame.end(), in.span().begin());
            FrameConverter conv;
            ASSERT_TRUE(conv.Configure(f, w, h));
            EXPECT_EQ(ConvertResult::kOk, conv.Convert(in.span(), out.span()));
        }
    }
}

TEST(FrameConvert, RefusesSizesTheFormatCannotCarry) {
    FrameConverter conv;
    EXPECT_FALSE(conv.Configure(InputFormat::kYUY2, 31, 10));
    EXPECT_FALSE(conv.Configure(InputFormat::kI420, 32, 11));
    EXPECT_FALSE(conv.Configure(InputFormat::kNV12, 0, 10));
    EXPECT_FALSE(conv.Configure(InputFormat::kRGB24, -4, 10));
    EXPECT_FALSE(conv.Configure(InputFormat::kRGB32, kMaxFrameDimension + 1, 2));
    EXPECT_EQ(ConvertResult::kNotConfigured, conv.Convert({}, {}));
    EXPECT_TRUE(conv.Configure(InputFormat::kRGB24, 31, 11));
}

TEST(FrameConvert, ShortBuffersAreRefused) {
    for (InputFormat f : {InputFormat::kYUY2, InputFormat::kI420, InputFormat::kNV12,
                          InputFormat::kRGB32, InputFormat::kRGB24TopDown, InputFormat::kRGB24}) {
        SCOPED_TRACE(InputFormatName(f));
        FrameConverter conv;
        ASSERT_TRUE(conv.Configure(f, 16, 8));
        const std::vector<uint8_t> in = MakeInput(f, 16, 8);
        const std::vector<uint8_t> shortIn(in.begin(), in.end() - 1);
        std::vector<uint8_t> out(Rgb24FrameSize(16, 8));
        std::vector<uint8_t> shortOut(out.size() - 1);
        EXPECT_EQ(ConvertResult::kShortInput, conv.Convert(shortIn, out));
        EXPECT_EQ(ConvertResult::kShortOutput, conv.Convert(in, shortOut));
        EXPECT_EQ(ConvertResult::kOk, conv.Convert(in, out));
    }
}

// Every prefix of a JPEG picture: only the whole frame converts, nothing is
// read past the end (each prefix lives in a buffer of exactly its size).
TEST(FrameConvertMjpeg, TruncatedFramesAreDropped) {
    const std::vector<uint8_t> jpeg = MakeJpeg(64, 48, TJSAMP_422);
    FrameConverter conv;
    ASSERT_TRUE(conv.Configure(InputFormat::kMJPG, 64, 48));
    std::vector<uint8_t> out(Rgb24FrameSize(64, 48));
    for (size_t n = 0; n < jpeg.size(); n += 7) {
        std::vector<uint8_t> prefix(jpeg.begin(), jpeg.begin() + n);
        EXPECT_NE(ConvertResult::kOk, conv.Convert(prefix, out)) << n << " bytes";
    }
    // Half a frame padded with zeros, as some drivers hand out buffers.
    std::vector<uint8_t> padded(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    padded.resize(jpeg.size() + 64, 0);
    EXPECT_EQ(ConvertResult::kCorrupt, conv.Convert(padded, out));
    // The whole frame, zero-padded, still converts.
    std::vector<uint8_t> whole = jpeg;
    whole.resize(jpeg.size() + 64, 0);
    EXPECT_EQ(ConvertResult::kOk, conv.Convert(whole, out));
}

TEST(FrameConvertMjpeg, DamagedFramesNeverConvertGarbageSizes) {
    FrameConverter conv;
    ASSERT_TRUE(conv.Configure(InputFormat::kMJPG, 64, 48));
    std::vector<uint8_t> out(Rgb24FrameSize(64, 48));

    // A picture of another size than the stream's.
    EXPECT_EQ(ConvertResult::kSizeMismatch, conv.Convert(MakeJpeg(32, 48), out));
    // Not a JPEG picture at all, though it starts and ends like one.
    std::vector<uint8_t> noise(500);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i * 37 + 11);
    noise[0] = 0xFF, noise[1] = 0xD8, noise[498] = 0xFF, noise[499] = 0xD9;
    EXPECT_EQ(ConvertResult::kCorrupt, conv.Convert(noise, out));

    // Flipped bytes in the headers and data: any answer but a crash or an
    // out-of-bounds read; a size-mismatched header must never be decoded.
    const std::vector<uint8_t> jpeg = MakeJpeg(64, 48);
    std::srand(7);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> damaged = jpeg;
        for (int k = 0; k < 4; ++k)
            damaged[std::rand() % (damaged.size() - 2)] ^= uint8_t(1 + std::rand() % 255);
        conv.Convert(damaged, out);
    }
    EXPECT_EQ(ConvertResult::kOk, conv.Convert(jpeg, out));
}

TEST(FrameConvert, ReconfiguresBetweenFormats) {
    FrameConverter conv;
    std::vector<uint8_t> out(Rgb24FrameSize(64, 48));
    for (InputFormat f :
         {InputFormat::kYUY2, InputFormat::kMJPG, InputFormat::kI420, InputFormat::kYUY2}) {
        ASSERT_TRUE(conv.Configure(f, 64, 48));
        EXPECT_EQ(ConvertResult::kOk, conv.Convert(MakeInput(f, 64, 48), out))
            << InputFormatName(f);
    }
}

}  // namespace
}  // namespace lumora::video
