// The frames library of the main window: the lists read from the frames
// folder, the strips and their thumbnails, choosing, adding and deleting.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <array>
#include <cstring>
#include <filesystem>

#include "FakePrompts.h"
#include "QtTestUtil.h"
#include "RecordingGraph.h"
#include "TempDir.h"
#include "settings/AnsiText.h"
#include "settings/AppSettings.h"
#include "shell/FramesLibrary.h"
#include "shell/LumoraDlg.h"

namespace {

namespace fs = std::filesystem;

// The path's bytes are read as UTF-8, which is how QString::fromStdString takes a std::string.
QString Q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// The UTF-16 form is what the recording graph keeps in a call's path, so expected paths are
// compared through this.
std::u16string W(const fs::path& p) {
    return Q(p).toStdU16String();
}

// s00.bmp, s01.bmp, ...: names that sort in their number's order.
std::string Numbered(int i) {
    // Two digits keep names and numbers in step from 0 to 99: 9 gives s09.bmp before s10.bmp,
    // while 100 would give s100.bmp, which sorts before s11.bmp.
    char name[16];
    std::snprintf(name, sizeof name, "s%02d.bmp", i);
    return name;
}

// Each test runs with a program folder of its own. The window reads the Frames folder when it
// starts, so a test puts its files there first, calls Make(), and then drives the window by clicks
// on client points and control ids.
class Frames : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings are one global record, and the window finds its folders through
        // ProgramFolder. It is therefore reset before and after each test, and set before a window
        // exists.
        AppSettings = AppSettingsRecord{};
        AppSettings.ProgramFolder = AnsiToWide(dir.path().string());
        fs::create_directories(frames);
    }
    void TearDown() override {
        // The window goes first, while the settings it was started with still stand.
        dlg.reset();
        AppSettings = AppSettingsRecord{};
    }
    CLumoraDlg& Make() {
        // On a second call the new window is built before the old one is destroyed. A test that
        // wants the old one gone first calls dlg.reset() itself.
        dlg = std::make_unique<CLumoraDlg>(graph);
        dlg->SetPrompts(prompts);
        dlg->move(300, 100);
        dlg->show();
        // The grab forces a full paint, so whatever the first drawing asks of the graph is over
        // before the calls are cleared. Tests then count only what they cause themselves.
        dlg->Client()->grab();
        graph.calls.clear();
        return *dlg;
    }
    // The default content is no picture at all. That is enough for the lists, which go by the
    // name.
    void Touch(const std::string& name, std::string_view bytes = "x") {
        std::ofstream(frames / name, std::ios::binary) << bytes;
    }
    // A real bitmap, for tests that look at pixels; its 320 x 240 has to be scaled to fit the
    // strip.
    void Still(const std::string& name, QColor colour) {
        WriteBmp(frames / name, {320, 240}, colour);
    }
    void Click(QPoint p) {
        SendMouse(dlg->Client(), QEvent::MouseButtonPress, p);
        SendMouse(dlg->Client(), QEvent::MouseButtonRelease, p);
    }
    // The cast is unchecked, so the id must belong to a button: 1000 shows the still strip, 1001
    // the animated one.
    void Tab(int id) { static_cast<QAbstractButton*>(dlg->Control(id))->click(); }
    // The client point in the middle of visible row k.
    static QPoint Row(int k) { return {100, 51 + 90 * k + 40}; }
    // The names stand in call order, so a comparison checks sequence as well as number.
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& c : graph.calls) n.push_back(c.name);
        return n;
    }

    TempDir dir;
    // Built from dir, so it must be declared after it. It shares its name with the namespace
    // frames, but a name before :: is looked up only among namespaces and types, so
    // frames::ThumbnailPath still finds the function.
    fs::path frames = dir / "Frames";
    RecordingGraph graph;
    FakePrompts prompts;
    // Declared last and so destroyed first: the window works on graph and prompts by reference,
    // and both must outlive it.
    std::unique_ptr<CLumoraDlg> dlg;
};

