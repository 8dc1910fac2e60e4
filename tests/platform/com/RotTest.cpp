// The running object table and item monikers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/objbase.h"

namespace {

// An object whose reference count the test can read; it may revoke another
// registration when it dies.
class Tracked final : public CUnknown, public IPersist {
public:
    // A new object starts with a count of zero. It belongs to nobody until a ComPtr, an AddRef or
    // a keep-alive registration takes the first reference.
    explicit Tracked(bool* destroyed = nullptr) : CUnknown("tracked", nullptr), destroyed_(destroyed) {}
    ~Tracked() override {
        // Zero means that nothing is to be revoked. It cannot clash with a real registration, as
        // the tests below expect cookies to be nonzero.
        if (revokeOnDeath_) {
            ComPtr<IRunningObjectTable> rot;
            // When the table drops the last reference, this runs inside its Revoke. A table that
            // released objects while holding a plain lock would block itself here.
            GetRunningObjectTable(0, &rot);
            *revokeResult_ = rot->Revoke(revokeOnDeath_);
        }
        // Set last, after the nested revoke, so a true value means the whole destructor body has
        // run.
        if (destroyed_) *destroyed_ = true;
    }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IPersist::kIID) return GetInterface(static_cast<IPersist*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = GUID_NULL;
        return S_OK;
    }
    // Reads the counter directly, so looking at it does not change it as an AddRef and Release
    // pair would for a moment.
    long Refs() const { return ref_.load(); }
    void RevokeOnDeath(DWORD cookie, HRESULT* result) {
        // The result is written from the destructor, so the variable it points to must outlive
        // this object.
        revokeOnDeath_ = cookie;
        revokeResult_ = result;
    }

private:
    bool* destroyed_;
    DWORD revokeOnDeath_ = 0;
    HRESULT* revokeResult_ = nullptr;
};

ComPtr<IMoniker> Item(const char16_t* delimiter, const char16_t* item) {
    ComPtr<IMoniker> m;
    // EXPECT is used in these helpers because gtest's ASSERT macros return without a value and do
    // not compile in a function that returns one.
    EXPECT_EQ(CreateItemMoniker(delimiter, item, &m), S_OK);
    return m;
}

std::u16string DisplayName(IMoniker* m) {
    LPWSTR name = nullptr;
    EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
    std::u16string s = name ? name : u"";
    // The caller owns the returned name. It is freed only after the copy into s has been made.
    CoTaskMemFree(name);
    return s;
}

ComPtr<IRunningObjectTable> Rot() {
    ComPtr<IRunningObjectTable> rot;
    EXPECT_EQ(GetRunningObjectTable(0, &rot), S_OK);
    return rot;
}

TEST(ItemMonikerTest, DisplayNameAndEquality) {
    auto a = Item(u"!", u"FilterGraph 0000abcd pid 00001234");
    // The display name is the delimiter followed directly by the item. A null delimiter adds
    // nothing, as the next check shows.
    EXPECT_EQ(DisplayName(a.Get()), u"!FilterGraph 0000abcd pid 00001234");
    EXPECT_EQ(DisplayName(Item(nullptr, u"plain").Get()), u"plain");
    EXPECT_EQ(a->IsEqual(Item(u"!", u"FilterGraph 0000abcd pid 00001234").Get()), S_OK);
    EXPECT_EQ(a->IsEqual(a.Get()), S_OK);
    EXPECT_EQ(a->IsEqual(Item(u"!", u"FilterGraph 0000abcd pid 00001235").Get()), S_FALSE);
    // Names are compared with regard to case.
    EXPECT_EQ(a->IsEqual(Item(u"!", u"filtergraph 0000abcd pid 00001234").Get()), S_FALSE);
    EXPECT_EQ(a->IsEqual(nullptr), E_INVALIDARG);
    CLSID clsid;
    EXPECT_EQ(a->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_ItemMoniker);

    // A device moniker with the same display name is another kind of moniker.
    ComPtr<IMoniker> device;
    ASSERT_EQ(CreateDeviceMoniker(u"!FilterGraph 0000abcd pid 00001234", nullptr, nullptr, &device), S_OK);
    EXPECT_EQ(a->IsEqual(device.Get()), S_FALSE);

    ComPtr<IMoniker> m;
    // A missing item is an invalid argument, while a missing place for the result gives E_POINTER.
    EXPECT_EQ(CreateItemMoniker(u"!", nullptr, &m), E_INVALIDARG);
    EXPECT_EQ(CreateItemMoniker(u"!", u"x", nullptr), E_POINTER);
}

