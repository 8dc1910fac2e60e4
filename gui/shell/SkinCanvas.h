#pragma once
// The main window's picture: the skin background composed off screen and the
// strips and track pieces drawn over it, all kept in one image that the client
// area copies to the screen. Skin bitmaps are read from their files at every
// use; a file that does not load leaves its place as it was (black at first).
#include <QImage>
#include <QRect>
#include <QString>
#include <string_view>

#include "shell/SkinFiles.h"

class QPainter;
class QWidget;

class CSkinCanvas {
  public:
    // `client` is the widget that shows the picture.
    CSkinCanvas(QWidget& client, QSize size);

    void SetFolder(QString folder) { m_strFolder = std::move(folder); }
    const QString& Folder() const { return m_strFolder; }
    // The skin folder followed by `name` ("/Top.BMP").
    QString File(std::string_view name) const;

    const QImage& Screen() const { return m_screen; }
    QImage& Screen() { return m_screen; }

    // What the background shows besides the fixed pieces.
    struct Background {
        std::string_view tabName;  // the current tab's control, "Effect": its pressed image
        int tab = 0;                // the current panel
        bool topMost = false;
        bool overlayOn = false;
        int trackLeft = 0;
        int thumbTop = 0;
    };
    // Composes the background for the client's current size and copies it
    // over everything but `panelArea`, where the strips and panels show.
    void PaintBackground(const Background& state, const QRect& panelArea);

    // Draws a skin bitmap at its natural size at (x, y) and shows it.
    void DrawBitmap(std::string_view name, int x, int y);
    // Shows the part of the picture in `rect` at the next repaint.
    void Update(const QRect& rect);
    // Copies the dirty part of the picture.
    void Paint(QPainter& painter, const QRect& dirty) const;

  private:
    void Compose(QImage& off, const Background& state) const;
    void DrawPiece(QPainter& p, const skin::Piece& piece, int right, int bottom) const;

    QWidget& m_client;
    QString m_strFolder;
    QImage m_screen;
};
