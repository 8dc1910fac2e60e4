#pragma once
// Device lists as the graph manager returns them: a count and a buffer in
// which every friendly name is followed by U+000A and the whole list by a zero.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Each name is copied out through a buffer of this many units: at most 99
// characters and the terminator.
inline constexpr std::size_t kDeviceNameUnits = 100;

// Copies `name` into `out` as a zero-terminated text, cut to what fits; a cut
// never splits a surrogate pair. Writes nothing past `out`. Returns the number
// of units copied, the terminator not counted.
std::size_t CopyDeviceName(std::u16string_view name, std::span<char16_t, kDeviceNameUnits> out);

// The names of a device list, in buffer order. A count of 0 gives none;
// otherwise the buffer is read up to its zero (or its end, when a faulty list
// has none) and every run of characters that ends with a line feed is one
// name; characters after the last line feed are dropped. Names are cut to 99
// units.
std::vector<std::u16string> SplitDeviceList(std::uint16_t count, std::span<const char16_t> list);
