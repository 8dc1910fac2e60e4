/*
 * Hands four image paths to CSkinButton as one array, whose order decides which slot each fills.
 */
#include "controls/BmpButton.h"

CBmpButton::CBmpButton(QWidget* parent) : CSkinButton(4, parent) {}

bool CBmpButton::LoadBitmaps(const QString& hover, const QString& normal, const QString& pressed,
                             const QString& disabled) {
    const QString paths[] = {hover, normal, pressed, disabled};
    return LoadSlots(paths);
}
