// lumora-regsvr [-u] [--registry DIR] MODULE.so...
//
// Loads each module and calls its DllRegisterServer (or, with -u,
// DllUnregisterServer), which writes (or removes) its entries in the class
// registry. Exit status: 0 done, 1 bad usage, 2 a module could not be loaded,
// 3 it lacks the export, 4 the export reported a failure.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/objbase.h"

namespace {

// Turns the command line into one registration or unregistration call per module. main reads all
// arguments before Process loads anything, so an option also covers modules named before it. The
// chosen registry folder travels through the environment of this process, which must therefore be
// set before the first Process call. Each module is loaded, called and closed before the next one.
enum Exit { kOk = 0, kUsage = 1, kLoadFailed = 2, kNoExport = 3, kFailed = 4 };

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: lumora-regsvr [-u] [--registry DIR] MODULE.so...\n"
                 "  Registers the classes and filters of each module in the class registry.\n"
                 "  -u              unregister instead\n"
                 "  --registry DIR  write into DIR (default: the first folder of\n"
                 "                  LUMORA_REGISTRY, else the registry beside the platform library)\n");
}

int Process(const std::filesystem::path& module, bool unregister) {
    std::error_code ec;
    // dlopen searches the library path for a name without a slash; an absolute path makes a bare
    // "a.so" mean the file in the current directory.
    const auto path = std::filesystem::absolute(module, ec);
    // RTLD_NOW makes an unresolved symbol fail here, not halfway through registration. RTLD_LOCAL
    // keeps this module's symbols from resolving references in others.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "lumora-regsvr: cannot load %s: %s\n", module.c_str(),
                     why ? why : "unknown error");
        return kLoadFailed;
    }
    const char* symbol = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // One pointer type serves both names, so the two exports must share a signature.
    const auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(handle, symbol));
    if (!fn) {
        std::fprintf(stderr, "lumora-regsvr: %s does not export %s\n", module.c_str(), symbol);
        ::dlclose(handle);
        return kNoExport;
    }
    const HRESULT hr = fn();
    ::dlclose(handle);
    const std::string folder = lumora::registry::WritableFolder().string();
    if (FAILED(hr)) {
        std::fprintf(stderr, "lumora-regsvr: %s in %s failed: %s (registry %s)\n", symbol,
                     module.c_str(), HResultToString(hr).c_str(), folder.c_str());
        return kFailed;
    }
    std::printf("%s %s %s %s\n", unregister ? "Unregistered" : "Registered", module.c_str(),
                unregister ? "from" : "in", folder.c_str());
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::vector<std::filesystem::path> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-u" || arg == "--unregister") {
            unregister = true;
        } else if (arg == "--registry") {
            // Steps over DIR so that it isn't taken for a module; as the last argument, the option
            // has no DIR.
            if (++i == argc) {
                Usage(stderr);
                return kUsage;
            }
            // Registration writes into the first folder of LUMORA_REGISTRY.
            std::string list = argv[i];
            // Earlier folders stay in the list behind the new one. With "/c" set, "--registry /a
            // --registry /b" yields "/b:/a:/c", so the last option wins.
            if (const char* old = std::getenv("LUMORA_REGISTRY"); old && *old)
                list += std::string(":") + old;
            ::setenv("LUMORA_REGISTRY", list.c_str(), 1);
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            // A lone "-" falls through and counts as a module path.
            return kOk;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "lumora-regsvr: unknown option %s\n", arg.c_str());
            Usage(stderr);
            return kUsage;
        } else {
            modules.emplace_back(arg);
        }
    }
    if (modules.empty()) {
        Usage(stderr);
        return kUsage;
    }
    int status = kOk;
    for (const auto& module : modules) {
        const int s = Process(module, unregister);
        // A failure doesn't stop the loop, and the first one is kept: results 0, 3, 2 exit with 3.
        if (s != kOk && status == kOk) status = s;
    }
    return status;
}
