// The V4L2 device provider and its registration at library load.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/v4l2/v4l2_camera.h"

namespace lumora::v4l2 {

std::vector<std::string> SortVideoNodes(std::vector<std::string> nodes) {
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        // strverscmp compares runs of digits as numbers, so video2 comes before video10.
        return ::strverscmp(a.c_str(), b.c_str()) < 0;
    });
    return nodes;
}

namespace {

// The paths of LUMORA_V4L2_DEVICES, or nullopt when it is not set.
std::optional<std::vector<std::string>> ListedPaths() {
    // A variable that is set but names no path gives an empty list, not nullopt, and so hides the
    // nodes in /dev.
    const char* list = std::getenv(kDevicesVariable);
    if (!list) return std::nullopt;
    std::vector<std::string> paths;
    const std::string_view text(list);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find(':', begin);
        if (end == std::string_view::npos) end = text.size();
        // Empty entries are skipped: "/dev/video0::/dev/video2" gives two paths.
        if (end > begin) paths.emplace_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return paths;
}

// "/dev/video0" gives "/dev", "/video0" gives "/", and a bare "video0" gives ".".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> DevicePaths(V4l2Io& io) {
    // Listed paths keep the order in which they were written; only scanned nodes are sorted.
    if (auto listed = ListedPaths()) return *listed;
    return SortVideoNodes(io.VideoNodes());
}

// Each folder appears once, in the order of its first path, however many listed devices it holds.
std::vector<std::string> DeviceFolders() {
    auto listed = ListedPaths();
    if (!listed) return {"/dev"};
    std::vector<std::string> folders;
    for (const std::string& path : *listed) {
        std::string folder = FolderOf(path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

bool IsDevicePath(const std::string& path) {
    if (auto listed = ListedPaths())
        return std::find(listed->begin(), listed->end(), path) != listed->end();
    // The folder test comes first: it ensures that the path begins with "/dev/", the five
    // characters skipped here.
    return FolderOf(path) == "/dev" && IsVideoNodeName(path.c_str() + 5);
}

// The reverse of V4l2DisplayName. On a foreign prefix it returns false and leaves both outputs
// untouched. The split is at the first ';', so later ones stay in the bus info.
bool ParseV4l2DisplayName(std::u16string_view name, std::string* path, std::string* busInfo) {
    constexpr std::u16string_view kPrefix = u"@device:lumora:v4l2:";
    if (name.substr(0, kPrefix.size()) != kPrefix) return false;
    name.remove_prefix(kPrefix.size());
    // Node paths have no ';' (the bus info may).
    const size_t split = name.find(u';');
    *path = WideToUtf8(std::u16string(name.substr(0, split)));
    *busInfo = split == std::u16string_view::npos
                   ? std::string()
                   : WideToUtf8(std::u16string(name.substr(split + 1)));
    return true;
}

std::u16string V4l2DisplayName(const std::string& path, const std::string& busInfo) {
    std::u16string name(u"@device:lumora:v4l2:");
    name += Utf8ToWide(path);
    // Without bus info the separator is left out too, and parsing the name gives an empty bus info
    // again.
    if (!busInfo.empty()) {
        name += u';';
        name += Utf8ToWide(busInfo);
    }
    return name;
}

V4l2DeviceProvider::V4l2DeviceProvider(std::shared_ptr<V4l2Io> io) : io_(std::move(io)) {}

// Each candidate is opened and queried, so the list holds only nodes that can be opened now, can
// stream captured video and have at least one usable format.
std::vector<devices::DeviceInfo> V4l2DeviceProvider::ListDevices(REFCLSID category) {
    std::vector<devices::DeviceInfo> devices;
    if (category != CLSID_VideoInputDeviceCategory || !io_) return devices;
    for (const std::string& path : DevicePaths(*io_)) {
        int error = 0;
        DeviceFd fd = OpenDevice(io_, path, &error);
        if (!fd.valid()) continue;  // gone, or not ours to open
        DeviceIdentity id;
        if (QueryDevice(*io_, fd.get(), &id) != 0 || !IsCaptureNode(id.caps)) continue;
        if (EnumerateCapabilities(*io_, fd.get()).empty()) continue;
        fd.Reset();
        devices::DeviceInfo info;
        info.friendly_name = Utf8ToWide(id.card.empty() ? path : id.card);
        info.display_name = V4l2DisplayName(path, id.busInfo);
        // The captures are copies because the function may run long after this loop; the shared
        // pointer keeps the V4l2Io alive until then.
        info.bind = [io = io_, path, id](IBaseFilter** filter) {
            return CreateV4l2Camera(io, path, &id, filter);
        };
        devices.push_back(std::move(info));
    }
    return devices;
}

namespace {
// The constructor of this static object does the work, so no other code has to refer to it.
const devices::ScopedDeviceProvider kV4l2Provider(std::make_shared<V4l2DeviceProvider>(),
                                                  devices::Placement::kInOrder);
}  // namespace

}  // namespace lumora::v4l2
