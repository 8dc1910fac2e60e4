// Draws the sample frames into <out>/Frames: still frames as bitmap files and
// animated frames as GIF files, all of the picture size the program sets up
// (320 x 240) unless a frame covers only a band of it.
//
// How the effect filter lays them over the picture:
//  - a 32-bit bitmap blends each pixel by its fourth byte, 0 = opaque and
//    255 = fully transparent (the reverse of the usual alpha); transparent
//    pixels are stored black, so the strip's thumbnails show the frame's
//    shape around a dark middle;
//  - a 24-bit bitmap covers its whole area, anchored at the bottom-left corner;
//  - a GIF frame with disposal 2 ("restore to background") shows only its own
//    opaque pixels over the video; the transparent index lets the video through.
//   lumora_framegen <program folder>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr double kPi = 3.14159265358979323846;

// --- files ---

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

bool WriteFile(const QString& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A bitmap file with a 40-byte header, rows bottom-up. With alpha the file
// holds 32 bits a pixel, the fourth byte being the transparency.
bool WriteBitmap(const QString& path, const QImage& picture, bool withAlpha) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int bpp = withAlpha ? 4 : 3;
    const int stride = (image.width() * bpp * 8 + 31) / 32 * 4;
    std::vector<std::uint8_t> b;
    b.reserve(54 + static_cast<std::size_t>(stride) * image.height());
    b.push_back('B');
    b.push_back('M');
    Put32(b, static_cast<std::uint32_t>(54 + stride * image.height()));
    Put32(b, 0);
    Put32(b, 54);
    Put32(b, 40);
    Put32(b, static_cast<std::uint32_t>(image.width()));
    Put32(b, static_cast<std::uint32_t>(image.height()));
    Put16(b, 1);
    Put16(b, static_cast<std::uint16_t>(bpp * 8));
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    for (int y = image.height() - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const std::size_t start = b.size();
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = row[x];
            const int a = qAlpha(c);
            if (withAlpha && a == 0) {
                // Fully transparent: black, so thumbnails show a dark middle.
                for (int i = 0; i < 3; ++i) b.push_back(0);
            } else {
                b.push_back(static_cast<std::uint8_t>(qBlue(c)));
                b.push_back(static_cast<std::uint8_t>(qGreen(c)));
                b.push_back(static_cast<std::uint8_t>(qRed(c)));
            }
            if (withAlpha) b.push_back(static_cast<std::uint8_t>(255 - a));
        }
        while (b.size() - start < static_cast<std::size_t>(stride)) b.push_back(0);
    }
    return WriteFile(path, b);
}

// --- a small GIF encoder ---

// Codes of variable width, least significant bit first, in sub-blocks.
class LzwWriter {
  public:
    explicit LzwWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Code(int code, int width) {
        m_bits |= static_cast<std::uint32_t>(code) << m_count;
        m_count += width;
        while (m_count >= 8) {
            Byte(static_cast<std::uint8_t>(m_bits));
            m_bits >>= 8;
            m_count -= 8;
        }
    }
    void Finish() {
        if (m_count > 0) Byte(static_cast<std::uint8_t>(m_bits));
        Flush();
        m_out.push_back(0);  // block terminator
    }

  private:
    void Byte(std::uint8_t b) {
        m_block.push_back(b);
        if (m_block.size() == 255) Flush();
    }
    void Flush() {
        if (m_block.empty()) return;
        m_out.push_back(static_cast<std::uint8_t>(m_block.size()));
        m_out.insert(m_out.end(), m_block.begin(), m_block.end());
        m_block.clear();
    }
    std::vector<std::uint8_t>& m_out;
    std::vector<std::uint8_t> m_block;
    std::uint32_t m_bits = 0;
    int m_count = 0;
};

