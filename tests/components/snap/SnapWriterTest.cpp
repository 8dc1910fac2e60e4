// The picture writer of the snapshot filter: BMP bytes, JPEG round trips,
// request checks and the all-or-nothing file write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "picture_writer.h"
#include "snap_files.h"

namespace lumora::snap {
namespace {

using snaptest::Get16;
using snaptest::Get32;
using snaptest::MakeFrame;
using snaptest::TempFolder;

// Encodes frames from MakeFrame and checks the result against PixelOf, which can recompute any
// pixel, so no stored pictures are needed. BMP output is read byte by byte; JPEG output is lossy,
// so it is decoded and judged by its mean error. The request cases start from a valid block made
// by Block and change one thing at a time. The file tests write into a TempFolder and list its
// names to catch leftovers. Each test makes its own data, so the order they run in does not
// matter.
TEST(EncodeBmp, HeadersAndPaddedBottomUpRows) {
    // Widths 1 to 4 need 1, 2, 3 and 0 padding bytes: 3 bytes become 4, 6 become 8, 9 become 12
    // and 12 stays. 321 also needs the second byte of the width field.
    for (int width : {1, 2, 3, 4, 5, 321}) {
        for (int height : {1, 2, 7}) {
            for (bool bottom_up : {true, false}) {
                SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) +
                             (bottom_up ? " bottom-up" : " top-down"));
                // MakeFrame fills its row padding with 0xEE, so an encoder that copied whole
                // source rows would fail the zero check below.
                const Frame frame = MakeFrame(width, height, bottom_up, 3);
                const std::vector<uint8_t> bmp = EncodeBmp(frame);
                const uint32_t stride = ((width * 3 + 3) / 4) * 4;
                const uint32_t image = stride * height;
                // Must stop here on a mismatch, because the reads below index the vector without a
                // bounds check.
                ASSERT_EQ(bmp.size(), 54 + image);
                EXPECT_EQ(bmp[0], 'B');
                EXPECT_EQ(bmp[1], 'M');
                EXPECT_EQ(Get32(bmp, 2), 54 + image);  // file size
                EXPECT_EQ(Get32(bmp, 6), 0u);          // reserved
                EXPECT_EQ(Get32(bmp, 10), 54u);        // offset of the rows
                EXPECT_EQ(Get32(bmp, 14), 40u);        // BITMAPINFOHEADER
                EXPECT_EQ(Get32(bmp, 18), static_cast<uint32_t>(width));
                EXPECT_EQ(Get32(bmp, 22), static_cast<uint32_t>(height));  // positive: bottom-up
                EXPECT_EQ(Get16(bmp, 26), 1);                              // planes
                EXPECT_EQ(Get16(bmp, 28), 24);                             // bits
                EXPECT_EQ(Get32(bmp, 30), 0u);                             // BI_RGB
                EXPECT_EQ(Get32(bmp, 34), image);
                for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(Get32(bmp, at), 0u);
                // File row 0 is the lowest row on screen; padding is zero.
                for (int row = 0; row < height; ++row) {
                    // With height 7, file row 0 holds y 6 and file row 6 holds y 0, whichever way
                    // the source frame was laid out.
                    const int y = height - 1 - row;
                    const uint8_t* r = &bmp[54 + static_cast<size_t>(row) * stride];
                    for (int x = 0; x < width; ++x) {
                        uint8_t want[3];
                        snaptest::PixelOf(3, x, y, want);
                        ASSERT_EQ(0, std::memcmp(r + 3 * x, want, 3)) << "x " << x << " y " << y;
                    }
                    for (uint32_t p = width * 3; p < stride; ++p) ASSERT_EQ(r[p], 0);
                }
            }
        }
    }
}

TEST(EncodeBmp, RefusesFramesItCannotHold) {
    Frame short_frame = MakeFrame(4, 4, true);
    short_frame.bytes.pop_back();
    EXPECT_TRUE(EncodeBmp(short_frame).empty());
    EXPECT_TRUE(EncodeBmp(Frame{0, 4, true, std::vector<uint8_t>(64)}).empty());
    // The buffer is large enough for one padded row of this width (49158 bytes against 49156), so
    // the refusal comes from the width and not from missing bytes.
    EXPECT_TRUE(EncodeBmp(Frame{16385, 1, true, std::vector<uint8_t>(16385 * 3 + 3)}).empty());
    EXPECT_FALSE(EncodeJpeg(short_frame, 80).has_value());
}

TEST(EncodeJpeg, DecodesBackAtItsSizeTheRightWayUp) {
    for (const auto& [w, h] : {std::pair{1, 1}, {17, 9}, {100, 75}, {101, 77}}) {
        for (bool bottom_up : {true, false}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (bottom_up ? " bu" : " td"));
            const auto jpeg = EncodeJpeg(MakeFrame(w, h, bottom_up, 2), 95);
            ASSERT_TRUE(jpeg.has_value());
            // A failed decode comes back with width and height 0, which the size checks catch.
            const snaptest::Decoded d = snaptest::DecodeJpeg(*jpeg);
            EXPECT_EQ(d.width, w);
            EXPECT_EQ(d.height, h);
            // At 100x75 an upside-down picture would have a mean error of about 37: blue does not
            // depend on y, green is off by about 75 and red by about 37.
            EXPECT_LT(snaptest::MeanError(d, 2), 3.0);  // upside down would be far off
        }
    }
}

