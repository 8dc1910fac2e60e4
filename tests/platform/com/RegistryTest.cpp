// The class registry: files, folders, malformed entries, listing order.
#include <gtest/gtest.h>

#include <random>

#include "ComTestSupport.h"
#include "RegistryFile.h"
#include "platform/objbase.h"

namespace fs = std::filesystem;
using namespace lumora::registry;

namespace {

// Exercises the on-disk registry of classes and filters: entries are written with RegisterClass
// and RegisterFilter, read back with FindClass and ListFilters, and compared. Tests that write
// entries first point the search path at a temporary folder, and that has to happen before the
// first registry call. SampleFilter builds a filter entry with two pins, and Ours picks the wanted
// classes out of a listing, since the search path also covers the folder beside the platform
// library. Malformed input comes in two ways: as files placed in a searched folder, and as text
// handed straight to the parsers in file.
constexpr CLSID kClassA = MakeGuid("A1A1A1A1-0000-4000-8000-000000000001");
constexpr CLSID kClassB = MakeGuid("A1A1A1A1-0000-4000-8000-000000000002");
constexpr GUID kVideo = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
constexpr GUID kYuy2 = MakeGuid("32595559-0000-0010-8000-00AA00389B71");

// The refusal test changes pins[1] of the result, so the order and number of pins matter to
// callers.
FilterEntry SampleFilter(REFCLSID clsid, std::string name, DWORD merit) {
    FilterEntry f{clsid, std::move(name), merit, {}};
    f.pins.push_back({"Input", false, false, false, false, CLSID_NULL, "Output",
                      {{kVideo, GUID_NULL}}});
    // All four flags are true here and false on the pin above, so a flag lost in a round trip
    // shows up on one pin or the other. The two types share their first GUID and differ in the
    // second, which also puts the order of the list to the test.
    f.pins.push_back({"Output", true, true, true, true, kClassB, "Input",
                      {{kVideo, kYuy2}, {kVideo, GUID_NULL}}});
    return f;
}

// The result keeps the order of the listing, not that of ids, so the merit test can check sorting
// with it. A class listed twice also comes out twice, which lets a size check catch duplicates.
std::vector<FilterEntry> Ours(const std::vector<FilterEntry>& all, std::initializer_list<CLSID> ids) {
    std::vector<FilterEntry> out;
    for (const auto& f : all)
        for (const CLSID& id : ids)
            if (f.clsid == id) out.push_back(f);
    return out;
}

TEST(RegistryTest, SearchFoldersFollowTheEnvironment) {
    comtest::TempDir dir;
    const fs::path a = dir.path() / "a", b = dir.path() / "b";
    // Splitting at the colons gives five pieces: empty, a, empty, b, a. Dropping the two empty
    // ones and the repeat leaves a and b, and the library's own folder makes three.
    comtest::ScopedRegistryEnv env(":" + a.string() + "::" + b.string() + ":" + a.string());
    const auto folders = SearchFolders();
    // Stops the test here if the list is short, because the next lines index up to folders[2].
    ASSERT_GE(folders.size(), 3u);
    EXPECT_EQ(folders[0], a);
    EXPECT_EQ(folders[1], b);
    EXPECT_EQ(folders[2].filename(), "registry") << "the folder beside the platform library";
    EXPECT_EQ(folders.size(), 3u) << "empty and repeated entries are dropped";
    // New entries go to the first folder of the path. Neither a nor b is created by this test, so
    // being listed does not depend on existing.
    EXPECT_EQ(WritableFolder(), a);
}

TEST(RegistryTest, ClassRoundTripAndUnregister) {
    comtest::TempRegistry registry;
    // The values are picked to differ from easy defaults: a name outside ASCII, a module far from
    // the registry folder, and a threading text other than the "Both" that a file without one
    // gets.
    const ClassEntry entry{kClassA, "Sample \u00E9 Class", "/opt/elsewhere/libSample.so",
                           "Apartment"};
    ASSERT_EQ(RegisterClass(entry), S_OK);
    EXPECT_TRUE(fs::exists(registry.folder() / (GuidToString(kClassA) + ".class")));
    ClassEntry found;
    ASSERT_EQ(FindClass(kClassA, &found), S_OK);
    EXPECT_EQ(found, entry);

    EXPECT_EQ(UnregisterClass(kClassA), S_OK);
    EXPECT_EQ(FindClass(kClassA, &found), REGDB_E_CLASSNOTREG);
    // Removing what is not there gives S_FALSE, which is still a success code, so callers testing
    // with FAILED do not see an error.
    EXPECT_EQ(UnregisterClass(kClassA), S_FALSE);
    // Nothing but the entries ever lands in the folder (no temporary files).
    EXPECT_TRUE(fs::is_empty(registry.folder()));
}

TEST(RegistryTest, ModulePathsBesideTheFolderAreStoredRelative) {
    comtest::TempDir tree;
    const fs::path lib = tree.path() / "lib" / "lumora";
    // Nothing in this test makes lib/lumora/registry, so the first RegisterClass has to create the
    // missing folders.
    comtest::ScopedRegistryEnv env((lib / "registry").string());
    struct Case {
        fs::path module;
        std::string stored;
    };
    // Stored paths are relative to the registry folder itself, not to its parent: from
    // lib/lumora/registry, the module lib/lumora/filters/libDeep.so becomes ../filters/libDeep.so.
    // A module outside lib/lumora keeps its absolute path. None of the modules exists, so
    // registering does not need the file.
    const Case cases[] = {
        {lib / "libPrismo.so", "module=../libPrismo.so"},
        {lib / "registry" / "libHere.so", "module=libHere.so"},
        {lib / "filters" / "libDeep.so", "module=../filters/libDeep.so"},
        {tree.path() / "other" / "libFar.so", "module=" + (tree.path() / "other/libFar.so").string()},
    };
    for (const Case& c : cases) {
        // The same class is registered each time and replaces the previous entry, so the text read
        // next belongs to this case.
        ASSERT_EQ(RegisterClass({kClassA, "x", c.module, "Both"}), S_OK);
        const std::string text = comtest::ReadText(lib / "registry" / (GuidToString(kClassA) + ".class"));
        // The key at the front and the added newline pin down the whole value, so an absolute path
        // that merely ends in the expected text does not match.
        EXPECT_NE(text.find(c.stored + "\n"), std::string::npos) << text;
        ClassEntry found;
        ASSERT_EQ(FindClass(kClassA, &found), S_OK);
        // Paths compare by their elements, so the module must come back with the ".." steps
        // resolved: registry/../libPrismo.so would not be equal here.
        EXPECT_EQ(found.module, c.module);
    }

    // A copied tree still finds its module.
    ASSERT_EQ(RegisterClass({kClassA, "x", lib / "libPrismo.so", "Both"}), S_OK);
    // Only the top folder changes its name. The registry and the module keep their positions
    // relative to each other, so the stored ../libPrismo.so now leads to the module under moved.
    const fs::path moved = tree.path() / "moved";
    fs::rename(tree.path() / "lib", moved);
    comtest::ScopedRegistryEnv movedEnv((moved / "lumora" / "registry").string());
    ClassEntry found;
    ASSERT_EQ(FindClass(kClassA, &found), S_OK);
    EXPECT_EQ(found.module, moved / "lumora" / "libPrismo.so");
}

TEST(RegistryTest, TextsThatTheFormatCannotCarryAreRefused) {
    comtest::TempRegistry registry;
    // The format is line based: a newline inside a name would end the value early and turn the
    // rest into a line of its own.
    EXPECT_EQ(RegisterClass({kClassA, "two\nlines", "/x.so", "Both"}), E_INVALIDARG);
    // An empty module is refused on writing just as the parser refuses it on reading, so no entry
    // is stored that could not be found again.
    EXPECT_EQ(RegisterClass({kClassA, "ok", "", "Both"}), E_INVALIDARG);
    EXPECT_EQ(RegisterClass({kClassA, "ok", "/x.so", "Bo\rth"}), E_INVALIDARG);
    FilterEntry f = SampleFilter(kClassA, "ok", 1);
    // The check has to reach the texts inside pins too, not just the fields of the entry itself.
    f.pins[1].connectsToPin = "In\nput";
    EXPECT_EQ(RegisterFilter(f), E_INVALIDARG);
    // The explicit length of 4 keeps the zero byte in the string. Built from the plain literal, it
    // would stop at "nul" and be a valid name.
    EXPECT_EQ(RegisterFilter({kClassA, std::string("nul\0", 4), 1, {}}), E_INVALIDARG);
    // The folder may be missing or empty after the refusals. The exists test must come first, as
    // is_empty throws on a path that does not exist.
    EXPECT_FALSE(fs::exists(registry.folder()) && !fs::is_empty(registry.folder()));
}

TEST(RegistryTest, WriteFailureIsReported) {
    comtest::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating the registry folder fails
    // whatever permissions the test runs with.
    comtest::WriteText(dir.path() / "file", "not a folder");
    comtest::ScopedRegistryEnv env((dir.path() / "file" / "registry").string());
    EXPECT_TRUE(FAILED(RegisterClass({kClassA, "x", "/x.so", "Both"})));
    EXPECT_TRUE(FAILED(RegisterFilter(SampleFilter(kClassA, "x", 1))));
}

TEST(RegistryTest, FilterRoundTripAndMeritOrder) {
    comtest::TempRegistry registry;
    const CLSID kLow = MakeGuid("A1A1A1A1-0000-4000-8000-0000000000A1");
    const CLSID kHighB = MakeGuid("A1A1A1A1-0000-4000-8000-0000000000A2");
    const CLSID kHighA = MakeGuid("A1A1A1A1-0000-4000-8000-0000000000A3");
    const CLSID kBuiltin = MakeGuid("A1A1A1A1-0000-4000-8000-0000000000A4");
    const FilterEntry low = SampleFilter(kLow, "Low", 0x00100000);
    // Among the two entries of equal merit, B has the lower class id and is registered first, yet
    // A must be listed first. That tells sorting by name apart from sorting by id or by time of
    // registration.
    const FilterEntry highB = SampleFilter(kHighB, "Same Merit B", 0x00800000);
    const FilterEntry highA = SampleFilter(kHighA, "Same Merit A", 0x00800000);
    ASSERT_EQ(RegisterFilter(low), S_OK);
    ASSERT_EQ(RegisterFilter(highB), S_OK);
    ASSERT_EQ(RegisterFilter(highA), S_OK);
    // Both the class id and the name are left blank, and the listing must fill them in from the
    // class given to AddBuiltinClass. The merit lies between those of the stored filters, so
    // built-in and stored entries have to be sorted together.
    const FilterEntry builtinFilter{CLSID_NULL, "", 0x00400000, {}};
    AddBuiltinClass(kBuiltin, "Built-in Middle", nullptr, &builtinFilter);

    const auto ours = Ours(ListFilters(), {kLow, kHighB, kHighA, kBuiltin});
    ASSERT_EQ(ours.size(), 4u);
    EXPECT_EQ(ours[0], highA);
    EXPECT_EQ(ours[1], highB);
    EXPECT_EQ(ours[2].clsid, kBuiltin);
    EXPECT_EQ(ours[2].name, "Built-in Middle") << "an empty name takes the class's";
    EXPECT_EQ(ours[3], low);

    const auto all = ListFilters();
    // Checks the full listing, including entries this test did not add. Equal neighbours are
    // allowed, and a listing of fewer than two entries passes.
    for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].merit, all[i].merit);

    EXPECT_EQ(UnregisterFilter(kHighA), S_OK);
    EXPECT_EQ(UnregisterFilter(kHighA), S_FALSE);
    EXPECT_EQ(Ours(ListFilters(), {kHighA}).size(), 0u);
}

