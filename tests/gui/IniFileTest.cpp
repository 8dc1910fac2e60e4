/*
 * Checks the INI store in both directions: text in a temporary folder goes through Load into
 * sections and keys and is read with GetString, and values given to SetString come out as bytes
 * through Save. The lookup table pins down the parsing rules, one line of input at a time. The
 * IniFileSave tests hand the store other write and flush functions to stage disk faults, or put
 * unusual files in its way, and then look at what is left in the folder. ParseIniInt, which turns
 * text into numbers, is checked at the end.
 */
#include "settings/IniFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "TempDir.h"

namespace {

// Loads `content` as a file and returns the store.
IniFile LoadText(const TempDir& dir, std::string_view content, bool* loaded = nullptr) {
    // The same file is written anew on each call, so a test can load several texts from one
    // folder.
    dir.Write("t.ini", content);
    IniFile ini((dir / "t.ini").string());
    const bool ok = ini.Load();
    // The store is returned even when Load gives false; a test that cares passes the pointer.
    if (loaded) *loaded = ok;
    return ini;
}

// The texts are std::string and not char pointers, so that a case can hold NUL bytes.
struct LookupCase {
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
};

// GoogleTest finds this by its name and argument type, and a failing case is then shown by name
// instead of by its raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class IniLookup : public ::testing::TestWithParam<LookupCase> {};

// An absent key, an empty value and a wrong section all give the empty string, so an expected ""
// means that there is no such entry.
TEST_P(IniLookup, GivesTheValue) {
    TempDir dir;
    const auto& c = GetParam();
    IniFile ini = LoadText(dir, c.content);
    EXPECT_EQ(ini.GetString(c.section, c.key), c.expected);
}

// A comment mark counts only behind a blank or tab. The marks are tried in the order tab #, blank
// #, tab //, blank //, and the first kind found cuts the value even if another stands earlier: "a
// #b", tab, "c", tab, "#d" keeps all before the last tab. A line with text between brackets is a
// header wherever they stand, so VideoPath=D:\[old]\clips opens the section "old" and gives no
// value.
INSTANTIATE_TEST_SUITE_P(
    Parsing, IniLookup,
    ::testing::Values(
        LookupCase{"CommentBehindBlank", "[Detect]\nMotionDetect = 1 # on\n", "Detect",
                   "MotionDetect", "1"},
        LookupCase{"HashWithoutBlankIsValue", "[Detect]\nMotionDetect = 1#on\n", "Detect",
                   "MotionDetect", "1#on"},
        LookupCase{"BlanksAndTabsTrimmed", "[Detect]\n \t VideoPath \t=\t  /a b/c \t \n", "Detect",
                   "VideoPath", "/a b/c"},
        LookupCase{"EmptyValueIsNoEntry", "[Detect]\nAudioIndex=\n", "Detect", "AudioIndex", ""},
        LookupCase{"BlankValueIsNoEntry", "[Detect]\nAudioIndex= \t \n", "Detect", "AudioIndex",
                   ""},
        LookupCase{"KeyBeforeFirstSection", "k=v\n[s]\n", "", "k", ""},
        LookupCase{"BracketsMakeAHeader", "[Detect]\nVideoPath=D:\\[old]\\clips\nk=v\n", "old", "k",
                   "v"},
        LookupCase{"BracketLineIsNoValue", "[Detect]\nVideoPath=D:\\[old]\\clips\n", "Detect",
                   "VideoPath", ""},
        LookupCase{"SectionsAreCaseSensitive", "[Detect]\nk=v\n", "detect", "k", ""},
        LookupCase{"KeysAreCaseSensitive", "[Detect]\nk=v\n", "Detect", "K", ""},
        LookupCase{"RepeatedSectionKeepsLaterValue", "[Detect]\nk=1\n[path]\nx=2\n[Detect]\nk=3\n",
                   "Detect", "k", "3"},
        LookupCase{"RepeatedSectionKeepsOtherKeys", "[Detect]\na=1\n[Detect]\nb=2\n", "Detect", "a",
                   "1"},
        LookupCase{"BlanksInsideHeaderKept", "[ Detect ]\nk=v\n", " Detect ", "k", "v"},
        LookupCase{"HeaderWithTextAround", "x [s] y = z\nk=v\n", "s", "k", "v"},
        LookupCase{"ReversedBracketsTakeRestOfLine", "a]b[cd\nk=v\n", "cd", "k", "v"},
        LookupCase{"EmptyBracketsAreAKeyLine", "[s]\n[]=v\n", "s", "[]", "v"},
        LookupCase{"OnlyFirstEqualsSplits", "[s]\nk = a=b\n", "s", "k", "a=b"},
        LookupCase{"SemicolonLineWithEqualsIsAKey", "[s]\n;k=v\n", "s", ";k", "v"},
        LookupCase{"SlashCommentBehindBlank", "[s]\nk = a //b\n", "s", "k", "a"},
        LookupCase{"SlashesWithoutBlankKept", "[s]\nk = http://x/y\n", "s", "k", "http://x/y"},
        LookupCase{"TabHashWinsOverEarlierBlankHash", "[s]\nk = a #b\tc\t#d\n", "s", "k",
                   "a #b\tc"},
        LookupCase{"BlankHashWinsOverEarlierTabSlashes", "[s]\nk = a\t//b #c\n", "s", "k",
                   "a\t//b"},
        LookupCase{"TabSlashesWinOverEarlierBlankSlashes", "[s]\nk = a //b\t//c\n", "s", "k",
                   "a //b"},
        LookupCase{"CrLfLineEnds", "[s]\r\nk=v\r\n", "s", "k", "v"},
        LookupCase{"CrInsideLineKept", "[s]\nk=a\rb\n", "s", "k", "a\rb"},
        LookupCase{"LastLineWithoutLineFeed", "[s]\nk=v", "s", "k", "v"},
        LookupCase{"LeadingBomBeforeHeaderIgnored", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
        LookupCase{"NulBytesStayInValue", std::string("[s]\nk=a\0b\n", 10), "s", "k",
                   std::string("a\0b", 3)},
        LookupCase{"BytesThatAreNotUtf8", "[s\xff]\nk\xfe=\x80\xc3\n", "s\xff", "k\xfe",
                   "\x80\xc3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFile, LoadReportsWhetherEntriesResulted) {
    TempDir dir;
    // Starts as true, so the first false must come from Load.
    bool loaded = true;
    LoadText(dir, "", &loaded);
    EXPECT_FALSE(loaded) << "empty file";
    LoadText(dir, "\n", &loaded);
    EXPECT_FALSE(loaded) << "one empty line";
    // "k=" has no value and makes no entry, so even a file with a section counts as not loaded.
    LoadText(dir, "; comment\n[s]\n# nothing\nk=\n", &loaded);
    EXPECT_FALSE(loaded) << "no entries";
    LoadText(dir, "[s]\nk=v", &loaded);
    EXPECT_TRUE(loaded);

    IniFile missing((dir / "missing.ini").string());
    EXPECT_FALSE(missing.Load());
    // The path is a folder, which exists but gives no text.
    IniFile folder(dir.path().string());
    EXPECT_FALSE(folder.Load());
}

TEST(IniFile, LoadAddsToEntriesAlreadyHeld) {
    TempDir dir;
    IniFile ini((dir / "t.ini").string());
    // Set before Load, to show that loading merges: keys in the file win, and keys it does not
    // name stay.
    ini.SetString("s", "kept", "1");
    ini.SetString("s", "replaced", "old");
    dir.Write("t.ini", "[s]\nreplaced=new\nadded=2\n");
    ASSERT_TRUE(ini.Load());
    EXPECT_EQ(ini.GetString("s", "kept"), "1");
    EXPECT_EQ(ini.GetString("s", "replaced"), "new");
    EXPECT_EQ(ini.GetString("s", "added"), "2");
}

TEST(IniFile, SaveWritesSectionsInByteOrderWithCrLf) {
    TempDir dir;
    IniFile ini((dir / "out.ini").string());
    // Set in the reverse of the expected order: "Detect" comes first in the file because the byte
    // D is lower than p, not because of when it was added.
    ini.SetString("path", "respathtype", "2");
    ini.SetString("Detect", "MotionDetect", "1");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.Read("out.ini"), "[Detect]\r\nMotionDetect=1\r\n[path]\r\nrespathtype=2\r\n");
}

TEST(IniFile, SaveOrdersKeysByBytesAndReplacesTheFile) {
    TempDir dir;
    // The old text is longer than the new, so a file that was only overwritten from its start
    // would keep a tail.
    dir.Write("out.ini", "[old]\nstale=1\nmuch longer content than the new file\n");
    IniFile ini((dir / "out.ini").string());
    ini.SetString("s", "b", "2");
    ini.SetString("s", "B", "1");
    ini.SetString("s", "\xc3\xa9", "3");  // bytes above 0x7F sort after ASCII
    ini.SetString("s", "a", "x");
    // The same key again replaces the value and adds no second line.
    ini.SetString("s", "a", "y");
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.Read("out.ini"), "[s]\r\nB=1\r\na=y\r\nb=2\r\n\xc3\xa9=3\r\n");
}

TEST(IniFile, SecondSaveWritesTheSameFile) {
    TempDir dir;
    IniFile ini((dir / "out.ini").string());
    ini.SetString("Detect", "k", "1");
    ASSERT_TRUE(ini.Save());
    const std::string first = dir.Read("out.ini");
    // Saving neither appends to the file nor changes what the store holds.
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(dir.Read("out.ini"), first);
}

TEST(IniFile, SavedFileLoadsBack) {
    TempDir dir;
    IniFile out((dir / "rt.ini").string());
    out.SetString("Detect", "VideoPath", "/home/u/Video clips/");
    out.SetString("Detect", "Caption", "\xe5\x8a\xa8\xe6\x80\x81");
    // Numbers are held as text, so the sign comes back exactly as it was set.
    out.SetString("path", "respathtype", "-1");
    ASSERT_TRUE(out.Save());
    IniFile in((dir / "rt.ini").string());
    ASSERT_TRUE(in.Load());
    EXPECT_EQ(in.EntryCount(), 3u);
    EXPECT_EQ(in.GetString("Detect", "VideoPath"), "/home/u/Video clips/");
    EXPECT_EQ(in.GetString("Detect", "Caption"), "\xe5\x8a\xa8\xe6\x80\x81");
    EXPECT_EQ(in.GetString("path", "respathtype"), "-1");
}

TEST(IniFile, LineBreakInValueDoesNotMakeNewLines) {
    TempDir dir;
    IniFile out((dir / "t.ini").string());
    // Written out in full, this value would read back as a [path] section with an entry of its
    // own. The file gets only the part before the first line break.
    out.SetString("Detect", "VideoPath", "/a\n[path]\nrespathtype=2");
    ASSERT_TRUE(out.Save());
    EXPECT_EQ(dir.Read("t.ini"), "[Detect]\r\nVideoPath=/a\r\n");
}

TEST(IniFile, SaveFailsWhenTheFileCannotBeMade) {
    TempDir dir;
    // The parent folder does not exist, so there is no place to make the file.
    IniFile nowhere((dir / "no-such-folder" / "x.ini").string());
    nowhere.SetString("s", "k", "v");
    EXPECT_FALSE(nowhere.Save());
    IniFile onFolder(dir.path().string());
    onFolder.SetString("s", "k", "v");
    EXPECT_FALSE(onFolder.Save());
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted before any
    // comparison.
    std::sort(names.begin(), names.end());
    return names;
}

// lstat describes a link itself, not its target, so a link in place of the file is noticed. A
// missing file gives 0, which matches no file type.
mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

constexpr std::string_view kOldFile = "[Detect]\r\nVideoPath=/old/\r\n[path]\r\nrespathtype=2\r\n";

// A save that fails keeps the old file byte for byte, with its mode, and
// leaves nothing else in the folder.
void ExpectOldFileKept(const TempDir& dir, mode_t mode) {
    EXPECT_EQ(dir.Read("config.ini"), kOldFile);
    // The mask removes the file type bits and leaves the permissions to compare.
    EXPECT_EQ(ModeOf(dir / "config.ini") & 07777, mode);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"config.ini"});
}

