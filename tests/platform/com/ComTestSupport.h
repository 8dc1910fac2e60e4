// Fixtures of the COM tests: a temporary registry folder and the test modules.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/objbase.h"

namespace comtest {

// A fresh folder below the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumora-com-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Points LUMORA_REGISTRY at `value` for its lifetime.
class ScopedRegistryEnv {
public:
    explicit ScopedRegistryEnv(const std::string& value) {
        if (const char* old = std::getenv("LUMORA_REGISTRY")) old_ = old;
        ::setenv("LUMORA_REGISTRY", value.c_str(), 1);
    }
    ~ScopedRegistryEnv() {
        if (old_)
            ::setenv("LUMORA_REGISTRY", old_->c_str(), 1);
        else
            ::unsetenv("LUMORA_REGISTRY");
    }
    ScopedRegistryEnv(const ScopedRegistryEnv&) = delete;
    ScopedRegistryEnv& operator=(const ScopedRegistryEnv&) = delete;

private:
    std::optional<std::string> old_;
};

// A temporary registry folder that is the writable one.
class TempRegistry {
public:
    TempRegistry() : folder_(dir_.path() / "registry"), env_(folder_.string()) {}
    const std::filesystem::path& folder() const { return folder_; }

private:
    TempDir dir_;
    std::filesystem::path folder_;
    ScopedRegistryEnv env_;
};

inline std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline const char* kModulePath[2] = {COM_TEST_MODULE_A, COM_TEST_MODULE_B};

// A symbol of a module that class creation has already loaded, or null.
template <class Fn>
Fn LoadedSymbol(const char* module, const char* name) {
    void* handle = ::dlopen(module, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    auto fn = reinterpret_cast<Fn>(::dlsym(handle, name));
    ::dlclose(handle);  // drops only the reference RTLD_NOLOAD took
    return fn;
}

inline bool IsLoaded(const char* module) {
    void* handle = ::dlopen(module, RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// Calls a module's DllRegisterServer / DllUnregisterServer, loading it just for that.
inline HRESULT CallRegistration(const char* module, bool reg) {
    void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return CO_E_DLLNOTFOUND;
    auto fn = reinterpret_cast<DllRegisterServerFn>(
        ::dlsym(handle, reg ? "DllRegisterServer" : "DllUnregisterServer"));
    const HRESULT hr = fn ? fn() : CO_E_ERRORINDLL;
    ::dlclose(handle);
    return hr;
}

}  // namespace comtest
