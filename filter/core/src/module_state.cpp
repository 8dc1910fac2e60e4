/*
 * Holds what the module's filters share: its directory, the opened face detector, one lock and the
 * current Flash renderer. The directory has to be set before the first ModuleFaceDetector call,
 * which opens the detector from it once and keeps the result. Claims tie a detector library to one
 * owner at a time.
 */
#include "core/module_state.h"

#include <cstdio>
#include <mutex>

#include "core/flash_renderer.h"
#include "face/detector_module.h"
#include "platform/text.h"

namespace lumora::prismo {

namespace {
constexpr size_t kMaxModuleDirectory = 512;
// Built on first use, so a static constructor in another source file can set it before this file's
// own statics are ready.
std::u16string& Directory() {
    static std::u16string directory;
    return directory;
}
flash::FlashRenderer* g_flashRenderer = nullptr;
}  // namespace

CCritSec& ModuleFilterLock() {
    static CCritSec lock;
    return lock;
}

const std::u16string& ModuleDirectory() { return Directory(); }

namespace {
std::mutex g_detectorMutex;
std::vector<std::pair<const void*, const void*>> g_detectorOwners;  // (library, owner)
}  // namespace

bool ClaimFaceDetector(const void* library, const void* owner) {
    std::lock_guard lock(g_detectorMutex);
    // A repeated claim by the holder succeeds; another owner is refused until the holder's
    // release.
    for (const auto& [held, by] : g_detectorOwners)
        if (held == library) return by == owner;
    g_detectorOwners.emplace_back(library, owner);
    return true;
}

void ReleaseFaceDetector(const void* library, const void* owner) {
    std::lock_guard lock(g_detectorMutex);
    std::erase(g_detectorOwners, std::pair(library, owner));
}

void SetModuleDirectory(const std::u16string& directory) {
    // A longer path is stored as empty, not cut to a different one.
    Directory() = directory.size() <= kMaxModuleDirectory ? directory : std::u16string();
}

const face::FaceApi& ModuleFaceDetector() {
    static const face::FaceApi api = [] {
        face::DetectorModule module = face::OpenDetectorModule(WideToUtf8(ModuleDirectory()));
        if (!module.error.empty())
            std::fprintf(stderr,
                         "Prismo: no face detector (%s); face effects pass the picture "
                         "unchanged.\n",
                         module.error.c_str());
        return module.api;
    }();
    return api;
}

}  // namespace lumora::prismo

namespace lumora::flash {
FlashRenderer* ModuleFlashRenderer() { return prismo::g_flashRenderer; }
void SetModuleFlashRenderer(FlashRenderer* renderer) { prismo::g_flashRenderer = renderer; }
}  // namespace lumora::flash
