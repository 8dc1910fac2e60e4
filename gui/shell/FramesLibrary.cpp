/*
 * Keeps the lists of still and animated frames found in the Frames folder, and reads and writes
 * the picture files behind them. Build fills the lists; Add and Delete then change folder and
 * lists together, and Apply passes a chosen entry to the graph. The animated list holds GIF
 * entries first and Flash entries after them, split at m_nGifCount, and the thumbnail marks run
 * parallel to it by index. A change to one of these three has to be matched in the others. The
 * free functions do the bitmap work and hold no state.
 */
#include "shell/FramesLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "shell/GraphApi.h"

namespace frames {

namespace {

// Low byte first, as bitmap files want it: 0x1234 is stored as 34 12. The caller makes sure that
// both bytes lie inside the buffer.
void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Goes from the highest byte down. The cast to unsigned matters where char is signed: a byte of
// 0x80 would otherwise spread its sign over the upper bits.
std::uint32_t Get32(const QByteArray& b, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

std::uint16_t Get16(const QByteArray& b, int at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// Whether a bitmap file holds every pixel row its header promises. Only the
// uncompressed kinds are measured; run-length data ends where it says.
bool HoldsItsRows(const QByteArray& file) {
    // 26 bytes are the 14 of the file header and the 12 of the core header, the least that the
    // reads below need. Shorter or other files are left to the image decoder.
    if (file.size() < 26 || file[0] != 'B' || file[1] != 'M') return true;  // not a bitmap
    const std::uint32_t offset = Get32(file, 10);
    const std::uint32_t header = Get32(file, 14);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    if (header == 12) {  // the old core header
        width = Get16(file, 18);
        height = static_cast<std::int16_t>(Get16(file, 20));
        bits = Get16(file, 24);
    } else {
        // The last field read here, the compression, ends at byte 34.
        if (file.size() < 34) return false;
        width = static_cast<std::int32_t>(Get32(file, 18));
        height = static_cast<std::int32_t>(Get32(file, 22));
        bits = Get16(file, 28);
        compression = Get32(file, 30);
    }
    constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;
    if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields)
        return true;
    // A negative width would make the stride negative, and the size test below would then pass on
    // nearly any file.
    if (width < 0) return false;
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
    // units, so 16 bytes for 15 of data.
    const std::int64_t stride = (width * bits + 31) / 32 * 4;
    // A negative height marks rows stored top to bottom; just its size counts here. In 64 bits
    // even the lowest 32-bit height can be negated.
    return static_cast<std::int64_t>(file.size()) >=
           std::int64_t{offset} + stride * (height < 0 ? -height : height);
}

}  // namespace

// Reads the whole file first, so that its length can be checked before decoding. A file that
// cannot be opened, is cut short or does not decode gives a null image, which callers have to test
// for.
QImage LoadFramePicture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    if (!HoldsItsRows(bytes)) return {};
    return QImage::fromData(bytes);
}

QStringList ListFrameFiles(const QString& folder, const QString& suffix) {
    QStringList names;
    const QDir dir(folder);
    // No name filter: the filter's case rule differs between platforms.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : entries) {
        // Links to folders are folders too.
        if (!info.isFile()) continue;
        const QString name = info.fileName();
        if (name.endsWith(suffix, Qt::CaseInsensitive)) names.push_back(name);
    }
    // The second comparison settles names that differ only in case, so "A.bmp" comes before
    // "a.bmp" whatever order the folder listing had. Entries are addressed by index, so the order
    // has to be repeatable.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = QString::compare(a, b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    return names;
}

// Swaps the last four characters for ".bmp": "star.gif" becomes Frames/Temp/star.bmp. The min
// keeps the cut within a shorter name, as chopped() requires.
QString ThumbnailPath(const QString& programFolder, const QString& entry) {
    return programFolder + "/Frames/Temp/" + entry.chopped(std::min<qsizetype>(4, entry.size())) +
           ".bmp";
}

