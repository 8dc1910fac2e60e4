// The built-in test camera's position in the graph manager's device list.
#pragma once

#include <cstdint>
#include <string>

#include "LumoraU.h"

// The index RenderDevice takes for "Lumora Test Pattern", or -1.
inline int TestCameraIndex() {
    uint16_t count = 0;
    WCHAR buffer[512];
    GetVideoCaptureDev(&count, buffer);
    int index = 0;
    std::u16string name;
    for (const WCHAR* p = buffer; count && *p; ++p) {
        if (*p != u'\n') {
            name += *p;
            continue;
        }
        if (name == u"Lumora Test Pattern") return index;
        name.clear();
        ++index;
    }
    return -1;
}