TEST(RegistryTest, EarlierFolderWinsForTheSameClass) {
    comtest::TempDir dir;
    const fs::path first = dir.path() / "first", second = dir.path() / "second";
    {
        // With one folder on the path, that folder is the writable one, so these entries land in
        // second. The block ends the override before the next folder is set.
        comtest::ScopedRegistryEnv env(second.string());
        ASSERT_EQ(RegisterClass({kClassA, "second", "/second.so", "Both"}), S_OK);
        ASSERT_EQ(RegisterFilter(SampleFilter(kClassA, "second", 5)), S_OK);
        ASSERT_EQ(RegisterClass({kClassB, "only second", "/b.so", "Both"}), S_OK);
    }
    {
        comtest::ScopedRegistryEnv env(first.string());
        ASSERT_EQ(RegisterClass({kClassA, "first", "/first.so", "Both"}), S_OK);
        // The class and the merit are the same as in second, so nothing but the order of the
        // folders can decide which entry is used.
        ASSERT_EQ(RegisterFilter(SampleFilter(kClassA, "first", 5)), S_OK);
    }
    comtest::ScopedRegistryEnv env(first.string() + ":" + second.string());
    ClassEntry found;
    ASSERT_EQ(FindClass(kClassA, &found), S_OK);
    EXPECT_EQ(found.name, "first");
    // The first folder lacks this class, and the search must go on to the second instead of giving
    // up.
    ASSERT_EQ(FindClass(kClassB, &found), S_OK);
    EXPECT_EQ(found.name, "only second");
    const auto filters = Ours(ListFilters(), {kClassA});
    // The entry in the later folder is hidden completely, not listed a second time behind the
    // first.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].name, "first");
}

