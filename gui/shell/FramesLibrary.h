#pragma once
// The frames folder on disk: listing frame files, the thumbnail files of the
// animated frames, and the placeholder shown for a frame that yields no
// picture. The lists themselves belong to the main window.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>
#include <vector>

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

// Fills a 112 x 80 red-green-blue buffer with the placeholder of a frame whose
// first picture cannot be had: a quiet tile with the file's name.
void FillPlaceholder(std::span<std::uint8_t> rgb, const QString& entry);

}  // namespace frames