// The values differ from those in kOldFile, so the content shows whether a save took place.
IniFile StoreFor(const TempDir& dir, const IniFileIo& io = kSystemIniFileIo) {
    IniFile ini((dir / "config.ini").string(), io);
    // The long value takes the output well past 100 bytes, so the writer that stops there really
    // does leave a part of it unwritten.
    ini.SetString("Detect", "VideoPath", "/" + std::string(1500, 'n') + "/");
    ini.SetString("path", "respathtype", "1");
    return ini;
}

// Disk faults under the store: the first write takes part of the data and then
// the disk is full; or every write succeeds and the flush fails.
ssize_t FullAfter100Bytes(int fd, const void* data, std::size_t size) {
    // The file offset tells how much has been taken. The first call accepts 100 bytes, a short
    // write but no error; the next finds the offset at 100 and fails.
    if (::lseek(fd, 0, SEEK_CUR) >= 100) {
        errno = ENOSPC;
        return -1;
    }
    return ::write(fd, data, std::min<std::size_t>(size, 100));
}
ssize_t FullAtOnce(int, const void*, std::size_t) {
    errno = ENOSPC;
    return -1;
}
// Returns 0 without an error. Save has to treat this as a failure, since a loop that waits for
// progress would never end.
ssize_t WritesNothing(int, const void*, std::size_t) {
    return 0;
}
// Here every byte was accepted before the error, so Save must check the flush too before it gives
// up the old file.
int FlushFails(int) {
    errno = EIO;
    return -1;
}

