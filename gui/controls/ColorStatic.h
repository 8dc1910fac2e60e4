#pragma once
// A static text with its own text colour. While its background colour is the
// system's button face it is drawn transparently over its parent.
#include <QColor>
#include <QLabel>

class CColorStatic : public QLabel {
    Q_OBJECT
  public:
    explicit CColorStatic(QWidget* parent = nullptr);
    CColorStatic(const QString& text, QWidget* parent = nullptr);

    QColor m_crBack;           // button face at construction
    QColor m_crText{0, 0, 0};  // owners set it and call update()

  protected:
    void paintEvent(QPaintEvent* e) override;
};
