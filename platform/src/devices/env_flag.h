// The built-in devices' on/off settings from the environment.
#pragma once

#include <cstdlib>
#include <string_view>

namespace lumora::devices {

// Set, not empty and not "0".
inline bool EnvFlag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string_view(v) != "0";
}

}  // namespace lumora::devices
