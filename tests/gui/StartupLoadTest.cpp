// The program fills AppSettings during static initialisation. This binary links
// the same hook and lives in a folder with its own Resource.ini and config.ini,
// so the settings must be loaded before main() runs.
#include <cstdio>
#include <string>

#include "settings/AppSettings.h"

int main() {
    const bool ok = AppSettings.TooltipOf(TooltipKey::Close) == u"Hide" &&
                    AppSettings.respathtype == 2 && !AppSettings.ProgramFolder.empty();
    std::puts(ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