TEST_F(Frames, ListsTheFolderIgnoringCaseAndCountsTheGifs) {
    Still("b.bmp", Qt::red);
    // By bytes "PIC.BMP" would come before "b.bmp", since capitals sort first; the expected order
    // shows that case is ignored.
    Still("PIC.BMP", Qt::green);
    Touch("c.Gif");
    Touch("a.gif");
    Touch("z.swf");
    Touch("m.SWF");
    Touch("notes.txt");
    Touch("gif");  // no dot: not a GIF frame
    // A folder with a frame's ending must not be taken for a frame.
    fs::create_directories(frames / "folder.bmp");
    CLumoraDlg& w = Make();
    EXPECT_EQ(w.Frames().StillList(), (QStringList{"b.bmp", "PIC.BMP"}));
    EXPECT_EQ(w.Frames().AnimatedList(), (QStringList{"a.gif", "c.Gif", "m.SWF", "z.swf"}));
    // The count is also the border in the animated list: the indexes below it, here 0 and 1, are
    // GIFs and the rest are Flash.
    EXPECT_EQ(w.Frames().GifCount(), 2);
    // There is one mark for each animated entry, and it stays empty until that entry's thumbnail
    // file has been made.
    EXPECT_EQ(w.Frames().ThumbMarks(), QStringList(4, QString()));
    EXPECT_TRUE(fs::is_directory(frames / "Temp"));
}

TEST_F(Frames, WithoutAFramesFolderTheStripsAreBlackAndAClickStillSwitchesOn) {
    fs::remove_all(frames);
    CLumoraDlg& w = Make();
    EXPECT_TRUE(w.Frames().StillList().isEmpty());
    EXPECT_TRUE(w.Frames().AnimatedList().isEmpty());
    EXPECT_TRUE(fs::is_directory(frames / "Temp")) << "the thumbnail folder is made";
    for (int tab : {1000, 1001}) {
        Tab(tab);
        EXPECT_EQ(w.Screen().pixelColor(60, 90), QColor(Qt::black)) << tab;
        // Switching the strip may reach the graph too, so the list is emptied to leave only what
        // the click causes.
        graph.calls.clear();
        Click(Row(0));
        EXPECT_TRUE(graph.calls.empty()) << "nothing to apply";
        EXPECT_TRUE(w.OverlayOn());
    }
}

TEST_F(Frames, StillStripShowsTheFramesStretchedAndBlackBeyondThem) {
    Still("a.bmp", Qt::red);
    Still("b.bmp", Qt::blue);
    CLumoraDlg& w = Make();
    const QImage s = w.Screen();
    // Items start at x 46 and y 51 and follow each other every 90 pixels, so rows 0, 1 and 2 begin
    // at y 51, 141 and 231. A still is 110 x 80: offset (109, 79) is its last pixel and x offset
    // 111 is already background.
    EXPECT_EQ(s.pixelColor(46 + 55, 51 + 40), QColor(Qt::red));
    EXPECT_EQ(s.pixelColor(46 + 109, 51 + 79), QColor(Qt::red)) << "110 x 80";
    EXPECT_EQ(s.pixelColor(46 + 111, 51 + 40), QColor(Qt::black));
    EXPECT_EQ(s.pixelColor(46 + 55, 141 + 40), QColor(Qt::blue));
    EXPECT_EQ(s.pixelColor(46 + 55, 231 + 40), QColor(Qt::black)) << "no third item";
}

TEST_F(Frames, ABitmapShorterThanItsHeaderSaysIsNotShown) {
    // 32 x 24 red, but only its 10 bottom rows are in the file.
    fs::copy_file(fs::path(LUMORA_TEST_FIXTURES) / "truncated.bmp", frames / "a.bmp");
    Still("b.bmp", Qt::blue);
    CLumoraDlg& w = Make();
    const QImage s = w.Screen();
    // Bitmap rows are stored bottom-up, so the ten rows present are picture rows 14 to 23, which
    // would fill the strip from about offset 47 to 80. Offset 75 would be red if the part that can
    // be read were drawn.
    for (int y : {51 + 5, 51 + 40, 51 + 75})
        EXPECT_EQ(s.pixelColor(46 + 55, y), QColor(Qt::black)) << y;
    EXPECT_EQ(s.pixelColor(46 + 55, 141 + 40), QColor(Qt::blue)) << "the next frame still shows";
    EXPECT_TRUE(frames::LoadFramePicture(Q(frames / "a.bmp")).isNull());
    EXPECT_FALSE(frames::LoadFramePicture(Q(frames / "b.bmp")).isNull());
}

