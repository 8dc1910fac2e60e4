// UTF-16 <-> UTF-8. Ill-formed input is replaced, never trusted: each maximal
// ill-formed subsequence becomes one U+FFFD, as the Unicode standard recommends.
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace {
// Converts between UTF-16 and UTF-8 and shortens well-formed UTF-8 without splitting a character.
// Both directions decode to a code point first and then append it through AppendUtf8 or
// AppendUtf16, which themselves check nothing and rely on a valid code point. Limits differ in
// effect: too long a result makes WideToUtf8Within fail, while Utf8ToWide stops and returns the
// part that fits.
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Splits the 20 bits left after the subtraction into two tens: U+1F600 gives 0xF600, so
        // 0xD800 + 0x3D and 0xDC00 + 0x200, the pair D83D DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}
}  // namespace

size_t WideLength(const char16_t* s) {
    if (!s) return 0;
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

namespace {
// Appends the UTF-8 of `s` to `out`; false as soon as `out` would grow past
// `maxBytes`.
bool EncodeUtf8(std::u16string_view s, size_t maxBytes, std::string& out) {
    for (size_t i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        // The bounds test comes before s[i + 1] is read, so a high surrogate at the end falls to
        // the replacement branch, like other surrogates without a partner.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, c);
        }
        // Checked after the append, so out may already be over the limit when this returns false;
        // WideToUtf8Within then drops it.
        if (out.size() > maxBytes) return false;
    }
    return true;
}
}  // namespace

std::string WideToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    EncodeUtf8(s, SIZE_MAX, out);
    return out;
}

std::optional<std::string> WideToUtf8Within(std::u16string_view s, size_t maxBytes) {
    std::string out;
    if (!EncodeUtf8(s, maxBytes, out)) return std::nullopt;
    return out;
}

std::u16string Utf8ToWide(std::string_view s, size_t maxUnits) {
    std::u16string out;
    out.reserve(std::min(s.size(), maxUnits));
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            if (out.size() + 1 > maxUnits) break;
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (which rules out
        // overlong forms, surrogates and values past U+10FFFF).
        size_t length = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            if (out.size() + 1 > maxUnits) break;
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for lengths 2, 3 and 4.
        char32_t c = b0 & (0x7F >> length);
        size_t taken = 1;
        while (taken < length && i + taken < s.size()) {
            const auto b = static_cast<unsigned char>(s[i + taken]);
            const unsigned char min = taken == 1 ? lo : 0x80;
            const unsigned char max = taken == 1 ? hi : 0xBF;
            if (b < min || b > max) break;
            c = (c << 6) | (b & 0x3F);
            ++taken;
        }
        // Just the bytes accepted so far are consumed: E2 82 41 gives one U+FFFD for E2 82, and 41
        // is then read afresh as 'A'.
        if (taken != length) c = kReplacement;
        // A code point that needs a pair is left out whole when one unit remains, so the result
        // does not end in half a pair.
        if (out.size() + (c >= 0x10000 ? 2 : 1) > maxUnits) break;
        AppendUtf16(out, c);
        i += taken;
    }
    return out;
}

// One byte of capacity is kept for the terminator. Text that does not fit yields an empty string
// and false, not a shortened one; a null s counts as empty text.
bool WideToUtf8Buffer(const char16_t* s, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0) return false;
    const std::optional<std::string> text =
        WideToUtf8Within(std::u16string_view(s ? s : u"", WideLength(s)), capacity - 1);
    if (!text) {
        buffer[0] = 0;
        return false;
    }
    std::memcpy(buffer, text->data(), text->size());
    buffer[text->size()] = 0;
    return true;
}

std::string_view CutUtf8(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // When the first byte left out continues a sequence, the whole sequence
    // goes (a sequence has at most three continuation bytes).
    size_t end = maxBytes;
    // Index end is in range because s is longer than maxBytes. For 61 E2 82 AC cut at 3, AC and 82
    // are continuation bytes, so end falls to 1 and just 61 is left.
    for (int steps = 0; end > 0 && steps < 3 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80;
         ++steps)
        --end;
    return s.substr(0, end);
}
