/*
 * Pins down the conversions between UTF-8 bytes and UTF-16 text at their edges. Limits count bytes
 * for CutUtf8 and WideToAnsi but UTF-16 units for AnsiToWide. Cutting and decoding shorten at a
 * character boundary, while encoding returns no value when the result is too long.
 */
#include "settings/AnsiText.h"

#include <gtest/gtest.h>

namespace {

TEST(CutUtf8, NeverSplitsASequence) {
    const std::string text =
        "ab\xe5\x8a\xa8"
        "c";  // a, b, a three-byte character, c
    EXPECT_EQ(CutUtf8(text, 10), text);
    // The text is 2 + 3 + 1 = 6 bytes. Limit 5 ends just after the three-byte character; 4 and 3
    // fall inside it and back up to 2.
    EXPECT_EQ(CutUtf8(text, 6), text);
    EXPECT_EQ(CutUtf8(text, 5), "ab\xe5\x8a\xa8");
    EXPECT_EQ(CutUtf8(text, 4), "ab");
    EXPECT_EQ(CutUtf8(text, 3), "ab");
    EXPECT_EQ(CutUtf8(text, 2), "ab");
    EXPECT_EQ(CutUtf8(text, 0), "");
    // Stray continuation bytes are not characters; the cut still ends in bounds.
    EXPECT_LE(CutUtf8(std::string(8, '\x80'), 5).size(), 5u);
}

TEST(AnsiToWide, DecodesAndReplacesBadBytes) {
    EXPECT_EQ(AnsiToWide("abc"), u"abc");
    EXPECT_EQ(AnsiToWide("\xe5\x8a\xa8\xe6\x80\x81"), u"\u52a8\u6001");
    EXPECT_EQ(AnsiToWide("\xf0\x9f\x98\x80"), u"\U0001F600");
    EXPECT_EQ(AnsiToWide("a\xff"
                         "b"),
              u"a\uFFFDb");
    EXPECT_EQ(AnsiToWide("\xe5\x8a"), u"\uFFFD\uFFFD");  // cut short
    EXPECT_EQ(AnsiToWide("\xc0\xaf"), u"\uFFFD");        // overlong
    EXPECT_EQ(AnsiToWide("\xed\xa0\x80"), u"\uFFFD");    // encoded surrogate
    // The explicit length 3 keeps the embedded NUL.
    EXPECT_EQ(AnsiToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

TEST(AnsiToWide, StopsAtTheUnitLimitOnACharacterBoundary) {
    EXPECT_EQ(AnsiToWide("abcdef", 4), u"abcd");
    // A surrogate pair that does not fit whole is left out.
    EXPECT_EQ(AnsiToWide("abc\xf0\x9f\x98\x80", 4), u"abc");
    EXPECT_EQ(AnsiToWide("abc\xf0\x9f\x98\x80", 5), u"abc\U0001F600");
}

TEST(WideToAnsi, EncodesAndFailsWholeWhenTooLong) {
    EXPECT_EQ(WideToAnsi(u"/home/\u52a8"), "/home/\xe5\x8a\xa8");
    EXPECT_EQ(WideToAnsi(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(WideToAnsi(u"abc", 3), "abc");
    EXPECT_FALSE(WideToAnsi(u"abcd", 3).has_value());
    // Three units, but 2 + 3 = 5 bytes, so limit 4 fails.
    EXPECT_FALSE(WideToAnsi(u"ab\u52a8", 4).has_value());
}

}  // namespace
