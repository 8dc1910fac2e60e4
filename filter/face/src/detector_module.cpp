/*
 * Opens the detector library with dlopen and fills a FaceApi by looking up its functions one by
 * one; the first missing name ends the chain and leaves its message as the error.
 */
#include "face/detector_module.h"

#include <dlfcn.h>

namespace lumora::face {
namespace {

template <typename Fn>
bool find(void* handle, const char* name, Fn*& fn, std::string& error) {
    fn = reinterpret_cast<Fn*>(dlsym(handle, name));
    if (!fn) error = std::string(kDetectorModuleName) + " lacks " + name;
    return fn != nullptr;
}

}  // namespace

DetectorModule OpenDetectorModule(std::string folder) {
    DetectorModule module;
    // An empty folder would make dlopen search the library path instead.
    if (folder.empty()) {
        module.error = "the module folder is unknown";
        return module;
    }
    if (folder.back() != '/') folder += '/';
    const std::string path = folder + kDetectorModuleName;
    // RTLD_NOW resolves the library's function references here, so an unresolved one fails the
    // open instead of a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        module.error = why ? why : path + ": cannot be loaded";
        return module;
    }
    FaceApi& api = module.api;
    if (find(handle, "initialize", api.initialize, module.error) &&
        find(handle, "set_bmp_data", api.set_bmp_data, module.error) &&
        find(handle, "process", api.process, module.error) &&
        find(handle, "get_face_pos", api.get_face_pos, module.error) &&
        find(handle, "uninitialize", api.uninitialize, module.error)) {
        return module;
    }
    // Lookups that succeeded before the failing one left pointers into the library, so they are
    // cleared before it is closed.
    api = {};
    dlclose(handle);
    return module;
}

}  // namespace lumora::face
