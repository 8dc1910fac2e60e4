// Draws the three skins of the main window and of the detection panel into
// <out>/BaseSkin, <out>/QQ and <out>/MSN as 24-bit bitmap files.
//
// The window composes its background from a few pieces (header, side bands,
// bottom) and lays the buttons over it. Bitmaps carry no transparency, so every
// piece and every button is cut out of one full picture of the window drawn
// here; the buttons then blend into the background wherever they stand.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTranslator>
#include <cmath>
#include <cstdio>
#include <functional>

#include "shell/SkinFiles.h"

namespace {

// Draws a whole window once per skin with Master, then makes the other window pictures by copying
// rectangles out of it and painting on the copies. The entry point walks kSkins; MakeSkin writes
// one full skin through a Writer, which saves files and remembers whether one of them failed.
// Pictures with text are split off into MakeCaptioned, so that it can run a second time after a
// translator is installed and fill the language folder alone. Detection panel pictures don't use
// the master: they start from the flat panel colour.
constexpr int kClientWidth = 186;
constexpr int kClientHeight = 613;  // the bottom row sits at its place for this height

// The entries of kSkins fill these 26 colours by position, not by name. A field added or moved
// here shifts the colours after it unless all three tables change in the same way; a value left
// off at the end becomes an invalid QColor.
struct Palette {
    QColor highlight;                               // inner line of the dark frame
    QColor headerTop, headerBottom;                 // title bar gradient
    QColor title;                                   // title text
    QColor band, bandEdge;                          // side bands and their edge toward the panel
    QColor bottomTop, bottomBottom;                 // bottom area gradient
    QColor groove, grooveEdge, fill;                // scroll track, and its part above the thumb
    QColor thumb, thumbTrack, thumbOver;            // thumb at rest, pointer over track, over thumb
    QColor accent;                                  // selected tab bar, active buttons
    QColor tabSelected;                             // background of the selected tab
    QColor glyph, glyphHover, glyphOff;             // icons: normal, hover, disabled
    QColor face, faceHover, facePressed, faceEdge;  // button faces
    QColor panel;                                   // detection panel background
    QColor panelButton, panelButtonText;            // detection panel buttons
};

struct Skin {
    std::string_view folder;
    Palette p;
};

// Palettes are tied to folders by index in skin::kFolders, so a change of order there would write
// a skin's colours into another skin's folder.
const Skin kSkins[] = {
    {skin::kFolders[0],
     {QColor(0x5b, 0x66, 0x86), QColor(0x4c, 0x57, 0x76), QColor(0x32, 0x39, 0x4e),
      QColor(0xf0, 0xf3, 0xff), QColor(0x2c, 0x32, 0x44), QColor(0x1c, 0x20, 0x2c),
      QColor(0x32, 0x39, 0x4e), QColor(0x25, 0x2a, 0x3a), QColor(0x1a, 0x1e, 0x29),
      QColor(0x14, 0x17, 0x20), QColor(0x5d, 0x77, 0xc0), QColor(0x7d, 0x88, 0xa8),
      QColor(0x9d, 0xaa, 0xd0), QColor(0xa9, 0xbd, 0xff), QColor(0x8f, 0xa8, 0xff),
      QColor(0x3e, 0x47, 0x63), QColor(0xb6, 0xc0, 0xda), QColor(0xff, 0xff, 0xff),
      QColor(0x5a, 0x61, 0x77), QColor(0x3a, 0x42, 0x5a), QColor(0x4a, 0x55, 0x78),
      QColor(0x27, 0x2d, 0x3e), QColor(0x22, 0x27, 0x35), QColor(103, 114, 144),
      QColor(0x4f, 0x59, 0x78), QColor(0xf2, 0xf4, 0xff)}},
    {skin::kFolders[1],
     {QColor(0xbf, 0xe8, 0xff), QColor(0x62, 0xc6, 0xf8), QColor(0x24, 0x96, 0xdc),
      QColor(0xff, 0xff, 0xff), QColor(0xe4, 0xf4, 0xfd), QColor(0xa6, 0xd3, 0xef),
      QColor(0xd6, 0xee, 0xfb), QColor(0xb9, 0xdf, 0xf6), QColor(0xc6, 0xe4, 0xf6),
      QColor(0x9c, 0xcb, 0xea), QColor(0x3b, 0xa8, 0xea), QColor(0x6c, 0xb7, 0xe6),
      QColor(0x3f, 0xa6, 0xe6), QColor(0x15, 0x87, 0xd6), QColor(0x17, 0x8c, 0xdb),
      QColor(0xff, 0xff, 0xff), QColor(0x3a, 0x6e, 0x92), QColor(0x0b, 0x72, 0xbd),
      QColor(0xa8, 0xc2, 0xd5), QColor(0xf5, 0xfb, 0xff), QColor(0xff, 0xff, 0xff),
      QColor(0xc8, 0xe6, 0xf8), QColor(0x9b, 0xcc, 0xea), QColor(144, 209, 247),
      QColor(0x2a, 0x98, 0xdd), QColor(0xff, 0xff, 0xff)}},
    {skin::kFolders[2],
     {QColor(0xd2, 0xe8, 0xff), QColor(0x5d, 0xa3, 0xe8), QColor(0x35, 0x77, 0xc9),
      QColor(0xff, 0xff, 0xff), QColor(0xee, 0xf6, 0xff), QColor(0xb4, 0xd2, 0xf0),
      QColor(0xe3, 0xef, 0xfc), QColor(0xcc, 0xdf, 0xf5), QColor(0xd4, 0xe6, 0xf8),
      QColor(0xa9, 0xc9, 0xeb), QColor(0x45, 0xb0, 0x68), QColor(0x7f, 0xb8, 0x8f),
      QColor(0x4f, 0xb8, 0x70), QColor(0x2f, 0x9d, 0x55), QColor(0x33, 0xa3, 0x5b),
      QColor(0xff, 0xff, 0xff), QColor(0x40, 0x66, 0x8e), QColor(0x2b, 0x8a, 0x4b),
      QColor(0xae, 0xc1, 0xd6), QColor(0xfa, 0xfc, 0xff), QColor(0xff, 0xff, 0xff),
      QColor(0xd3, 0xe6, 0xf8), QColor(0xa7, 0xc8, 0xea), QColor(191, 228, 255),
      QColor(0x3b, 0x82, 0xcf), QColor(0xff, 0xff, 0xff)}},
};

// The pictures are told apart by a suffix in the file name: H for Hover, U for Normal, D for
// Pressed, X for Disabled and DS for DisabledChecked. Some controls use a suffix differently: Tab
// draws its selected look for Hover, and the check box writes its checked look under D.
enum class State { Hover, Normal, Pressed, Disabled, DisabledChecked };

QFont UiFont(int pixelSize, bool bold) {
    QFont f(QStringList{"Noto Sans CJK SC", "DejaVu Sans"});
    // The size is set in pixels, not points, so the text takes the same room in the fixed-size
    // pictures whatever resolution the platform reports.
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

// The type for a caption of at most `width` pixels: smaller until it fits.
QFont FittedFont(int pixelSize, bool bold, const QString& label, qreal width) {
    QFont f = UiFont(pixelSize, bold);
    // The loop stops at 7 pixels even if the label is still too wide, so a long translation can
    // come out wider than the limit. A tab caption starts at 10 and can therefore step through 9
    // and 8 down to 7.
    while (pixelSize > 7 && QFontMetricsF(f).horizontalAdvance(label) > width)
        f = UiFont(--pixelSize, bold);
    return f;
}

// The frame of the window: a dark bezel with a thin light line inside it,
// rounded like the window's mask.
void DrawBezel(QPainter& g, int height, const Palette& p) {
    // The image in Master is created without defined contents; this fill gives each pixel a value,
    // and it is what remains outside the clipped body.
    g.fillRect(0, 0, kClientWidth, height, Qt::black);
    g.setPen(QPen(p.highlight, 1));
    g.setBrush(Qt::NoBrush);
    // The half-pixel coordinates put the one-pixel line exactly on whole pixels: the left side
    // covers column 3 and the right side, at 3.5 + 179 = 182.5, covers column 182. The line
    // therefore encloses the body that Master paints from 4 to 182.
    g.drawRoundedRect(QRectF(3.5, 3.5, 179, height - 8), 6.5, 5);
}

// The whole window as it looks with nothing pressed; the pieces are cut from it.
QImage Master(const Palette& p) {
    const int h = kClientHeight;
    QImage img(kClientWidth, h, QImage::Format_RGB32);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    DrawBezel(g, h, p);
    const QRectF inner(4, 4, 178, h - 9);
    QPainterPath body;
    body.addRoundedRect(inner, 6, 4.5);
    // From here on painting is held inside the light line, so the plain rectangles below get
    // rounded outer corners and can't run over the bezel. The radii are half a pixel smaller than
    // those of the line, to follow its inner side.
    g.setClipPath(body);

    QLinearGradient header(0, 4, 0, 41);
    header.setColorAt(0, p.headerTop);
    header.setColorAt(1, p.headerBottom);
    g.fillRect(QRectF(4, 4, 178, 37), header);
    // A soft shine on the upper half of the title bar.
    QLinearGradient shine(0, 4, 0, 22);
    shine.setColorAt(0, QColor(255, 255, 255, 60));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    g.fillRect(QRectF(4, 4, 178, 18), shine);

    // Logo: a small lens, then the name.
    QRadialGradient lens(QPointF(17, 18), 8, QPointF(15, 15));
    lens.setColorAt(0, Qt::white);
    lens.setColorAt(0.45, p.accent.lighter(130));
    lens.setColorAt(1, p.accent.darker(160));
    g.setPen(QPen(QColor(255, 255, 255, 200), 1.2));
    g.setBrush(lens);
    g.drawEllipse(QPointF(17, 19), 7, 7);
    g.setPen(p.title);
    g.setFont(UiFont(14, true));
    g.drawText(QRectF(29, 8, 120, 22), Qt::AlignLeft | Qt::AlignVCenter, "Lumora");

    // Side bands beside the panel area, and the bottom.
    g.fillRect(QRectF(4, 35, 32, h - 35 - 77), p.band);
    g.fillRect(QRectF(35, 41, 1, h - 41 - 77), p.bandEdge);
    // This band ends at row 539, three rows inside the bottom area that starts at 536. The bottom
    // is painted later and covers the overlap, so the order of these steps matters.
    g.fillRect(QRectF(169, 41, 13, h - 41 - 74), p.band);
    g.fillRect(QRectF(169, 41, 1, h - 41 - 77), p.bandEdge);
    // The scroll track.
    g.fillRect(QRectF(174, 41, 7, h - 41 - 77), p.groove);
    g.fillRect(QRectF(173, 41, 1, h - 41 - 77), p.grooveEdge);
    g.fillRect(QRectF(181, 41, 1, h - 41 - 77), p.grooveEdge);

    // The gradient runs to the window's last row, 613, but the clip ends at 608. The lowest
    // visible colour is thus about 72/77, or 94 percent, of the way to bottomBottom.
    QLinearGradient bottom(0, h - 77, 0, h);
    bottom.setColorAt(0, p.bottomTop);
    bottom.setColorAt(1, p.bottomBottom);
    g.fillRect(QRectF(4, h - 77, 178, 77), bottom);
    g.fillRect(QRectF(4, h - 77, 178, 1), p.bandEdge);
    g.fillRect(QRectF(4, h - 76, 178, 1), QColor(255, 255, 255, 28));
    // Grip dots in the middle of the stretching edge.
    g.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        g.setBrush(p.glyphOff);
        // The dots stand at x = 83, 88, 93, 98 and 103, centred on 93, which is half of the
        // 186-pixel width.
        g.drawEllipse(QPointF(83 + 5 * i, h - 7), 1, 1);
    }
    g.setClipping(false);
    // Painting has to be finished before the image is handed back, so the painter is closed here
    // and not left to its destructor.
    g.end();
    return img;
}

// Cuts a piece of the master at (x, y) of the given size.
QImage Cut(const QImage& master, int x, int y, int w, int h) {
    // The copy is deep, so painting on a piece leaves the master untouched. A rectangle that
    // reaches past the master would not fail: QImage::copy fills the part outside with zero
    // pixels, which show as black.
    return master.copy(x, y, w, h);
}

using Glyph = std::function<void(QPainter&, QRectF, QColor)>;

// A rounded button face with a glyph on it, over the background cut from the
// master at the button's place.
QImage Button(const QImage& background, const Palette& p, State s, const Glyph& glyph,
              bool face = true, QColor pressedGlyph = QColor()) {
    // One background serves several states of the same button, so each call paints on its own
    // copy.
    QImage img = background.copy();
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    // The inset of 1.5 leaves one pixel of background around the face and centres the outline on
    // whole pixels. A 34 x 28 button gets a face of 31 x 25.
    const QRectF r = QRectF(img.rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QColor glyphColour = p.glyph;
    // The face branch takes its pressed glyph colour from the accent and ignores pressedGlyph;
    // that parameter only has an effect on buttons without a face.
    if (face) {
        QColor fill = p.face, edge = p.faceEdge;
        switch (s) {
            case State::Hover:
                fill = p.faceHover;
                edge = p.accent;
                glyphColour = p.glyphHover;
                break;
            case State::Pressed:
                fill = p.facePressed;
                edge = p.accent;
                glyphColour = p.accent;
                break;
            case State::Disabled:
            case State::DisabledChecked:
                // Fill and edge become partly transparent, so the window background shows through
                // and the button seems to sink into it. The gradient below keeps this alpha,
                // because lighter() and darker() change only the colour.
                fill.setAlpha(110);
                edge.setAlpha(90);
                glyphColour = p.glyphOff;
                break;
            case State::Normal:
                break;
        }
        QLinearGradient grad(0, r.top(), 0, r.bottom());
        // At rest the face is lighter at the top and darker at the bottom; pressed, the two are
        // swapped, which makes it look pushed in.
        grad.setColorAt(0, s == State::Pressed ? fill.darker(108) : fill.lighter(108));
        grad.setColorAt(1, s == State::Pressed ? fill.lighter(104) : fill.darker(106));
        g.setPen(QPen(edge, 1));
        g.setBrush(grad);
        g.drawRoundedRect(r, 5, 5);
    } else {
        if (s == State::Hover) glyphColour = p.glyphHover;
        if (s == State::Pressed) glyphColour = pressedGlyph.isValid() ? pressedGlyph : p.accent;
        if (s == State::Disabled || s == State::DisabledChecked) glyphColour = p.glyphOff;
    }
    QRectF gr = r;
    // The glyph moves down one pixel with the press while the face stays in place. MakeSkin draws
    // the checked look with this state as well, so a checked icon also sits one pixel lower.
    if (s == State::Pressed) gr.translate(0, 1);
    glyph(g, gr, glyphColour);
    return img;
}

void PlusGlyph(QPainter& g, QRectF r, QColor c) {
    g.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF m = r.center();
    g.drawLine(QPointF(m.x() - 6, m.y()), QPointF(m.x() + 6, m.y()));
    g.drawLine(QPointF(m.x(), m.y() - 6), QPointF(m.x(), m.y() + 6));
}

void MinusGlyph(QPainter& g, QRectF r, QColor c) {
    g.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF m = r.center();
    g.drawLine(QPointF(m.x() - 6, m.y()), QPointF(m.x() + 6, m.y()));
}

void PinGlyph(QPainter& g, QRectF r, QColor c) {
    const QPointF m = r.center();
    g.setPen(Qt::NoPen);
    g.setBrush(c);
    QPainterPath head;
    head.addRoundedRect(QRectF(m.x() - 4, m.y() - 8, 8, 3), 1, 1);
    // The glyph parts are given as offsets from the centre of the rectangle, so the size of the
    // icon does not follow the size of the button; a smaller button would cut it off, not scale
    // it.
    head.addRect(QRectF(m.x() - 2.5, m.y() - 6, 5, 6));
    g.drawPath(head);
    QPainterPath collar;
    collar.moveTo(m.x() - 6, m.y() + 1.5);
    collar.lineTo(m.x() + 6, m.y() + 1.5);
    collar.lineTo(m.x() + 3.5, m.y() - 1);
    collar.lineTo(m.x() - 3.5, m.y() - 1);
    collar.closeSubpath();
    g.drawPath(collar);
    g.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(m.x(), m.y() + 2), QPointF(m.x(), m.y() + 8));
}

void PaletteGlyph(QPainter& g, QRectF r, QColor c) {
    const QPointF m = r.center();
    QPainterPath blob;
    blob.addEllipse(QRectF(m.x() - 8, m.y() - 7, 16, 14));
    QPainterPath thumbHole;
    thumbHole.addEllipse(QRectF(m.x() + 1.5, m.y() + 1.5, 4, 3.5));
    g.setPen(QPen(c, 1.4));
    g.setBrush(Qt::NoBrush);
    // Subtracting the hole and stroking the result draws both outlines, that of the blob and that
    // of the hole inside it.
    g.drawPath(blob.subtracted(thumbHole));
    g.setPen(Qt::NoPen);
    const QColor dots[] = {QColor(0xf0, 0x56, 0x5a), QColor(0xf5, 0xc0, 0x3b),
                           QColor(0x4c, 0xc2, 0x6a), QColor(0x4a, 0x9b, 0xf0)};
    const QPointF at[] = {{-4, -2.5}, {0, -4.5}, {4, -2.5}, {-4.2, 2}};
    for (int i = 0; i < 4; ++i) {
        QColor d = dots[i];
        // The dots lose their own colours when the glyph colour is translucent or nearly grey. In
        // the first skin the hover glyph is white with saturation 0, so the dots turn white; the
        // normal glyph (0xb6, 0xc0, 0xda) has a saturation of about 42 and keeps them coloured.
        if (c.alpha() < 255 || c.saturation() < 20) d = QColor(c);
        g.setBrush(d);
        g.drawEllipse(m + at[i], 1.8, 1.8);
    }
}

void PowerGlyph(QPainter& g, QRectF r, QColor c) {
    const QPointF m = r.center();
    g.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
    g.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, with positive values running
    // counterclockwise. The arc starts at 55 degrees and runs clockwise through 290 to end at 125,
    // which leaves a gap of 70 degrees centred on the top, where the stem goes.
    g.drawArc(QRectF(m.x() - 8, m.y() - 7, 16, 16), 55 * 16, -290 * 16);
    g.drawLine(QPointF(m.x(), m.y() - 9), QPointF(m.x(), m.y() - 1));
}

void CloseGlyph(QPainter& g, QRectF r, QColor c) {
    const QPointF m = r.center();
    g.setPen(QPen(c, 1.8, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(m + QPointF(-3.5, -3.5), m + QPointF(3.5, 3.5));
    g.drawLine(m + QPointF(3.5, -3.5), m + QPointF(-3.5, 3.5));
}

// The close button: a round face that turns red under the pointer.
QImage CloseButton(const QImage& background, const Palette& p, State s) {
    QImage img = background.copy();
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    // The circle is placed for the 18 x 18 background that MakeSkin cuts at (163, 2). Its centre
    // (9, 10) falls on (172, 12) in the window.
    const QRectF r(2.5, 3.5, 13, 13);
    // The resting face is white at low opacity, so it takes its tint from the title bar beneath
    // it; only the hover and pressed reds are opaque.
    QColor fill(255, 255, 255, 40), glyph = p.title;
    if (s == State::Hover) fill = QColor(0xe8, 0x4a, 0x4a), glyph = Qt::white;
    if (s == State::Pressed) fill = QColor(0xb8, 0x2f, 0x2f), glyph = Qt::white;
    if (s == State::Disabled) fill = QColor(255, 255, 255, 20), glyph = QColor(255, 255, 255, 90);
    // Only the normal state shows an outline. In the other states the pen is fully transparent,
    // and the fill alone gives the shape.
    g.setPen(QPen(QColor(255, 255, 255, s == State::Normal ? 90 : 0), 1));
    g.setBrush(fill);
    g.drawEllipse(r);
    CloseGlyph(g, r, glyph);
    return img;
}

// Tab icons, drawn in a box of about 20 x 20.
void FrameIcon(QPainter& g, QRectF r, QColor c) {
    g.setPen(QPen(c, 1.6));
    g.setBrush(Qt::NoBrush);
    const QRectF box(r.center().x() - 9, r.center().y() - 7, 18, 14);
    g.drawRoundedRect(box, 2, 2);
    QPainterPath hills;
    hills.moveTo(box.left() + 2, box.bottom() - 2);
    hills.lineTo(box.left() + 7, box.top() + 6);
    hills.lineTo(box.left() + 10, box.top() + 9);
    hills.lineTo(box.left() + 12.5, box.top() + 7);
    hills.lineTo(box.right() - 2, box.bottom() - 2);
    hills.closeSubpath();
    // The outline pen has to go before the solid shapes, or its 1.6-pixel stroke would make the
    // hills and the sun thicker.
    g.setPen(Qt::NoPen);
    g.setBrush(c);
    g.drawPath(hills);
    g.drawEllipse(QPointF(box.right() - 4.5, box.top() + 4), 1.8, 1.8);
}

void Sparkle(QPainter& g, QPointF m, double size, QColor c) {
    QPainterPath s;
    s.moveTo(m.x(), m.y() - size);
    // Each side is a curve whose control point is the centre, which pulls it inward and leaves
    // four sharp points at distance size.
    s.quadTo(m.x(), m.y(), m.x() + size, m.y());
    s.quadTo(m.x(), m.y(), m.x(), m.y() + size);
    s.quadTo(m.x(), m.y(), m.x() - size, m.y());
    s.quadTo(m.x(), m.y(), m.x(), m.y() - size);
    g.setPen(Qt::NoPen);
    g.setBrush(c);
    g.drawPath(s);
}

void MagicIcon(QPainter& g, QRectF r, QColor c) {
    const QPointF m = r.center();
    Sparkle(g, m + QPointF(-2, 1), 8, c);
    Sparkle(g, m + QPointF(7, -5), 3.5, c);
    Sparkle(g, m + QPointF(6, 6), 2.5, c);
}

void EffectIcon(QPainter& g, QRectF r, QColor c) {
    const QPointF m = r.center();
    g.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    g.setBrush(Qt::NoBrush);
    // A twirl: arcs of growing radius.
    QPainterPath spiral;
    for (int i = 0; i <= 60; ++i) {
        const double t = i / 60.0 * 2.6 * 3.14159265;
        // The radius grows evenly with the angle. At the last step t is 2.6 pi, or 1.3 turns, and
        // the radius is 1 + 2.9 pi, about 10.1 pixels, so the twirl is roughly 20 pixels across.
        const double rad = 1 + 2.9 * t / 2.6;
        const QPointF pt = m + QPointF(rad * std::cos(t), rad * std::sin(t));
        if (i == 0)
            spiral.moveTo(pt);
        else
            spiral.lineTo(pt);
    }
    g.drawPath(spiral);
}

void DetectIcon(QPainter& g, QRectF r, QColor c) {
    const QPointF m = r.center();
    QPainterPath eye;
    eye.moveTo(m.x() - 10, m.y());
    // A quadratic curve reaches only half way to its control point, so the offset of 10 gives a
    // lid 5 pixels high and an eye of 20 x 10.
    eye.quadTo(m.x(), m.y() - 10, m.x() + 10, m.y());
    eye.quadTo(m.x(), m.y() + 10, m.x() - 10, m.y());
    g.setPen(QPen(c, 1.6));
    g.setBrush(Qt::NoBrush);
    g.drawPath(eye);
    g.setPen(Qt::NoPen);
    g.setBrush(c);
    g.drawEllipse(m, 3.4, 3.4);
}

// A tab of the left band: icon over a short label; the selected look has a
// lighter background and an accent bar on its outer side.
QImage Tab(const QImage& background, const Palette& p, State s, const Glyph& icon,
           const QString& label) {
    QImage img = background.copy();
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QColor c = p.glyph;
    // Hover means selected here. Only this state and Disabled have a look of their own; Pressed
    // and DisabledChecked would come out like Normal.
    if (s == State::Hover) {
        QLinearGradient sel(4, 0, 36, 0);
        sel.setColorAt(0, p.tabSelected.lighter(112));
        sel.setColorAt(1, p.tabSelected);
        g.setPen(Qt::NoPen);
        g.setBrush(sel);
        // The shape reaches to x = 39 in a picture 36 pixels wide. That cuts off nearly all of the
        // right-hand rounding, so the selected background runs on to the panel while the left
        // corners stay round.
        g.drawRoundedRect(QRectF(5, 1, 34, 50), 4, 4);
        g.fillRect(QRectF(4, 8, 2.5, 36), p.accent);
        // White only suits a skin whose hover glyph is white, which is the dark one. The other two
        // have a white tabSelected, on which a white icon and caption would vanish, so they use
        // the accent.
        c = p.glyphHover == Qt::white ? Qt::white : p.accent;
    } else if (s == State::Disabled) {
        c = p.glyphOff;
    }
    icon(g, QRectF(6, 5, 30, 26), c);
    // The icon functions change the painter's pen and some leave it at NoPen, with which Qt draws
    // no text. The pen must be set again after the icon.
    g.setPen(c);
    // Centred between the selected look's left edge and the panel, clear of both.
    const QRectF box(5, 31, 31, 16);
    g.setFont(FittedFont(10, true, label, box.width() - 3));
    g.drawText(box, Qt::AlignCenter, label);
    return img;
}

// A scroll thumb: a rounded pill that fills the track's width.
QImage Thumb(const QImage& groove, QColor c) {
    QImage img = groove.copy();
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QLinearGradient grad(0, 0, 9, 0);
    grad.setColorAt(0, c.lighter(125));
    grad.setColorAt(1, c.darker(115));
    g.setPen(Qt::NoPen);
    g.setBrush(grad);
    // The pill is inset by half a pixel within the 9 x 16 picture, so its softened edge blends
    // with the groove that was copied underneath.
    g.drawRoundedRect(QRectF(0.5, 0.5, 8, 15), 3.5, 3.5);
    g.setPen(QPen(c.darker(140), 1));
    for (int y : {6, 8, 10}) g.drawLine(QPointF(3, y + 0.5), QPointF(6, y + 0.5));
    return img;
}

// Buttons of the detection panel, on the panel's background colour.
QImage PanelButton(const skin::DetectImage& d, const Palette& p, State s, const QString& label,
                   int icon) {
    QImage img(d.width, d.height, QImage::Format_RGB32);
    img.fill(p.panel);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    QColor fill = p.panelButton, text = p.panelButtonText, edge = p.panelButton.darker(130);
    switch (s) {
        case State::Hover:
            fill = p.panelButton.lighter(118);
            break;
        case State::Pressed:
            fill = p.accent.darker(115);
            edge = p.accent.darker(150);
            break;
        case State::Disabled:
        case State::DisabledChecked:
            fill = p.panel.darker(108);
            text = p.panel.lighter(125);
            edge = p.panel.darker(118);
            break;
        case State::Normal:
            break;
    }
    const QRectF r = QRectF(img.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient grad(0, 0, 0, d.height);
    grad.setColorAt(0, fill.lighter(110));
    grad.setColorAt(1, fill.darker(108));
    g.setPen(QPen(edge, 1));
    g.setBrush(grad);
    g.drawRoundedRect(r, 4, 4);
    QRectF textBox = r;
    // An icon value of 0 means none, 1 the record dot, and other values the camera. MakeCaptioned
    // picks the values in panelIcons.
    if (icon != 0) {
        const QPointF c(9, d.height / 2.0);
        g.setPen(Qt::NoPen);
        if (icon == 1) {  // record: a red dot
            g.setBrush(s == State::Disabled ? text : QColor(0xf2, 0x4b, 0x4b));
            g.drawEllipse(c, 3.5, 3.5);
        } else {  // snapshot: a small camera
            g.setBrush(text);
            g.drawRoundedRect(QRectF(c.x() - 5, c.y() - 3, 10, 7), 1.5, 1.5);
            g.drawRect(QRectF(c.x() - 2, c.y() - 4.5, 4, 2));
            // The lens is painted in the button's own fill colour, so it looks like a hole in the
            // camera body.
            g.setBrush(fill);
            g.drawEllipse(c + QPointF(0, 0.5), 2, 2);
        }
        // Moving the left edge narrows the box, so the caption is centred in the space beside the
        // icon and fitted to that smaller width.
        textBox.setLeft(14);
    }
    // As in Tab, the pen may be at NoPen after the icon and has to be set again for the caption.
    g.setPen(text);
    g.setFont(FittedFont(11, true, label, textBox.width() - 2));
    g.drawText(textBox, Qt::AlignCenter, label);
    return img;
}

QImage CheckBox(const skin::DetectImage& d, const Palette& p, State s, bool checked) {
    QImage img(d.width, d.height, QImage::Format_RGB32);
    img.fill(p.panel);
    QPainter g(&img);
    g.setRenderHint(QPainter::Antialiasing);
    const bool off = s == State::Disabled || s == State::DisabledChecked;
    // The box has a fixed size and doesn't follow d. With its outline it ends at column 15 and row
    // 16, so the picture must be at least 15 x 16 pixels. No caption is drawn, which is why this
    // control needs no pictures per language.
    const QRectF box(1.5, 2.5, 13, 13);
    QColor fill = checked ? p.accent : QColor(255, 255, 255);
    QColor edge = checked ? p.accent.darker(130) : p.panel.darker(150);
    // The comma joins two assignments into one statement, so both depend on the condition; the
    // disabled case below is written in the same way.
    if (s == State::Hover) edge = p.accent, fill = fill.lighter(105);
    if (off)
        fill = checked ? p.panel.darker(115) : p.panel.lighter(115), edge = p.panel.darker(125);
    g.setPen(QPen(edge, 1));
    g.setBrush(fill);
    g.drawRoundedRect(box, 3, 3);
    if (checked) {
        g.setPen(QPen(off ? p.panel.lighter(140) : Qt::white, 2, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        QPainterPath tick;
        tick.moveTo(4.5, 9);
        tick.lineTo(7, 11.5);
        tick.lineTo(11.5, 6);
        g.setBrush(Qt::NoBrush);
        g.drawPath(tick);
    }
    return img;
}

// Saves pictures below one folder. A failure is reported and remembered but does not stop the run,
// so the remaining files are still written and the caller asks ok() at the end.
class Writer {
  public:
    explicit Writer(QString folder) : m_folder(std::move(folder)) {}
    void operator()(std::string_view name, const QImage& image) {
        // Folder and name are joined without a separator, so the name must bring its own leading
        // slash, as Name() provides. The length is passed along because a string_view need not end
        // in a zero byte.
        const QString path = m_folder + QString::fromUtf8(name.data(), qsizetype(name.size()));
        // Creates missing folders on the way, including the Detect folder that is part of some
        // names. The result isn't looked at here; if a folder is missing after all, the save below
        // fails and is recorded.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.convertToFormat(QImage::Format_RGB888).save(path, "BMP")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            m_ok = false;
        }
    }
    bool ok() const { return m_ok; }

  private:
    QString m_folder;
    bool m_ok = true;
};

std::string Name(std::string_view base, std::string_view suffix, std::string_view ext) {
    // Name("Skin", "H", ".BMP") gives "/SkinH.BMP". Callers pass the temporary string straight to
    // Writer, which uses it during the call and keeps no reference to it.
    std::string name("/");
    name.append(base).append(suffix).append(ext);
    return name;
}

QString SkinFolder(const QString& out, const Skin& skinDef) {
    // No separator is added, so the slash between the two parts has to come from one of them.
    return out + QString::fromUtf8(skinDef.folder.data(), qsizetype(skinDef.folder.size()));
}

QString Caption(const char* text) {
    // The context must be the same "SkinGen" that the QT_TRANSLATE_NOOP markers name, or the
    // lookup finds nothing. Without a matching translation Qt returns the source text, which is
    // how the first run gets its Chinese captions.
    return QCoreApplication::translate("SkinGen", text);
}

// The pictures that carry a caption, in the language of the installed translator:
// the tabs and the detection panel's buttons.
bool MakeCaptioned(Writer& write, const Skin& skinDef, const QImage& master) {
    const Palette& p = skinDef.p;
    const Glyph icons[] = {FrameIcon, MagicIcon, EffectIcon, DetectIcon};
    // The captions are looked up on each call. If these arrays were static, the English run would
    // reuse the Chinese texts of the first one.
    const QString labels[] = {Caption(QT_TRANSLATE_NOOP("SkinGen", "相框")),
                              Caption(QT_TRANSLATE_NOOP("SkinGen", "动画")),
                              Caption(QT_TRANSLATE_NOOP("SkinGen", "特效")),
                              Caption(QT_TRANSLATE_NOOP("SkinGen", "检测"))};
    for (std::size_t tab = 0; tab < 4; ++tab) {
        const skin::Control& c = skin::kControls[skin::kTabControl[tab]];
        // The control's y is used as it stands, so tabs must be measured from the top; only the
        // buttons in MakeSkin handle positions counted from the bottom. Tab's drawing coordinates
        // are fixed for this size of 36 x 52.
        const QImage bg = Cut(master, c.x, c.y, 36, 52);
        write(Name(c.name, "H", ".BMP"), Tab(bg, p, State::Hover, icons[tab], labels[tab]));
        write(Name(c.name, "U", ".BMP"), Tab(bg, p, State::Normal, icons[tab], labels[tab]));
        write(Name(c.name, "X", ".BMP"), Tab(bg, p, State::Disabled, icons[tab], labels[tab]));
    }

    const QString panelLabels[] = {Caption(QT_TRANSLATE_NOOP("SkinGen", "浏览")),
                                   Caption(QT_TRANSLATE_NOOP("SkinGen", "应用")),
                                   Caption(QT_TRANSLATE_NOOP("SkinGen", "恢复")),
                                   Caption(QT_TRANSLATE_NOOP("SkinGen", "拍照")),
                                   Caption(QT_TRANSLATE_NOOP("SkinGen", "录像"))};
    const int panelIcons[] = {0, 0, 0, 2, 1};
    // The index i picks the caption and the icon and also counts the check switches that are
    // skipped. The captioned entries of kDetectImages must therefore sit at indices 0 to 4, in the
    // order of the two tables above.
    for (std::size_t i = 0; i < skin::kDetectImages.size(); ++i) {
        const skin::DetectImage& d = skin::kDetectImages[i];
        if (d.checkSwitch) continue;
        const std::string base = "Detect/" + std::string(d.name);
        for (auto [suffix, state] :
             {std::pair{"H", State::Hover}, std::pair{"U", State::Normal},
              std::pair{"D", State::Pressed}, std::pair{"X", State::Disabled}})
            write(Name(base, suffix, ".bmp"),
                  PanelButton(d, p, state, panelLabels[i], panelIcons[i]));
    }
    return write.ok();
}

bool MakeSkin(const QString& out, const Skin& skinDef) {
    const Palette& p = skinDef.p;
    Writer write(SkinFolder(out, skinDef));
    const QImage master = Master(p);
    const int b = kClientHeight;

    write(skin::kTop.file, Cut(master, 0, 0, 183, 41));
    write(skin::kLeftTop.file, Cut(master, 0, 35, 36, 213));
    // Between rows 248 and 536 the side bands don't change from row to row, so two rows taken at
    // 300 stand for the whole length. The right piece is cut the same way.
    write(skin::kLeft.file, Cut(master, 0, 300, 36, 2));
    write(skin::kRight.file, Cut(master, 169, 300, 17, 2));
    write(skin::kBottom.file, Cut(master, 0, b - 77, 183, 77));
    // The result can be ignored because it comes from the same Writer, whose failure flag is still
    // set when this function returns it.
    MakeCaptioned(write, skinDef, master);

    // Buttons: name, size, glyph, whether it has a face of its own.
    struct Btn {
        std::string_view name;
        int w, h;
        Glyph glyph;
        bool face;
    };
    const Btn buttons[] = {
        {"+", 34, 28, PlusGlyph, true},       {"-", 34, 28, MinusGlyph, true},
        {"TopMost", 22, 24, PinGlyph, false}, {"Skin", 24, 26, PaletteGlyph, false},
        {"ON", 31, 33, PowerGlyph, false},
    };
    for (const Btn& btn : buttons) {
        // Each name in the table above must exist in skin::kControls, since c is used below
        // without a test for null. If a name occurred twice, the last entry would win.
        const skin::Control* c = nullptr;
        for (const auto& k : skin::kControls)
            if (k.name == btn.name) c = &k;
        // A control can be placed from the lower edge. One with y = 40 and fromBottom set would be
        // cut at 613 - 40 = 573, so its background matches only when the master has the height
        // kClientHeight.
        const int y = c->fromBottom ? b - c->y : c->y;
        const QImage bg = Cut(master, c->x, y, btn.w, btn.h);
        const bool check = c->kind == skin::Kind::FlatCheck;
        // A check control shows its H image while checked: that is its "on" look.
        const QColor on = btn.name == "ON" ? QColor(0x4c, 0xd9, 0x64) : p.accent;
        const QImage hover = check ? Button(bg, p, State::Pressed, btn.glyph, btn.face, on)
                                   : Button(bg, p, State::Hover, btn.glyph, btn.face);
        write(Name(btn.name, "H", ".BMP"), hover);
        write(Name(btn.name, "U", ".BMP"), Button(bg, p, State::Normal, btn.glyph, btn.face));
        // Check controls get no D picture: the pressed look already went into their H file.
        if (!check)
            write(Name(btn.name, "D", ".BMP"), Button(bg, p, State::Pressed, btn.glyph, btn.face));
        write(Name(btn.name, "X", ".BMP"), Button(bg, p, State::Disabled, btn.glyph, btn.face));
        // The separate "on" picture is a 20 x 22 part of the 22 x 24 one, taken from its second
        // row on.
        if (btn.name == "TopMost") write(skin::kTopMostOn.file, hover.copy(0, 1, 20, 22));
        if (btn.name == "ON") write(skin::kOverlayOn.file, hover);
    }
    const QImage closeBg = Cut(master, 163, 2, 18, 18);
    write("/CloseH.BMP", CloseButton(closeBg, p, State::Hover));
    write("/CloseU.BMP", CloseButton(closeBg, p, State::Normal));
    write("/CloseD.BMP", CloseButton(closeBg, p, State::Pressed));
    write("/CloseX.BMP", CloseButton(closeBg, p, State::Disabled));

    // Scroll bar: the groove below the thumb, the filled track above it, thumbs.
    const QImage groove = Cut(master, 173, 300, 9, 7);
    QImage filled = groove.copy();
    {
        QPainter g(&filled);
        // Columns 0 and 8 stay as they are, so the filled part keeps the groove's edges and lines
        // up with the unfilled part below the thumb.
        g.fillRect(1, 0, 7, 7, p.fill);
        g.fillRect(3, 0, 3, 7, p.fill.lighter(115));
    }
    write(skin::kTermBottom, groove);
    write(skin::kTermTop, filled);
    // Cut from the same columns as the groove, so the corners left free by the rounded thumb show
    // the track.
    const QImage thumbBg = Cut(master, 173, 300, 9, 16);
    write(skin::kThumb, Thumb(thumbBg, p.thumb));
    write(skin::kThumbTrack, Thumb(thumbBg, p.thumbTrack));
    write(skin::kThumbOver, Thumb(thumbBg, p.thumbOver));

    // The detection panel's check switch.
    for (const skin::DetectImage& d : skin::kDetectImages) {
        const std::string base = "Detect/" + std::string(d.name);
        if (!d.checkSwitch) continue;
        write(Name(base, "H", ".bmp"), CheckBox(d, p, State::Hover, false));
        write(Name(base, "U", ".bmp"), CheckBox(d, p, State::Normal, false));
        // For the switch, D is the checked look at rest and not a pressed one. Hover is drawn only
        // for the unchecked box.
        write(Name(base, "D", ".bmp"), CheckBox(d, p, State::Normal, true));
        write(Name(base, "X", ".bmp"), CheckBox(d, p, State::Disabled, false));
        write(Name(base, "DS", ".bmp"), CheckBox(d, p, State::DisabledChecked, true));
    }
    return write.ok();
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing text needs the font database of an application; no display is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt chooses its platform plugin in this constructor, so the environment variable has to be
    // set before it. A value set by the user is kept.
    QGuiApplication app(argc, argv);
    // The arguments are counted after QGuiApplication has taken out the options it knows, such as
    // -platform, so those don't count as parameters.
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <program folder> [<English texts (.qm)>]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    // MakeSkin stands to the left of && so that it runs even after an earlier skin has failed; the
    // other way round, one failure would skip the remaining skins.
    for (const Skin& s : kSkins) ok = MakeSkin(out, s) && ok;
    // The English captions go to <skin>/en, which the window reads in English.
    if (argc == 3) {
        // The translator has to outlive the loop below, because its destructor removes it from the
        // application and the captions would fall back to Chinese.
        QTranslator english;
        // The default skins are already on disk at this point, so an unreadable translation file
        // costs only the English pictures, though the exit code is still 1.
        if (!english.load(QString::fromLocal8Bit(argv[2]))) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
            return 1;
        }
        QCoreApplication::installTranslator(&english);
        for (const Skin& s : kSkins) {
            Writer write(SkinFolder(out, s) + "/en");
            // The master is drawn again because MakeSkin doesn't keep its own. The captioned
            // pictures need it as background for the tabs.
            ok = MakeCaptioned(write, s, Master(s.p)) && ok;
        }
    }
    // Exit code 1 means that at least one picture could not be written; wrong usage returns 2.
    return ok ? 0 : 1;
}
