#pragma once
// The GUI program's own INI store. Rules that differ from the usual profile
// functions and matter to anyone editing the files by hand:
//  - section and key names are case-sensitive byte strings;
//  - a comment starts only at a blank or tab followed by "#" or "//";
//  - any line holding a "[" ... "]" pair is a section header;
//  - a key with an empty value does not exist.
// Files are 8-bit text (UTF-8 here), read with LF or CRLF line ends and written
// with CRLF. Used on the user-interface thread only; no locking.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>

// The system calls a save writes through; a test puts faults (a full disk, a
// failing flush) here, under the store.
struct IniFileIo {
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
};
extern const IniFileIo kSystemIniFileIo;

class IniFile {
  public:
    // Binds the store to a path; nothing is read until Load().
    explicit IniFile(std::string path, const IniFileIo& io = kSystemIniFileIo);

    // Reads and parses the whole file (at most its first 64 MiB). True when the
    // file opened, held at least one line and at least one entry resulted.
    // Only a regular file is read (a FIFO or a device would block or never end).
    // Entries already held stay (same pairs are replaced).
    bool Load();

    // The value of (section, key), or "" when there is no such entry.
    std::string GetString(std::string_view section, std::string_view key) const;

    // Adds the entry or replaces its value.
    void SetString(std::string_view section, std::string_view key, std::string_view value);

    // Writes every entry in map order, replacing the file: the entries go to a
    // new file of a unique name beside it, flushed to the disk, and that is
    // renamed over the old one with the old one's mode. False, with the old file
    // exactly as it was and nothing left beside it, when any step fails, when
    // the file is read-only (it has no write bit, or we may not write it) or
    // when it is not a regular file.
    bool Save();

    // Parses one line (without its line end) against the current section of a
    // load; exposed so that the parser can be driven line by line.
    void ParseLine(std::string_view line, std::string& currentSection);

    const std::string& Path() const { return m_path; }
    std::size_t EntryCount() const { return m_entries.size(); }

    // Joins section and key names into the map key; this also fixes the order of
    // entries in a saved file.
    static constexpr std::string_view kSeparator = "_____***_______";

  private:
    static std::string MakeKey(std::string_view section, std::string_view key);
    bool ReplaceFile(std::string_view bytes) const;

    std::string m_path;
    const IniFileIo& m_io;
    std::map<std::string, std::string> m_entries;
    std::string m_lastSection;  // section of the last header written by Save()
};

// Decimal text to a number the way the settings are read: leading blanks and
// one sign are accepted, then the leading digits count; text that does not
// begin with digits gives 0. Values beyond the 32-bit range are clamped.
int ParseIniInt(std::string_view text);
