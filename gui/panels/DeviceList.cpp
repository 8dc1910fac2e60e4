/*
 * Turns one flat device buffer into separate strings: SplitDeviceList passes the run before each
 * line feed through CopyDeviceName, whose returned count sets the length of the string built.
 */
#include "panels/DeviceList.h"

#include <algorithm>

std::size_t CopyDeviceName(std::u16string_view name, std::span<char16_t, kDeviceNameUnits> out) {
    // One unit stays free for the terminator: a 150-unit name gives 99, or 98 when its 99th unit
    // is a high surrogate.
    std::size_t n = std::min(name.size(), out.size() - 1);
    // A high surrogate whose partner was cut off would be a broken character.
    if (n < name.size() && n > 0 && name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
    std::copy_n(name.begin(), n, out.begin());
    out[n] = 0;
    return n;
}

std::vector<std::u16string> SplitDeviceList(std::uint16_t count, std::span<const char16_t> list) {
    std::vector<std::u16string> names;
    if (count == 0) return names;
    const auto end = std::find(list.begin(), list.end(), char16_t{0});
    std::array<char16_t, kDeviceNameUnits> one{};
    auto start = list.begin();
    for (auto it = start; it != end; ++it) {
        if (*it != u'\n') continue;
        const std::u16string_view name(&*start, static_cast<std::size_t>(it - start));
        const std::size_t n = CopyDeviceName(name, one);
        names.emplace_back(one.data(), n);
        // Two line feeds in a row give an empty name.
        start = it + 1;
    }
    return names;
}