TEST_F(Frames, AFrameTheGraphCannotLoadIsNamedOnceAndChangesNothing) {
    Still("a.bmp", Qt::red);
    Still("b.bmp", Qt::blue);
    Touch("a.gif");
    Touch("b.gif");
    Touch("c.swf");
    // Row 2 of the animated strip is the Flash file because the two GIFs come before it. Row 0 is
    // left out of the cases, as it serves below as the frame that loads.
    const struct {
        int tab;
        int row;
        const char* name;
    } cases[] = {{1000, 1, "b.bmp"}, {1001, 1, "b.gif"}, {1001, 2, "c.swf"}};
    for (const auto& c : cases) {
        // A new window for each case starts with the overlay off and with no failure reported yet.
        CLumoraDlg& w = Make();
        Tab(c.tab);
        graph.frameResult = 0;
        Click(Row(c.row));
        // The graph was asked, so the message comes from its refusal and not from a check made
        // beforehand.
        ASSERT_FALSE(graph.calls.empty());
        const QString told = QString::fromUtf8(CLumoraDlg::kFrameNotLoaded).arg(c.name);
        EXPECT_EQ(prompts.messages, QStringList{told}) << c.name;
        EXPECT_FALSE(w.OverlayOn()) << "nothing new shows";
        Click({20, 560});  // any click on the surface applies again: told once
        EXPECT_EQ(prompts.messages.size(), 1) << c.name;
        graph.frameResult = 1;
        // Choosing a frame that loads ends the silence about the failed one, so the next failure
        // of the same file is told again.
        Click(Row(0));
        EXPECT_TRUE(w.OverlayOn());
        graph.frameResult = 0;
        Click(Row(c.row));
        EXPECT_EQ(prompts.messages.size(), 2) << "chosen again after another one";
        EXPECT_TRUE(w.OverlayOn()) << "the frame before stays";
        // The prompts outlive the window, so the messages are cleared by hand for the next case.
        prompts.messages.clear();
        graph.frameResult = 1;
    }
}

TEST_F(Frames, FewerItemsThanRowsStartAtTheFirstWhateverTheScroll) {
    for (int i = 0; i < 3; ++i) Still(Numbered(i), QColor(10 * i, 0, 0));
    CLumoraDlg& w = Make();
    Click({177, 500});  // the scroll track, near its bottom
    // Makes sure the track really is far down; otherwise a first row of 0 would prove nothing.
    ASSERT_GT(w.ScrollPercent(), 80);
    EXPECT_EQ(w.Strips().FirstVisible(0), 0);
    // The folder is read only at a window's start, so the added files need a new window to be
    // seen.
    dlg.reset();

    // 20 items, five rows fit the 495-pixel track: the first is at most 15.
    for (int i = 3; i < 20; ++i) Still(Numbered(i), Qt::gray);
    CLumoraDlg& many = Make();
    Click({177, 300});
    ASSERT_EQ(many.ScrollPercent(), 50);
    // 50 percent of 20 items is 10, which is below the limit of 20 - 5 = 15. The click near the
    // bottom would go past 15 and leave rows empty, so it is held there.
    EXPECT_EQ(many.Strips().FirstVisible(0), 10);
    Click({177, 535});
    EXPECT_EQ(many.Strips().FirstVisible(0), 15);
}

