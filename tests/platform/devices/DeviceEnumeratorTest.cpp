// The system device enumerator over its providers: order, names, property
// bags, binding, the empty category, and the built-in cameras at the end.
#include "platform/devices/device_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "../filters/test_filters.h"
#include "platform/devices/builtin_cameras.h"
#include "video_fixture.h"

namespace lumora::devices {
namespace {

namespace fs = std::filesystem;
using test::NewFilter;

// Lists fixed devices of one category; binding makes a null renderer and
// counts the calls.
class FixedProvider final : public IDeviceProvider {
  public:
    // One fake device. A name of nullopt gives a property bag without a FriendlyName, while bag =
    // false gives a moniker without any property bag; List() tells the two cases apart.
    struct Device {
        std::optional<std::u16string> name;
        bool bag = true;
    };
    FixedProvider(GUID category, std::vector<Device> devices, std::u16string tag)
        : category_(category), devices_(std::move(devices)), tag_(std::move(tag)) {}

    // Answers for the one category given at construction and returns an empty list for others.
    // Display names are built from the tag and the position in devices_, so the third device of
    // the tag "first" becomes "@device:test:first:2".
    std::vector<DeviceInfo> ListDevices(REFCLSID category) override {
        std::vector<DeviceInfo> out;
        if (!(category == category_)) return out;
        for (size_t i = 0; i < devices_.size(); ++i) {
            out.push_back(
                {devices_[i].name, u"@device:test:" + tag_ + u":" + Utf8ToWide(std::to_string(i)),
                 devices_[i].bag, [this](IBaseFilter** filter) {
                     // Counted before the filter is created, so a failed creation counts too. The
                     // callback holds a plain this pointer, so the provider must outlive every
                     // bind, even after it is unregistered.
                     ++binds_;
                     return CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                             IID_IBaseFilter, reinterpret_cast<void**>(filter));
                 }});
        }
        return out;
    }
    // Public so that a test holding its own shared_ptr to the provider can read the count.
    std::atomic<int> binds_{0};

  private:
    GUID category_;
    std::vector<Device> devices_;
    std::u16string tag_;
};

struct Listed {
    std::u16string display;
    std::optional<std::u16string> name;  // nullopt: no name; "<no bag>": no property bag
};

class DeviceEnumerator : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(S_OK, CreateInstance(CLSID_SystemDeviceEnum, &devEnum_)); }
    void TearDown() override {
        // Both settings outlive a single test, so they go back to nullopt here; otherwise one
        // test's cameras would show up in the next test's lists.
        SetBuiltinCamerasEnabled(std::nullopt);
        SetVideoFilePath(std::nullopt);
    }

    // What an application sees: every moniker's display name and friendly name.
    std::vector<Listed> List(REFCLSID category, HRESULT* result = nullptr) {
        std::vector<Listed> listed;
        ComPtr<IEnumMoniker> e;
        const HRESULT hr = devEnum_->CreateClassEnumerator(category, &e, 0);
        if (result) *result = hr;
        // Compared with S_OK and not tested with FAILED, because an empty category answers
        // S_FALSE, which is a success code. The enumerator must then still be null.
        if (hr != S_OK) {
            EXPECT_FALSE(e);
            return listed;
        }
        IMoniker* m = nullptr;
        // One moniker is asked for at a time, so the fetched count may be null. Next answers
        // S_FALSE at the end, which stops the loop.
        while (e->Next(1, &m, nullptr) == S_OK) {
            // Next hands over a reference; Attach takes it without adding another, so the moniker
            // is released at the end of each round.
            ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Attach(m);
            Listed item;
            LPWSTR display = nullptr;
            EXPECT_EQ(S_OK, moniker->GetDisplayName(nullptr, nullptr, &display));
            // Copies the text into the item before the next line frees the buffer, which the
            // caller of GetDisplayName owns.
            item.display = display;
            CoTaskMemFree(display);
            ComPtr<IPropertyBag> bag;
            if (FAILED(
                    moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIID, bag.PutVoid()))) {
                item.name = u"<no bag>";
            } else {
                VARIANT v;
                VariantInit(&v);
                // Asks the bag for a string. If Read fails, item.name stays nullopt, which stands
                // for a bag without a name.
                v.vt = VT_BSTR;
                // The BSTR is copied here because VariantClear frees it right afterwards.
                if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr))) item.name = v.bstrVal;
                VariantClear(&v);
            }
            listed.push_back(item);
        }
        return listed;
    }

    ComPtr<ICreateDevEnum> devEnum_;
};

