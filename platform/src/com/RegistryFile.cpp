// Parsing and writing the registry's small text files. The files may have
// been edited by hand or cut short; every value is checked.
#include "RegistryFile.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace lumora::registry::file {
namespace {

// Turns the registry's class and filter text into entries and back, refusing a text as a whole
// when a known value does not parse. Reading goes through SplitSections, which cuts the text into
// Sections of key and value views; ParseClass and ParseFilter then pick the sections and keys they
// know and convert values with the small Parse helpers. The views point into the caller's text, so
// that text must outlive the Sections. Writing checks text fields with Writable first, because a
// line break inside a value would be read back as a new line.
struct Section {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string_view>> values;
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Null means malformed; an empty text gives an empty list, which the callers then reject for want
// of their section. Sections with the same name stay separate and in file order, so a filter can
// have several [pin] sections.
std::optional<std::vector<Section>> SplitSections(std::string_view text) {
    if (text.size() > kMaxFileSize || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::vector<Section> sections;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
        if (trimmed.front() == '[') {
            // The size check refuses "[]", and a line that opens a bracket must also close it.
            if (trimmed.size() < 3 || trimmed.back() != ']') return std::nullopt;
            sections.push_back({Trim(trimmed.substr(1, trimmed.size() - 2)), {}});
            continue;
        }
        // Searches the untrimmed line, so blanks around a value survive. The first equals sign
        // splits: "name=a=b" gives key "name" and value "a=b".
        const size_t eq = line.find('=');
        // A key before the first section header has nowhere to go, and sections.back() below needs
        // a non-empty list.
        if (eq == std::string_view::npos || sections.empty()) return std::nullopt;
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) return std::nullopt;
        sections.back().values.emplace_back(key, line.substr(eq + 1));
    }
    return sections;
}

bool ParseBool(std::string_view s, bool* out) {
    s = Trim(s);
    if (s == "0" || s == "1") {
        *out = s == "1";
        return true;
    }
    return false;
}

bool ParseGuidValue(std::string_view s, GUID* out) { return ParseGuid(Trim(s), out); }

// Accepts decimal or 0x-prefixed hexadecimal: "0x00200000" loses its prefix and is read in base 16
// as 2097152. A bare "0x" is too short for the prefix test, is read as decimal and fails at the
// 'x'.
bool ParseMerit(std::string_view s, DWORD* out) {
    s = Trim(s);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    uint32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // from_chars stops at the first foreign character, so the end check refuses "12abc"; a value
    // above 32 bits sets ec.
    if (ec != std::errc{} || end != s.data() + s.size()) return false;
    *out = v;
    return true;
}

bool ParseType(std::string_view s, PinMediaType* out) {
    s = Trim(s);
    const size_t gap = s.find_first_of(" \t");
    if (gap == std::string_view::npos) return false;
    PinMediaType t;
    // The second part still starts with the separating blanks; ParseGuidValue trims them, so
    // several blanks or tabs are accepted. Both parts go into a local so that a failure leaves
    // *out untouched.
    if (!ParseGuidValue(s.substr(0, gap), &t.major) || !ParseGuidValue(s.substr(gap), &t.minor))
        return false;
    *out = t;
    return true;
}

// A text field that the line format can carry.
bool Writable(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

std::string MeritText(DWORD merit) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(merit));
    return text;
}

}  // namespace

std::optional<ClassEntry> ParseClass(std::string_view text, REFCLSID expected,
                                     const std::filesystem::path& folder) {
    const auto sections = SplitSections(text);
    if (!sections) return std::nullopt;
    std::optional<ClassEntry> entry;
    bool haveClsid = false;
    for (const Section& section : *sections) {
        if (section.name != "class") continue;
        if (entry) return std::nullopt;  // two [class] sections
        entry.emplace();
        // A repeated key overwrites the earlier value, and unknown keys fall through.
        for (const auto& [key, value] : section.values) {
            if (key == "clsid") {
                if (!ParseGuidValue(value, &entry->clsid)) return std::nullopt;
                haveClsid = true;
            } else if (key == "name") {
                entry->name = value;
            } else if (key == "module") {
                entry->module = std::filesystem::path(value);
            } else if (key == "threading") {
                entry->threading = Trim(value);
            }
        }
    }
    // The clsid must be present and match the one the caller asked for, so a text describing
    // another class is refused.
    if (!entry || !haveClsid || entry->clsid != expected || entry->module.empty())
        return std::nullopt;
    // With folder /reg/classes, "../libPrismo.so" becomes /reg/classes/../libPrismo.so and, once
    // normalised, /reg/libPrismo.so. This undoes the relative form that StoredModulePath chooses.
    if (entry->module.is_relative()) entry->module = folder / entry->module;
    entry->module = entry->module.lexically_normal();
    return entry;
}

