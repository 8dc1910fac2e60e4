#pragma once
// Conversion between the program's wide text (UTF-16) and the 8-bit text of
// files and paths. The 8-bit code page here is UTF-8, the encoding of Linux
// file names. Both directions take a size limit and never go past it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Cuts text to at most maxBytes bytes without splitting a UTF-8 sequence.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// 8-bit text to wide text, at most maxUnits UTF-16 units; the text is cut at a
// character boundary when longer. Bytes that are not UTF-8 become U+FFFD.
std::u16string AnsiToWide(std::string_view text, std::size_t maxUnits = SIZE_MAX);

// Wide text to 8-bit text. Empty when the result would need more than maxBytes
// bytes: a path that does not fit fails as a whole instead of naming another
// file. Unpaired surrogates become U+FFFD.
std::optional<std::string> WideToAnsi(std::u16string_view text, std::size_t maxBytes = SIZE_MAX);