// Leaves out the threading key, which a valid file may do. It serves as the good copy in the
// fallback folder and as the valid start of the oversized case.
const std::string kGoodClass =
    "[class]\nclsid={A1A1A1A1-0000-4000-8000-000000000001}\nname=Good\nmodule=/good.so\n";

struct MalformedCase {
    const char* name;
    // A std::string carries its length, so the binary case keeps its zero bytes. A plain character
    // pointer would end at the first one.
    std::string text;
};

TEST(RegistryTest, MalformedClassFilesAreSkipped) {
    const std::string id = "{A1A1A1A1-0000-4000-8000-000000000001}";
    // Each text is stored under the file name that belongs to kClassA, so the contents alone
    // decide. "other class" is well formed, but its id ends in 9 where the file name has 1, and
    // the two must agree. "too large" is a valid entry followed by a comment line of over 70000
    // characters, so its size is all that is wrong with it.
    const MalformedCase cases[] = {
        {"empty", ""},
        {"binary", std::string("\x7F" "ELF\0\0\x01\x02", 8)},
        {"no section", "clsid=" + id + "\nmodule=/a.so\n"},
        {"no clsid", "[class]\nmodule=/a.so\n"},
        {"no module", "[class]\nclsid=" + id + "\n"},
        {"empty module", "[class]\nclsid=" + id + "\nmodule=\n"},
        {"bad guid", "[class]\nclsid={A1A1A1A1-0000-4000-8000-00000000000Z}\nmodule=/a.so\n"},
        {"other class", "[class]\nclsid={A1A1A1A1-0000-4000-8000-000000000009}\nmodule=/a.so\n"},
        {"line without equals", "[class]\nclsid=" + id + "\nmodule /a.so\n"},
        {"unclosed section", "[class\nclsid=" + id + "\nmodule=/a.so\n"},
        {"two class sections", "[class]\nclsid=" + id + "\nmodule=/a.so\n[class]\nclsid=" + id +
                                   "\nmodule=/b.so\n"},
        {"empty key", "[class]\nclsid=" + id + "\n=x\nmodule=/a.so\n"},
        {"too large", kGoodClass + "# " + std::string(70000, 'x') + "\n"},
    };
    comtest::TempDir dir;
    const fs::path bad = dir.path() / "bad", good = dir.path() / "good";
    comtest::WriteText(good / (id + ".class"), kGoodClass);
    for (const MalformedCase& c : cases) {
        comtest::WriteText(bad / (id + ".class"), c.text);
        ClassEntry found;
        {
            // On its own, the bad folder must give the same result as a missing entry, not an
            // error of another kind.
            comtest::ScopedRegistryEnv env(bad.string());
            EXPECT_EQ(FindClass(kClassA, &found), REGDB_E_CLASSNOTREG) << c.name;
        }
        // With a good copy in a later folder, the bad file must not hide the class: the search
        // moves on and finds "Good".
        comtest::ScopedRegistryEnv env(bad.string() + ":" + good.string());
        ASSERT_EQ(FindClass(kClassA, &found), S_OK) << c.name;
        EXPECT_EQ(found.name, "Good") << c.name;
    }
}