// LZW of 8-bit indices with a clear code whenever the table fills.
void EncodeIndices(const std::vector<std::uint8_t>& indices, std::vector<std::uint8_t>& out) {
    constexpr int kMinCodeSize = 8;
    constexpr int kClear = 1 << kMinCodeSize;
    constexpr int kEnd = kClear + 1;
    out.push_back(kMinCodeSize);
    LzwWriter w(out);
    std::map<std::pair<int, int>, int> table;
    int next = kEnd + 1;
    int width = kMinCodeSize + 1;
    w.Code(kClear, width);
    int prefix = -1;
    for (std::uint8_t index : indices) {
        if (prefix < 0) {
            prefix = index;
            continue;
        }
        const auto key = std::make_pair(prefix, static_cast<int>(index));
        if (auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        w.Code(prefix, width);
        // Widths grow when the next code no longer fits; code 4095 is never
        // given out: the table starts again instead.
        if (next >= (1 << width) && width < 12) ++width;
        if (next < 4095) {
            table.emplace(key, next++);
        } else {
            w.Code(kClear, width);
            table.clear();
            next = kEnd + 1;
            width = kMinCodeSize + 1;
        }
        prefix = index;
    }
    if (prefix >= 0) {
        w.Code(prefix, width);
        if (next >= (1 << width) && width < 12) ++width;
    }
    w.Code(kEnd, width);
    w.Finish();
}

// A palette of at most 255 colours for the opaque pixels of all frames
// (index 0 stays for transparency): the most frequent colours at 5 bits a
// channel, each pixel mapped to the nearest.
struct Palette {
    std::vector<QRgb> colours;  // colours[0] is the transparent slot
    std::map<QRgb, std::uint8_t> cache;

    std::uint8_t Nearest(QRgb c) {
        if (auto it = cache.find(c); it != cache.end()) return it->second;
        int best = 1, bestDistance = 1 << 30;
        for (int i = 1; i < static_cast<int>(colours.size()); ++i) {
            const int dr = qRed(c) - qRed(colours[i]), dg = qGreen(c) - qGreen(colours[i]),
                      db = qBlue(c) - qBlue(colours[i]);
            const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
            if (d < bestDistance) bestDistance = d, best = i;
        }
        cache.emplace(c, static_cast<std::uint8_t>(best));
        return static_cast<std::uint8_t>(best);
    }
};

QRgb Coarse(QRgb c) {
    return qRgb(qRed(c) & 0xF8, qGreen(c) & 0xF8, qBlue(c) & 0xF8);
}

Palette MakePalette(const std::vector<QImage>& frames) {
    std::map<QRgb, int> counts;
    for (const QImage& f : frames)
        for (int y = 0; y < f.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(f.constScanLine(y));
            for (int x = 0; x < f.width(); ++x)
                if (qAlpha(row[x]) >= 128) ++counts[Coarse(row[x])];
        }
    std::vector<std::pair<int, QRgb>> order;
    for (const auto& [c, n] : counts) order.emplace_back(n, c);
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    Palette p;
    p.colours.push_back(qRgb(0, 0, 0));
    for (std::size_t i = 0; i < order.size() && p.colours.size() < 256; ++i) {
        const QRgb c = order[i].second;
        p.colours.push_back(qRgb(qRed(c) | (qRed(c) >> 5), qGreen(c) | (qGreen(c) >> 5),
                                 qBlue(c) | (qBlue(c) >> 5)));
    }
    while (p.colours.size() < 256) p.colours.push_back(qRgb(0, 0, 0));
    return p;
}

// An endlessly looping GIF89a: every frame covers the whole screen, is shown
// for `delayCs` hundredths of a second and is restored to the background
// afterwards, so only its own opaque pixels ever cover the video.
bool WriteGif(const QString& path, const std::vector<QImage>& frames, int delayCs) {
    std::vector<QImage> argb;
    for (const QImage& f : frames) argb.push_back(f.convertToFormat(QImage::Format_ARGB32));
    Palette palette = MakePalette(argb);
    std::vector<std::uint8_t> b;
    for (char c : std::string("GIF89a")) b.push_back(static_cast<std::uint8_t>(c));
    Put16(b, kWidth);
    Put16(b, kHeight);
    b.push_back(0xF7);  // global table of 256 colours, 8 bits of colour resolution
    b.push_back(0);     // background index
    b.push_back(0);     // aspect ratio
    for (QRgb c : palette.colours) {
        b.push_back(static_cast<std::uint8_t>(qRed(c)));
        b.push_back(static_cast<std::uint8_t>(qGreen(c)));
        b.push_back(static_cast<std::uint8_t>(qBlue(c)));
    }
    // Loop forever (for other viewers; the program's decoder always loops).
    const std::uint8_t loop[] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                 'E',  '2',  '.',  '0', 3,   1,   0,   0,   0};
    b.insert(b.end(), std::begin(loop), std::end(loop));
    for (const QImage& f : argb) {
        b.insert(b.end(), {0x21, 0xF9, 4, (2 << 2) | 1});  // disposal 2, transparency on
        Put16(b, static_cast<std::uint16_t>(delayCs));
        b.push_back(0);  // transparent index
        b.push_back(0);
        b.push_back(0x2C);
        Put16(b, 0);
        Put16(b, 0);
        Put16(b, kWidth);
        Put16(b, kHeight);
        b.push_back(0);  // no local table, not interlaced
        std::vector<std::uint8_t> indices;
        indices.reserve(static_cast<std::size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(f.constScanLine(y));
            for (int x = 0; x < kWidth; ++x)
                indices.push_back(qAlpha(row[x]) >= 128 ? palette.Nearest(row[x]) : 0);
        }
        EncodeIndices(indices, b);
    }
    b.push_back(0x3B);
    return WriteFile(path, b);
}

