#pragma once
// Controls are found by the numeric identifier their owner gives them, as the
// owner's command handlers and the tooltip control refer to them.
#include <QWidget>

namespace controls {

inline constexpr const char* kControlIdProperty = "lumoraControlId";

inline void SetControlId(QWidget* w, int id) {
    w->setProperty(kControlIdProperty, id);
}

inline int GetControlId(const QWidget* w) {
    const QVariant v = w->property(kControlIdProperty);
    return v.isValid() ? v.toInt() : 0;
}

// The direct child of `parent` with identifier `id`, or null.
inline QWidget* GetDlgItem(const QWidget* parent, int id) {
    if (!parent) return nullptr;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (GetControlId(child) == id) return child;
    return nullptr;
}

}  // namespace controls