TEST(IniFileSave, DiskFaultsKeepTheOldFile) {
    const struct {
        const char* name;
        IniFileIo io;
    } faults[] = {
        {"disk full after 100 bytes", {FullAfter100Bytes, ::fsync}},
        {"disk full at once", {FullAtOnce, ::fsync}},
        {"write takes nothing", {WritesNothing, ::fsync}},
        {"flush fails", {::write, FlushFails}},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        TempDir dir;
        dir.Write("config.ini", kOldFile);
        ::chmod((dir / "config.ini").c_str(), 0640);
        // Mode 0640 is set explicitly, so that a changed mode would show as well as changed
        // content.
        EXPECT_FALSE(StoreFor(dir, f.io).Save());
        ExpectOldFileKept(dir, 0640);
    }
}

TEST(IniFileSave, ReplacesTheFileKeepingItsMode) {
    TempDir dir;
    dir.Write("config.ini", kOldFile);
    ::chmod((dir / "config.ini").c_str(), 0604);
    ASSERT_TRUE(StoreFor(dir).Save());
    // A second store reads the file back, which shows that it is complete enough to parse.
    EXPECT_EQ(IniFile((dir / "config.ini").string()).Load(), true);
    EXPECT_NE(dir.Read("config.ini").find("respathtype=1\r\n"), std::string::npos);
    // 0604 is an unlikely default for a new file, so finding it means that the mode was carried
    // over.
    EXPECT_EQ(ModeOf(dir / "config.ini") & 07777, 0604u);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"config.ini"});
}

