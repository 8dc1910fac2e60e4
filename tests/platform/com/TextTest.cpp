// UTF-8 <-> UTF-16 with ill-formed input, and the fixed-buffer conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/com.h"

namespace {

constexpr char16_t R = 0xFFFD;

struct Utf8Case {
    const char* name;
    std::string in;
    std::u16string out;
};

TEST(TextTest, Utf8ToWide) {
    const Utf8Case cases[] = {
        {"ascii", "Halvet Brivo", u"Halvet Brivo"},
        {"two, three and four bytes", "\xC3\xA9\xE5\x8A\x9F\xF0\x9F\x98\x80",
         u"\u00E9\u529F\U0001F600"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"lone continuation", "a\x80z", {u'a', R, u'z'}},
        {"truncated at end", "a\xE2\x82", {u'a', R}},
        {"truncated before ascii", "\xE2\x82" "A", {R, u'A'}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"never valid bytes", "\xFE\xFF", {R, R}},
        {"four bytes cut short", "\xF0\x9F\x98", {R}},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    };
    for (const Utf8Case& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.name;
}

struct WideCase {
    const char* name;
    std::u16string in;
    std::string out;
};

TEST(TextTest, WideToUtf8) {
    const std::string r = "\xEF\xBF\xBD";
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
        std::string bytes(rng() % 24, '\0');
        for (char& b : bytes) b = static_cast<char>(rng());
        const std::u16string wide = Utf8ToWide(bytes);
        // Once cleaned, text survives both ways unchanged.
        const std::string clean = WideToUtf8(wide);
        EXPECT_EQ(Utf8ToWide(clean), wide);
        EXPECT_EQ(WideToUtf8(Utf8ToWide(clean)), clean);
    }
}

TEST(TextTest, WideLength) {
    EXPECT_EQ(WideLength(nullptr), 0u);
    EXPECT_EQ(WideLength(u""), 0u);
    EXPECT_EQ(WideLength(u"abc"), 3u);
}

// The buffer sits between guard bytes that must survive every call.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t capacity) : bytes_(capacity + 2 * kGuard, '\x5A') {}
    char* data() { return bytes_.data() + kGuard; }
    bool GuardsIntact(size_t capacity) const {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes_[i] != '\x5A' || bytes_[kGuard + capacity + i] != '\x5A') return false;
        return true;
    }

private:
    static constexpr size_t kGuard = 16;
    std::string bytes_;
};

struct BufferCase {
    const char* name;
    const char16_t* in;
    size_t capacity;
    bool fits;
    const char* out;
};

TEST(TextTest, WideToUtf8BufferLimits) {
    const BufferCase cases[] = {
        {"exact fit", u"abc", 4, true, "abc"},
        {"one byte short", u"abc", 3, false, ""},
        {"empty into one byte", u"", 1, true, ""},
        {"null source", nullptr, 2, true, ""},
        {"multi-byte exact", u"\u529F", 4, true, "\xE5\x8A\x9F"},
        {"multi-byte would be cut", u"a\u529F", 4, false, ""},
        {"pair needs five", u"\U0001F600", 4, false, ""},
        {"lone surrogate grows to three", u"\xD800", 3, false, ""},
    };
    for (const BufferCase& c : cases) {
        GuardedBuffer buffer(c.capacity);
        EXPECT_EQ(WideToUtf8Buffer(c.in, buffer.data(), c.capacity), c.fits) << c.name;
        EXPECT_STREQ(buffer.data(), c.out) << c.name;
        EXPECT_TRUE(buffer.GuardsIntact(c.capacity)) << c.name;
    }
    GuardedBuffer none(0);
    EXPECT_FALSE(WideToUtf8Buffer(u"a", none.data(), 0));
    EXPECT_TRUE(none.GuardsIntact(0)) << "capacity 0 writes nothing";
    EXPECT_FALSE(WideToUtf8Buffer(u"a", nullptr, 10));
}

TEST(TextTest, WideToUtf8BufferAtEveryCapacity) {
    const char16_t* text = u"caf\u00E9 \U0001F600";
    const size_t need = WideToUtf8(text).size() + 1;
    for (size_t capacity = 1; capacity <= need + 2; ++capacity) {
        GuardedBuffer buffer(capacity);
        const bool ok = WideToUtf8Buffer(text, buffer.data(), capacity);
        EXPECT_EQ(ok, capacity >= need) << capacity;
        EXPECT_EQ(std::strlen(buffer.data()), ok ? need - 1 : 0u) << capacity;
        EXPECT_TRUE(buffer.GuardsIntact(capacity)) << capacity;
    }
}

}  // namespace
