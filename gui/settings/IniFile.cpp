#include "settings/IniFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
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

// Opens only a regular file; the open does not wait, so that a FIFO standing
// in the file's place cannot hang the program at start.
File OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) ::close(fd);
    return File(f);
}

// Six letters or digits for a temporary name; the exclusive create, not the
// randomness, is what makes the name safe.
std::string UniqueSuffix() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    unsigned char random[6];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        const unsigned long long mix =
            static_cast<unsigned long long>(std::time(nullptr)) * 1000003u +
            static_cast<unsigned>(::getpid()) * 7919u + counter++;
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(mix >> (i * 8));
    }
    std::string suffix(".");
    for (unsigned char r : random) suffix.push_back(kAlphabet[r % (sizeof kAlphabet - 1)]);
    return suffix;
}

bool WriteAllTo(const IniFileIo& io, int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = io.write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return io.fsync(fd) == 0;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const IniFileIo kSystemIniFileIo{::write, ::fsync};

IniFile::IniFile(std::string path, const IniFileIo& io) : m_path(std::move(path)), m_io(io) {}

std::string IniFile::MakeKey(std::string_view section, std::string_view key) {
    std::string k;
    k.reserve(section.size() + kSeparator.size() + key.size());
    k.append(section).append(kSeparator).append(key);
    return k;
}

bool IniFile::Load() {
    File f = OpenForReading(m_path);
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
    return ReplaceFile(out);
}

bool IniFile::ReplaceFile(std::string_view bytes) const {
    // The old file decides whether it may be replaced and the new one's mode; a
    // new file gets the usual 0666 less the umask.
    struct stat old {};
    const bool exists = ::stat(m_path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && (!S_ISREG(old.st_mode) || (old.st_mode & 0222) == 0 ||
                   ::faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_EACCESS) != 0))
        return false;

    // A name of our own beside the file, created exclusively and never through
    // a link, so that nothing planted there is written or renamed into place.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = m_path + UniqueSuffix();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = (!exists || ::fchmod(fd, old.st_mode & 07777) == 0) && WriteAllTo(m_io, fd, bytes);
    ok = ::close(fd) == 0 && ok;
    // Only a complete file on the disk replaces the old one; on any failure the
    // old file stays and the new one goes.
    if (!ok || std::rename(temp.c_str(), m_path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    const int folder = ::open(FolderOf(m_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);  // the rename itself; the file is complete either way
        ::close(folder);
    }
    return true;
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
