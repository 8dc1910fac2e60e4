// The text form of the class registry's files:
//
//   # comment
//   [class]                      [filter]
//   clsid={GUID}                 clsid={GUID}
//   name=Text                    name=Text
//   module=../libPrismo.so       merit=0x00200000
//   threading=Both               [pin]
//                                name=Input
//                                rendered=0 / output=0 / zero=0 / many=0
//                                connectsToFilter={GUID}
//                                connectsToPin=Output
//                                type={major GUID} {minor GUID}   (one line per type)
//
// Keys are trimmed; text values run verbatim to the end of the line. Unknown
// keys and sections are ignored so that older builds read newer files; any
// other irregularity makes the whole file malformed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/objbase.h"

namespace lumora::registry::file {

inline constexpr size_t kMaxFileSize = 64 * 1024;

// `folder` is where the file lives: relative module paths are resolved there.
std::optional<ClassEntry> ParseClass(std::string_view text, REFCLSID expected,
                                     const std::filesystem::path& folder);
std::optional<FilterEntry> ParseFilter(std::string_view text, REFCLSID expected);

// Null when a text field cannot be written (line breaks, zeros) or the
// module path is empty.
std::optional<std::string> FormatClass(const ClassEntry& entry,
                                       const std::filesystem::path& folder);
std::optional<std::string> FormatFilter(const FilterEntry& entry);

// How a module path is written into `folder`: relative when the module lies in
// the folder's parent or below, absolute otherwise.
std::filesystem::path StoredModulePath(const std::filesystem::path& module,
                                       const std::filesystem::path& folder);

}  // namespace lumora::registry::file
