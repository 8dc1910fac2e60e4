// The component object model the media runtime and the modules stand on:
// result codes, GUIDs, IUnknown, reference-counted pointers, the
// non-delegating unknown base, class creation and the task allocator.
//
// Threads: everything here is thread-safe; reference counts are atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text.h"  // WideToUtf8, Utf8ToWide and the other text conversions

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using REFERENCE_TIME = int64_t;  // 100 ns units
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using OLECHAR = WCHAR;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

constexpr HRESULT MakeHr(uint32_t v) { return static_cast<HRESULT>(v); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHr(0x80004003);
inline constexpr HRESULT E_ABORT = MakeHr(0x80004004);
inline constexpr HRESULT E_FAIL = MakeHr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
inline constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHr(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHr(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = MakeHr(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = MakeHr(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = MakeHr(0x800401F9);
inline constexpr HRESULT RPC_E_CHANGED_MODE = MakeHr(0x80010106);
inline constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;
inline constexpr HRESULT MK_E_UNAVAILABLE = MakeHr(0x800401E3);
inline constexpr HRESULT MK_E_NOOBJECT = MakeHr(0x800401E5);
inline constexpr HRESULT STG_E_FILENOTFOUND = MakeHr(0x80030002);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHr(0x80020005);
inline constexpr HRESULT HRESULT_ERROR_NOT_FOUND = MakeHr(0x80070490);
inline constexpr HRESULT HRESULT_ERROR_PATH_NOT_FOUND = MakeHr(0x80070003);
inline constexpr HRESULT HRESULT_ERROR_DISK_FULL = MakeHr(0x80070070);
inline constexpr HRESULT HRESULT_ERROR_FILENAME_EXCED_RANGE = MakeHr(0x800700CE);

// Media runtime results.
inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = 0x00040237;
inline constexpr HRESULT VFW_E_INVALIDMEDIATYPE = MakeHr(0x80040200);
inline constexpr HRESULT VFW_E_INVALIDSUBTYPE = MakeHr(0x80040201);
inline constexpr HRESULT VFW_E_NEED_OWNER = MakeHr(0x80040202);
inline constexpr HRESULT VFW_E_ENUM_OUT_OF_SYNC = MakeHr(0x80040203);
inline constexpr HRESULT VFW_E_ALREADY_CONNECTED = MakeHr(0x80040204);
inline constexpr HRESULT VFW_E_FILTER_ACTIVE = MakeHr(0x80040205);
inline constexpr HRESULT VFW_E_NO_TYPES = MakeHr(0x80040206);
inline constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = MakeHr(0x80040207);
inline constexpr HRESULT VFW_E_INVALID_DIRECTION = MakeHr(0x80040208);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = MakeHr(0x80040209);
inline constexpr HRESULT VFW_E_NO_ALLOCATOR = MakeHr(0x8004020A);
inline constexpr HRESULT VFW_E_RUNTIME_ERROR = MakeHr(0x8004020B);
inline constexpr HRESULT VFW_E_BUFFER_NOTSET = MakeHr(0x8004020C);
inline constexpr HRESULT VFW_E_BUFFER_OVERFLOW = MakeHr(0x8004020D);
inline constexpr HRESULT VFW_E_BADALIGN = MakeHr(0x8004020E);
inline constexpr HRESULT VFW_E_ALREADY_COMMITTED = MakeHr(0x8004020F);
inline constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = MakeHr(0x80040210);
inline constexpr HRESULT VFW_E_NOT_COMMITTED = MakeHr(0x80040211);
inline constexpr HRESULT VFW_E_SIZENOTSET = MakeHr(0x80040212);
inline constexpr HRESULT VFW_E_NOT_FOUND = MakeHr(0x80040216);
inline constexpr HRESULT VFW_E_CANNOT_CONNECT = MakeHr(0x80040217);
inline constexpr HRESULT VFW_E_CANNOT_RENDER = MakeHr(0x80040218);
inline constexpr HRESULT VFW_E_NOT_STOPPED = MakeHr(0x80040224);
inline constexpr HRESULT VFW_E_WRONG_STATE = MakeHr(0x80040227);
inline constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = MakeHr(0x8004022A);
inline constexpr HRESULT VFW_E_SAMPLE_REJECTED = MakeHr(0x8004022B);
inline constexpr HRESULT VFW_E_NO_CLOCK = MakeHr(0x80040232);
inline constexpr HRESULT VFW_E_TIMEOUT = MakeHr(0x8004022E);
inline constexpr HRESULT VFW_E_DEVICE_LOST = MakeHr(0x80040255);  // our own: device vanished
inline constexpr HRESULT VFW_E_NOT_IN_GRAPH = MakeHr(0x8004025F);

// Readable name of a result, for logs and test failures ("E_FAIL", "0x80041234").
std::string HResultToString(HRESULT hr);

// ---------------------------------------------------------------------------
// GUID
// ---------------------------------------------------------------------------
struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
    friend constexpr bool operator<(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
        if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
        if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
        return false;
    }
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

namespace lumora::detail {
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
constexpr uint64_t HexField(std::string_view s, size_t pos, size_t len, bool& ok) {
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) {
        int d = pos + i < s.size() ? HexDigit(s[pos + i]) : -1;
        if (d < 0) ok = false;
        v = v * 16 + static_cast<uint64_t>(d < 0 ? 0 : d);
    }
    return v;
}
}  // namespace lumora::detail

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
// Returns false (and leaves *out untouched) on malformed text.
constexpr bool ParseGuid(std::string_view text, GUID* out) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-')
        return false;
    bool ok = true;
    GUID g;
    g.Data1 = static_cast<uint32_t>(lumora::detail::HexField(text, 0, 8, ok));
    g.Data2 = static_cast<uint16_t>(lumora::detail::HexField(text, 9, 4, ok));
    g.Data3 = static_cast<uint16_t>(lumora::detail::HexField(text, 14, 4, ok));
    g.Data4[0] = static_cast<uint8_t>(lumora::detail::HexField(text, 19, 2, ok));
    g.Data4[1] = static_cast<uint8_t>(lumora::detail::HexField(text, 21, 2, ok));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<uint8_t>(lumora::detail::HexField(text, 24 + 2 * i, 2, ok));
    if (!ok) return false;
    *out = g;
    return true;
}

// Compile-time GUID from its text; a malformed literal fails to compile.
consteval GUID MakeGuid(std::string_view text) {
    GUID g;
    if (!ParseGuid(text, &g)) throw "malformed GUID literal";
    return g;
}

// "{EFCE3213-5048-45C7-B510-689BE1ECEA44}": upper-case, braced.
std::string GuidToString(const GUID& g);

inline constexpr GUID GUID_NULL{};
inline constexpr GUID CLSID_NULL{};

// Every interface names its identifier as a static member, so that
// templates (ComPtr, QueryInterface helpers) can find it.
template <class T>
constexpr const GUID& IidOf() {
    return T::kIID;
}
#define LUMORA_IID(text) static constexpr GUID kIID = MakeGuid(text)

// ---------------------------------------------------------------------------
// IUnknown and class factories
// ---------------------------------------------------------------------------
struct IUnknown {
    LUMORA_IID("00000000-0000-0000-C000-000000000046");
    virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;  // objects die through Release
};
inline constexpr IID IID_IUnknown = IUnknown::kIID;

struct IClassFactory : IUnknown {
    LUMORA_IID("00000001-0000-0000-C000-000000000046");
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;
};
inline constexpr IID IID_IClassFactory = IClassFactory::kIID;

struct IPersist : IUnknown {
    LUMORA_IID("0000010C-0000-0000-C000-000000000046");
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

// ---------------------------------------------------------------------------
// ComPtr: owns one reference
// ---------------------------------------------------------------------------
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) {  // takes a new reference (AddRef)
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(const ComPtr& o) {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& o) noexcept {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    T* Detach() { return std::exchange(p_, nullptr); }
    void Reset() {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    void Swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out parameters: releases what is held and returns the slot.
    T** operator&() {
        Reset();
        return &p_;
    }
    T** GetAddressOf() { return &p_; }
    void** PutVoid() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }

    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        if (!p_) return E_POINTER;
        return p_->QueryInterface(IidOf<U>(), out->PutVoid());
    }
    // `&ptr` of a ComPtr is its slot, so `a.As(&b)` lands here.
    template <class U>
    HRESULT As(U** out) const {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!p_) return E_POINTER;
        return p_->QueryInterface(IidOf<U>(), reinterpret_cast<void**>(out));
    }
    template <class U>
    ComPtr<U> As() const {
        ComPtr<U> out;
        if (p_) p_->QueryInterface(IidOf<U>(), out.PutVoid());
        return out;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// ---------------------------------------------------------------------------
// CUnknown: the usual base of an object, with a non-delegating unknown so
// that an object can be aggregated (outer unknown) or stand alone.
// ---------------------------------------------------------------------------
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Hands out `p` as the interface asked for, with one reference.
// E_POINTER when `ppv` is null; E_NOINTERFACE (and *ppv = null) when `p` is.
HRESULT GetInterface(IUnknown* p, void** ppv);

// Reference counts start at 0: whoever creates the object takes the first
// reference (usually through NonDelegatingQueryInterface), and the last
// NonDelegatingRelease deletes it.
class CUnknown : public INonDelegatingUnknown {
public:
    // `name` is for debugging only and may be null; it is not copied.
    CUnknown(const char* name, IUnknown* outer);
    virtual ~CUnknown();
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers IUnknown with the non-delegating unknown; derived classes
    // answer their own interfaces and fall back on this.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    IUnknown* GetOwner() const { return owner_; }
    const char* Name() const { return name_; }
    // Live CUnknown objects in the process (for leak tests).
    static long ObjectCount();

protected:
    std::atomic<long> ref_{0};

private:
    // The non-delegating unknown as an IUnknown: what an aggregating outer
    // object keeps, and what QueryInterface(IID_IUnknown) hands out.
    struct Inner final : IUnknown {
        explicit Inner(CUnknown* s) : self(s) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            return self->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return self->NonDelegatingAddRef(); }
        ULONG Release() override { return self->NonDelegatingRelease(); }
        CUnknown* self;
    };

    Inner inner_;
    IUnknown* owner_;  // outer unknown, or inner_
    const char* name_;
    std::atomic<long>* moduleCount_;  // counter of the module that made it, or null
};

namespace lumora {
// The result that a failed system call's errno stands for: E_ACCESSDENIED
// (no permission, read-only disk), HRESULT_ERROR_PATH_NOT_FOUND (no such
// folder, or a file in its place), HRESULT_ERROR_DISK_FULL (no space, quota or
// file size limit), HRESULT_ERROR_FILENAME_EXCED_RANGE, E_OUTOFMEMORY, else
// E_FAIL.
HRESULT HResultFromErrno(int error) noexcept;

// While one is alive on a thread, every CUnknown constructed on that thread
// is also counted in `counter` until it is destroyed. A module's class
// factory opens one around object creation, so that the module knows whether
// objects whose code it holds are still alive (DllCanUnloadNow). Scopes nest.
class ObjectCountScope {
public:
    explicit ObjectCountScope(std::atomic<long>* counter);
    ~ObjectCountScope();
    ObjectCountScope(const ObjectCountScope&) = delete;
    ObjectCountScope& operator=(const ObjectCountScope&) = delete;

private:
    std::atomic<long>* previous_;
};
}  // namespace lumora

// Implements IUnknown of an interface-deriving class by forwarding to the
// owner (outer unknown or the non-delegating one).
#define DECLARE_IUNKNOWN                                                       \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                 \
        return GetOwner()->QueryInterface(riid, ppv);                          \
    }                                                                          \
    ULONG AddRef() override { return GetOwner()->AddRef(); }                   \
    ULONG Release() override { return GetOwner()->Release(); }

// ---------------------------------------------------------------------------
// Class creation
// ---------------------------------------------------------------------------
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Per-thread initialisation count. The first call fixes the thread's
// apartment kind; a later call with the other kind gives RPC_E_CHANGED_MODE
// (and does not count), a repeated call S_FALSE. `reserved` must be null
// (E_INVALIDARG). Each successful call (S_OK or S_FALSE) is matched by one
// CoUninitialize; when the count is back at 0 the thread may choose again.
// Objects here are free-threaded: creating them does not require it.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
inline HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}
void CoUninitialize();

// Finds the class among the built-in classes of the platform, then in the
// class registry (module file loaded with dlopen, DllGetClassObject).
// REGDB_E_CLASSNOTREG: unknown class (or no in-process context asked for);
// CO_E_DLLNOTFOUND: the module cannot be loaded; CO_E_ERRORINDLL: it lacks
// DllGetClassObject. Other results come from the module or its factory.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* reserved, REFIID riid, void** ppv);
// Unloads registry modules whose DllCanUnloadNow answers S_OK. Call it at a
// quiet point: a thread that is just returning from the last Release of a
// module's object may still run that module's code for a moment.
void CoFreeUnusedLibraries();

template <class T>
HRESULT CreateInstance(REFCLSID clsid, ComPtr<T>* out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>(), out->PutVoid());
}
// `&ptr` of a ComPtr is its slot, so `CreateInstance(clsid, &ptr)` lands here.
template <class T>
HRESULT CreateInstance(REFCLSID clsid, T** out) {
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IidOf<T>(),
                            reinterpret_cast<void**>(out));
}

// The exports every module provides.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// Task allocator: memory handed across module boundaries. Alloc(0) gives a
// valid pointer; Realloc(p, 0) frees `p` and gives null; Free(null) is allowed.
void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* p);
void* CoTaskMemRealloc(void* p, size_t size);

// Wide strings with a length prefix; they may hold zeros.
// SysAllocString(null) gives null; SysAllocStringLen(null, n) gives n zeros.
using BSTR = WCHAR*;
BSTR SysAllocString(const WCHAR* s);
BSTR SysAllocStringLen(const WCHAR* s, size_t len);
void SysFreeString(BSTR s);
size_t SysStringLen(BSTR s);  // characters, 0 for null