TEST_F(DeviceEnumerator, EmptyCategoryGivesSFalseAndNoEnumerator) {
    // With the built-in cameras on, the video category would not be empty.
    SetBuiltinCamerasEnabled(false);
    for (const GUID& category : {CLSID_VideoInputDeviceCategory, CLSID_AudioInputDeviceCategory,
                                 MakeGuid("11111111-2222-3333-4444-555555555555")}) {
        // Starts as a failure code, so the S_FALSE below can only come from the call.
        HRESULT hr = E_FAIL;
        EXPECT_TRUE(List(category, &hr).empty());
        EXPECT_EQ(S_FALSE, hr);
    }
    EXPECT_EQ(E_POINTER,
              devEnum_->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, nullptr, 0));
}

TEST_F(DeviceEnumerator, ProvidersInOrderWithTheBuiltinCamerasLast) {
    const GUID video = CLSID_VideoInputDeviceCategory;
    // A late provider registered first still comes after the ordinary ones.
    ScopedDeviceProvider late(std::make_shared<FixedProvider>(
                                  video, std::vector<FixedProvider::Device>{{u"Late"}}, u"late"),
                              Placement::kLast);
    // Four devices cover the cases of Device: a name, a bag without a name, another name to show
    // that the listing goes on, and no bag at all.
    auto first = std::make_shared<FixedProvider>(
        video,
        std::vector<FixedProvider::Device>{{u"Cam A"}, {std::nullopt}, {u"Cam B"}, {u"X", false}},
        u"first");
    ScopedDeviceProvider a(first);
    ScopedDeviceProvider b(std::make_shared<FixedProvider>(
        video, std::vector<FixedProvider::Device>{{u"Cam C"}}, u"second"));
    // Registered for another category, so it must not appear among the video devices.
    ScopedDeviceProvider audio(std::make_shared<FixedProvider>(
        CLSID_AudioInputDeviceCategory, std::vector<FixedProvider::Device>{{u"Mic"}}, u"mic"));

    const std::vector<Listed> listed = List(video);
    // Order: first, second, then the late ones (the built-in cameras were
    // registered late before this test's provider).
    std::vector<std::u16string> displays;
    for (const Listed& l : listed) displays.push_back(l.display);
    const std::vector<std::u16string> head = {u"@device:test:first:0", u"@device:test:first:1",
                                              u"@device:test:first:2", u"@device:test:first:3",
                                              u"@device:test:second:0"};
    // Five ordinary devices plus at least the test pattern and "Late" make seven. It is a lower
    // bound because a video file camera may be listed as well.
    ASSERT_GE(displays.size(), head.size() + 2);
    EXPECT_EQ(head, std::vector<std::u16string>(displays.begin(), displays.begin() + 5));
    EXPECT_EQ(u"Cam A", listed[0].name);
    EXPECT_EQ(std::nullopt, listed[1].name);  // a bag without a name
    EXPECT_EQ(u"Cam B", listed[2].name);
    EXPECT_EQ(u"<no bag>", listed[3].name);
    EXPECT_EQ(u"Cam C", listed[4].name);
    // Index 5 follows the five ordinary devices. "Late" is looked up with back() because the
    // number of built-in cameras before it can vary.
    EXPECT_EQ(kTestPatternFriendlyName, listed[5].name);
    EXPECT_EQ(u"Late", listed.back().name);

    const std::vector<Listed> mics = List(CLSID_AudioInputDeviceCategory);
    ASSERT_EQ(1u, mics.size());
    EXPECT_EQ(u"Mic", mics[0].name);
}

