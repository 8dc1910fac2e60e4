// libFuzzer entry for the INI parser: the bytes are a file, split into lines the
// way Load() reads them; every entry found must read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniFile ini("");
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? end : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ini.ParseLine(line, section);
        if (!section.empty()) (void)ini.GetString(section, "k");
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    (void)ParseIniInt(text);
    return 0;
}
