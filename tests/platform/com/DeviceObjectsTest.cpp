// Property bags, device monikers and the moniker enumerator.
#include <gtest/gtest.h>

#include "platform/objbase.h"

namespace {

// Uses EXPECT because ASSERT can only be used in functions that return void. After a failure the
// caller gets whatever `bag` holds, which may be null.
ComPtr<IPropertyBag> Bag(std::vector<std::pair<std::u16string, std::u16string>> values) {
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(CreatePropertyBag(std::move(values), &bag), S_OK);
    return bag;
}

// Asks for a string by presetting VT_BSTR. The result code goes out through `hr`, and a failed
// read gives an empty string, so callers that care must look at both.
std::u16string ReadString(IPropertyBag* bag, const char16_t* name, HRESULT* hr) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    *hr = bag->Read(name, &v, nullptr);
    // Takes the length from the BSTR instead of searching for a terminator, and copies the text
    // before VariantClear frees it.
    std::u16string s = SUCCEEDED(*hr) && v.vt == VT_BSTR ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
    VariantClear(&v);
    return s;
}

// The caller's v.vt selects the type that Read should deliver, so the test changes it before the
// calls to go through the conversions.
TEST(PropertyBagTest, ReadWriteAndTypes) {
    auto bag = Bag({{u"FriendlyName", u"Test Pattern Camera"}, {u"Index", u"42"}});
    HRESULT hr;
    EXPECT_EQ(ReadString(bag.Get(), u"FriendlyName", &hr), u"Test Pattern Camera");
    EXPECT_EQ(hr, S_OK);
    ReadString(bag.Get(), u"Missing", &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
    ReadString(bag.Get(), u"friendlyname", &hr);
    EXPECT_EQ(hr, E_INVALIDARG) << "names are compared exactly";

    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(bag->Read(u"Index", &v, nullptr), S_OK) << "VT_EMPTY takes the string";
    EXPECT_EQ(v.vt, VT_BSTR);
    // Frees the string just read. Overwriting vt while it still owned a BSTR would leak it.
    VariantClear(&v);
    // The stored text "42" has to be converted to the number 42.
    v.vt = VT_I4;
    EXPECT_EQ(bag->Read(u"Index", &v, nullptr), S_OK);
    EXPECT_EQ(v.lVal, 42);
    v.vt = VT_UI4;
    // Here the type can be delivered but the text is no number, hence a mismatch; VT_UNKNOWN below
    // is no type the bag converts to at all.
    EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), DISP_E_TYPEMISMATCH);
    // From here on `v` is not cleared: VariantClear would take the leftover number for an
    // interface pointer and release it.
    v.vt = VT_UNKNOWN;
    EXPECT_EQ(bag->Read(u"Index", &v, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Read(nullptr, &v, nullptr), E_POINTER);
    EXPECT_EQ(bag->Read(u"Index", nullptr, nullptr), E_POINTER);

    VARIANT w;
    w.vt = VT_BSTR;
    w.bstrVal = SysAllocString(u"Renamed");
    EXPECT_EQ(bag->Write(u"FriendlyName", &w), S_OK);
    // Cleared right after the write, so the later read of "Renamed" also proves that the bag keeps
    // its own copy.
    VariantClear(&w);
    w.vt = VT_I4;
    w.lVal = -5;
    // Numbers are kept as text: -5 goes in as VT_I4 and reads back as the string "-5".
    EXPECT_EQ(bag->Write(u"Offset", &w), S_OK);
    EXPECT_EQ(ReadString(bag.Get(), u"FriendlyName", &hr), u"Renamed");
    EXPECT_EQ(ReadString(bag.Get(), u"Offset", &hr), u"-5");
    w.vt = VT_UNKNOWN;
    EXPECT_EQ(bag->Write(u"Object", &w), E_INVALIDARG);

    EXPECT_EQ(CreatePropertyBag({}, nullptr), E_POINTER);
}