// Takes rows packed without gaps, top row first, and returns a complete 24-bit bitmap file. An
// empty result means a size of zero or less, or too few input bytes for that size.
std::vector<std::uint8_t> BitmapFileBytes(std::span<const std::uint8_t> bgr, int width,
                                          int height) {
    if (width <= 0 || height <= 0) return {};
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t stride = (static_cast<std::size_t>(width) * 24 + 31) / 32 * 4;
    if (bgr.size() < row * static_cast<std::size_t>(height)) return {};
    const std::size_t pixels = stride * static_cast<std::size_t>(height);
    // The zero fill also supplies the padding bytes at the end of each row, which the copy below
    // does not touch.
    std::vector<std::uint8_t> file(54 + pixels, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<std::uint32_t>(54 + pixels));
    Put32(file, 10, 54);
    Put32(file, 14, 40);
    Put32(file, 18, static_cast<std::uint32_t>(width));
    // A positive height promises the bottom row first, which is why the loop below writes row 0 to
    // the last place.
    Put32(file, 22, static_cast<std::uint32_t>(height));
    Put16(file, 26, 1);
    Put16(file, 28, 24);
    // Compression, image size, resolutions and colour counts stay 0.
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = bgr.data() + static_cast<std::size_t>(y) * row;
        std::uint8_t* dst = file.data() + 54 + static_cast<std::size_t>(height - 1 - y) * stride;
        std::memcpy(dst, src, row);
    }
    return file;
}

bool WriteBitmapFile(const QString& path, std::span<const std::uint8_t> bgr, int width,
                     int height) {
    const std::vector<std::uint8_t> bytes = BitmapFileBytes(bgr, width, height);
    if (bytes.empty()) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const qint64 n =
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // flush() belongs to the test, because write() may only have filled QFile's buffer and a full
    // disk can show up here.
    return n == static_cast<qint64>(bytes.size()) && file.flush();
}

void FillPlaceholder(std::span<std::uint8_t> rgb, const QString& entry) {
    if (rgb.size() < kThumbBytes) return;
    // The image wraps the caller's bytes, so the painter writes straight into rgb and nothing has
    // to be copied back.
    QImage tile(rgb.data(), kThumbWidth, kThumbHeight, kThumbWidth * 3, QImage::Format_RGB888);
    QPainter p(&tile);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, kThumbHeight);
    g.setColorAt(0, QColor(0x3a, 0x42, 0x5a));
    g.setColorAt(1, QColor(0x1c, 0x20, 0x2c));
    p.fillRect(tile.rect(), g);
    // A film strip's holes along the top and bottom.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5d, 0x66, 0x86));
    // At a width of 112 this gives nine holes, from x = 4 to x = 100, the last one ending at 106.
    for (int x = 4; x < kThumbWidth; x += 12) {
        p.drawRoundedRect(QRectF(x, 4, 6, 5), 1, 1);
        p.drawRoundedRect(QRectF(x, kThumbHeight - 9, 6, 5), 1, 1);
    }
    QFont font = p.font();
    font.setPixelSize(11);
    p.setFont(font);
    p.setPen(QColor(0xf0, 0xf3, 0xff));
    const QString name = QFontMetrics(font).elidedText(QFileInfo(entry).completeBaseName(),
                                                       Qt::ElideRight, kThumbWidth - 12);
    p.drawText(QRect(6, 14, kThumbWidth - 12, kThumbHeight - 28), Qt::AlignCenter, name);
}

namespace {
std::u16string Wide(const QString& s) {
    return s.toStdU16String();
}
}  // namespace

// Starts afresh: the marks become one empty string per animated entry, so each thumbnail is made
// again when it is first drawn.
void CFramesLibrary::Build() {
    const QString folder = m_strProgramFolder + "/Frames";
    m_stillList = ListFrameFiles(folder, ".bmp");
    m_animatedList = ListFrameFiles(folder, ".gif");
    // Has to be taken before the Flash names are appended, since it is the index at which they
    // begin.
    m_nGifCount = static_cast<int>(m_animatedList.size());
    m_animatedList += ListFrameFiles(folder, ".swf");
    QDir().mkpath(folder + "/Temp");
    m_thumbMarks = QStringList(m_animatedList.size(), QString());
}

