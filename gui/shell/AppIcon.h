#pragma once
// The application icon: the window icon, the tray icon and the about box's
// picture. Drawn, so that it is sharp at every size the desktop asks for.
#include <QIcon>
#include <QImage>

QIcon AppIcon();

// The icon at one size (the icon theme's pictures are drawn with it too).
QImage DrawAppIcon(int size);