TEST(IniFileSave, ReadOnlyFileStaysAsItWas) {
    // The store looks at the mode bits as well as at what we may write, so the
    // file is kept also for root, who may write anything.
    TempDir dir;
    dir.Write("config.ini", kOldFile);
    ::chmod((dir / "config.ini").c_str(), 0444);
    // Replacing a file needs write permission only on its folder, so the system alone would not
    // prevent it; the store has to refuse by itself.
    EXPECT_FALSE(StoreFor(dir).Save());
    ExpectOldFileKept(dir, 0444);
}

TEST(IniFileSave, PlantedLinkAtATemporaryNameIsNeverFollowed) {
    TempDir dir;
    dir.Write("config.ini", kOldFile);
    dir.Write("victim", "precious");
    // The links occupy names that a save might pick for its temporary file. Writing through one of
    // them would overwrite "victim".
    for (const char* name : {"config.ini.new", "config.ini.tmp", "config.ini~"})
        std::filesystem::create_symlink(dir / "victim", dir / name);
    ASSERT_TRUE(StoreFor(dir).Save());
    EXPECT_EQ(dir.Read("victim"), "precious");
    EXPECT_TRUE(S_ISREG(ModeOf(dir / "config.ini")));
    EXPECT_NE(dir.Read("config.ini").find("respathtype=1"), std::string::npos);
    // The five are config.ini, victim and the three links.
    EXPECT_EQ(Names(dir).size(), 5u) << "the links stay, nothing is added";
}

TEST(IniFileSave, FifoIsNeitherReadNorReplaced) {
    TempDir dir;
    // Opening a FIFO for reading normally blocks until some process opens it for writing, so a
    // plain open in Load would hang the test.
    ASSERT_EQ(::mkfifo((dir / "config.ini").c_str(), 0644), 0);
    IniFile ini((dir / "config.ini").string());
    EXPECT_FALSE(ini.Load()) << "returns at once instead of waiting for a writer";
    EXPECT_FALSE(StoreFor(dir).Save());
    EXPECT_TRUE(S_ISFIFO(ModeOf(dir / "config.ini")));
    EXPECT_EQ(Names(dir), std::vector<std::string>{"config.ini"});
}

TEST(IniFile, HugeAndBinaryInputIsParsedWithoutHarm) {
    TempDir dir;
    std::string content = "[s]\nlong=" + std::string(10 * 1024 * 1024, 'x') + "\n";
    // All 256 byte values follow, among them a line feed, "=" and both brackets, so this stretch
    // is itself split into lines and read as a header. The [t] section behind it shows that
    // parsing recovers.
    for (int b = 0; b < 256; ++b) content.push_back(static_cast<char>(b));
    content += "\n[t]\nk=v\n";
    IniFile ini = LoadText(dir, content);
    EXPECT_EQ(ini.GetString("s", "long").size(), 10u * 1024 * 1024);
    EXPECT_EQ(ini.GetString("t", "k"), "v");
}

TEST(IniFile, DevicesAreNotRead) {
    // This device never reaches an end, so reading until end of file would not return.
    IniFile zero("/dev/zero");
    EXPECT_FALSE(zero.Load());
}

TEST(ParseIniInt, ReadsLeadingDigits) {
    // Leading blanks and one sign are accepted, then digits up to the first other character: "3.9"
    // gives 3 and "0x10" gives 0. Text without digits gives 0, and values out of range stop at the
    // nearest int limit. The lowest int is written as -2147483647 - 1 because 2147483648 does not
    // fit an int.
    const std::pair<const char*, int> cases[] = {
        {"0", 0},
        {"12", 12},
        {"-1", -1},
        {"+7", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" 5", 5},
        {"-", 0},
        {"3.9", 3},
        {"0x10", 0},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseIniInt(text), value) << text;
}

}  // namespace