TEST_F(DeviceEnumerator, FirstProvidersComeBeforeAllOthers) {
    const GUID audio = CLSID_AudioInputDeviceCategory;
    ScopedDeviceProvider ordinary(std::make_shared<FixedProvider>(
        audio, std::vector<FixedProvider::Device>{{u"Mic"}}, u"mic"));
    // Registered after the ordinary one, still listed before it.
    ScopedDeviceProvider first(
        std::make_shared<FixedProvider>(audio, std::vector<FixedProvider::Device>{{u"Early"}},
                                        u"early"),
        Placement::kFirst);
    // Compares the positions of two names instead of the whole list, so further audio devices
    // would not break the test.
    const std::vector<Listed> listed = List(audio);
    std::vector<std::u16string> names;
    for (const Listed& l : listed) names.push_back(l.name.value_or(u"?"));
    const auto early = std::find(names.begin(), names.end(), u"Early");
    const auto mic = std::find(names.begin(), names.end(), u"Mic");
    // Both names must be found before they are compared: a missing "Mic" would give end(), and
    // "Early" would still count as being before it.
    ASSERT_NE(names.end(), early);
    ASSERT_NE(names.end(), mic);
    EXPECT_LT(early, mic);
}

TEST_F(DeviceEnumerator, BindingCallsTheProviderEveryTime) {
    SetBuiltinCamerasEnabled(false);
    auto provider = std::make_shared<FixedProvider>(
        CLSID_VideoInputDeviceCategory, std::vector<FixedProvider::Device>{{u"Cam"}}, u"bind");
    // Declared outside the block so that the enumerator lives on after the registration ends.
    ComPtr<IEnumMoniker> e;
    {
        ScopedDeviceProvider registered(provider);
        ASSERT_EQ(S_OK, devEnum_->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &e, 0));
    }
    // The enumeration is a snapshot: the provider has gone, its moniker still binds.
    IMoniker* m = nullptr;
    ASSERT_EQ(S_OK, e->Next(1, &m, nullptr));
    ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Attach(m);
    // The count must be 1 after the first bind and 2 after the second, which shows that the
    // moniker keeps no filter from an earlier bind.
    for (int i = 1; i <= 2; ++i) {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()));
        EXPECT_EQ(CLSID_NullRenderer, test::ClassOf(filter.Get()));
        EXPECT_EQ(i, provider->binds_);
    }
    // A new enumeration, unlike the snapshot above, no longer sees the provider, and with the
    // built-in cameras off the category is empty.
    ComPtr<IEnumMoniker> none;
    EXPECT_EQ(S_FALSE, devEnum_->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &none, 0));
}

TEST_F(DeviceEnumerator, VideoFileCameraIsListedOnlyForAReadableFile) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("lumora-enum-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clip = dir / "clip.avi";
    // The picture content does not matter here, so every pixel gets the same colour; the test
    // needs a readable file with a known name.
    ASSERT_TRUE(test::WriteTestVideo(clip, 32, 24, 2, 10, [](int, int, int) {
        return std::array<uint8_t, 3>{9, 9, 9};
    }));

    // Lists afresh on each call, so every check below sees the setting made just before it.
    auto names = [&] {
        std::vector<std::u16string> out;
        for (const Listed& l : List(CLSID_VideoInputDeviceCategory))
            out.push_back(l.name.value_or(u""));
        return out;
    };
    SetVideoFilePath(dir / "missing.avi");
    EXPECT_EQ(std::vector<std::u16string>{kTestPatternFriendlyName}, names());
    SetVideoFilePath(dir);  // a folder is not a video file
    EXPECT_EQ(std::vector<std::u16string>{kTestPatternFriendlyName}, names());
    // The camera's name carries the file name without its folder, and it comes after the test
    // pattern.
    SetVideoFilePath(clip);
    EXPECT_EQ((std::vector<std::u16string>{kTestPatternFriendlyName, u"Video File: clip.avi"}),
              names());

    // The environment is the default; the setting overrides it.
    SetVideoFilePath(std::nullopt);
    ::setenv("LUMORA_VIDEO_FILE", clip.c_str(), 1);
    // The test pattern and the file named by the environment.
    EXPECT_EQ(2u, names().size());
    // An empty path is still a setting, unlike nullopt, so it hides the file from the environment
    // and leaves the test pattern alone.
    SetVideoFilePath(fs::path());
    EXPECT_EQ(1u, names().size());
    ::unsetenv("LUMORA_VIDEO_FILE");
    // The switch removes the test pattern as well, so the category becomes empty and answers
    // S_FALSE.
    SetBuiltinCamerasEnabled(false);
    HRESULT hr = S_OK;
    List(CLSID_VideoInputDeviceCategory, &hr);
    EXPECT_EQ(S_FALSE, hr);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora::devices