TEST(EncodeJpeg, QualityOfTheRequest) {
    const Frame f = MakeFrame(100, 100, true);
    const auto fine = EncodeJpeg(f, 95);
    const auto coarse = EncodeJpeg(f, 10);
    ASSERT_TRUE(fine && coarse);
    EXPECT_GT(fine->size(), coarse->size());
    struct Case {
        int32_t requested, used;
    };
    // Zero and below fall back to 75, while values above 100 are capped at 100.
    for (const Case c : {Case{-5, 75}, {0, 75}, {1, 1}, {80, 80}, {100, 100}, {101, 100}})
        EXPECT_EQ(JpegQuality(c.requested), c.used) << c.requested;
}

// The block starts zeroed, so a path shorter than the array ends in a zero. The copy is cut at the
// array size: 259 characters leave the last byte zero, 260 fill it and leave no terminator.
SnapRequest Block(uint32_t type, const std::string& path, int32_t quality = 80) {
    SnapRequest r{};
    r.size = kSnapRequestSize;
    r.type = type;
    std::memcpy(r.path, path.data(), std::min(path.size(), sizeof(r.path)));
    r.quality = quality;
    return r;
}

TEST(CheckRequest, SizeTypeAndTerminatedPath) {
    struct Case {
        const char* name;
        SnapRequest request;
        HRESULT expect;
    };
    SnapRequest unterminated = Block(kSnapJpeg, std::string(260, 'a'));
    SnapRequest longest = Block(kSnapJpeg, std::string(259, 'a'));
    SnapRequest small = Block(kSnapBitmap, "/tmp/a.bmp");
    // Together with 273 below, this shows that the size must match exactly and is not just a
    // minimum.
    small.size = 271;
    SnapRequest large = Block(kSnapBitmap, "/tmp/a.bmp");
    large.size = 273;
    const Case cases[] = {
        {"bitmap", Block(kSnapBitmap, "/tmp/a.bmp"), S_OK},
        {"jpeg", Block(kSnapJpeg, "/tmp/a.jpg"), S_OK},
        {"259 bytes and the zero", longest, S_OK},
        {"size 271", small, E_INVALIDARG},
        {"size 273", large, E_INVALIDARG},
        {"type 0", Block(0, "/tmp/a.bmp"), E_INVALIDARG},
        {"type 3", Block(3, "/tmp/a.bmp"), E_INVALIDARG},
        {"no zero within 260 bytes", unterminated, E_INVALIDARG},
        {"empty path", Block(kSnapBitmap, ""), E_INVALIDARG},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckRequest(c.request), c.expect) << c.name;
}

TEST(WriteFileAtomically, WritesReplacesAndLeavesNothingBehind) {
    TempFolder dir;
    // The second content is much shorter, so bytes of the first would remain if the old file were
    // overwritten without being cut.
    const std::vector<uint8_t> first(100000, 0x11), second(10, 0x22);
    ASSERT_EQ(WriteFileAtomically(dir / "a.bmp", first), S_OK);
    EXPECT_EQ(snaptest::ReadAll(dir / "a.bmp"), first);
    ASSERT_EQ(WriteFileAtomically(dir / "a.bmp", second), S_OK);
    EXPECT_EQ(snaptest::ReadAll(dir / "a.bmp"), second);
    EXPECT_EQ(dir.Names(), std::set<std::string>{"a.bmp"});
    // A name of the full 259 bytes still gets a temporary file that fits.
    const std::string long_name = std::string(250, 'n') + ".jpg";
    // The name has 254 characters, one below the usual Linux limit of 255, so a temporary name
    // made by adding a longer suffix to it would be refused.
    ASSERT_EQ(WriteFileAtomically(dir / long_name, second), S_OK);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"a.bmp", long_name}));
    // Readable by others as any new file (the umask decides, not 0600).
    struct stat st {};
    ASSERT_EQ(stat((dir / "a.bmp").c_str(), &st), 0);
    // Needs a umask that leaves the group its read bit, as 022 does (0666 becomes 0644).
    EXPECT_NE(st.st_mode & S_IRGRP, 0u);
}

TEST(WriteFileAtomically, FailuresLeaveNoFile) {
    TempFolder dir;
    ASSERT_EQ(WriteFileAtomically(dir / "file", std::vector<uint8_t>(4)), S_OK);
    struct Case {
        std::string path;
        HRESULT expect;
    };
    std::vector<Case> cases = {
        {dir / "missing/a.bmp", kPathNotFound},
        {dir / "file/a.bmp", kPathNotFound},  // a file where the folder should be
        {"", E_INVALIDARG},
    };
    TempFolder locked;
    if (geteuid() != 0) {  // permissions do not stop root
        // Without write permission no file can be created, but read and execute still let Names()
        // list the folder at the end. TempFolder restores the permissions before it deletes the
        // folder.
        std::filesystem::permissions(
            locked.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        cases.push_back({locked / "a.bmp", E_ACCESSDENIED});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(WriteFileAtomically(c.path, std::vector<uint8_t>(10)), c.expect);
    }
    EXPECT_EQ(dir.Names(), std::set<std::string>{"file"});
    EXPECT_TRUE(locked.Names().empty());
}

}  // namespace
}  // namespace lumora::snap