TEST(RegistryTest, HandEditedFilesAreRead) {
    comtest::TempRegistry registry;
    // Covers what an editor may leave behind: CRLF line ends, a comment, a blank line, spaces
    // around the section name and around a key, and a class id in lower case. The unknown key and
    // the unknown section must be skipped without making the entry invalid.
    comtest::WriteText(registry.folder() / "{A1A1A1A1-0000-4000-8000-000000000001}.class",
                       "# by hand\r\n\r\n[ class ]\r\n  clsid = {a1a1a1a1-0000-4000-8000-000000000001} \r\n"
                       "name=Spaced Name \r\nmodule=libRel.so\r\nfuture=ignored\r\n[extra]\r\nx=y\r\n");
    ClassEntry found;
    ASSERT_EQ(FindClass(kClassA, &found), S_OK);
    // Just the carriage return is removed from the end of a text, while the spaces around the
    // class id above are tolerated.
    EXPECT_EQ(found.name, "Spaced Name ") << "text values are kept verbatim";
    // A relative module is resolved against the registry folder, not against the current
    // directory.
    EXPECT_EQ(found.module, registry.folder() / "libRel.so");
    EXPECT_EQ(found.threading, "Both");
}

TEST(RegistryTest, MalformedFilterFilesAreSkipped) {
    // A complete, valid entry without pins. Cases that begin with it can fail through their pin
    // lines alone.
    const std::string head = "[filter]\nclsid={A1A1A1A1-0000-4000-8000-000000000002}\nmerit=0x10\n";
    // Merit must fit an unsigned 32-bit DWORD: 0x100000000 is one more than the largest value,
    // 0xFFFFFFFF, and must be refused, not wrapped to 0.
    const MalformedCase cases[] = {
        {"bad merit", "[filter]\nclsid={A1A1A1A1-0000-4000-8000-000000000002}\nmerit=lots\n"},
        {"merit too large", "[filter]\nclsid={A1A1A1A1-0000-4000-8000-000000000002}\nmerit=0x100000000\n"},
        {"negative merit", "[filter]\nclsid={A1A1A1A1-0000-4000-8000-000000000002}\nmerit=-1\n"},
        {"bad bool", head + "[pin]\nname=In\noutput=yes\n"},
        {"type with one guid", head + "[pin]\ntype={73646976-0000-0010-8000-00AA00389B71}\n"},
        {"type with bad guid", head + "[pin]\ntype={73646976-0000-0010-8000-00AA00389B71} {x}\n"},
        {"bad connects-to", head + "[pin]\nconnectsToFilter=nobody\n"},
        {"no filter section", "[pin]\nname=In\n"},
        {"mismatched name", "[filter]\nclsid={A1A1A1A1-0000-4000-8000-000000000003}\n"},
    };
    comtest::TempRegistry registry;
    const fs::path file = registry.folder() / "{A1A1A1A1-0000-4000-8000-000000000002}.filter";
    // Files that are not entries at all sit beside them and are ignored too.
    comtest::WriteText(registry.folder() / "notes.filter", head);
    // This file and notes.filter both hold a valid entry for kClassB, so if either were read, Ours
    // would find it and the loop below would fail.
    comtest::WriteText(registry.folder() / ".{A1A1A1A1-0000-4000-8000-000000000002}.filter.tmp-1-1", head);
    // A folder that carries the name of an entry must not stop the listing.
    fs::create_directories(registry.folder() / "{A1A1A1A1-0000-4000-8000-000000000004}.filter");
    for (const MalformedCase& c : cases) {
        comtest::WriteText(file, c.text);
        EXPECT_EQ(Ours(ListFilters(), {kClassB}).size(), 0u) << c.name;
    }
    // The valid counterpart: a type is two GUIDs with a space between them. It is found with the
    // same stray files still present, so the rejections above came from the texts.
    comtest::WriteText(file, head + "[pin]\nname=In\ntype={73646976-0000-0010-8000-00AA00389B71} "
                                    "{00000000-0000-0000-0000-000000000000}\n");
    const auto ours = Ours(ListFilters(), {kClassB});
    ASSERT_EQ(ours.size(), 1u);
    // The merit is read as hexadecimal because of its prefix, giving 16.
    EXPECT_EQ(ours[0].merit, 0x10u);
    ASSERT_EQ(ours[0].pins.size(), 1u);
    EXPECT_EQ(ours[0].pins[0].types, (std::vector<PinMediaType>{{kVideo, GUID_NULL}}));
}

