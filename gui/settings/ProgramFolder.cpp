/*
 * Chooses the folder the program reads its files from, by testing candidates in turn for a
 * Resource.ini and for write access. ResolveProgramFolder builds a probe of the running process,
 * passes it to ChooseProgramFolder and turns the chosen path into wide text. The choice takes its
 * folders and the write test from the probe alone, so it can be run against other folders than the
 * real ones.
 */
#include "settings/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "settings/AnsiText.h"

namespace fs = std::filesystem;

namespace {

bool HoldsResource(const fs::path& dir) {
    std::error_code ec;
    return !dir.empty() && fs::is_regular_file(dir / "Resource.ini", ec);
}

// Copies the installed data into the user's folder, keeping what is there.
void FillFrom(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (!fs::is_directory(from, ec)) return;
    // Errors end in ec and are not reported; the caller judges the copy by looking for
    // Resource.ini in the target.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
}

}  // namespace

fs::path ChooseProgramFolder(const ProgramFolderProbe& probe) {
    const auto usable = [&](const fs::path& dir) {
        return HoldsResource(dir) && (!probe.writable || probe.writable(dir));
    };
    if (usable(probe.exeDir)) return probe.exeDir;
    // Worked out on the text of the path: /opt/x/bin gives /opt/x/share/lumora.
    const fs::path data = (probe.exeDir / ".." / "share" / "lumora").lexically_normal();
    if (usable(data)) return data;
    if (probe.dataHome.empty()) return data;  // no home to copy into: read what is installed
    const fs::path user = probe.dataHome / "Lumora";
    FillFrom(data, user);
    // A home that takes no copy: the installed data, read as it is.
    return HoldsResource(user) ? user : data;
}

ProgramFolderProbe CurrentProgramProbe() {
    ProgramFolderProbe probe;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) probe.exeDir = exe.parent_path();
    // A relative XDG_DATA_HOME is passed over, and HOME decides.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        probe.dataHome = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        probe.dataHome = fs::path(home) / ".local" / "share";
    }
    probe.writable = [](const fs::path& dir) { return ::access(dir.c_str(), W_OK) == 0; };
    return probe;
}

std::u16string ResolveProgramFolder(bool* writable) {
    const ProgramFolderProbe probe = CurrentProgramProbe();
    const fs::path chosen = ChooseProgramFolder(probe);
    if (writable) *writable = probe.writable(chosen);
    std::string folder = chosen.string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return AnsiToWide(folder);
}
