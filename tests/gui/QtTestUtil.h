#pragma once
// Helpers for the Qt tests: mouse events sent straight to a widget, and small
// bitmap files of one colour each.
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <ostream>

// Readable values in test failures.
inline void PrintTo(const QPoint& p, std::ostream* os) {
    *os << "(" << p.x() << ", " << p.y() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* os) {
    *os << s.width() << " x " << s.height();
}
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ") " << r.width() << " x " << r.height();
}
inline void PrintTo(const QColor& c, std::ostream* os) {
    *os << c.name().toStdString();
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint pos,
                      Qt::MouseButton button = Qt::LeftButton,
                      Qt::MouseButtons buttons = Qt::NoButton) {
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) buttons |= button;
    if (type == QEvent::MouseMove) button = Qt::NoButton;
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void SendLeave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

inline QString WriteBmp(const std::filesystem::path& file, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    const QString path = QString::fromStdString(file.string());
    image.save(path, "BMP");
    return path;
}

// The colour of one pixel of what the widget shows.
inline QColor PixelOf(QWidget* w, QPoint p) {
    return w->grab().toImage().pixelColor(p);
}
