#include "settings/IniFile.h"

#include <climits>
#include <cstdio>
#include <memory>

namespace {

constexpr std::string_view kBlanks = " \t";

// Settings files are small; reading stops here, so that a path that names an
// endless device or a runaway file cannot exhaust memory.
constexpr std::size_t kMaxFileBytes = 64u << 20;

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads one line up to a line feed; false at the end of the file when nothing
// was read. A carriage return right before the line feed is dropped.
bool ReadLine(std::FILE* f, std::string& line, std::size_t& total) {
    line.clear();
    bool any = false;
    for (int c; total < kMaxFileBytes && (c = getc_unlocked(f)) != EOF;) {
        ++total;
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return any;
}

bool WriteAll(const std::string& path, std::string_view bytes) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
    return std::fclose(f.release()) == 0 && written;
}

}  // namespace

IniFile::IniFile(std::string path) : m_path(std::move(path)) {}

std::string IniFile::MakeKey(std::string_view section, std::string_view key) {
    std::string k;
    k.reserve(section.size() + kSeparator.size() + key.size());
    k.append(section).append(kSeparator).append(key);
    return k;
}

bool IniFile::Load() {
    File f(std::fopen(m_path.c_str(), "rb"));
    if (!f) return false;
    std::string line;
    std::string section;  // the current section of this load, not of saving
    bool anyLine = false;
    std::size_t total = 0;
    while (ReadLine(f.get(), line, total)) {
        anyLine = true;
        ParseLine(line, section);
    }
    return anyLine && !m_entries.empty();
}

void IniFile::ParseLine(std::string_view line, std::string& currentSection) {
    const auto open = line.find('[');
    const auto close = line.rfind(']');
    if (open != std::string_view::npos && close != std::string_view::npos && close != open + 1) {
        // A header wherever the brackets stand; nothing else on the line counts.
        if (close > open)
            currentSection.assign(line.substr(open + 1, close - open - 1));
        else
            currentSection.assign(line.substr(open + 1));
        return;
    }
    if (currentSection.empty()) return;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = Trim(line.substr(0, eq));
    if (key.empty()) return;
    std::string_view raw = line.substr(eq + 1);
    const auto start = raw.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) return;  // an empty value is no entry
    // The markers are tried by priority, not by position.
    for (std::string_view marker : {"\t#", " #", "\t//", " //"}) {
        const auto at = raw.find(marker, start);
        if (at != std::string_view::npos) {
            raw = raw.substr(0, at);
            break;
        }
    }
    m_entries[MakeKey(currentSection, key)] = std::string(Trim(raw));
}

std::string IniFile::GetString(std::string_view section, std::string_view key) const {
    const auto it = m_entries.find(MakeKey(section, key));
    return it == m_entries.end() ? std::string() : it->second;
}

void IniFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    m_entries[MakeKey(section, key)] = std::string(value);
}

bool IniFile::Save() {
    // Every save writes a complete file, so it starts without a section; keeping
    // the last one across saves would drop the first header of a second save.
    m_lastSection.clear();
    std::string out;
    for (const auto& [ordered, value] : m_entries) {
        const std::string_view whole = ordered;
        const auto sep = whole.find(kSeparator);
        const std::string_view section = whole.substr(0, sep);
        const std::string_view key = whole.substr(sep + kSeparator.size());
        if (section != m_lastSection) {
            out.append("[").append(section).append("]\r\n");
            m_lastSection.assign(section);
        }
        // A value cannot span lines in this format; a line break would turn the
        // rest of it into lines of their own.
        std::string_view v = value;
        v = v.substr(0, v.find_first_of("\r\n"));
        out.append(key).append("=").append(v).append("\r\n");
    }
    // Written beside the file and renamed over it, so that a full disk or a
    // crash never leaves half a file; where no file can be made beside it, the
    // file itself is rewritten.
    const std::string temp = m_path + ".new";
    if (WriteAll(temp, out)) {
        if (std::rename(temp.c_str(), m_path.c_str()) == 0) return true;
        std::remove(temp.c_str());
    }
    return WriteAll(m_path, out);
}

int ParseIniInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}