TEST_F(Frames, StripClicksChooseTheRowAndApplyIt) {
    Still("a.bmp", Qt::red);
    Still("b.bmp", Qt::blue);
    Touch("g1.gif");
    Touch("g2.gif");
    Touch("f.swf");
    CLumoraDlg& w = Make();
    Click(Row(1));
    EXPECT_EQ(w.SelectedPanel, 0);
    EXPECT_EQ(w.SelectedIndex, 1);
    // Exactly one call: the click applies the frame once, and the repaint that follows does not
    // apply it again.
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].name, "SetStaticFrame");
    EXPECT_EQ(graph.calls[0].path, W(frames / "b.bmp"));

    Tab(1001);
    struct Case {
        int row;
        const char* call;
        const char* file;
    };
    // The row alone decides the call: with two GIFs, rows 0 and 1 go to SetGifFrame and row 2 to
    // SetFlashFrame.
    for (const Case& c : {Case{0, "SetGifFrame", "g1.gif"}, Case{1, "SetGifFrame", "g2.gif"},
                          Case{2, "SetFlashFrame", "f.swf"}}) {
        graph.calls.clear();
        Click(Row(c.row));
        // The panel changes with the click in the strip, not with the tab, which only changes what
        // is on show.
        EXPECT_EQ(w.SelectedPanel, 1);
        EXPECT_EQ(w.SelectedIndex, c.row);
        ASSERT_EQ(graph.calls.size(), 1u) << c.row;
        EXPECT_EQ(graph.calls[0].name, c.call);
        EXPECT_EQ(graph.calls[0].path, W(frames / c.file));
    }
    // Above the first row: the selection stays, and is applied again.
    graph.calls.clear();
    // y 41 is ten pixels above the first row at y 51. The index must stay 2 instead of becoming 0
    // or negative.
    Click({100, 41});
    EXPECT_EQ(w.SelectedIndex, 2);
    ASSERT_EQ(graph.calls.size(), 1u);
    EXPECT_EQ(graph.calls[0].name, "SetFlashFrame");
    // A row past the list chooses nothing that exists: nothing is applied.
    graph.calls.clear();
    // The list has three entries, yet index 4 is stored as it is. Code that uses SelectedIndex
    // must therefore check it against the list, as applying does here.
    Click(Row(4));
    EXPECT_EQ(w.SelectedIndex, 4);
    EXPECT_TRUE(graph.calls.empty());
}

TEST_F(Frames, SelectionFrameAndItemBoxesMarkTheRows) {
    // Black pictures on a black strip leave the lines as the only colour there is to find.
    Still("a.bmp", Qt::black);
    Still("b.bmp", Qt::black);
    CLumoraDlg& w = Make();
    Click(Row(1));
    const QImage s = w.Screen();
    const QColor red(255, 200, 200), grey(100, 100, 100);
    EXPECT_EQ(s.pixelColor(39, 141 + 40), red) << "inside the item box's line";
    EXPECT_EQ(s.pixelColor(38, 141 + 40), grey) << "the boxes are drawn over it";
    // Row 1's picture ends at y 220, so the selection frame reaches a little outside the item it
    // marks.
    EXPECT_EQ(s.pixelColor(100, 222), red) << "bottom edge of row 1 ends at y 223";
    EXPECT_EQ(s.pixelColor(38, 51 + 40), grey) << "row 0 has its box";
    EXPECT_EQ(s.pixelColor(38, 231 + 40), QColor(Qt::black)) << "no box without an item";
}

// The header of every thumbnail file, byte for byte.
constexpr std::array<std::uint8_t, 54> kThumbHeader = {
    'B', 'M', 0x36, 0x69, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 112, 0, 0, 0, 80, 0, 0, 0, 1,
    0,   24,  0,    0,    0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,   0, 0, 0, 0,  0, 0, 0, 0};