const QStringList& CFramesLibrary::List(int strip) const {
    // The function returns a reference, so the empty list for other strips must outlive the call.
    static const QStringList none;
    return strip == 0 ? m_stillList : strip == 1 ? m_animatedList : none;
}

QString CFramesLibrary::FramePath(const QString& entry) const {
    return m_strProgramFolder + "/Frames/" + entry;
}

QString CFramesLibrary::ThumbnailOf(const QString& entry) const {
    return ThumbnailPath(m_strProgramFolder, entry);
}

void CFramesLibrary::MarkThumbnail(int animatedIndex) {
    if (animatedIndex >= 0 && animatedIndex < m_thumbMarks.size())
        m_thumbMarks[animatedIndex] = m_animatedList.value(animatedIndex);
}

// The copy comes first, so a failure leaves the lists as they were. New entries go to the end of
// their kind and are sorted in only by the next Build().
bool CFramesLibrary::Add(const QString& chosen) {
    const QString name = QFileInfo(chosen).fileName();
    // QFile::copy never replaces an existing file.
    if (!QFile::copy(chosen, FramePath(name))) return false;
    const QString ending = name.right(3);
    if (ending == "gif") {
        // With 3 GIFs the new one gets index 3 and the Flash entries move up by one. The empty
        // mark goes in at the same place, or the later thumbnails would be taken for those of
        // their neighbours.
        m_animatedList.insert(m_nGifCount, name);
        m_thumbMarks.insert(std::min<qsizetype>(m_nGifCount, m_thumbMarks.size()), QString());
        ++m_nGifCount;
    } else if (ending == "swf") {
        m_animatedList.push_back(name);
        m_thumbMarks.push_back(QString());
    } else if (ending == "bmp") {
        m_stillList.push_back(name);
    }
    return true;
}

// The index is clamped, so on a list that is not empty -1 takes the first entry and one past the
// end takes the last. True means that the entry left the list; the results of removing the files
// are not looked at.
bool CFramesLibrary::Delete(int strip, int index) {
    if (strip == 1 && !m_animatedList.isEmpty()) {
        const int i = std::clamp(index, 0, static_cast<int>(m_animatedList.size()) - 1);
        const QString entry = m_animatedList[i];
        QFile::remove(FramePath(entry));
        // Removing a GIF moves the border to the Flash entries down by one; removing a Flash entry
        // leaves it in place.
        if (i < m_nGifCount) --m_nGifCount;
        QFile::remove(ThumbnailOf(entry));
        m_animatedList.removeAt(i);
        if (i < m_thumbMarks.size()) m_thumbMarks.removeAt(i);
        return true;
    }
    if (strip == 0 && !m_stillList.isEmpty()) {
        const int i = std::clamp(index, 0, static_cast<int>(m_stillList.size()) - 1);
        // A copy, not a reference, because the name is still needed after removeAt().
        const QString entry = m_stillList[i];
        m_stillList.removeAt(i);
        QFile::remove(FramePath(entry));
        return true;
    }
    return false;
}

// An index outside the list, or a strip other than 0 and 1, gives NoEntry without a call to the
// graph; otherwise a result of 0 counts as refused.
CFramesLibrary::Applied CFramesLibrary::Apply(GraphApi& graph, int strip, int index) const {
    const auto taken = [](int result) { return result ? Applied::Taken : Applied::Refused; };
    if (strip == 1 && index >= 0 && index < m_animatedList.size()) {
        const std::u16string path = Wide(FramePath(m_animatedList[index]));
        // The position alone tells the kind: with 3 GIFs among 5 entries, 0 to 2 go to SetGifFrame
        // and 3 and 4 to SetFlashFrame.
        return taken(index < m_nGifCount ? graph.SetGifFrame(path, 0, 0)
                                         : graph.SetFlashFrame(path, 0, 0));
    }
    if (strip == 0 && index >= 0 && index < m_stillList.size())
        return taken(graph.SetStaticFrame(Wide(FramePath(m_stillList[index])), 0, 0));
    return Applied::NoEntry;
}

}  // namespace frames