TEST(RotTest, KeepAliveHoldsAReferenceUntilRevoke) {
    auto rot = Rot();
    bool destroyed = false;
    auto* object = new Tracked(&destroyed);
    // This is the test's own reference. The keep-alive registration adds the second, which makes
    // the count 2.
    object->AddRef();
    DWORD keep = 0, weak = 0;
    ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, Item(u"!", u"keep").Get(), &keep), S_OK);
    EXPECT_EQ(object->Refs(), 2);
    ASSERT_EQ(rot->Register(0, object, Item(u"!", u"weak").Get(), &weak), S_OK);
    EXPECT_EQ(object->Refs(), 2) << "without the flag the table keeps no reference";
    EXPECT_NE(keep, 0u);
    EXPECT_NE(weak, 0u);
    EXPECT_NE(keep, weak);

    object->Release();  // the table's reference keeps it alive
    EXPECT_FALSE(destroyed);
    // The weak entry has to go first. Revoking keep destroys the object, and an entry that holds
    // no reference would then outlive what it names.
    EXPECT_EQ(rot->Revoke(weak), S_OK);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(rot->Revoke(keep), S_OK);
    EXPECT_TRUE(destroyed);
    // A cookie is spent after one Revoke, and using it again is an error, unlike the S_FALSE the
    // registry gives for a repeated removal.
    EXPECT_EQ(rot->Revoke(keep), E_INVALIDARG);
    EXPECT_EQ(rot->Revoke(0), E_INVALIDARG);
}