TEST_F(Frames, ThumbnailFileIsA24BitBitmapWithTheExactHeader) {
    std::vector<std::uint8_t> bgr(frames::kThumbBytes);
    // The added row number i / 336 makes all 80 rows different. With i * 7 alone, rows 16 apart
    // would be equal, since 16 * 336 * 7 is a multiple of 256, and some wrong row orders could
    // pass.
    for (std::size_t i = 0; i < bgr.size(); ++i)
        bgr[i] = static_cast<std::uint8_t>(i * 7 + i / 336);
    const std::vector<std::uint8_t> file = frames::BitmapFileBytes(bgr, 112, 80);
    // 112 pixels of 3 bytes make a row of 336, which needs no padding; 80 rows give 26880 bytes,
    // and the header adds 54.
    ASSERT_EQ(file.size(), 26934u);
    EXPECT_TRUE(std::equal(kThumbHeader.begin(), kThumbHeader.end(), file.begin()));
    // Rows bottom-up: the picture's top row is stored last.
    EXPECT_EQ(std::memcmp(file.data() + 54 + 79 * 336, bgr.data(), 336), 0);
    EXPECT_EQ(std::memcmp(file.data() + 54, bgr.data() + 79 * 336, 336), 0);
    // Odd widths pad their rows to 4 bytes with zeros.
    const std::vector<std::uint8_t> odd = frames::BitmapFileBytes(std::span(bgr).first(15), 5, 1);
    // Five pixels take 15 bytes and are padded to 16.
    ASSERT_EQ(odd.size(), 54u + 16u);
    // The larger buffer holds 105 at index 15, so a zero here also shows that nothing was read
    // past the span.
    EXPECT_EQ(odd[54 + 15], 0);
    // Ten bytes cannot fill a 15-byte row, and the answer is an empty vector instead of a file
    // with part of the picture.
    EXPECT_TRUE(frames::BitmapFileBytes(std::span(bgr).first(10), 5, 1).empty()) << "short input";
}

TEST_F(Frames, AnimatedThumbnailsAreMadeOncePerRunThroughTheGraph) {
    Touch("star.gif");
    Touch("moon.gif");
    // A stale thumbnail of an earlier run, all white: made anew.
    fs::create_directories(frames / "Temp");
    // White appears nowhere in the graph's picture, so a reused old file would be noticed at once.
    WriteBmp(frames / "Temp" / "star.bmp", {112, 80}, Qt::white);
    // The graph's picture: red at the top, blue below, as red-green-blue rows.
    graph.firstFrame = [](std::u16string_view, std::span<std::uint8_t> rgb) {
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            // 40 rows of 336 bytes are the upper half. The three channels differ in both halves,
            // so swapped colours and a picture upside down are both caught.
            const bool top = i < 40 * 336;
            rgb[i] = top ? 200 : 10;
            rgb[i + 1] = 20;
            rgb[i + 2] = top ? 30 : 220;
        }
    };
    CLumoraDlg& w = Make();
    EXPECT_TRUE(graph.calls.empty()) << "the still strip is on show";
    Tab(1001);
    // Both pictures are asked for when the animated strip is first shown, in list order, moon
    // before star.
    ASSERT_EQ(Names(), (std::vector<std::string>{"GetFirstFrame", "GetFirstFrame"}));
    EXPECT_EQ(graph.calls[0].path, W(frames / "moon.gif"));
    // The fake packs the size it was asked for into one number, width * 10000 + height.
    EXPECT_EQ(graph.calls[0].value, 112 * 10000 + 80);
    EXPECT_EQ(graph.fill, (std::vector<int>{255, 255, 255}));
    // A mark now holds the entry's name, as its thumbnail file has been written.
    EXPECT_EQ(w.Frames().ThumbMarks(), (QStringList{"moon.gif", "star.gif"}));

    const std::string star = TempDir::ReadFile(frames / "Temp" / "star.bmp");
    ASSERT_EQ(star.size(), 26934u);
    EXPECT_EQ(std::memcmp(star.data(), kThumbHeader.data(), 54), 0);
    // Stored bottom-up as blue-green-red: the last stored row is the red top.
    const auto* last = reinterpret_cast<const std::uint8_t*>(star.data()) + 54 + 79 * 336;
    // The graph's red, green, blue of 200, 20, 30 is stored as 30, 20, 200.
    EXPECT_EQ((std::array<int, 3>{last[0], last[1], last[2]}), (std::array<int, 3>{30, 20, 200}));
    const auto* first = reinterpret_cast<const std::uint8_t*>(star.data()) + 54;
    EXPECT_EQ((std::array<int, 3>{first[0], first[1], first[2]}),
              (std::array<int, 3>{220, 20, 10}));

    // Shown upright, and later redraws read the files instead of the graph.
    EXPECT_EQ(w.Screen().pixelColor(46 + 56, 141 + 5), QColor(200, 20, 30));
    EXPECT_EQ(w.Screen().pixelColor(46 + 56, 141 + 75), QColor(10, 20, 220));
    graph.calls.clear();
    // Leaving the strip, coming back and scrolling each make it draw again, which must not bring a
    // second request to the graph.
    Tab(1000);
    Tab(1001);
    Click({177, 100});
    const std::vector<std::string> names = Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "GetFirstFrame"), 0);
    EXPECT_EQ(w.Screen().pixelColor(46 + 56, 51 + 5), QColor(200, 20, 30));
}

