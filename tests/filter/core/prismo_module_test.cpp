// libPrismo.so as the graph manager uses it: registered by the build, created
// by class identifier, driven through IEffect, with the real face detector.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "IEffect.h"
#include "face_fixture.h"
#include "face_impostor.h"
#include "platform/objbase.h"
#include "platform/proppage.h"
#include "test_graph.h"

using namespace prismo_test;

namespace {

class PrismoModuleTest : public ::testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    void TearDown() override { CoUninitialize(); }
};

TEST_F(PrismoModuleTest, FilterIsRegisteredWithItsPins) {
    lumora::registry::ClassEntry entry;
    ASSERT_EQ(lumora::registry::FindClass(CLSID_Prismo, &entry), S_OK);
    EXPECT_EQ(entry.name, "Prismo Filter");
    bool found = false;
    for (const auto& f : lumora::registry::ListFilters()) {
        if (!(f.clsid == CLSID_Prismo)) continue;
        found = true;
        EXPECT_EQ(f.merit, MERIT_DO_NOT_USE);
        ASSERT_EQ(f.pins.size(), 2u);
        EXPECT_EQ(f.pins[0].name, "Input");
        EXPECT_FALSE(f.pins[0].output);
        EXPECT_EQ(f.pins[0].connectsToPin, "Output");
        EXPECT_EQ(f.pins[1].name, "Output");
        EXPECT_TRUE(f.pins[1].output);
        ASSERT_EQ(f.pins[1].types.size(), 1u);
        EXPECT_EQ(f.pins[1].types[0].major, MEDIATYPE_Video);
        EXPECT_EQ(f.pins[1].types[0].minor, MEDIASUBTYPE_NULL);
    }
    EXPECT_TRUE(found);
    // The pages are classes of the module, with no filter entry of their own.
    const struct { const CLSID* clsid; const char* name; } pages[] = {
        {&CLSID_PrismoEffectPage, "Face Detection Property Page"},
        {&CLSID_PrismoZoomPage, "Zoom Property Page"}};
    lumora::registry::ClassEntry filterEntry;
    ASSERT_EQ(lumora::registry::FindClass(CLSID_Prismo, &filterEntry), S_OK);
    for (const auto& page : pages) {
        ASSERT_EQ(lumora::registry::FindClass(*page.clsid, &entry), S_OK);
        EXPECT_EQ(entry.name, page.name);
        EXPECT_EQ(entry.module, filterEntry.module);
        for (const auto& f : lumora::registry::ListFilters()) EXPECT_FALSE(f.clsid == *page.clsid);
    }
}

// The filter names its two pages, and both are made by the module's factory,
// without loading Qt: that happens only when a page is shown.
TEST_F(PrismoModuleTest, PagesAreNamedAndCreatedWithoutQt) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreateInstance(CLSID_Prismo, &filter), S_OK);
    auto pageList = filter.As<ISpecifyPropertyPages>();
    ASSERT_TRUE(pageList);
    EXPECT_EQ(pageList->GetPages(nullptr), E_POINTER);
    CAUUID ids;
    ASSERT_EQ(pageList->GetPages(&ids), S_OK);
    ASSERT_EQ(ids.cElems, 2u);
    EXPECT_EQ(ids.pElems[0], CLSID_PrismoEffectPage);
    EXPECT_EQ(ids.pElems[1], CLSID_PrismoZoomPage);
    const std::u16string titles[] = {u"Effect", u"Zoom"};
    for (ULONG i = 0; i < ids.cElems; ++i) {
        ComPtr<IPropertyPage> page;
        ASSERT_EQ(CreateInstance(ids.pElems[i], &page), S_OK);
        PROPPAGEINFO info;
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.pszTitle), titles[i]);
        CoTaskMemFree(info.pszTitle);
        IUnknown* objects[] = {filter.Get()};
        EXPECT_EQ(page->SetObjects(1, objects), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
    }
    CoTaskMemFree(ids.pElems);
    EXPECT_EQ(dlopen("libQt6Core.so.6", RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(PrismoModuleTest, ClassFactoryAnswers) {
    void* module = dlopen(LUMORA_MODULE_DIR "libPrismo.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(get(CLSID_Prismo, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(get(CLSID_Prismo, IID_IUnknown, unknown.PutVoid()), S_OK);
    void* none = nullptr;
    EXPECT_EQ(get(CLSID_Prismo, IID_IEffect, &none), E_NOINTERFACE);
    EXPECT_EQ(get(MakeGuid("11111111-2222-3333-4444-555555555555"), IID_IClassFactory, &none),
              CLASS_E_CLASSNOTAVAILABLE);
    ComPtr<IEffect> effect;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IEffect, effect.PutVoid()), S_OK);
    factory = nullptr;
    unknown = nullptr;
    effect = nullptr;
    dlclose(module);
}

TEST_F(PrismoModuleTest, CreatedByClassIdentifier) {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreateInstance(CLSID_Prismo, &filter), S_OK);
    auto effect = filter.As<IEffect>();
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->SetEffectType(12), S_OK);
    int type = 0;
    EXPECT_EQ(effect->GetEffectType(&type), S_OK);
    EXPECT_EQ(type, 12);
    CLSID clsid;
    EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Prismo);
}

