// Every skin holds every bitmap that the window and the detection panel read,
// as 24-bit files of the sizes they are drawn at.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QString>

#include "shell/SkinFiles.h"

namespace {

const QString kDataDir = QString::fromUtf8(LUMORA_TEST_DATA_DIR);

QString Str(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Bits per pixel from the file's own header.
int BitsPerPixel(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    // The bit count is a 16-bit little-endian number at offset 28 of a BMP, so the first 30 bytes
    // are enough: bytes 24 and 0 give 24 | (0 << 8) = 24. A decoded QImage may hold another depth
    // than the file, which is why the header is read. A file that won't open, is shorter or lacks
    // "BM" gives -1 and so fails the comparison with 24.
    const QByteArray head = f.read(30);
    if (head.size() < 30 || !head.startsWith("BM")) return -1;
    return static_cast<unsigned char>(head[28]) | (static_cast<unsigned char>(head[29]) << 8);
}

class SkinFolder : public ::testing::TestWithParam<std::string_view> {
  protected:
    // The path is joined without adding any separator, so the folder and the name must bring their
    // own slashes. A file that fails to load leaves only this function, and the caller goes on to
    // the next file.
    void Expect(const QString& name, QSize size) {
        const QString path = kDataDir + Str(GetParam()) + name;
        const QImage image(path, "BMP");
        ASSERT_FALSE(image.isNull()) << path.toStdString();
        EXPECT_EQ(BitsPerPixel(path), 24) << path.toStdString();
        if (size.isValid()) {
            EXPECT_EQ(image.size(), size) << path.toStdString();
        }
    }
};

TEST_P(SkinFolder, HoldsTheWindowsBackgroundAndScrollBar) {
    Expect(Str(skin::kTop.file), {183, 41});
    Expect(Str(skin::kLeftTop.file), {36, 213});
    Expect(Str(skin::kLeft.file), {36, 2});
    Expect(Str(skin::kRight.file), {17, 2});
    Expect(Str(skin::kBottom.file), {183, 77});
    Expect(Str(skin::kTopMostOn.file), {20, 22});
    Expect(Str(skin::kOverlayOn.file), {31, 33});
    for (auto name : {skin::kThumb, skin::kThumbTrack, skin::kThumbOver})
        Expect(Str(name), {9, 16});
    Expect(Str(skin::kTermTop), {9, 7});
    Expect(Str(skin::kTermBottom), {9, 7});
}

TEST_P(SkinFolder, HoldsEveryControlsImages) {
    for (const skin::Control& c : skin::kControls) {
        const bool tab = c.x == 0;
        // A default QSize() is invalid (-1 by -1), so for a control that is not at x 0 Expect
        // checks that the picture loads and its depth, but not its size.
        const QSize size = tab ? QSize(36, 52) : QSize();
        const QString base = "/" + Str(c.name);
        for (const char* suffix : {"H", "U", "X"}) Expect(base + suffix + ".BMP", size);
        if (c.kind == skin::Kind::BmpButton) Expect(base + "D.BMP", size);
    }
}

TEST_P(SkinFolder, HoldsTheDetectionPanelsImages) {
    for (const skin::DetectImage& d : skin::kDetectImages) {
        const QString base = "/Detect/" + Str(d.name);
        for (const char* suffix : {"H", "U", "D", "X"})
            Expect(base + suffix + ".bmp", {d.width, d.height});
        // A check switch needs a fifth picture, DS, besides the four that each entry has.
        if (d.checkSwitch) Expect(base + "DS.bmp", {d.width, d.height});
    }
}

// gtest takes only letters, digits and underscores in a test name, so the folder's first character
// is dropped and the rest must be unique.
INSTANTIATE_TEST_SUITE_P(Skins, SkinFolder, ::testing::ValuesIn(skin::kFolders),
                         [](const auto& info) { return std::string(info.param.substr(1)); });

}  // namespace
