#include "core/module_state.h"

#include "core/flash_renderer.h"

namespace lumora::prismo {

namespace {
constexpr size_t kMaxModuleDirectory = 512;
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

void SetModuleDirectory(const std::u16string& directory) {
    Directory() = directory.size() <= kMaxModuleDirectory ? directory : std::u16string();
}

}  // namespace lumora::prismo

namespace lumora::flash {
FlashRenderer* ModuleFlashRenderer() { return prismo::g_flashRenderer; }
void SetModuleFlashRenderer(FlashRenderer* renderer) { prismo::g_flashRenderer = renderer; }
}  // namespace lumora::flash
