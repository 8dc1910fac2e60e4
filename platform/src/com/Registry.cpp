// The class registry: folders of small text files, and the built-in classes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "ComInternal.h"
#include "RegistryFile.h"

namespace fs = std::filesystem;

namespace lumora::registry {
namespace {

// A file is named by its class identifier plus one of these suffixes, so a class and a filter with
// the same identifier sit side by side.
constexpr const char* kClassSuffix = ".class";
constexpr const char* kFilterSuffix = ".filter";

// Serialises this process's writes; rename keeps other processes' readers safe.
std::mutex g_writeMutex;

// `filter` is set only for classes that ListFilters should report; the others can be created but
// are not listed.
struct Builtin {
    std::string name;
    CreateFn create;
    std::optional<FilterEntry> filter;
};
// Mutex and map are built on first use, so AddBuiltinClass also works from static initialisers in
// other source files, whose order is not fixed.
std::mutex& BuiltinMutex() {
    static std::mutex m;
    return m;
}
// Hold BuiltinMutex for as long as the returned reference is used.
std::map<CLSID, Builtin>& Builtins() {
    static std::map<CLSID, Builtin> builtins;
    return builtins;
}

// Finds the binary holding this very function and takes the "registry" folder beside it: code in
// /opt/x/lib/a.so gives /opt/x/lib/registry. Worked out once; empty if the binary cannot be
// located.
const fs::path& DefaultFolder() {
    static const fs::path folder = [] {
        const fs::path lib = ModulePathOf(reinterpret_cast<const void*>(&DefaultFolder));
        return lib.empty() ? fs::path{} : lib.parent_path() / "registry";
    }();
    return folder;
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the S_ISREG test
    // below then turns it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) <= file::kMaxFileSize) {
        // One byte more than allowed: if that byte gets filled, the file has grown past the limit
        // and is refused instead of being cut short.
        std::string data(file::kMaxFileSize + 1, '\0');
        size_t used = 0;
        // Read until end of file: the size may have changed since fstat.
        while (used < data.size()) {
            const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            used += static_cast<size_t>(n);
        }
        if (used <= file::kMaxFileSize) {
            data.resize(used);
            text = std::move(data);
        }
    }
    ::close(fd);
    return text;
}

// Writes a temporary file and renames it over the target, so a reader sees the old text or the
// new, never a part. On an error the temporary file is removed and the target keeps its old
// contents.
HRESULT WriteAtomically(const fs::path& folder, const std::string& name, const std::string& text) {
    if (folder.empty()) return E_FAIL;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return lumora::HResultFromErrno(ec.value());
    static std::atomic<unsigned> serial{0};
    // Name "a.filter" in process 812 first becomes ".a.filter.tmp-812-0". The dot makes
    // ScanFilters pass it over, and process id and serial keep concurrent writers apart. It lies
    // in the target folder because rename cannot cross file systems.
    const fs::path temp = folder / ("." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(serial.fetch_add(1)));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return lumora::HResultFromErrno(errno);
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name
    // pointing at an empty file.
    if (!error && ::fsync(fd) != 0) error = errno;
    // Closing can report a delayed write error; an earlier error takes precedence.
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp.c_str(), (folder / name).c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return lumora::HResultFromErrno(error);
    }
    return S_OK;
}

// A missing file is S_FALSE, still a success code, so unregistering twice is no failure.
HRESULT RemoveFile(const fs::path& path) {
    if (::unlink(path.c_str()) == 0) return S_OK;
    return errno == ENOENT ? S_FALSE : lumora::HResultFromErrno(errno);
}

std::string FileName(REFCLSID clsid, const char* suffix) { return GuidToString(clsid) + suffix; }

// Filter files of one folder, in no particular order.
void ScanFilters(const fs::path& folder, std::vector<FilterEntry>* out) {
    // A folder that cannot be opened adds nothing, and an unreadable or malformed file is skipped,
    // so one bad entry does not hide the rest.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.' || path.extension() != kFilterSuffix) continue;
        CLSID clsid;
        // The identifier comes from the file name, which must be a GUID before the file is opened
        // at all.
        if (!ParseGuid(path.stem().string(), &clsid)) continue;
        const auto text = ReadSmallFile(path);
        if (!text) continue;
        if (auto entry = file::ParseFilter(*text, clsid)) out->push_back(std::move(*entry));
    }
}

}  // namespace

// The loader may report a relative name, so the path is made absolute against the current
// directory. Returns an empty path if the address belongs to no loaded module.
fs::path ModulePathOf(const void* address) {
    Dl_info info{};
    if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname)
        return {};
    std::error_code ec;
    fs::path path = fs::absolute(info.dli_fname, ec);
    return ec ? fs::path{} : path.lexically_normal();
}

