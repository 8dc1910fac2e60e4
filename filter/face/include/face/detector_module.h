// The face detector module, libnewfaceapi1.so, opened from a folder (the
// filter's module folder) and called through its handle only.
//
// Its five functions have generic names (initialize, process, ...), so
// binding them by ordinary linking would take whichever library of the host
// process defined them first. The module is opened RTLD_LOCAL and looked up
// with dlsym on its own handle, whose search starts at the module itself.
// Without RTLD_DEEPBIND: the module never calls its own five functions (and
// is linked -Bsymbolic, so it would bind to itself if it did), and deep
// binding would let its OpenCV and C++ runtime bypass the host's allocator
// and sanitizers.
#pragma once

#include <string>

#include "face/face_api.h"

namespace lumora::face {

inline constexpr char kDetectorModuleName[] = "libnewfaceapi1.so";

struct DetectorModule {
    FaceApi api;        // all five functions, or none
    std::string error;  // why there are none; empty when the module is open
};

// Opens `folder`/libnewfaceapi1.so (a "/" is added when missing). The module
// stays loaded for the life of the process: every FaceApi taken from it may
// be in use until then. A missing or broken module (not a library, or
// lacking one of the five functions) gives no functions and the reason.
DetectorModule OpenDetectorModule(std::string folder);

}  // namespace lumora::face