TEST_F(Frames, ThumbnailsThatCannotBeWrittenAreKeptForTheRun) {
    Touch("star.gif");
    // A plain file of that name keeps the folder from being created, so no thumbnail can be saved.
    Touch("Temp", "a file where the thumbnail folder would be");
    graph.firstFrame = [](std::u16string_view, std::span<std::uint8_t> rgb) {
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = 200;
            rgb[i + 1] = 20;
            rgb[i + 2] = 30;
        }
    };
    CLumoraDlg& w = Make();
    // Every return to the strip would ask the graph again if the picture were not held in memory
    // when its file is missing.
    for (int round = 0; round < 3; ++round) {
        Tab(1001);
        EXPECT_EQ(w.Screen().pixelColor(46 + 56, 51 + 40), QColor(200, 20, 30)) << round;
        Tab(1000);
    }
    const std::vector<std::string> names = Names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "GetFirstFrame"), 1) << "made once";
    // The mark stands for a file on disk, so it stays empty although the picture is shown.
    EXPECT_EQ(w.Frames().ThumbMarks(), QStringList{QString()}) << "no file behind it";
}

TEST_F(Frames, AFrameWithoutAPictureShowsAPlaceholder) {
    Touch("movie.swf");
    CLumoraDlg& w = Make();  // the fake leaves the buffer as it was
    Tab(1001);
    ASSERT_EQ(Names(), std::vector<std::string>{"GetFirstFrame"});
    const QImage item = w.Screen().copy(46, 51, 112, 80);
    int lit = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 112; ++x) lit += item.pixelColor(x, y) != QColor(Qt::black);
    EXPECT_GT(lit, 112 * 80 / 2) << "not a black hole";
    // The placeholder is saved like any other thumbnail, at the full 54 + 26880 bytes.
    EXPECT_EQ(fs::file_size(frames / "Temp" / "movie.bmp"), 26934u);
}

TEST_F(Frames, AGifAndAFlashOfOneNameShareTheirThumbnail) {
    Touch("star.gif");
    Touch("star.swf");
    int call = 0;
    graph.firstFrame = [&](std::u16string_view, std::span<std::uint8_t> rgb) {
        // The GIF is listed first and gets grey 50, the Flash gets 150. The grey on show therefore
        // tells whose picture was written last.
        std::fill(rgb.begin(), rgb.end(), call++ == 0 ? 50 : 150);
    };
    CLumoraDlg& w = Make();
    Tab(1001);
    EXPECT_EQ(call, 2);
    // Coming back to the strip reads the thumbnails from disk, where the second picture has
    // replaced the first.
    Tab(1000);
    Tab(1001);
    // Both items now read Frames/Temp/star.bmp, which holds the picture made last.
    EXPECT_EQ(w.Screen().pixelColor(60, 51 + 40), QColor(150, 150, 150));
    EXPECT_EQ(w.Screen().pixelColor(60, 141 + 40), QColor(150, 150, 150));
}

