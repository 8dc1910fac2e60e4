// The one UTF-8 <-> UTF-16 codec: ill-formed input, the limits of the
// conversions that take one, and the fixed-buffer conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/text.h"

namespace {

// Checks the conversions between UTF-8 and UTF-16 with tables of cases, with random bytes and with
// guarded buffers. Ill-formed input does not make a conversion fail: the bad parts turn into
// U+FFFD. Limits work in two ways: Utf8ToWide and CutUtf8 shorten the text before a character that
// does not fit, while WideToUtf8Within and WideToUtf8Buffer give the whole text or report failure.
constexpr char16_t R = 0xFFFD;

struct Utf8Case {
    const char* name;
    std::string in;
    std::u16string out;
    // Counts UTF-16 units, not characters, so one outside the basic plane uses up two. The default
    // means no limit.
    size_t maxUnits = SIZE_MAX;
};

TEST(TextTest, Utf8ToWide) {
    // A sequence that is valid so far but cut short gives one U+FFFD: E2 82 at the end becomes
    // one. Bytes that cannot form a sequence give one each: C0 AF becomes two, and ED A0 80 three,
    // because A0 may not follow ED. Some literals are split after an escape because a following
    // letter such as b would be read as another hex digit.
    const Utf8Case cases[] = {
        {"ascii", "Halvet Brivo", u"Halvet Brivo"},
        {"two, three and four bytes", "\xC3\xA9\xE5\x8A\x9F\xF0\x9F\x98\x80",
         u"\u00E9\u529F\U0001F600"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"lone continuation", "a\x80z", {u'a', R, u'z'}},
        {"bad byte between letters",
         "a\xFF"
         "b",
         {u'a', R, u'b'}},
        {"truncated at end", "a\xE2\x82", {u'a', R}},
        {"truncated before ascii",
         "\xE2\x82"
         "A",
         {R, u'A'}},
        {"truncated before a lead byte", "\xE5\x8A\xE5\x8A\xA8", {R, u'\u52A8'}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"never valid bytes", "\xFE\xFF", {R, R}},
        {"lead of a five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
        {"four bytes cut short", "\xF0\x9F\x98", {R}},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // A limit cuts after the last character that fits whole.
        {"unit limit", "abcdef", u"abcd", 4},
        {"pair that does not fit", "abc\xF0\x9F\x98\x80", u"abc", 4},
        {"pair that just fits", "abc\xF0\x9F\x98\x80", u"abc\U0001F600", 5},
        {"replacement counts as one unit", "ab\xFF\xFF", {u'a', u'b', R}, 3},
        {"limit zero", "abc", u"", 0},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(Utf8ToWide(c.in, c.maxUnits), c.out) << c.name;
}

struct WideCase {
    const char* name;
    std::u16string in;
    std::string out;
};

TEST(TextTest, WideToUtf8) {
    const std::string r = "\xEF\xBF\xBD";
    // In the last case the first D800 has no partner and is replaced, while the second joins DC00
    // to form U+10000, which is F0 90 80 80 in UTF-8.
    const WideCase cases[] = {
        {"bmp", u"\u00E9\u529F", "\xC3\xA9\xE5\x8A\x9F"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone high then ascii", {0xD800, u'A'}, r + "A"},
        {"lone low", {0xDC00}, r},
        {"high at end", {u'x', 0xDBFF}, "x" + r},
        {"reversed pair", {0xDC00, 0xD800}, r + r},
        {"two highs then low", {0xD800, 0xD800, 0xDC00}, r + "\xF0\x90\x80\x80"},
    };
    for (const WideCase& c : cases) EXPECT_EQ(WideToUtf8(c.in), c.out) << c.name;
}

TEST(TextTest, RandomBytesNeverCrashAndRoundTripAfterCleaning) {
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 23, so the empty text is covered as well.
        std::string bytes(rng() % 24, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        const std::u16string wide = Utf8ToWide(bytes);
        // Once cleaned, text survives both ways unchanged.
        const std::string clean = WideToUtf8(wide);
        // Bad bytes have already become U+FFFD in wide, so nothing is left for the second pass to
        // replace, and the result must be exact.
        EXPECT_EQ(Utf8ToWide(clean), wide);
        EXPECT_EQ(WideToUtf8(Utf8ToWide(clean)), clean);
        // A limit gives the start of the whole text, never half a pair.
        const size_t limit = rng() % 12;
        const std::u16string cut = Utf8ToWide(bytes, limit);
        ASSERT_LE(cut.size(), limit);
        EXPECT_EQ(wide.substr(0, cut.size()), cut);
        // A text that ends in a unit from D800 to DBFF would have lost the second half of its
        // pair.
        EXPECT_TRUE(cut.empty() || cut.back() < 0xD800 || cut.back() > 0xDBFF);
        // A cut of the bytes decodes to the start of the whole text.
        const std::u16string start = Utf8ToWide(CutUtf8(clean, limit));
        // The limit counts bytes here, where it counted UTF-16 units above.
        EXPECT_EQ(wide.substr(0, start.size()), start);
    }
}

struct CutCase {
    const char* name;
    std::string in;
    size_t maxBytes;
    std::string out;
};

TEST(TextTest, CutUtf8NeverSplitsASequence) {
    const std::string text =
        "ab\xE5\x8A\xA8"
        "c";  // a, b, a three-byte character, c
    const std::string smile = "ab\xF0\x9F\x98\x80";
    // The text has six bytes, with the three-byte character at positions 2 to 4. A limit of 5 ends
    // right after it and keeps it; limits of 4 and 3 fall inside it and go back to 2. With stray
    // continuation bytes the cut goes back at most three: from 5 to 2.
    const CutCase cases[] = {
        {"short enough", text, 10, text},
        {"exact", text, 6, text},
        {"after the character", text, 5, "ab\xE5\x8A\xA8"},
        {"inside the character", text, 4, "ab"},
        {"after its lead byte", text, 3, "ab"},
        {"before it", text, 2, "ab"},
        {"nothing", text, 0, ""},
        {"inside a four-byte character", smile, 5, "ab"},
        // Stray continuation bytes are not characters; the cut still ends in bounds.
        {"stray continuation bytes", std::string(8, '\x80'), 5, std::string(2, '\x80')},
    };
    for (const CutCase& c : cases) EXPECT_EQ(CutUtf8(c.in, c.maxBytes), c.out) << c.name;
}

TEST(TextTest, WideLength) {
    EXPECT_EQ(WideLength(nullptr), 0u);
    EXPECT_EQ(WideLength(u""), 0u);
    EXPECT_EQ(WideLength(u"abc"), 3u);
}

// The buffer sits between guard bytes that must survive every call.
class GuardedBuffer {
public:
    // Lays out 16 guard bytes, the usable area and 16 more guard bytes, all with the same fill
    // value.
    explicit GuardedBuffer(size_t capacity) : bytes_(capacity + 2 * kGuard, '\x5A') {}
    char* data() { return bytes_.data() + kGuard; }
    // Needs the capacity given to the constructor, since the position of the rear guard is worked
    // out from it.
    bool GuardsIntact(size_t capacity) const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes_[i] != '\x5A' || bytes_[kGuard + capacity + i] != '\x5A') return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    std::string bytes_;
};

// WideToUtf8Within(in, maxBytes) and WideToUtf8Buffer(in, buffer, maxBytes + 1)
// agree: the text fits whole or the call fails.
struct LimitCase {
    const char* name;
    const char16_t* in;
    size_t maxBytes;
    const char* out;  // null: does not fit
};

TEST(TextTest, WideToUtf8Limits) {
    // The limits leave out the terminating zero. They apply to the encoded size: a lone surrogate
    // is one unit but needs three bytes as U+FFFD, so 2 is too small and 3 is enough.
    const LimitCase cases[] = {
        {"exact fit", u"abc", 3, "abc"},
        {"one byte short", u"abc", 2, nullptr},
        {"empty into nothing", u"", 0, ""},
        {"null source", nullptr, 1, ""},
        {"path", u"/home/\u52A8", 9, "/home/\xE5\x8A\xA8"},
        {"multi-byte exact", u"\u529F", 3, "\xE5\x8A\x9F"},
        {"multi-byte would be cut", u"a\u529F", 3, nullptr},
        {"pair needs four", u"\U0001F600", 3, nullptr},
        {"lone surrogate grows to three", u"\xD800", 2, nullptr},
        {"lone surrogate fits as U+FFFD", u"\xD800", 3, "\xEF\xBF\xBD"},
    };
    for (const LimitCase& c : cases) {
        // A null source has length 0 and is replaced by an empty literal, so the view is not built
        // on a null pointer.
        const std::u16string_view in(c.in ? c.in : u"", WideLength(c.in));
        const std::optional<std::string> text = WideToUtf8Within(in, c.maxBytes);
        // Tells an empty result from a failure: "empty into nothing" must give a value that is an
        // empty string.
        EXPECT_EQ(text.has_value(), c.out != nullptr) << c.name;
        if (text && c.out) {
            EXPECT_EQ(*text, c.out) << c.name;
        }
        GuardedBuffer buffer(c.maxBytes + 1);
        // The extra byte is for the terminating zero, so both functions face the same limit on the
        // text itself.
        EXPECT_EQ(WideToUtf8Buffer(c.in, buffer.data(), c.maxBytes + 1), c.out != nullptr)
            << c.name;
        // A text that does not fit must leave an empty string in the buffer, not the part that
        // would have fitted.
        EXPECT_STREQ(buffer.data(), c.out ? c.out : "") << c.name;
        EXPECT_TRUE(buffer.GuardsIntact(c.maxBytes + 1)) << c.name;
    }
    GuardedBuffer none(0);
    // With no capacity there is no room even for the terminating zero, so the call must fail
    // without writing.
    EXPECT_FALSE(WideToUtf8Buffer(u"a", none.data(), 0));
    EXPECT_TRUE(none.GuardsIntact(0)) << "capacity 0 writes nothing";
    EXPECT_FALSE(WideToUtf8Buffer(u"a", nullptr, 10));
}

TEST(TextTest, WideToUtf8BufferAtEveryCapacity) {
    const char16_t* text = u"caf\u00E9 \U0001F600";
    // The text takes 10 bytes: three for "caf", two for the accented letter, one for the space and
    // four for the last character. With the terminating zero, need is 11.
    const size_t need = WideToUtf8(text).size() + 1;
    // Starts at 1, because strlen below relies on a terminating zero, which needs at least one
    // byte. Capacity 10 must still fail, and sizes above 11 show that spare room does no harm.
    for (size_t capacity = 1; capacity <= need + 2; ++capacity) {
        GuardedBuffer buffer(capacity);
        const bool ok = WideToUtf8Buffer(text, buffer.data(), capacity);
        EXPECT_EQ(ok, capacity >= need) << capacity;
        EXPECT_EQ(std::strlen(buffer.data()), ok ? need - 1 : 0u) << capacity;
        EXPECT_TRUE(buffer.GuardsIntact(capacity)) << capacity;
    }
}

}  // namespace
