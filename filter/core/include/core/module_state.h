// State shared by every filter instance of the module.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "face/face_api.h"
#include "platform/base/wxutil.h"

namespace lumora::prismo {

// The filter lock: one re-entrant lock for the whole module. It is held for
// all of Transform, every IEffect method, StopStreaming and the Flash redraw.
CCritSec& ModuleFilterLock();

// The module's own folder, ending with "/", recorded when the module loads
// (UTF-16, at most 512 units; longer paths are not recorded).
const std::u16string& ModuleDirectory();

// The face-detection library keeps one picture size and one picture for the
// whole process, so one filter instance at a time may use it: the owner
// claims it before it initialises the library and gives it back after it has
// uninitialised it. False when another owner holds it.
bool ClaimFaceDetector(const void* library, const void* owner);
void ReleaseFaceDetector(const void* library, const void* owner);
void SetModuleDirectory(const std::u16string& directory);

// The face detector, opened from the module directory when first asked for.
// Without one (missing or broken module) every function is null, which the
// filter takes as no face detection; the reason is told once on standard
// error.
const lumora::face::FaceApi& ModuleFaceDetector();

}  // namespace lumora::prismo