TEST_F(Frames, AddingCopiesTheFileAndListsItByItsEnding) {
    Touch("g.gif");
    Touch("f.swf");
    // The files to add lie in a folder of their own, so a copy found in Frames can only come from
    // the add button.
    TempDir outside;
    for (const char* name : {"new.gif", "new.swf", "new.bmp", "LOUD.GIF", "PIC.BMP", "x.png"})
        outside.Write(name, name);
    CLumoraDlg& w = Make();
    // Each file's content is its own name, which lets the copies be checked below. The fake hands
    // out one queued path for each press of the button.
    for (const char* name : {"new.gif", "new.swf", "new.bmp", "LOUD.GIF", "PIC.BMP", "x.png"})
        prompts.files.push_back(Q(outside / name));
    for (int i = 0; i < 6; ++i) static_cast<QAbstractButton*>(w.Control(1004))->click();
    EXPECT_TRUE(prompts.messages.isEmpty());
    // new.gif goes behind the last GIF and before the Flash frames, new.swf to the end. This keeps
    // GifCount a true border. Endings in capitals are copied but not listed during this run.
    EXPECT_EQ(w.Frames().AnimatedList(), (QStringList{"g.gif", "new.gif", "f.swf", "new.swf"}));
    EXPECT_EQ(w.Frames().ThumbMarks().size(), 4);
    EXPECT_EQ(w.Frames().GifCount(), 2);
    EXPECT_EQ(w.Frames().StillList(), QStringList{"new.bmp"});
    for (const char* name : {"new.gif", "LOUD.GIF", "PIC.BMP", "x.png"}) {
        EXPECT_EQ(TempDir::ReadFile(frames / name), name) << "copied though not listed";
    }
    // The new GIF is applied as a GIF, the Flash behind it as Flash.
    graph.calls.clear();
    w.SelectedPanel = 1;
    w.SelectedIndex = 1;
    // With a count of 2, index 1 is new.gif and index 2 is f.swf. Had the count stayed 1, the new
    // GIF would be applied as Flash.
    w.ApplySelection();
    w.SelectedIndex = 2;
    w.ApplySelection();
    EXPECT_EQ(Names(), (std::vector<std::string>{"SetGifFrame", "SetFlashFrame"}));

    // PIC.BMP joins the still list at the next start, when the folder is read.
    dlg.reset();
    CLumoraDlg& next = Make();
    EXPECT_TRUE(next.Frames().StillList().contains("PIC.BMP"));
    EXPECT_TRUE(next.Frames().AnimatedList().contains("LOUD.GIF"));
}

TEST_F(Frames, AddingAnExistingNameIsRefusedAndCancellingDoesNothing) {
    // The two files differ in content, so an overwrite would show.
    Touch("g.gif", "mine");
    TempDir outside;
    outside.Write("g.gif", "theirs");
    CLumoraDlg& w = Make();
    prompts.files.push_back(Q(outside / "g.gif"));
    static_cast<QAbstractButton*>(w.Control(1004))->click();
    ASSERT_EQ(prompts.messages, QStringList{QString::fromUtf8("要添加的文件已经存在了！")});
    EXPECT_EQ(TempDir::ReadFile(frames / "g.gif"), "mine");
    EXPECT_EQ(w.Frames().AnimatedList(), QStringList{"g.gif"});
    EXPECT_EQ(w.Frames().GifCount(), 1);

    static_cast<QAbstractButton*>(w.Control(1004))->click();  // cancelled
    EXPECT_EQ(prompts.messages.size(), 1);
    EXPECT_EQ(w.Frames().AnimatedList(), QStringList{"g.gif"});
}

