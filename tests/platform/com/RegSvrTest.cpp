// lumora-regsvr end to end: registration from the command line, then class
// creation in this process; failures give their exit codes and messages.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "ComTestSupport.h"
#include "TestModuleIds.h"
#include "platform/objbase.h"

namespace fs = std::filesystem;

namespace {

// popen hands the command to a shell; the single quotes keep spaces and characters such as $ in a
// path from being interpreted.
std::string Quoted(const fs::path& p) {
    std::string q(1, '\'');
    q += p.string();
    q += '\'';
    return q;
}

// A status of -1 means that the tool could not be started or did not exit normally; otherwise it
// is the exit code.
struct ToolRun {
    int status;
    std::string output;
};

// Runs the tool with the arguments (already quoted) and the environment of this process.
ToolRun RegSvr(const std::string& args) {
    std::string command = Quoted(LUMORA_REGSVR);
    // popen reads only standard output, so the error messages are joined to it for the tests to
    // search.
    command += " " + args + " 2>&1";
    ToolRun run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char chunk[256];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) run.output.append(chunk, n);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not the exit code, so the code has to be extracted from it.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The tool inherits LUMORA_REGISTRY from this process, so what it writes is what CreateInstance
// reads here.
TEST(RegSvrTest, RegisterCreateUnregister) {
    comtest::TempRegistry registry;
    const ToolRun reg = RegSvr(Quoted(comtest::kModulePath[0]));
    ASSERT_EQ(reg.status, 0) << reg.output;
    EXPECT_NE(reg.output.find("Registered"), std::string::npos) << reg.output;
    EXPECT_NE(reg.output.find(registry.folder().string()), std::string::npos) << reg.output;
    {
        ComPtr<ITestValue> object;
        ASSERT_EQ(CreateInstance(kTestModule[0].object, &object), S_OK);
        LONG value = 0;
        object->GetValue(&value);
        EXPECT_EQ(value, TestModuleValue(0));
    }
    const ToolRun unreg = RegSvr("-u " + Quoted(comtest::kModulePath[0]));
    ASSERT_EQ(unreg.status, 0) << unreg.output;
    EXPECT_NE(unreg.output.find("Unregistered"), std::string::npos) << unreg.output;
    ComPtr<ITestValue> object;
    EXPECT_EQ(CreateInstance(kTestModule[0].object, &object), REGDB_E_CLASSNOTREG);
    CoFreeUnusedLibraries();
}

TEST(RegSvrTest, RegistryOptionAndCopiedTree) {
    // A module copied with its registry into another folder, as an installed
    // or copied build tree is: the entry points at the module beside it.
    comtest::TempDir tree;
    const fs::path lib = tree.path() / "lib" / "lumora";
    fs::create_directories(lib);
    fs::copy_file(comtest::kModulePath[1], lib / "libCopied.so");
    // Names a folder that does not exist. If the tool followed the environment instead of its
    // option, the folder would appear.
    comtest::ScopedRegistryEnv env((tree.path() / "elsewhere").string());
    const ToolRun reg = RegSvr("--registry " + Quoted(lib / "registry") + " " + Quoted(lib / "libCopied.so"));
    ASSERT_EQ(reg.status, 0) << reg.output;
    EXPECT_FALSE(fs::exists(tree.path() / "elsewhere")) << "--registry decides where it writes";
    const std::string text =
        comtest::ReadText(lib / "registry" / (GuidToString(kTestModule[1].object) + ".class"));
    // The registry lies in lib/lumora/registry and the module one level up, hence the "../" in
    // front of its name.
    EXPECT_NE(text.find("module=../libCopied.so\n"), std::string::npos) << text;

    const fs::path moved = tree.path() / "moved";
    // Module and registry move together. An absolute path in the class file would now point
    // nowhere, while the relative one still holds.
    fs::rename(tree.path() / "lib", moved);
    // The two environment guards are destroyed in reverse order: this one restores the "elsewhere"
    // value, then the first restores the original.
    comtest::ScopedRegistryEnv movedEnv((moved / "lumora" / "registry").string());
    {
        ComPtr<ITestValue> object;
        ASSERT_EQ(CreateInstance(kTestModule[1].object, &object), S_OK);
        const auto loaded = lumora::registry::LoadedModules();
        // The comparison is by spelling, so the stored "../" must have been resolved into a plain
        // path before loading.
        EXPECT_NE(std::find(loaded.begin(), loaded.end(), moved / "lumora" / "libCopied.so"), loaded.end());
    }
    // Unloads the copied module before `tree` deletes its folder.
    CoFreeUnusedLibraries();
}

// Registers nothing itself: the registry folder named by the build must already hold the entries.
TEST(RegSvrTest, TheBuildRegistersItsModules) {
    comtest::ScopedRegistryEnv env(COM_TEST_BUILD_REGISTRY);
    lumora::registry::ClassEntry entry;
    ASSERT_EQ(lumora::registry::FindClass(kTestModule[1].object, &entry), S_OK);
    EXPECT_EQ(entry.module, fs::path(comtest::kModulePath[1]));
    const std::string text = comtest::ReadText(fs::path(COM_TEST_BUILD_REGISTRY) /
                                               (GuidToString(kTestModule[1].object) + ".class"));
    EXPECT_NE(text.find("module=../modules/"), std::string::npos) << "stored relative: " << text;
}

TEST(RegSvrTest, FailuresAndUsage) {
    comtest::TempDir dir;
    comtest::WriteText(dir.path() / "file", "x");
    // The parent of this registry folder is a regular file, so the folder cannot be created,
    // whatever rights the user has.
    comtest::ScopedRegistryEnv env((dir.path() / "file" / "registry").string());
    struct Case {
        const char* name;
        std::string args;
        int status;
        const char* message;
    };
    // The exit code tells how far the tool came: 1 for bad arguments, 2 when loading fails, 3 when
    // the export is absent and 4 when registration itself fails.
    const Case cases[] = {
        {"no module", "", 1, "usage:"},
        {"unknown option", "-x " + Quoted(comtest::kModulePath[0]), 1, "unknown option"},
        {"missing file", Quoted(dir.path() / "libNothing.so"), 2, "cannot load"},
        {"not a module", Quoted(COM_TEST_NOEXPORT_MODULE), 3, "does not export DllRegisterServer"},
        {"unwritable registry", Quoted(comtest::kModulePath[0]), 4, "DllRegisterServer"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RegSvr(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.name << ": " << run.output;
    }
    EXPECT_EQ(RegSvr("--help").status, 0);
}

}  // namespace
