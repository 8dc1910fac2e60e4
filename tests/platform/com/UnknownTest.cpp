// CUnknown, GetInterface, aggregation, the task allocator and wide strings.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/objbase.h"

namespace {

// Checks the COM base layer: identity and reference counting of CUnknown objects, aggregation,
// object counting by scope, GetInterface, the task allocator, BSTRs and VariantClear. Counter is
// the object under test, standalone or as an inner object, and reports its destruction through an
// int the test owns. Outer holds a Counter by its non-delegating unknown and passes ICounter
// queries on to it. A new object starts with a count of 0, so a test takes the first reference
// itself, by Adopt or AddRef, before anything may release the object.
struct ICounter : IUnknown {
    LUMORA_IID("1E2D3C4B-5A69-4788-96A5-B4C3D2E1F001");
    virtual int Increment() = 0;
};

// A counter that can be aggregated; it notes its destruction.
class Counter final : public CUnknown, public ICounter {
public:
    Counter(IUnknown* outer, int* destroyed) : CUnknown("counter", outer), destroyed_(destroyed) {}
    ~Counter() override {
        if (destroyed_) ++*destroyed_;
    }
    // Supplies the IUnknown methods that forward to the owner: the outer object when aggregated,
    // this object otherwise.
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // The cast selects the ICounter base subobject; the caller gets an untyped pointer and
        // will use it as an ICounter.
        if (riid == ICounter::kIID) return GetInterface(static_cast<ICounter*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int Increment() override { return ++value_; }
    long Refs() const { return ref_.load(); }

private:
    // May be null, and then nothing is reported; otherwise the int must outlive the object.
    int* destroyed_;
    int value_ = 0;
};

// An outer object that aggregates a Counter and exposes its ICounter.
class Outer final : public CUnknown, public IPersist {
public:
    explicit Outer(int* innerDestroyed) : CUnknown("outer", nullptr) {
        // With this object's owner as its outer unknown, the Counter sends its ordinary AddRef,
        // Release and QueryInterface calls here.
        auto* inner = new Counter(GetOwner(), innerDestroyed);
        // Holds the inner object by its own count during the query: 1 here, 2 after the query, 1
        // after the release, and that last reference belongs to inner_. A plain QueryInterface
        // would delegate to the outer and return the outer's identity instead.
        inner->NonDelegatingAddRef();
        inner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_));
        inner->NonDelegatingRelease();
    }
    // Drops the inner object's own count to 0 and so deletes it; a delegating pointer would send
    // this Release to the outer, which is already being destroyed.
    ~Outer() override { inner_->Release(); }
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IPersist::kIID) return GetInterface(static_cast<IPersist*>(this), ppv);
        // The pointer returned here counts on the outer object, because the inner ICounter
        // delegates its AddRef and Release.
        if (riid == ICounter::kIID) return inner_->QueryInterface(riid, ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = GUID_NULL;
        return S_OK;
    }

private:
    IUnknown* inner_ = nullptr;  // the inner object's non-delegating unknown
};

// Raises the count of a new object from 0 to 1 and hands that reference to the ComPtr. Attach adds
// none of its own, so the pointer's release can be the last.
template <class T>
ComPtr<T> Adopt(T* p) {
    p->AddRef();
    return ComPtr<T>::Attach(p);
}

