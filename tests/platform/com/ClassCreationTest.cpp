// CoCreateInstance and CoGetClassObject over built-in classes and registered
// modules; the module helpers as the test modules use them.
#include <gtest/gtest.h>

#include <algorithm>

#include "ComTestSupport.h"
#include "TestModuleIds.h"
#include "platform/module.h"
#include "platform/objbase.h"

namespace fs = std::filesystem;
using namespace lumora::registry;

namespace {

using TestFn = long (*)();
using DirectoryFn = const char* (*)();
using InitCallsFn = int (*)();

// Path equality compares the spelling, not the file on disk, so `module` must be written the way
// class creation recorded it; another path to the same file counts as not loaded. This asks class
// creation's own list, while comtest::IsLoaded asks the dynamic loader.
bool IsInLoadedModules(const char* module) {
    const auto loaded = LoadedModules();
    return std::find(loaded.begin(), loaded.end(), fs::path(module)) != loaded.end();
}

// Gives each test a registry folder of its own with both test modules registered in it. GoogleTest
// builds a new fixture object per test, so an entry that one test removes or adds on disk is not
// seen by the next.
class ClassCreationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT ends SetUp at once, and GoogleTest then skips the test body, so no test
        // runs with only one of the modules registered.
        for (const char* module : comtest::kModulePath)
            ASSERT_EQ(comtest::CallRegistration(module, true), S_OK) << module;
    }
    // The test body's ComPtr locals are gone by now, so modules that only they kept alive can be
    // dropped before the next test.
    void TearDown() override { CoFreeUnusedLibraries(); }

    // Constructed before SetUp and destroyed after TearDown: the environment already points at the
    // new folder when the modules register, and the folder outlasts the unloading.
    comtest::TempRegistry registry_;
};