std::optional<FilterEntry> ParseFilter(std::string_view text, REFCLSID expected) {
    const auto sections = SplitSections(text);
    if (!sections) return std::nullopt;
    std::optional<FilterEntry> entry;
    // Pins are gathered apart from the entry because a [pin] section may come before [filter],
    // when there is no entry yet.
    std::vector<PinEntry> pins;
    bool haveClsid = false;
    for (const Section& section : *sections) {
        if (section.name == "filter") {
            if (entry) return std::nullopt;
            entry.emplace();
            for (const auto& [key, value] : section.values) {
                if (key == "clsid") {
                    if (!ParseGuidValue(value, &entry->clsid)) return std::nullopt;
                    haveClsid = true;
                } else if (key == "name") {
                    entry->name = value;
                } else if (key == "merit") {
                    if (!ParseMerit(value, &entry->merit)) return std::nullopt;
                }
            }
        } else if (section.name == "pin") {
            PinEntry& pin = pins.emplace_back();
            for (const auto& [key, value] : section.values) {
                bool ok = true;
                if (key == "name") {
                    pin.name = value;
                } else if (key == "rendered") {
                    ok = ParseBool(value, &pin.rendered);
                } else if (key == "output") {
                    ok = ParseBool(value, &pin.output);
                } else if (key == "zero") {
                    ok = ParseBool(value, &pin.zero);
                } else if (key == "many") {
                    ok = ParseBool(value, &pin.many);
                } else if (key == "connectsToFilter") {
                    ok = ParseGuidValue(value, &pin.connectsToFilter);
                } else if (key == "connectsToPin") {
                    pin.connectsToPin = value;
                } else if (key == "type") {
                    // The type is added before it is parsed; a failure drops the whole result, so
                    // an unfilled type does not reach the caller.
                    ok = ParseType(value, &pin.types.emplace_back());
                }
                if (!ok) return std::nullopt;
            }
        }
    }
    if (!entry || !haveClsid || entry->clsid != expected) return std::nullopt;
    entry->pins = std::move(pins);
    return entry;
}

std::filesystem::path StoredModulePath(const std::filesystem::path& module,
                                       const std::filesystem::path& folder) {
    std::error_code ec;
    const auto absModule = std::filesystem::absolute(module, ec).lexically_normal();
    const auto absFolder = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec) return module;
    const auto rel = absModule.lexically_relative(absFolder);
    if (rel.empty()) return absModule;
    int ups = 0, index = 0;
    for (const auto& part : rel) {
        if (part == "..") {
            // After normalising, ".." can stand only at the front, so a second one means the
            // module lies outside the folder's parent. From /opt/lumora/classes,
            // /opt/lumora/lib/a.so stays ../lib/a.so, but /usr/lib/a.so would need three and is
            // returned absolute.
            if (index != 0) return absModule;
            ++ups;
        }
        ++index;
    }
    return ups <= 1 ? rel : absModule;
}

std::optional<std::string> FormatClass(const ClassEntry& entry,
                                       const std::filesystem::path& folder) {
    const std::string module = entry.module.string();
    if (module.empty() || !Writable(module) || !Writable(entry.name) ||
        !Writable(entry.threading))
        return std::nullopt;
    std::string text = "# Lumora class registration\n[class]\n";
    text += "clsid=" + GuidToString(entry.clsid) + "\n";
    text += "name=" + entry.name + "\n";
    text += "module=" + StoredModulePath(entry.module, folder).string() + "\n";
    text += "threading=" + entry.threading + "\n";
    return text;
}

std::optional<std::string> FormatFilter(const FilterEntry& entry) {
    if (!Writable(entry.name)) return std::nullopt;
    std::string text = "# Lumora filter registration\n[filter]\n";
    text += "clsid=" + GuidToString(entry.clsid) + "\n";
    text += "name=" + entry.name + "\n";
    text += "merit=" + MeritText(entry.merit) + "\n";
    // Each pin gets its own header, so ParseFilter starts a new PinEntry for it and the pins keep
    // their order.
    for (const PinEntry& pin : entry.pins) {
        if (!Writable(pin.name) || !Writable(pin.connectsToPin)) return std::nullopt;
        text += "\n[pin]\n";
        text += "name=" + pin.name + "\n";
        text += std::string("rendered=") + (pin.rendered ? "1" : "0") + "\n";
        text += std::string("output=") + (pin.output ? "1" : "0") + "\n";
        text += std::string("zero=") + (pin.zero ? "1" : "0") + "\n";
        text += std::string("many=") + (pin.many ? "1" : "0") + "\n";
        text += "connectsToFilter=" + GuidToString(pin.connectsToFilter) + "\n";
        text += "connectsToPin=" + pin.connectsToPin + "\n";
        for (const PinMediaType& t : pin.types)
            text += "type=" + GuidToString(t.major) + " " + GuidToString(t.minor) + "\n";
    }
    return text;
}

}  // namespace lumora::registry::file
