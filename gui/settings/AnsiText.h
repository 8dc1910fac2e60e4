#pragma once
// Conversion between the program's wide text (UTF-16) and the 8-bit text of
// files and paths. The 8-bit code page here is UTF-8, the encoding of Linux
// file names; the codec is the platform's (platform/text.h). Both directions
// take a size limit and never go past it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.h"

// 8-bit text to wide text, at most maxUnits UTF-16 units; the text is cut at a
// character boundary when longer. Ill-formed UTF-8 becomes U+FFFD.
inline std::u16string AnsiToWide(std::string_view text, std::size_t maxUnits = SIZE_MAX) {
    return Utf8ToWide(text, maxUnits);
}

// Wide text to 8-bit text. Empty when the result would need more than maxBytes
// bytes: a path that does not fit fails as a whole instead of naming another
// file. Unpaired surrogates become U+FFFD.
inline std::optional<std::string> WideToAnsi(std::u16string_view text,
                                             std::size_t maxBytes = SIZE_MAX) {
    return WideToUtf8Within(text, maxBytes);
}
