// Linked into the program only: the settings record is filled during static
// initialisation, before the application object exists.
#include "settings/AppSettings.h"

namespace {
[[maybe_unused]] const bool s_settingsLoaded = (LoadSettings(), true);
}
