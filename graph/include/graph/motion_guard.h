// The motion callback may arrive on the detector's thread while the GUI
// thread destroys the graph manager: the callback holds this lock shared for
// its whole run, and Unintialize_Lumora takes it exclusively to clear the
// object pointer, so the object never dies under a running callback.
#pragma once

#include <shared_mutex>

namespace lumora::graph {
std::shared_mutex& MotionCallbackLock();
}  // namespace lumora::graph