TEST(DeviceMonikerTest, StorageBindingAndName) {
    // Counted outside the inner scope, so that every object made inside is gone before the
    // comparison at the end.
    const long before = CUnknown::ObjectCount();
    {
        auto bag = Bag({{u"FriendlyName", u"Cam"}});
        int binds = 0;
        ComPtr<IMoniker> moniker;
        // The binder captures `bag` and `binds` by reference. Both are declared before the moniker
        // and so outlive it.
        ASSERT_EQ(CreateDeviceMoniker(u"@device:test:0", bag.Get(),
                                      [&](REFIID riid, void** ppv) {
                                          ++binds;
                                          return bag->QueryInterface(riid, ppv);
                                      },
                                      &moniker),
                  S_OK);
        ComPtr<IPropertyBag> storage;
        ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IPropertyBag::kIID, storage.PutVoid()), S_OK);
        EXPECT_EQ(storage.Get(), bag.Get());
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IMoniker::kIID, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);

        ComPtr<IPropertyBag> bound;
        EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IPropertyBag::kIID, bound.PutVoid()), S_OK);
        // BindToStorage was called twice before this, so a count of 1 shows that only BindToObject
        // runs the binder.
        EXPECT_EQ(binds, 1);

        LPWSTR name = nullptr;
        ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
        EXPECT_EQ(std::u16string(name), u"@device:test:0");
        // The moniker allocates the name and the caller must free it with CoTaskMemFree.
        CoTaskMemFree(name);

        ComPtr<IMoniker> same, other;
        // These two have neither bag nor binder, so equality with the first moniker can rest only
        // on the display name.
        CreateDeviceMoniker(u"@device:test:0", nullptr, nullptr, &same);
        CreateDeviceMoniker(u"@device:test:1", nullptr, nullptr, &other);
        EXPECT_EQ(moniker->IsEqual(same.Get()), S_OK);
        EXPECT_EQ(moniker->IsEqual(other.Get()), S_FALSE);

        // Without a bag or a binder both bindings fail cleanly.
        EXPECT_EQ(same->BindToStorage(nullptr, nullptr, IPropertyBag::kIID, &p), STG_E_FILENOTFOUND);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(same->BindToObject(nullptr, nullptr, IID_IUnknown, &p), MK_E_NOOBJECT);
        CLSID clsid;
        same->GetClassID(&clsid);
        EXPECT_EQ(clsid, CLSID_CDeviceMoniker);
    }
    EXPECT_EQ(CUnknown::ObjectCount(), before) << "the moniker releases its bag and binder";
}

// Makes monikers named dev0, dev1 and so on. The number is a single character counted up from '0',
// so `n` must not exceed 10.
std::vector<ComPtr<IMoniker>> Monikers(int n) {
    std::vector<ComPtr<IMoniker>> list;
    for (int i = 0; i < n; ++i) {
        ComPtr<IMoniker> m;
        const std::u16string name = u"dev" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        CreateDeviceMoniker(name, nullptr, nullptr, &m);
        list.push_back(m);
    }
    return list;
}

// Copies the name before freeing it. `m` must be a moniker that returns a name, as the result is
// not checked.
std::u16string NameOf(IMoniker* m) {
    LPWSTR name = nullptr;
    m->GetDisplayName(nullptr, nullptr, &name);
    std::u16string s = name;
    CoTaskMemFree(name);
    return s;
}

TEST(MonikerEnumeratorTest, NextSkipResetClone) {
    ComPtr<IEnumMoniker> e;
    ASSERT_EQ(CreateMonikerEnumerator(Monikers(3), &e), S_OK);
    // Raw pointers: each one that Next delivers carries a reference, which the test releases by
    // hand after reading the name.
    IMoniker* got[4] = {};
    // Starts at a value no call can return here, so that Next has to write the count.
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG) << "several need a count back";
    ASSERT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(NameOf(got[0]), u"dev0");
    EXPECT_EQ(NameOf(got[1]), u"dev1");
    got[0]->Release();
    got[1]->Release();

    ComPtr<IEnumMoniker> clone;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    // Four are asked for and one is left, so S_FALSE still comes with one valid pointer that must
    // be released.
    ASSERT_EQ(e->Next(4, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(NameOf(got[0]), u"dev2");
    got[0]->Release();
    EXPECT_EQ(e->Next(1, got, nullptr), S_FALSE);

    // The clone started where the original was, and moves on its own.
    ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
    EXPECT_EQ(NameOf(got[0]), u"dev2");
    got[0]->Release();

    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(2), S_OK);
    // After the first skip the position is 2 of 3, so only one item remains. The short skip still
    // moves to the end, which is why the next call fetches nothing.
    EXPECT_EQ(e->Skip(2), S_FALSE);
    EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    ComPtr<IEnumMoniker> empty;
    ASSERT_EQ(CreateMonikerEnumerator({}, &empty), S_OK);
    EXPECT_EQ(empty->Next(1, got, nullptr), S_FALSE);
    std::vector<ComPtr<IMoniker>> withNull(1);
    // One null entry refuses the whole list. `empty` held an enumerator until this call and must
    // be null after it.
    EXPECT_EQ(CreateMonikerEnumerator(withNull, &empty), E_INVALIDARG);
    EXPECT_FALSE(empty);
}

}  // namespace
