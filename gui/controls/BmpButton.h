#pragma once
// A push button painted with four skin images: hover, normal, pressed, disabled.
// Clicks reach the owner as clicked(); a quick second click counts as a click.
#include "controls/SkinButton.h"

class CBmpButton : public CSkinButton {
    Q_OBJECT
  public:
    explicit CBmpButton(QWidget* parent = nullptr);

    // Hover, normal, pressed and disabled images, in this order.
    bool LoadBitmaps(const QString& hover, const QString& normal, const QString& pressed,
                     const QString& disabled);
};
