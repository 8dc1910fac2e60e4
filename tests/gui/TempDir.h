/*
 * Gives a test a directory of its own under the system's temporary path, made by the constructor
 * and deleted by the destructor. Names given to Write, Read and operator/ are relative to it, and
 * bytes pass in binary mode, so line ends stay as they are. If the directory can't be made, path()
 * is empty and the destructor removes nothing.
 */
#pragma once
// A scratch folder for one test, removed with everything in it afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumora-gui-XXXXXX").string();
        // mkdtemp replaces the six X in pattern itself, so on success pattern already holds the
        // real name.
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

    void Write(std::string_view name, std::string_view bytes) const {
        std::ofstream(m_path / name, std::ios::binary).write(bytes.data(), bytes.size());
    }
    std::string Read(std::string_view name) const { return ReadFile(m_path / name); }

    // A file that can't be opened reads as an empty string, the same as an empty file.
    static std::string ReadFile(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path m_path;
};
