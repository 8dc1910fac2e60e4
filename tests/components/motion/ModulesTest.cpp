// The three modules as class servers: their four exports, the class each
// serves, registration into a registry folder, and unloading once no object
// is left.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "OutsideFilters.h"
#include "platform/dshow.h"
#include "platform/objbase.h"

namespace {

// Loads each module with dlopen and drives it only through its exported functions: class factory,
// filter, control interface, release, then registration and removal. One table row supplies all
// that differs between modules, so a new module needs only a new row. The rows share one temporary
// registry folder.
struct Module {
    const char* path;
    CLSID clsid;
    const char* name;
    IID control;  // GUID_NULL: none
};
const Module kModules[] = {
    {LUMORA_MOTION_MODULE, CLSID_MotionDetect, "Motion Detect", IID_IMotionDetect},
    {LUMORA_SNAP_MODULE, CLSID_Snap, "Snap", IID_ISnapshot},
    {LUMORA_VIDEOSEND_MODULE, CLSID_VideoSendFilter, "Video Send Filter", GUID_NULL},
};

TEST(OutsideModules, ServeTheirClassAndRegisterIt) {
    // mkdtemp overwrites the six X's in place, so it needs this writable, named string.
    std::string templ = (std::filesystem::temp_directory_path() / "lumora-reg-XXXXXX").string();
    const std::filesystem::path registry = mkdtemp(templ.data());
    // Set before the first module is loaded, because the environment is shared by the whole
    // process, modules included.
    setenv("LUMORA_REGISTRY", registry.c_str(), 1);
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.name);
        // RTLD_LOCAL keeps the modules' identically named exports apart; RTLD_NOW makes a missing
        // symbol fail here instead of at its first call.
        void* handle = dlopen(m.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(handle) << dlerror();
        auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
        auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
        auto reg = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
        auto unreg = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, "DllUnregisterServer"));
        ASSERT_TRUE(get && can_unload && reg && unreg);

        // The class and its control interface; nothing else is served.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(m.clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
        ComPtr<IClassFactory> other;
        // Asks for another module's class: the Snap row asks for Motion Detect, the other two for
        // Snap.
        EXPECT_EQ(get(CLSID_Snap == m.clsid ? CLSID_MotionDetect : CLSID_Snap, IID_IClassFactory,
                      other.PutVoid()),
                  CLASS_E_CLASSNOTAVAILABLE);
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
        CLSID clsid{};
        EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, m.clsid);
        if (!(m.control == GUID_NULL)) {
            ComPtr<IUnknown> control;
            EXPECT_EQ(filter->QueryInterface(m.control, control.PutVoid()), S_OK);
        }
        // Dropped first, so that the S_FALSE below can be due to the filter alone; `control` has
        // already left its scope.
        factory = nullptr;
        EXPECT_EQ(can_unload(), S_FALSE);  // the filter is alive
        filter = nullptr;
        EXPECT_EQ(can_unload(), S_OK);

        // Registration into the writable registry folder.
        ASSERT_EQ(reg(), S_OK);
        lumora::registry::ClassEntry entry;
        ASSERT_EQ(lumora::registry::FindClass(m.clsid, &entry), S_OK);
        EXPECT_EQ(entry.name, m.name);
        // Canonical paths let two spellings of the same file compare equal.
        EXPECT_EQ(std::filesystem::canonical(entry.module), std::filesystem::canonical(m.path));
        bool listed = false;
        for (const auto& f : lumora::registry::ListFilters())
            if (f.clsid == m.clsid) {
                listed = true;
                EXPECT_EQ(f.merit, MERIT_DO_NOT_USE);  // never inserted by intelligent connect
            }
        EXPECT_TRUE(listed);
        ASSERT_EQ(unreg(), S_OK);
        // The pointers declared above are destroyed after this call, so they must be null by now:
        // a Release would run unloaded code.
        dlclose(handle);
    }
    unsetenv("LUMORA_REGISTRY");
    std::filesystem::remove_all(registry);
}

}  // namespace