// --- drawing helpers ---

// The C library's reference generator, so every build draws the same frames.
class Random {
  public:
    explicit Random(unsigned seed) : m_state(seed) {}
    int Next() {
        m_state = m_state * 1103515245u + 12345u;
        return static_cast<int>((m_state / 65536u) % 32768u);
    }
    double Unit() { return Next() / 32768.0; }
    double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }

  private:
    unsigned m_state;
};

QImage Canvas() {
    QImage image(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QPainterPath Heart(QPointF c, double size) {
    QPainterPath p;
    const double s = size / 2;
    p.moveTo(c.x(), c.y() + s * 0.9);
    p.cubicTo(c.x() - s * 1.3, c.y() + s * 0.1, c.x() - s * 0.9, c.y() - s * 1.05, c.x(),
              c.y() - s * 0.45);
    p.cubicTo(c.x() + s * 0.9, c.y() - s * 1.05, c.x() + s * 1.3, c.y() + s * 0.1, c.x(),
              c.y() + s * 0.9);
    return p;
}

QPainterPath Star(QPointF c, double outer, double inner, int points, double turn = 0) {
    QPainterPath p;
    for (int i = 0; i < points * 2; ++i) {
        const double r = i % 2 ? inner : outer;
        const double a = turn - kPi / 2 + i * kPi / points;
        const QPointF q(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            p.moveTo(q);
        else
            p.lineTo(q);
    }
    p.closeSubpath();
    return p;
}

// --- still frames ---

QImage Polaroid() {
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF window(16, 14, kWidth - 32, kHeight - 14 - 48);
    QPainterPath paper;
    paper.addRect(0, 0, kWidth, kHeight);
    QPainterPath hole;
    hole.addRect(window);
    QLinearGradient g(0, 0, 0, kHeight);
    g.setColorAt(0, QColor(0xfd, 0xfc, 0xf7));
    g.setColorAt(1, QColor(0xec, 0xe8, 0xdc));
    p.fillPath(paper.subtracted(hole), g);
    // A soft shadow where the photo sinks into the paper.
    for (int i = 0; i < 5; ++i) {
        p.setPen(QPen(QColor(40, 30, 20, 70 - i * 14), 1));
        p.drawRect(window.adjusted(i + 0.5, i + 0.5, -i - 0.5, -i - 0.5));
    }
    // A strip of tape across the top edge.
    p.save();
    p.translate(kWidth / 2.0, 10);
    p.rotate(-4);
    p.fillRect(QRectF(-34, -9, 68, 18), QColor(0xf3, 0xe3, 0x9a, 200));
    p.restore();
    // A small heart and a line of "handwriting" on the bottom margin.
    p.fillPath(Heart(QPointF(kWidth - 36, kHeight - 24), 16), QColor(0xe0, 0x4a, 0x5f));
    QPainterPath scribble;
    scribble.moveTo(30, kHeight - 22);
    for (int i = 0; i < 12; ++i)
        scribble.quadTo(36 + i * 11, kHeight - (i % 2 ? 30 : 16), 41 + i * 11, kHeight - 22);
    p.setPen(QPen(QColor(0x4a, 0x55, 0x78), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(scribble);
    return image;
}

QImage FilmStrip() {
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor film(0x18, 0x16, 0x14);
    for (double x : {0.0, kWidth - 34.0}) {
        QLinearGradient g(x, 0, x + 34, 0);
        g.setColorAt(0, film.lighter(130));
        g.setColorAt(0.5, film);
        g.setColorAt(1, film.lighter(130));
        p.fillRect(QRectF(x, 0, 34, kHeight), g);
        // Sprocket holes let the picture show through.
        p.save();
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        for (int y = 6; y < kHeight; y += 20) p.drawRoundedRect(QRectF(x + 10, y, 14, 11), 3, 3);
        p.restore();
    }
    // Frame numbers as small amber ticks, and a thin edge along the picture.
    p.setPen(QPen(QColor(0xe8, 0xa8, 0x3a, 220), 2));
    for (int y = 40; y < kHeight; y += 80) {
        p.drawLine(QPointF(3, y), QPointF(8, y));
        p.drawLine(QPointF(kWidth - 3, y + 40), QPointF(kWidth - 8, y + 40));
    }
    p.setPen(QPen(QColor(0, 0, 0, 160), 2));
    p.drawLine(QPointF(35, 0), QPointF(35, kHeight));
    p.drawLine(QPointF(kWidth - 35, 0), QPointF(kWidth - 35, kHeight));
    return image;
}

QImage HeartCorners() {
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A pink glow that fades toward the middle, then hearts in the corners.
    QRadialGradient glow(QPointF(kWidth / 2.0, kHeight / 2.0), kWidth * 0.62);
    glow.setColorAt(0.0, QColor(255, 120, 170, 0));
    glow.setColorAt(0.62, QColor(255, 120, 170, 0));
    glow.setColorAt(0.85, QColor(255, 110, 160, 120));
    glow.setColorAt(1.0, QColor(240, 70, 130, 210));
    p.fillRect(image.rect(), glow);
    Random r(7);
    const QPointF corners[] = {{0, 0}, {kWidth, 0}, {0, kHeight}, {kWidth, kHeight}};
    for (const QPointF& c : corners) {
        for (int i = 0; i < 7; ++i) {
            const double d = r.Range(8, 58), a = r.Range(0, kPi / 2);
            const QPointF at(c.x() + (c.x() > 0 ? -1 : 1) * d * std::cos(a),
                             c.y() + (c.y() > 0 ? -1 : 1) * d * std::sin(a));
            const double size = r.Range(12, 26);
            const QColor colour = QColor::fromHsv(static_cast<int>(r.Range(330, 360)) % 360,
                                                  static_cast<int>(r.Range(120, 220)), 255);
            p.fillPath(Heart(at, size), colour);
            p.setPen(QPen(QColor(255, 255, 255, 180), 1.2));
            p.drawPath(Heart(at, size));
        }
    }
    return image;
}

QImage GoldOval() {
    QImage image = Canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath all;
    all.addRect(0, 0, kWidth, kHeight);
    QPainterPath oval;
    oval.addEllipse(QRectF(26, 18, kWidth - 52, kHeight - 36));
    // Deep green velvet mat with an oval opening...
    QRadialGradient mat(QPointF(kWidth / 2.0, kHeight / 2.0), kWidth * 0.7);
    mat.setColorAt(0.5, QColor(0x1f, 0x4d, 0x3a));
    mat.setColorAt(1.0, QColor(0x0e, 0x26, 0x1c));
    p.fillPath(all.subtracted(oval), mat);
    // ...ringed by gold.
    QLinearGradient gold(0, 0, kWidth, kHeight);
    gold.setColorAt(0.0, QColor(0xff, 0xe9, 0x9a));
    gold.setColorAt(0.3, QColor(0xc8, 0x93, 0x2a));
    gold.setColorAt(0.55, QColor(0xff, 0xdc, 0x73));
    gold.setColorAt(0.8, QColor(0x9c, 0x6b, 0x16));
    gold.setColorAt(1.0, QColor(0xf2, 0xc9, 0x5c));
    p.setPen(QPen(QBrush(gold), 7));
    p.drawEllipse(QRectF(26, 18, kWidth - 52, kHeight - 36));
    p.setPen(QPen(QColor(0x5a, 0x3c, 0x0a, 200), 1.5));
    p.drawEllipse(QRectF(30, 22, kWidth - 60, kHeight - 44));
    // The outer moulding.
    p.setPen(QPen(QBrush(gold), 8));
    p.drawRect(QRectF(4, 4, kWidth - 8, kHeight - 8));
    // Four small ornaments.
    for (const QPointF c : {QPointF(18, 16), QPointF(kWidth - 18, 16), QPointF(18, kHeight - 16),
                            QPointF(kWidth - 18, kHeight - 16)})
        p.fillPath(Star(c, 8, 3, 4, kPi / 4), gold);
    return image;
}

// A lower third in the program's colours, as wide as the picture.
QImage LowerThird() {
    QImage image(kWidth, 44, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 44);
    g.setColorAt(0, QColor(0x4c, 0x57, 0x76));
    g.setColorAt(1, QColor(0x1c, 0x20, 0x2c));
    p.fillRect(image.rect(), g);
    p.fillRect(QRectF(0, 0, kWidth, 3), QColor(0x8f, 0xa8, 0xff));
    // A red "on air" lamp and bars that read as a title and a subtitle.
    QRadialGradient lamp(QPointF(22, 23), 11);
    lamp.setColorAt(0, QColor(0xff, 0x9a, 0x8a));
    lamp.setColorAt(1, QColor(0xd8, 0x25, 0x25));
    p.setPen(Qt::NoPen);
    p.setBrush(lamp);
    p.drawEllipse(QPointF(22, 23), 9, 9);
    p.setBrush(QColor(0xf0, 0xf3, 0xff));
    p.drawRoundedRect(QRectF(42, 13, 150, 9), 4, 4);
    p.setBrush(QColor(0x9d, 0xaa, 0xd0));
    p.drawRoundedRect(QRectF(42, 27, 96, 6), 3, 3);
    p.setBrush(QColor(0x5d, 0x77, 0xc0));
    for (int i = 0; i < 5; ++i)
        p.drawRoundedRect(QRectF(232 + i * 16, 30 - i * 4, 10, 6 + i * 4), 2, 2);
    return image;
}

// --- animated frames ---

constexpr int kFrames = 12;

std::vector<QImage> Snow() {
    std::vector<QImage> frames;
    Random r(11);
    struct Flake {
        double x, y, size, drift, speed;
    };
    std::vector<Flake> flakes;
    for (int i = 0; i < 70; ++i)
        flakes.push_back({r.Range(0, kWidth), r.Range(0, kHeight), r.Range(2, 6),
                          r.Range(0, 2 * kPi), r.Range(0.5, 1.0)});
    for (int f = 0; f < kFrames; ++f) {
        QImage image = Canvas();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A drift of snow along the bottom, with a blue-grey crest so that it
        // reads on light pictures too.
        QPainterPath crest;
        for (int x = 0; x <= kWidth; x += 20) {
            const QPointF at(x, kHeight - 10 - 5 * std::sin(x * 0.05) - 3 * std::sin(x * 0.13));
            if (x == 0)
                crest.moveTo(at);
            else
                crest.lineTo(at);
        }
        QPainterPath drift = crest;
        drift.lineTo(kWidth, kHeight);
        drift.lineTo(0, kHeight);
        drift.closeSubpath();
        p.fillPath(drift, QColor(0xf4, 0xf8, 0xff));
        p.strokePath(crest, QPen(QColor(0x8f, 0xb2, 0xe0), 2));
        for (const Flake& k : flakes) {
            // Every flake comes back to where it was after the last frame.
            const double t = static_cast<double>(f) / kFrames;
            const double y = std::fmod(k.y + t * kHeight * k.speed * 0.5, kHeight);
            const double x = k.x + 6 * std::sin(k.drift + 2 * kPi * t);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x7f, 0xa6, 0xd9));
            p.drawEllipse(QPointF(x, y), k.size / 2 + 1.2, k.size / 2 + 1.2);
            p.setBrush(QColor(255, 255, 255));
            p.drawEllipse(QPointF(x, y), k.size / 2, k.size / 2);
        }
        frames.push_back(image);
    }
    return frames;
}

std::vector<QImage> FloatingHearts() {
    std::vector<QImage> frames;
    Random r(23);
    struct Rise {
        double x, phase, size;
        QColor colour;
    };
    std::vector<Rise> hearts;
    for (int i = 0; i < 16; ++i) {
        const bool left = i % 2 == 0;
        hearts.push_back({left ? r.Range(8, 52) : r.Range(kWidth - 52, kWidth - 8), r.Unit(),
                          r.Range(14, 26),
                          QColor::fromHsv(static_cast<int>(r.Range(335, 370)) % 360,
                                          static_cast<int>(r.Range(140, 230)), 250)});
    }
    for (int f = 0; f < kFrames; ++f) {
        QImage image = Canvas();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        for (const Rise& h : hearts) {
            const double t = std::fmod(h.phase + static_cast<double>(f) / kFrames, 1.0);
            const QPointF at(h.x + 5 * std::sin(2 * kPi * (t * 2 + h.phase)),
                             kHeight + 20 - t * (kHeight + 40));
            const double beat = 1 + 0.12 * std::sin(2 * kPi * (t * 3));
            p.fillPath(Heart(at, h.size * beat), h.colour);
            p.setPen(QPen(QColor(0x8a, 0x10, 0x3a), 1.2));
            p.drawPath(Heart(at, h.size * beat));
        }
        frames.push_back(image);
    }
    return frames;
}

std::vector<QImage> TwinkleBorder() {
    std::vector<QImage> frames;
    Random r(5);
    struct Spark {
        QPointF at;
        double size, phase;
        QColor colour;
    };
    std::vector<Spark> sparks;
    // Sparks spread along a band just inside the edge.
    for (int i = 0; i < 72; ++i) {
        const double u = r.Unit() * 2 * (kWidth + kHeight);
        const double in = r.Range(6, 22);
        QPointF at;
        if (u < kWidth)
            at = QPointF(u, in);
        else if (u < kWidth + kHeight)
            at = QPointF(kWidth - in, u - kWidth);
        else if (u < 2 * kWidth + kHeight)
            at = QPointF(u - kWidth - kHeight, kHeight - in);
        else
            at = QPointF(in, u - 2 * kWidth - kHeight);
        const QColor colours[] = {QColor(0xff, 0xe0, 0x6a), QColor(0xff, 0xff, 0xff),
                                  QColor(0xa9, 0xbd, 0xff), QColor(0xff, 0xb0, 0xe0)};
        sparks.push_back({at, r.Range(5, 11), r.Unit(), colours[r.Next() % 4]});
    }
    for (int f = 0; f < kFrames; ++f) {
        QImage image = Canvas();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // A thin golden line around the picture holds the sparks together.
        p.setPen(QPen(QColor(0xf2, 0xc9, 0x5c), 2));
        p.drawRoundedRect(QRectF(3, 3, kWidth - 6, kHeight - 6), 10, 10);
        for (const Spark& s : sparks) {
            const double t = std::fmod(s.phase + static_cast<double>(f) / kFrames, 1.0);
            const double glow = 0.5 + 0.5 * std::cos(2 * kPi * t);
            if (glow < 0.15) continue;
            const QPainterPath star =
                Star(s.at, s.size * glow, s.size * glow * 0.3, 4, t * kPi / 2);
            p.fillPath(star, s.colour);
            p.strokePath(star, QPen(QColor(0xa0, 0x6e, 0x10), 1));
        }
        frames.push_back(image);
    }
    return frames;
}

std::vector<QImage> Bubbles() {
    std::vector<QImage> frames;
    Random r(3);
    struct Bubble {
        double x, phase, radius, wobble;
    };
    std::vector<Bubble> bubbles;
    for (int i = 0; i < 22; ++i)
        bubbles.push_back({r.Range(0, kWidth), r.Unit(), r.Range(5, 16), r.Range(0, 2 * kPi)});
    for (int f = 0; f < kFrames; ++f) {
        QImage image = Canvas();
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        for (const Bubble& b : bubbles) {
            const double t = std::fmod(b.phase + static_cast<double>(f) / kFrames, 1.0);
            const QPointF at(b.x + 7 * std::sin(b.wobble + 2 * kPi * t * 2),
                             kHeight + b.radius - t * (kHeight + 2 * b.radius));
            // Rims and a highlight: a bubble's middle stays see-through.
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(0x8f, 0xd8, 0xff), 2.2));
            p.drawEllipse(at, b.radius, b.radius);
            p.setPen(QPen(QColor(0xff, 0xff, 0xff), 2));
            p.drawArc(QRectF(at.x() - b.radius * 0.65, at.y() - b.radius * 0.65, b.radius * 1.3,
                             b.radius * 1.3),
                      100 * 16, 70 * 16);
        }
        frames.push_back(image);
    }
    return frames;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + "/Frames";
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    bool ok = true;
    ok &= WriteBitmap(folder + "/Polaroid.bmp", Polaroid(), true);
    ok &= WriteBitmap(folder + "/FilmStrip.bmp", FilmStrip(), true);
    ok &= WriteBitmap(folder + "/Hearts.bmp", HeartCorners(), true);
    ok &= WriteBitmap(folder + "/GoldOval.bmp", GoldOval(), true);
    ok &= WriteBitmap(folder + "/OnAir.bmp", LowerThird(), false);
    ok &= WriteGif(folder + "/Snow.gif", Snow(), 10);
    ok &= WriteGif(folder + "/FloatingHearts.gif", FloatingHearts(), 10);
    ok &= WriteGif(folder + "/Twinkle.gif", TwinkleBorder(), 12);
    ok &= WriteGif(folder + "/Bubbles.gif", Bubbles(), 10);
    if (!ok) std::fprintf(stderr, "could not write every frame into %s\n", qPrintable(folder));
    return ok ? 0 : 1;
}
