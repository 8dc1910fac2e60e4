// Shared between the files of the COM layer; not part of the platform's API.
#pragma once

#include "platform/objbase.h"

namespace lumora::registry::detail {

// The creation function of a built-in class, or null when `clsid` is none.
CreateFn FindBuiltin(REFCLSID clsid);

}  // namespace lumora::registry::detail

namespace lumora::detail {

// What makes two monikers equal: class identifier and display name.
struct MonikerKey {
    CLSID clsid;
    std::u16string displayName;
    friend bool operator==(const MonikerKey&, const MonikerKey&) = default;
};
HRESULT KeyOf(IMoniker* moniker, MonikerKey* out);

}  // namespace lumora::detail
