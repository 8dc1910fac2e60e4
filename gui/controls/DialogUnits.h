#pragma once
// Dialog templates are laid out in dialog units; with the base units of the
// templates' font (6 x 13 pixels) one unit is 6/4 pixel across and 13/8 pixel
// down, rounded to the nearest pixel as the system's MulDiv rounds.
#include <QRect>

namespace controls {

constexpr int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

constexpr int DluX(int x) {
    return MulDiv(x, 6, 4);
}
constexpr int DluY(int y) {
    return MulDiv(y, 13, 8);
}

inline QRect DialogRect(int x, int y, int width, int height) {
    return QRect(DluX(x), DluY(y), DluX(width), DluY(height));
}

static_assert(DluX(124) == 186 && DluY(377) == 613, "the main window");

}  // namespace controls