TEST(CUnknownTest, QueryInterfaceIdentityAndFailure) {
    // The count is shared by CUnknown objects in general, so the test compares with its starting
    // value and not with 0.
    const long before = CUnknown::ObjectCount();
    int destroyed = 0;
    {
        auto counter = Adopt<ICounter>(new Counter(nullptr, &destroyed));
        EXPECT_EQ(CUnknown::ObjectCount(), before + 1);

        ComPtr<IUnknown> a, b;
        ASSERT_EQ(counter->QueryInterface(IID_IUnknown, a.PutVoid()), S_OK);
        ComPtr<ICounter> again;
        ASSERT_EQ(a.As(&again), S_OK);
        ASSERT_EQ(again->QueryInterface(IID_IUnknown, b.PutVoid()), S_OK);
        EXPECT_EQ(a.Get(), b.Get()) << "IUnknown must give one identity";
        EXPECT_EQ(again.Get(), counter.Get());

        // A non-null start value shows that a failed query clears the output pointer.
        void* p = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(counter->QueryInterface(IPersist::kIID, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(counter->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(CUnknown::ObjectCount(), before);
}

TEST(CUnknownTest, AggregatedObjectDelegatesToOuter) {
    int innerDestroyed = 0;
    {
        auto outer = Adopt<IPersist>(new Outer(&innerDestroyed));
        ComPtr<ICounter> counter;
        ASSERT_EQ(outer.As(&counter), S_OK);
        EXPECT_EQ(counter->Increment(), 1);
        // The inner object's interfaces answer with the outer object's identity.
        ComPtr<IUnknown> fromInner, fromOuter;
        ASSERT_EQ(counter->QueryInterface(IID_IUnknown, fromInner.PutVoid()), S_OK);
        ASSERT_EQ(outer->QueryInterface(IID_IUnknown, fromOuter.PutVoid()), S_OK);
        EXPECT_EQ(fromInner.Get(), fromOuter.Get());
        ComPtr<IPersist> persist;
        EXPECT_EQ(counter.As(&persist), S_OK) << "QI through the inner object reaches the outer";
        // References taken through the inner interface keep the outer alive.
        outer = nullptr;
        persist = nullptr;
        fromInner = nullptr;
        fromOuter = nullptr;
        // Only counter is left, and its reference is held on the outer object. Releasing it at the
        // end of the block deletes the outer, whose destructor releases the inner.
        EXPECT_EQ(innerDestroyed, 0);
        EXPECT_EQ(counter->Increment(), 2);
    }
    EXPECT_EQ(innerDestroyed, 1);
}

TEST(CUnknownTest, ConcurrentAddRefReleaseDeletesOnce) {
    int destroyed = 0;
    auto* counter = new Counter(nullptr, &destroyed);
    // This reference keeps the count at 1 or more while the threads run, so no Release in the
    // loops can delete the object early.
    counter->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([counter] {
            for (int i = 0; i < 20000; ++i) {
                counter->AddRef();
                counter->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter->Refs(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(CUnknownTest, ObjectCountScopeCountsWhatItsThreadCreates) {
    std::atomic<long> moduleCount{0};
    Counter* inScope = nullptr;
    Counter* otherThread = nullptr;
    {
        lumora::ObjectCountScope scope(&moduleCount);
        inScope = new Counter(nullptr, nullptr);
        std::thread([&] { otherThread = new Counter(nullptr, nullptr); }).join();
        {
            // Declared before the scope that points to it, so it is destroyed after that scope has
            // ended.
            std::atomic<long> nested{0};
            lumora::ObjectCountScope inner(&nested);
            delete new Counter(nullptr, nullptr);
            EXPECT_EQ(nested.load(), 0);
        }
        EXPECT_EQ(moduleCount.load(), 1) << "the nested scope must restore the outer one";
    }
    delete new Counter(nullptr, nullptr);  // after the scope: not counted
    EXPECT_EQ(moduleCount.load(), 1);
    // The scope has ended, yet the count falls from 1 to 0: an object stays tied to the counter it
    // was created under.
    delete inScope;
    EXPECT_EQ(moduleCount.load(), 0);
    delete otherThread;
}

TEST(GetInterfaceTest, NullArguments) {
    EXPECT_EQ(GetInterface(nullptr, nullptr), E_POINTER);
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(GetInterface(nullptr, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(TaskMemoryTest, AllocReallocFree) {
    void* zero = CoTaskMemAlloc(0);
    EXPECT_NE(zero, nullptr);
    CoTaskMemFree(zero);
    CoTaskMemFree(nullptr);

    auto* p = static_cast<unsigned char*>(CoTaskMemAlloc(16));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i);
    // Growing from 16 bytes to 1 MiB may move the block, so the old pointer is replaced and the
    // first 16 bytes must have come along.
    p = static_cast<unsigned char*>(CoTaskMemRealloc(p, 1 << 20));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i);
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);  // frees
    void* fresh = CoTaskMemRealloc(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    CoTaskMemFree(fresh);
}

TEST(BstrTest, LengthsZerosAndNull) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);

    BSTR s = SysAllocString(u"Camera");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), 6u);
    EXPECT_EQ(std::u16string(s), u"Camera");
    SysFreeString(s);

    // The length must come from the count given at allocation; a search for the terminator would
    // stop at 1.
    const char16_t withZero[] = {u'a', 0, u'b'};
    BSTR z = SysAllocStringLen(withZero, 3);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(SysStringLen(z), 3u);
    EXPECT_EQ(std::u16string(z, 3), std::u16string(withZero, 3));
    EXPECT_EQ(z[3], 0);
    SysFreeString(z);

    BSTR blank = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(blank, nullptr);
    // Five units are read: the four asked for, zeroed as there was no source, and the terminator
    // after them.
    EXPECT_EQ(std::u16string(blank, 5), std::u16string(5, u'\0'));
    SysFreeString(blank);

    // SIZE_MAX / 2 units of two bytes need SIZE_MAX - 1 bytes, so adding the terminator alone
    // already wraps round.
    EXPECT_EQ(SysAllocStringLen(u"x", SIZE_MAX / 2), nullptr) << "size overflow must fail";
}

TEST(VariantTest, ClearFreesStringAndReleasesObject) {
    int destroyed = 0;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
    v.vt = VT_UNKNOWN;
    v.punkVal = new Counter(nullptr, &destroyed);
    // This reference belongs to the VARIANT, and VariantClear gives it back.
    v.punkVal->AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(u"text");
    EXPECT_EQ(VariantClear(&v), S_OK);  // LeakSanitizer checks the free
    EXPECT_EQ(v.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(nullptr), E_POINTER);
}

}  // namespace