// Folders from LUMORA_REGISTRY come first, the default one last. "/a::/b:/a" yields /a and /b,
// then the default: empty items are skipped and repeats dropped. The order matters, as lookups
// take the first match and writes go to the first folder. The variable is read anew on each call.
std::vector<fs::path> SearchFolders() {
    std::vector<fs::path> folders;
    auto add = [&folders](fs::path folder) {
        std::error_code ec;
        folder = fs::absolute(folder, ec).lexically_normal();
        if (ec || folder.empty()) return;
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    };
    if (const char* env = std::getenv("LUMORA_REGISTRY")) {
        std::string_view list = env;
        while (!list.empty()) {
            const size_t colon = list.find(':');
            const std::string_view item = list.substr(0, colon);
            if (!item.empty()) add(fs::path(item));
            list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
        }
    }
    if (!DefaultFolder().empty()) add(DefaultFolder());
    return folders;
}

// Writing to the first folder searched means a new registration takes precedence over the same
// class in later folders.
fs::path WritableFolder() {
    const auto folders = SearchFolders();
    return folders.empty() ? fs::path{} : folders.front();
}

HRESULT RegisterClass(const ClassEntry& entry) {
    const fs::path folder = WritableFolder();
    ClassEntry absolute = entry;
    std::error_code ec;
    // A relative path would mean something else to a process started in another directory. An
    // empty module is left as it is, since making it absolute would turn it into a folder.
    if (!absolute.module.empty()) absolute.module = fs::absolute(absolute.module, ec);
    const auto text = file::FormatClass(absolute, folder);
    if (!text || ec) return E_INVALIDARG;
    std::lock_guard lock(g_writeMutex);
    return WriteAtomically(folder, FileName(entry.clsid, kClassSuffix), *text);
}

// Removes the entry from the writable folder only; if a later folder also has one, FindClass finds
// that from then on.
HRESULT UnregisterClass(REFCLSID clsid) {
    std::lock_guard lock(g_writeMutex);
    return RemoveFile(WritableFolder() / FileName(clsid, kClassSuffix));
}

// Takes the first folder whose file can be read and parsed, so a damaged file does not hide a good
// one further on. Built-in classes are not considered here; FindBuiltin answers for those.
HRESULT FindClass(REFCLSID clsid, ClassEntry* out) {
    if (!out) return E_POINTER;
    const std::string name = FileName(clsid, kClassSuffix);
    for (const fs::path& folder : SearchFolders()) {
        const auto text = ReadSmallFile(folder / name);
        if (!text) continue;
        if (auto entry = file::ParseClass(*text, clsid, folder)) {
            *out = std::move(*entry);
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

// An existing entry for the same class is replaced.
HRESULT RegisterFilter(const FilterEntry& entry) {
    const auto text = file::FormatFilter(entry);
    if (!text) return E_INVALIDARG;
    std::lock_guard lock(g_writeMutex);
    return WriteAtomically(WritableFolder(), FileName(entry.clsid, kFilterSuffix), *text);
}

HRESULT UnregisterFilter(REFCLSID clsid) {
    std::lock_guard lock(g_writeMutex);
    return RemoveFile(WritableFolder() / FileName(clsid, kFilterSuffix));
}

// Gathers built-in and registered filters, keeps one per class identifier and sorts them by
// preference. The built-in lock is released before any folder is read.
std::vector<FilterEntry> ListFilters() {
    std::vector<FilterEntry> all;
    {
        std::lock_guard lock(BuiltinMutex());
        for (const auto& [clsid, builtin] : Builtins()) {
            if (!builtin.filter) continue;
            FilterEntry entry = *builtin.filter;
            // The map key is authoritative, whatever identifier the stored entry carries; an empty
            // name falls back to that of the class.
            entry.clsid = clsid;
            if (entry.name.empty()) entry.name = builtin.name;
            all.push_back(std::move(entry));
        }
    }
    for (const fs::path& folder : SearchFolders()) ScanFilters(folder, &all);

    // Built-ins first, then folders in search order: the first of each wins.
    std::set<CLSID> seen;
    std::vector<FilterEntry> unique;
    for (FilterEntry& entry : all)
        if (seen.insert(entry.clsid).second) unique.push_back(std::move(entry));
    // Highest merit first, then name, then identifier. As identifiers are unique by now, the order
    // is complete and does not depend on how the file system lists a folder.
    std::stable_sort(unique.begin(), unique.end(), [](const FilterEntry& a, const FilterEntry& b) {
        if (a.merit != b.merit) return a.merit > b.merit;
        if (a.name != b.name) return a.name < b.name;
        return a.clsid < b.clsid;
    });
    return unique;
}

// The filter data is copied, so the caller's may go away afterwards. Adding the same identifier
// again replaces the earlier class; a null `filter` keeps it out of ListFilters.
void AddBuiltinClass(REFCLSID clsid, const char* name, CreateFn create,
                     const FilterEntry* filter) {
    Builtin builtin{name ? name : "", std::move(create), std::nullopt};
    if (filter) builtin.filter = *filter;
    std::lock_guard lock(BuiltinMutex());
    Builtins()[clsid] = std::move(builtin);
}

namespace detail {
// Returns a copy, so the caller runs the creation function without the lock and that function may
// use the registry itself.
CreateFn FindBuiltin(REFCLSID clsid) {
    std::lock_guard lock(BuiltinMutex());
    const auto it = Builtins().find(clsid);
    return it == Builtins().end() ? CreateFn{} : it->second.create;
}
}  // namespace detail

}  // namespace lumora::registry