// The astronaut photograph streamed through `prismo` in effect mode `type`;
// `look` sees the rendered frame after every fifth frame until it says enough
// (at most 100 times).
void StreamPhoto(IBaseFilter* prismo, int type,
                 const std::function<bool(const std::vector<uint8_t>&)>& look) {
    const face_fixture::Picture photo =
        face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp"));
    ASSERT_EQ(photo.width, 320);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph), S_OK);
    auto* source = new TestSource(320, 240);
    source->stream_->picture_ = photo.pixels;
    ComPtr<IBaseFilter> sourceRef(static_cast<IBaseFilter*>(source));
    HRESULT hr = S_OK;
    auto* renderer = new CaptureRenderer(&hr);
    ComPtr<IBaseFilter> rendererRef(static_cast<IBaseFilter*>(renderer));
    ASSERT_EQ(AddAndConnect(graph.Get(), {sourceRef.Get(), prismo, rendererRef.Get()}), S_OK);
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    ComPtr<IEffect> effect;
    ASSERT_EQ(prismo->QueryInterface(IID_IEffect, effect.PutVoid()), S_OK);
    effect->SetEffectType(type);
    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(renderer->WaitFrames(5));
        if (look(renderer->Last())) break;
    }
    control->Stop();
}

// The astronaut photograph streamed in DrawRect mode: the real detector finds
// the face and the filter draws its blue frame around it. The test program
// also links a library with the detector's five names, loaded before the
// filter module; the filter must not call it.
TEST_F(PrismoModuleTest, RealDetectorFramesTheFace) {
    ComPtr<IBaseFilter> prismo;
    ASSERT_EQ(CreateInstance(CLSID_Prismo, &prismo), S_OK);
    // Count blue pixels until the frame appears (the detector needs a moment).
    int blue = 0;
    StreamPhoto(prismo.Get(), 2, [&](const std::vector<uint8_t>& f) {
        blue = 0;
        for (size_t i = 0; i + 2 < f.size(); i += 3)
            blue += f[i] == 255 && f[i + 1] == 0 && f[i + 2] == 0;
        return blue >= 60;
    });
    EXPECT_GE(blue, 60) << "the blue face frame was never drawn";
    EXPECT_EQ(face_impostor_calls(), 0);
}

// A copy of the module in a folder without the detector module loads, and its
// face effects pass the picture unchanged.
TEST_F(PrismoModuleTest, WithoutDetectorModuleFaceEffectsPassThePicture) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("prismo_without_detector_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto copy = folder / "libPrismo.so";
    std::filesystem::copy_file(LUMORA_MODULE_DIR "libPrismo.so", copy,
                               std::filesystem::copy_options::overwrite_existing);
    void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(module, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    {
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(CLSID_Prismo, IID_IClassFactory, factory.PutVoid()), S_OK);
        const std::vector<uint8_t> photo =
            face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp")).pixels;
        for (int type : {1, 2, 21}) {
            ComPtr<IBaseFilter> prismo;
            ASSERT_EQ(factory->CreateInstance(nullptr, IBaseFilter::kIID, prismo.PutVoid()), S_OK);
            int looks = 0;
            StreamPhoto(prismo.Get(), type, [&](const std::vector<uint8_t>& f) {
                EXPECT_EQ(f, photo) << "effect " << type;
                return ++looks == 4;
            });
            EXPECT_EQ(looks, 4);
        }
    }
    dlclose(module);
    std::filesystem::remove_all(folder);
}

// The built-in test camera (YUY2 by default) through the decompressor that
// intelligent connect inserts, into the registered filter, for 1000 frames
// while another thread changes the mode and the zoom all the time.
TEST_F(PrismoModuleTest, TestCameraThroughTheDecompressorWhileSettingsChange) {
    setenv("LUMORA_TEST_PATTERN_UNPACED", "1", 1);
    ComPtr<ICreateDevEnum> devices;
    ASSERT_EQ(CreateInstance(CLSID_SystemDeviceEnum, &devices), S_OK);
    ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0), S_OK);
    ComPtr<IBaseFilter> camera;
    ComPtr<IMoniker> moniker;
    while (!camera && monikers->Next(1, &moniker, nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIID, bag.PutVoid())))
            continue;
        VARIANT name;
        VariantInit(&name);
        if (SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) &&
            std::u16string_view(name.bstrVal) == u"Lumora Test Pattern")
            moniker->BindToObject(nullptr, nullptr, IBaseFilter::kIID, camera.PutVoid());
        VariantClear(&name);
    }
    ASSERT_TRUE(camera);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateInstance(CLSID_FilterGraph, &graph), S_OK);
    ComPtr<IBaseFilter> prismo;
    ASSERT_EQ(CreateInstance(CLSID_Prismo, &prismo), S_OK);
    HRESULT hr = S_OK;
    auto* renderer = new CaptureRenderer(&hr);
    ComPtr<IBaseFilter> rendererRef(static_cast<IBaseFilter*>(renderer));
    ASSERT_EQ(AddAndConnect(graph.Get(), {camera.Get(), prismo.Get(), rendererRef.Get()}), S_OK);
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    auto effect = prismo.As<IEffect>();
    auto control = graph.As<IMediaControl>();
    ASSERT_EQ(control->Run(), S_OK);
    std::atomic<bool> done{false};
    std::thread gui([&] {
        const int types[] = {0, 1, 3, 6, 8, 10, 14, 17, 19, 21, 53};
        for (int i = 0; !done; ++i) {
            effect->SetEffectType(types[i % std::size(types)]);
            effect->SetZoom(100 + i % 150);
            effect->MoveZoomLeft();
            effect->CenterZoom();
        }
    });
    EXPECT_TRUE(renderer->WaitFrames(1000));
    done = true;
    gui.join();
    control->Stop();
    EXPECT_TRUE(renderer->timesIncreasing_);
}

}  // namespace
