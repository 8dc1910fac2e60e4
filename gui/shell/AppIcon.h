#pragma once
// The application icon: the window icon, the tray icon and the about box's
// picture. Drawn, so that it is sharp at every size the desktop asks for.
#include <QIcon>

QIcon AppIcon();