TEST(RotTest, LookUpByEqualMonikerAndBind) {
    auto rot = Rot();
    auto* object = new Tracked;
    // Keeps the object alive past the Revoke below, so held can still be compared and released
    // afterwards.
    ComPtr<IPersist> held = ComPtr<IPersist>(object);
    DWORD cookie = 0;
    ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, Item(u"!", u"graph").Get(), &cookie), S_OK);

    auto probe = Item(u"!", u"graph");  // a different moniker with the same name
    EXPECT_EQ(rot->IsRunning(probe.Get()), S_OK);
    ComPtr<IUnknown> found;
    ASSERT_EQ(rot->GetObject(probe.Get(), &found), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IUnknown*>(held.Get())) << "the pointer that was registered";

    ComPtr<IPersist> bound;
    EXPECT_EQ(probe->BindToObject(nullptr, nullptr, IPersist::kIID, bound.PutVoid()), S_OK);
    EXPECT_EQ(bound.Get(), held.Get());
    // Starts with a junk value that is not null, so the check for null proves that the failed call
    // cleared it.
    void* p = reinterpret_cast<void*>(0x1);
    // The object is running but lacks the interface, which gives E_NOINTERFACE. Once nothing is
    // registered, the same call gives MK_E_NOOBJECT.
    EXPECT_EQ(probe->BindToObject(nullptr, nullptr, IMoniker::kIID, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(probe->BindToStorage(nullptr, nullptr, IPropertyBag::kIID, &p), E_NOTIMPL);

    std::vector<std::u16string> names;
    ASSERT_EQ(rot->EnumRunningNames(&names), S_OK);
    // Looks for the name instead of counting names, so other entries in the table do not matter.
    EXPECT_NE(std::find(names.begin(), names.end(), u"!graph"), names.end());

    EXPECT_EQ(rot->Revoke(cookie), S_OK);
    EXPECT_EQ(rot->IsRunning(probe.Get()), S_FALSE);
    EXPECT_EQ(rot->GetObject(probe.Get(), &found), MK_E_UNAVAILABLE);
    // The pointer held the object from the earlier lookup, and after the failed one it must be
    // empty.
    EXPECT_FALSE(found);
    EXPECT_EQ(probe->BindToObject(nullptr, nullptr, IPersist::kIID, bound.PutVoid()), MK_E_NOOBJECT);
}

TEST(RotTest, DuplicatesOrderAndBadArguments) {
    auto rot = Rot();
    // These are registered without the keep-alive flag, so the two pointers are what keeps the
    // objects alive until the cookies are revoked.
    ComPtr<IPersist> first(new Tracked), second(new Tracked);
    DWORD c1 = 0, c2 = 0, c3 = 0;
    ASSERT_EQ(rot->Register(0, first.Get(), Item(u"!", u"dup").Get(), &c1), S_OK);
    // This is a success code: the second entry is added all the same, with its own cookie, and
    // appears in the names below.
    EXPECT_EQ(rot->Register(0, second.Get(), Item(u"!", u"dup").Get(), &c2),
              MK_S_MONIKERALREADYREGISTERED);
    ASSERT_EQ(rot->Register(0, first.Get(), Item(u"!", u"zz-last").Get(), &c3), S_OK);
    EXPECT_EQ(std::set<DWORD>({c1, c2, c3}).size(), 3u);

    ComPtr<IUnknown> found;
    ASSERT_EQ(rot->GetObject(Item(u"!", u"dup").Get(), &found), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IUnknown*>(first.Get())) << "the earliest registration answers";

    std::vector<std::u16string> names;
    ASSERT_EQ(rot->EnumRunningNames(&names), S_OK);
    const auto at = std::find(names.begin(), names.end(), u"!dup");
    ASSERT_NE(at, names.end());
    // Makes sure three names remain from this position on, as the next checks read at + 1 and at +
    // 2.
    ASSERT_GE(names.end() - at, 3);
    EXPECT_EQ(*(at + 1), u"!dup");
    EXPECT_EQ(*(at + 2), u"!zz-last");

    for (DWORD c : {c1, c2, c3}) EXPECT_EQ(rot->Revoke(c), S_OK);

    // Starts at 7 so that the zero found after the failed call must have been written by Register.
    DWORD cookie = 7;
    EXPECT_EQ(rot->Register(0, nullptr, Item(u"!", u"x").Get(), &cookie), E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(rot->Register(0, first.Get(), nullptr, &cookie), E_INVALIDARG);
    EXPECT_EQ(rot->Register(0, first.Get(), Item(u"!", u"x").Get(), nullptr), E_INVALIDARG);
    EXPECT_EQ(rot->IsRunning(nullptr), E_INVALIDARG);
    EXPECT_EQ(rot->GetObject(Item(u"!", u"x").Get(), nullptr), E_POINTER);
    EXPECT_EQ(GetRunningObjectTable(0, nullptr), E_POINTER);
}

TEST(RotTest, ReleaseOnRevokeMayRevokeAgain) {
    auto rot = Rot();
    bool destroyed = false;
    auto* object = new Tracked(&destroyed);
    DWORD keep = 0, other = 0;
    ComPtr<IPersist> bystander(new Tracked);
    ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, object, Item(u"!", u"self").Get(), &keep), S_OK);
    ASSERT_EQ(rot->Register(0, bystander.Get(), Item(u"!", u"other").Get(), &other), S_OK);
    // Starts as a failure, so S_OK at the end can only have come from the Revoke in the
    // destructor.
    HRESULT revokeResult = E_FAIL;
    object->RevokeOnDeath(other, &revokeResult);
    // The table holds the only reference: revoking destroys the object, whose
    // destructor revokes the other entry (no deadlock).
    EXPECT_EQ(rot->Revoke(keep), S_OK);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(revokeResult, S_OK);
    EXPECT_EQ(rot->IsRunning(Item(u"!", u"other").Get()), S_FALSE);
}

}  // namespace
