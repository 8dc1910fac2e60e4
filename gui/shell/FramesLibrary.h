#pragma once
// The frames folder: the lists of still and animated frames read from it at
// start, adding frame files to it and deleting them, applying a frame to the
// graph, the thumbnail files of the animated frames, and the placeholder shown
// for a frame that yields no picture. The strips that show the lists are
// frames::CFrameStrips (FrameStrips.h).
#include <QImage>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <vector>

class GraphApi;

namespace frames {

inline constexpr int kThumbWidth = 112;
inline constexpr int kThumbHeight = 80;
inline constexpr std::size_t kThumbBytes = std::size_t{kThumbWidth} * kThumbHeight * 3;

// The names (no folder) of the plain files in `folder` whose names end with
// `suffix` (".bmp"), letters compared without regard to case; folders are
// skipped. Sorted without regard to case, so the strips keep one order.
QStringList ListFrameFiles(const QString& folder, const QString& suffix);

// Frames/Temp/<name without its last four characters>.bmp below the program folder.
QString ThumbnailPath(const QString& programFolder, const QString& entry);

// The bytes of a 24-bit bitmap file of width x height pixels from `bgr`:
// top row first, 3 bytes a pixel in blue-green-red order, rows unpadded. The
// file stores the rows bottom-up, each padded to a multiple of 4 bytes, behind
// the 54-byte header.
std::vector<std::uint8_t> BitmapFileBytes(std::span<const std::uint8_t> bgr, int width, int height);

// Writes those bytes to `path`, replacing the file; false when it failed.
bool WriteBitmapFile(const QString& path, std::span<const std::uint8_t> bgr, int width, int height);

// The picture of a frame or thumbnail file; null when it does not load. A
// bitmap file shorter than its header says is refused: the rows it lacks
// would be whatever the memory held.
QImage LoadFramePicture(const QString& path);

// Fills a 112 x 80 red-green-blue buffer with the placeholder of a frame whose
// first picture cannot be had: a quiet tile with the file's name.
void FillPlaceholder(std::span<std::uint8_t> rgb, const QString& entry);

// The frame lists of one program folder. Still frames are ".bmp" files; the
// animated list holds the ".gif" files followed by the ".swf" (Flash) files.
class CFramesLibrary {
  public:
    explicit CFramesLibrary(QString programFolder) : m_strProgramFolder(std::move(programFolder)) {}

    // Lists the folder and makes the thumbnail folder; every thumbnail is
    // made anew in this run.
    void Build();

    const QStringList& StillList() const { return m_stillList; }
    const QStringList& AnimatedList() const { return m_animatedList; }
    // Entries of the animated list below this index are GIF frames, the rest Flash.
    int GifCount() const { return m_nGifCount; }
    // Per animated entry: its name once its thumbnail was made in this run.
    const QStringList& ThumbMarks() const { return m_thumbMarks; }
    // The list of strip 0 (still) or 1 (animated); others are empty.
    const QStringList& List(int strip) const;

    // Frames/<entry> below the program folder.
    QString FramePath(const QString& entry) const;
    QString ThumbnailOf(const QString& entry) const;
    void MarkThumbnail(int animatedIndex);

    // Copies a file in under its own name, never replacing one; false when
    // that failed. The ending as written chooses the list: "x.GIF" joins
    // none until the next start lists the folder.
    bool Add(const QString& chosen);
    // Deletes entry `index` (clamped to the list) of strip 0 or 1 with its
    // file (and thumbnail); false when there was nothing to delete.
    bool Delete(int strip, int index);
    // Hands entry `index` of strip 0 or 1 to the graph.
    enum class Applied { NoEntry, Taken, Refused };  // Refused: the graph could not load it
    Applied Apply(GraphApi& graph, int strip, int index) const;
    // The name of entry `index` of strip 0 or 1; empty when there is none.
    QString EntryAt(int strip, int index) const { return List(strip).value(index); }

  private:
    QString m_strProgramFolder;
    QStringList m_stillList;
    QStringList m_animatedList;
    QStringList m_thumbMarks;
    int m_nGifCount = 0;
};

}  // namespace frames