// Mangled versions of well-formed files: every parse must end cleanly, and
// whatever parses must survive writing it back.
TEST(RegistryTest, MangledFilesNeverCrashTheParser) {
    const auto filterText = *file::FormatFilter(SampleFilter(kClassA, "Mangled", 0x1234));
    const auto classText = *file::FormatClass({kClassA, "Mangled", "/m.so", "Both"}, "/r");
    // A fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 rng(11);
    int parsed = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text = i % 2 ? filterText : classText;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // An edit may empty the text, and taking a remainder by a size of zero would be undefined,
        // so the loop ends there.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t at = rng() % text.size();
            switch (rng() % 4) {
                case 0: text[at] = static_cast<char>(rng()); break;
                // Removes one to eight characters. Near the end erase takes just what is left, so
                // no extra bound is needed.
                case 1: text.erase(at, 1 + rng() % 8); break;
                // Inserts one of nine characters that mean something to the format, which reaches
                // the parser's branches far more often than random bytes do.
                case 2: text.insert(at, 1, "\n=[]{}-0x"[rng() % 9]); break;
                default: text.resize(at); break;
            }
        }
        if (i % 2) {
            if (const auto f = file::ParseFilter(text, kClassA)) {
                ++parsed;
                // The parser may accept a text that the writer then refuses, so the comparison is
                // made only when there is output.
                if (const auto again = file::FormatFilter(*f)) {
                    // Both sides are optionals, so a second parse that fails counts as a mismatch
                    // too.
                    EXPECT_EQ(file::ParseFilter(*again, kClassA), f);
                }
            }
        } else if (const auto c = file::ParseClass(text, kClassA, "/r")) {
            ++parsed;
            // Holds parsed classes to the same rule as the "empty module" case: a class without a
            // module must not come out of the parser.
            EXPECT_FALSE(c->module.empty());
        }
    }
    EXPECT_GT(parsed, 0) << "some small edits (in names, say) leave a valid file";
}

TEST(RegistryTest, ModulePathOf) {
    EXPECT_TRUE(ModulePathOf(nullptr).empty());
    // The address of a platform function leads to the library that contains it, here the platform
    // library itself.
    const fs::path lib = ModulePathOf(reinterpret_cast<const void*>(&CoCreateInstance));
    EXPECT_TRUE(lib.is_absolute());
    EXPECT_EQ(lib.filename(), "libLumoraPlatform.so");
    // The folder beside the library comes last in the search path, so folders named in the
    // environment take precedence over it.
    EXPECT_EQ(SearchFolders().back(), lib.parent_path() / "registry");
}

}  // namespace