TEST_F(Frames, DeletingAsksAndRemovesTheSelectedFrameAndItsThumbnail) {
    Touch("a.gif");
    Touch("b.gif");
    Touch("m.swf");
    Still("s.bmp", Qt::red);
    CLumoraDlg& w = Make();
    Tab(1001);  // makes the thumbnails
    ASSERT_TRUE(fs::exists(frames / "Temp" / "b.bmp"));
    // Row 1 is b.gif, the last of the two GIFs and followed by the Flash frame.
    Click(Row(1));
    const auto del = [&] { static_cast<QAbstractButton*>(w.Control(1005))->click(); };

    prompts.answerYes = false;
    del();
    EXPECT_EQ(
        prompts.questions,
        QStringList{QString::fromUtf8("删除后以后将无法使用这个效果了，确定要删除这个特效吗？")});
    EXPECT_TRUE(fs::exists(frames / "b.gif")) << "No keeps the file";
    EXPECT_EQ(w.Frames().AnimatedList().size(), 3);

    prompts.answerYes = true;
    del();
    EXPECT_FALSE(fs::exists(frames / "b.gif"));
    EXPECT_FALSE(fs::exists(frames / "Temp" / "b.bmp"));
    EXPECT_EQ(w.Frames().AnimatedList(), (QStringList{"a.gif", "m.swf"}));
    // The marks shrink together with the list; if they did not, each later entry would carry its
    // neighbour's mark.
    EXPECT_EQ(w.Frames().ThumbMarks(), (QStringList{"a.gif", "m.swf"}));
    // The count must drop with the GIF, or m.swf, now at index 1, would be applied as a GIF.
    EXPECT_EQ(w.Frames().GifCount(), 1);
    EXPECT_EQ(w.SelectedIndex, 1) << "the selection itself stays";

    // The index now names the Flash frame; deleting the last GIF keeps it Flash.
    w.SelectedIndex = 0;
    del();
    EXPECT_EQ(w.Frames().GifCount(), 0);
    graph.calls.clear();
    w.ApplySelection();
    ASSERT_EQ(Names(), std::vector<std::string>{"SetFlashFrame"});
    EXPECT_EQ(graph.calls[0].path, W(frames / "m.swf"));

    // An index past the end takes the last entry.
    w.SelectedIndex = 7;
    // One entry is left, so index 7 falls back to index 0 and m.swf is deleted.
    del();
    EXPECT_TRUE(w.Frames().AnimatedList().isEmpty());
    EXPECT_FALSE(fs::exists(frames / "m.swf"));
    del();  // nothing left: nothing happens
    // With the animated list empty, deleting does not turn to the still frames.
    EXPECT_TRUE(fs::exists(frames / "s.bmp"));
}

TEST_F(Frames, DeletingAStillFrameFromTheAnimatedPanelKeepsTheAnimatedStripOnShow) {
    Still("s.bmp", Qt::red);
    Still("t.bmp", Qt::red);
    CLumoraDlg& w = Make();
    Click(Row(0));
    ASSERT_EQ(w.SelectedPanel, 0);
    // The tab changes only the strip; SelectedPanel remains 0, and that is what the delete button
    // goes by.
    Tab(1001);  // no animated frames: a black strip
    static_cast<QAbstractButton*>(w.Control(1005))->click();
    EXPECT_FALSE(fs::exists(frames / "s.bmp")) << "the selected frame goes, whichever strip shows";
    EXPECT_EQ(w.Frames().StillList(), QStringList{"t.bmp"});
    EXPECT_EQ(w.Screen().pixelColor(60, 51 + 40), QColor(Qt::black)) << "not the still strip";

    // On the effects panel "-" is off; and an effect selection deletes nothing.
    w.SelectedPanel = 2;
    static_cast<QAbstractButton*>(w.Control(1005))->click();
    EXPECT_EQ(w.Frames().StillList(), QStringList{"t.bmp"});
}

TEST_F(Frames, ThumbnailPathDropsTheLastFourCharacters) {
    EXPECT_EQ(frames::ThumbnailPath("/p", "star.gif"), "/p/Frames/Temp/star.bmp");
    // Four characters are cut by count, so an inner dot stays: "a.b.swf" becomes "a.b" plus
    // ".bmp".
    EXPECT_EQ(frames::ThumbnailPath("/p", "a.b.swf"), "/p/Frames/Temp/a.b.bmp");
    // A name that is nothing but its ending leaves an empty stem, and the path is still well
    // formed.
    EXPECT_EQ(frames::ThumbnailPath("/p", ".gif"), "/p/Frames/Temp/.bmp");
}

}  // namespace