// Follows one class from its registration files through lookup and creation to its removal.
TEST_F(ClassCreationTest, RegisteredModuleCreatesThenUnregisteredFails) {
    // Registration wrote one class file per template and the filter entry.
    for (const CLSID& id : {kTestModule[0].object, kTestModule[0].failing, kTestModule[0].null})
        EXPECT_TRUE(fs::exists(registry_.folder() / (GuidToString(id) + ".class")));
    ClassEntry entry;
    ASSERT_EQ(FindClass(kTestModule[0].object, &entry), S_OK);
    EXPECT_EQ(entry.module, fs::path(comtest::kModulePath[0]));
    EXPECT_EQ(entry.name, "Lumora Test Object");
    const auto filters = ListFilters();
    // Searching by class identifier keeps the check free of the order of the list and of other
    // filters in it.
    const auto it = std::find_if(filters.begin(), filters.end(),
                                 [](const FilterEntry& f) { return f.clsid == kTestModule[0].object; });
    // This must stop the test, because the lines below dereference the iterator. The size check
    // further down guards pins[1] in the same way.
    ASSERT_NE(it, filters.end());
    EXPECT_EQ(it->name, "Lumora Test Object");
    EXPECT_EQ(it->merit, kTestFilterMerit);
    ASSERT_EQ(it->pins.size(), 2u);
    EXPECT_TRUE(it->pins[1].output && it->pins[1].many);

    {
        ComPtr<ITestValue> object;
        ASSERT_EQ(CreateInstance(kTestModule[0].object, &object), S_OK);
        LONG value = 0;
        EXPECT_EQ(object->GetValue(&value), S_OK);
        EXPECT_EQ(value, TestModuleValue(0));
    }

    ASSERT_EQ(comtest::CallRegistration(comtest::kModulePath[0], false), S_OK);
    ComPtr<ITestValue> object;
    // Nothing has asked for the module to be unloaded since the object above was made, so this
    // failure shows that creation depends on the registry entry and not on a module still in
    // memory.
    EXPECT_EQ(CreateInstance(kTestModule[0].object, &object), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(object);
    EXPECT_FALSE(fs::exists(registry_.folder() / (GuidToString(kTestModule[0].object) + ".filter")));
    // Unregistering again is not an error.
    EXPECT_EQ(comtest::CallRegistration(comtest::kModulePath[0], false), S_OK);
}

// Asks the module's export and its factory directly, to pin down which step refuses a request and
// with which code.
TEST_F(ClassCreationTest, ModuleFactoryResults) {
    // Fetched first because it loads the module: LoadedSymbol finds symbols only in modules that
    // are already in the process.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kTestModule[0].object, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.PutVoid()),
              S_OK);
    auto getClassObject =
        comtest::LoadedSymbol<DllGetClassObjectFn>(comtest::kModulePath[0], "DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);

    // A non-null start value proves that the failing call clears the output; with null the check
    // below would pass even if the pointer were never written.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(getClassObject(kTestModule[0].object, ITestValue::kIID, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(getClassObject(kTestModule[1].object, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE)
        << "module A does not serve B's class";
    EXPECT_EQ(getClassObject(kTestModule[0].object, IID_IClassFactory, nullptr), E_POINTER);
    // Holds the factory itself as IUnknown. Further down it also serves as a ready non-null outer
    // object for the aggregation calls.
    ComPtr<IUnknown> asUnknown;
    EXPECT_EQ(getClassObject(kTestModule[0].object, IID_IUnknown, asUnknown.PutVoid()), S_OK);
    EXPECT_TRUE(asUnknown.As<IClassFactory>());

    // Read once the factory is held, so that the comparisons below measure only the refused
    // creations.
    const long before = CUnknown::ObjectCount();
    ComPtr<ITestValue> object;
    // Aggregation: asking for anything but IUnknown is refused by the factory,
    // and this class refuses an outer object altogether.
    EXPECT_EQ(factory->CreateInstance(asUnknown.Get(), ITestValue::kIID, object.PutVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(factory->CreateInstance(asUnknown.Get(), IID_IUnknown, object.PutVoid()),
              CLASS_E_NOAGGREGATION);
    // No outer object is passed here, so the refusal comes from the interface query: the object
    // has to exist before it can be asked, and must be deleted again when it says no.
    EXPECT_EQ(factory->CreateInstance(nullptr, IPersist::kIID, object.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(CUnknown::ObjectCount(), before) << "a refused interface must not leak the object";

    // A creation function that fails with an object made: the object is deleted.
    EXPECT_EQ(CoCreateInstance(kTestModule[0].failing, nullptr, CLSCTX_INPROC_SERVER,
                               ITestValue::kIID, object.PutVoid()),
              E_ACCESSDENIED);
    EXPECT_EQ(CoCreateInstance(kTestModule[0].null, nullptr, CLSCTX_INPROC_SERVER,
                               ITestValue::kIID, object.PutVoid()),
              E_OUTOFMEMORY);
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

// Walks module A through the three things that keep it loaded, one at a time: an object, a factory
// and a server lock. Module B is left idle beside it to show that neither affects the other.
TEST_F(ClassCreationTest, CanUnloadNowCountsObjectsFactoriesAndLocks) {
    ComPtr<ITestValue> object;
    ASSERT_EQ(CreateInstance(kTestModule[0].object, &object), S_OK);
    ComPtr<ITestValue> other;
    ASSERT_EQ(CreateInstance(kTestModule[1].object, &other), S_OK);
    // B has now been loaded and used but holds nothing. That keeps its exports reachable for the
    // lookups below and makes it the module that CoFreeUnusedLibraries should drop.
    other = nullptr;

    // LoadedSymbol keeps no reference to the module, so these pointers are valid only while class
    // creation keeps it loaded. canUnloadB must not be called after CoFreeUnusedLibraries below.
    auto canUnloadA = comtest::LoadedSymbol<DllCanUnloadNowFn>(comtest::kModulePath[0], "DllCanUnloadNow");
    auto canUnloadB = comtest::LoadedSymbol<DllCanUnloadNowFn>(comtest::kModulePath[1], "DllCanUnloadNow");
    auto countA = comtest::LoadedSymbol<TestFn>(comtest::kModulePath[0], "TestModuleObjectCount");
    ASSERT_TRUE(canUnloadA && canUnloadB && countA);
    EXPECT_EQ(canUnloadA(), S_FALSE) << "a live object";
    EXPECT_EQ(countA(), 1);
    EXPECT_EQ(canUnloadB(), S_OK) << "the two modules keep separate counts";

    object = nullptr;
    EXPECT_EQ(canUnloadA(), S_OK);

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kTestModule[0].object, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(canUnloadA(), S_FALSE) << "a live factory";
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // With the factory released, the lock is the only thing left that can hold the module, so the
    // next S_FALSE must come from it.
    factory = nullptr;
    EXPECT_EQ(canUnloadA(), S_FALSE) << "a server lock";
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsInLoadedModules(comtest::kModulePath[0]));
    EXPECT_FALSE(IsInLoadedModules(comtest::kModulePath[1])) << "B was idle";

    // The lock belongs to the module and not to the factory that took it, so a new factory can
    // undo it. Asking for one also works because the locked module is still loaded.
    ASSERT_EQ(CoGetClassObject(kTestModule[0].object, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, factory.PutVoid()),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);  // unbalanced: stays at zero
    factory = nullptr;
    // One lock and two unlocks: the count goes from 1 to 0 and stays there. A count of -1 would
    // leave the module out of balance for the next lock.
    EXPECT_EQ(canUnloadA(), S_OK);
}

TEST_F(ClassCreationTest, FreeUnusedLibrariesUnloadsAndCreationReloads) {
    {
        // The inner scope ends the life of the object and of the two function pointers together;
        // the pointers would dangle once the module is unloaded.
        ComPtr<ITestValue> object;
        ASSERT_EQ(CreateInstance(kTestModule[0].object, &object), S_OK);
        CoFreeUnusedLibraries();
        EXPECT_TRUE(comtest::IsLoaded(comtest::kModulePath[0])) << "kept while an object lives";
        auto dir = comtest::LoadedSymbol<DirectoryFn>(comtest::kModulePath[0], "TestModuleDirectory");
        ASSERT_NE(dir, nullptr);
        // The directory is expected with its trailing slash: a module at /x/y/libA.so reports
        // /x/y/.
        EXPECT_EQ(std::string(dir()), fs::path(comtest::kModulePath[0]).parent_path().string() + "/");
        auto initCalls = comtest::LoadedSymbol<InitCallsFn>(comtest::kModulePath[0], "TestModuleInitCalls");
        ASSERT_NE(initCalls, nullptr);
        EXPECT_EQ(initCalls(), 1) << "one template with an init routine";
    }
    CoFreeUnusedLibraries();
    // Both views are checked because an entry could be dropped from the list without the library
    // being closed; only the second check, which asks the loader, would notice that.
    EXPECT_FALSE(IsInLoadedModules(comtest::kModulePath[0]));
    EXPECT_FALSE(comtest::IsLoaded(comtest::kModulePath[0])) << "the module was really unloaded";

    ComPtr<ITestValue> again;
    // Unloading leaves the registry entry in place, so creation finds the class again and loads
    // the module a second time.
    ASSERT_EQ(CreateInstance(kTestModule[0].object, &again), S_OK);
    EXPECT_TRUE(IsInLoadedModules(comtest::kModulePath[0]));
}

// Separates the ways a class can fail before any object exists: no entry, no loadable file, and a
// loaded file without the needed export.
TEST_F(ClassCreationTest, ModuleErrors) {
    constexpr CLSID kMissingFile = MakeGuid("C0C0C0C0-0000-4000-8000-000000000001");
    constexpr CLSID kNoExport = MakeGuid("C0C0C0C0-0000-4000-8000-000000000002");
    constexpr CLSID kUnknown = MakeGuid("C0C0C0C0-0000-4000-8000-000000000003");
    // Registration accepts a path to a file that does not exist; the error shows only when the
    // class is created.
    ASSERT_EQ(RegisterClass({kMissingFile, "gone", registry_.folder() / "libGone.so", "Both"}), S_OK);
    ASSERT_EQ(RegisterClass({kNoExport, "no export", COM_TEST_NOEXPORT_MODULE, "Both"}), S_OK);
    comtest::WriteText(registry_.folder() / "libNotElf.so", "not a shared object");
    constexpr CLSID kNotElf = MakeGuid("C0C0C0C0-0000-4000-8000-000000000004");
    ASSERT_EQ(RegisterClass({kNotElf, "not elf", registry_.folder() / "libNotElf.so", "Both"}), S_OK);

    struct Case {
        const char* name;
        CLSID clsid;
        HRESULT expected;
    };
    const Case cases[] = {
        {"unknown class", kUnknown, REGDB_E_CLASSNOTREG},
        {"module file missing", kMissingFile, CO_E_DLLNOTFOUND},
        {"not a shared object", kNotElf, CO_E_DLLNOTFOUND},
        {"no DllGetClassObject", kNoExport, CO_E_ERRORINDLL},
    };
    for (const Case& c : cases) {
        // Reset to a non-null value for each case, so that every failure has to clear the output
        // itself.
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
                  c.expected)
            << c.name;
        EXPECT_EQ(p, nullptr) << c.name;
    }
    EXPECT_FALSE(comtest::IsLoaded(COM_TEST_NOEXPORT_MODULE)) << "a module without the export is closed";

    void* p = nullptr;
    // The class is registered and its module works, but only as an in-process server, so a request
    // limited to another context ends like an unknown class.
    EXPECT_EQ(CoCreateInstance(kTestModule[0].object, nullptr, 0x4 /* local server */,
                               IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kTestModule[0].object, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               nullptr),
              E_POINTER);
}

// A built-in class that can be aggregated.
class BuiltinObject final : public CUnknown, public ITestValue {
public:
    explicit BuiltinObject(IUnknown* outer) : CUnknown("built-in", outer) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The object has two base classes, so the cast selects the ITestValue part before the
        // pointer leaves as void*. All other identifiers go on to CUnknown.
        if (riid == ITestValue::kIID) return GetInterface(static_cast<ITestValue*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetValue(LONG* value) override {
        *value = 77;
        return S_OK;
    }
};

// Holds its own reference around the query. On success the caller's reference remains after the
// release; on refusal the release drops the last one and deletes the object. The non-delegating
// calls are needed because, with an outer object, the plain ones would go to that object instead.
HRESULT CreateBuiltin(IUnknown* outer, REFIID riid, void** ppv) {
    auto* object = new BuiltinObject(outer);
    object->NonDelegatingAddRef();
    const HRESULT hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

TEST_F(ClassCreationTest, BuiltinClassesComeFirst) {
    // The same class identifier as a registered module class: the built-in wins.
    constexpr CLSID kBuiltinOnly = MakeGuid("C0C0C0C0-0000-4000-8000-0000000000B1");
    AddBuiltinClass(kBuiltinOnly, "Built-in Test", CreateBuiltin);
    // Its identifier was already registered for module B in SetUp, so lookup has two candidates,
    // and the value 77 below tells which one answered. The object is static, so it stays alive
    // after the test returns.
    static const BuiltinClass kShadow{kTestModule[1].failing, "Shadowing Built-in", CreateBuiltin};

    for (const CLSID& id : {kBuiltinOnly, kTestModule[1].failing}) {
        ComPtr<ITestValue> object;
        ASSERT_EQ(CreateInstance(id, &object), S_OK);
        LONG value = 0;
        object->GetValue(&value);
        EXPECT_EQ(value, 77);
    }
    void* p = nullptr;
    ComPtr<IUnknown> outer;
    // A second built-in object plays the outer one; the calls below need only some non-null
    // IUnknown.
    ASSERT_EQ(CoCreateInstance(kBuiltinOnly, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               outer.PutVoid()),
              S_OK);
    // CreateBuiltin has no check for this combination, so the refusal must come from the creation
    // layer that calls it. An aggregated object may be asked only for IUnknown at creation.
    EXPECT_EQ(CoCreateInstance(kBuiltinOnly, outer.Get(), CLSCTX_INPROC_SERVER, ITestValue::kIID, &p),
              CLASS_E_NOAGGREGATION);
    // Declared after `outer`, so it is released first and never outlives the object it delegates
    // to.
    ComPtr<IUnknown> inner;
    EXPECT_EQ(CoCreateInstance(kBuiltinOnly, outer.Get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                               inner.PutVoid()),
              S_OK);
    EXPECT_EQ(CoGetClassObject(kBuiltinOnly, CLSCTX_INPROC_SERVER, nullptr, ITestValue::kIID, &p),
              E_NOINTERFACE);

    // Adding the same identifier again makes the newer function answer. Its exception must not
    // leave CoCreateInstance, and std::bad_alloc is turned into E_OUTOFMEMORY.
    AddBuiltinClass(kBuiltinOnly, "Throwing", [](IUnknown*, REFIID, void**) -> HRESULT {
        throw std::bad_alloc();
    });
    EXPECT_EQ(CoCreateInstance(kBuiltinOnly, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              E_OUTOFMEMORY);
}

}  // namespace
