// Text conversion between the system's wide text (UTF-16) and its 8-bit text
// (UTF-8: file names, INI files, the "ANSI code page" of this system). The one
// codec of the code base.
//
// Ill-formed input is replaced, never trusted: every maximal ill-formed
// subsequence of UTF-8 (a stray or missing continuation byte, an overlong
// form, an encoded surrogate, a value past U+10FFFF, a sequence cut short)
// becomes one U+FFFD, as Unicode and WHATWG recommend; so does every unpaired
// surrogate of UTF-16. Conversions with a limit never go past it: they stop
// at a character boundary or fail as a whole, as each one says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

size_t WideLength(const char16_t* s);  // 0 for null

std::string WideToUtf8(std::u16string_view s);
// The same, or nullopt when the result would take more than `maxBytes`
// bytes: a name that does not fit fails whole rather than naming another.
std::optional<std::string> WideToUtf8Within(std::u16string_view s, size_t maxBytes);
// Converts zero-terminated `s` (null = empty) into a fixed buffer of
// `capacity` bytes with its terminating zero; never writes past it. Fails
// (false, buffer holds an empty string if capacity > 0) when it does not fit.
bool WideToUtf8Buffer(const char16_t* s, char* buffer, size_t capacity);

// At most `maxUnits` UTF-16 units: a longer text is cut after the last
// character that fits whole (a surrogate pair is never split).
std::u16string Utf8ToWide(std::string_view s, size_t maxUnits = SIZE_MAX);

// The longest start of `s` of at most `maxBytes` bytes that does not end in
// the middle of a UTF-8 sequence.
std::string_view CutUtf8(std::string_view s, size_t maxBytes);
