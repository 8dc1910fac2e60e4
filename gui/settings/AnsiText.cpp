/*
 * Converts between UTF-8 and UTF-16 one code point at a time and shortens UTF-8 text to a byte
 * limit. AnsiToWide decodes with DecodeUtf8 and stops before the unit limit is passed, while
 * WideToAnsi joins surrogates, encodes with AppendUtf8 and gives up once the byte limit is passed.
 * CutUtf8 works on the bytes alone and decodes nothing.
 */
#include "settings/AnsiText.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at text[i]; returns its length in bytes (at least 1).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len;
    // The smallest code point that needs this length; the check at the end uses it to refuse
    // overlong forms.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        cp = kReplacement;
        return 1;
    }
    if (i + len > text.size()) {
        cp = kReplacement;
        return 1;
    }
    for (std::size_t k = 1; k < len; ++k) {
        // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh:
        // E2 41 gives U+FFFD and then "A".
        if ((byte(i + k) & 0xC0) != 0x80) {
            cp = kReplacement;
            return 1;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Here the sequence is complete in form, so its full length is skipped: C0 80 decodes to 0,
    // below 0x80, and becomes a single U+FFFD.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    return len;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // When the first byte left out continues a sequence, that whole sequence
    // goes too.
    std::size_t end = maxBytes;
    // text[end] exists because the text is longer than maxBytes. With a limit of 4, "ab" followed
    // by E2 82 AC steps back from 4 to 2 and leaves "ab". Three steps reach the lead byte of the
    // longest sequence.
    for (int steps = 0;
         end > 0 && steps < 3 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80; ++steps)
        --end;
    return text.substr(0, end);
}

std::u16string AnsiToWide(std::string_view text, std::size_t maxUnits) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        i += DecodeUtf8(text, i, cp);
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        // Tested before anything is appended, so a surrogate pair goes in whole or not at all.
        if (out.size() + units > maxUnits) break;
        if (units == 2) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::optional<std::string> WideToAnsi(std::u16string_view text, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
        if (out.size() > maxBytes) return std::nullopt;
    }
    return out;
}
