// Property bags, monikers, the running object table and the class registry.
//
// Threads: all functions and objects here are thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com.h"

// ---------------------------------------------------------------------------
// VARIANT: only the kinds the system uses.
// ---------------------------------------------------------------------------
using VARTYPE = uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI4 = 19;

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    union {
        int32_t lVal;
        uint32_t ulVal;
        BSTR bstrVal;
        IUnknown* punkVal;
    };
};
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);  // frees a BSTR, releases an IUnknown

struct IErrorLog;  // never used; kept for the signature of Read

struct IPropertyBag : IUnknown {
    LUMORA_IID("55272A00-42CB-11CE-8135-00AA004BB851");
    // `var->vt` on entry names the wanted type, or VT_EMPTY for any; its value
    // is not freed (it is taken as empty). The caller frees the result with
    // VariantClear.
    virtual HRESULT Read(LPCWSTR name, VARIANT* var, IErrorLog* log) = 0;
    virtual HRESULT Write(LPCWSTR name, VARIANT* var) = 0;
};

// A property bag of strings, in the given order. Read: VT_BSTR (or VT_EMPTY)
// gives the string, VT_I4 / VT_UI4 a decimal string as a number
// (DISP_E_TYPEMISMATCH when it is not one, E_INVALIDARG for other types);
// a missing name gives E_INVALIDARG. Write stores VT_BSTR, VT_I4 and VT_UI4
// (as decimal text) and replaces a value of the same name.
HRESULT CreatePropertyBag(std::vector<std::pair<std::u16string, std::u16string>> values,
                          IPropertyBag** out);

// ---------------------------------------------------------------------------
// Monikers (reduced to what binding a device or an item needs)
// ---------------------------------------------------------------------------
struct IBindCtx;  // no bind context is needed here; callers pass null

struct IMoniker : IPersist {
    LUMORA_IID("0000000F-0000-0000-C000-000000000046");
    virtual HRESULT BindToObject(IBindCtx* ctx, IMoniker* left, REFIID riid, void** ppv) = 0;
    // IPropertyBag is the storage a device moniker offers.
    virtual HRESULT BindToStorage(IBindCtx* ctx, IMoniker* left, REFIID riid, void** ppv) = 0;
    // Display name, allocated with CoTaskMemAlloc.
    virtual HRESULT GetDisplayName(IBindCtx* ctx, IMoniker* left, LPWSTR* name) = 0;
    virtual HRESULT IsEqual(IMoniker* other) = 0;
};

struct IEnumMoniker : IUnknown {
    LUMORA_IID("00000102-0000-0000-C000-000000000046");
    virtual HRESULT Next(ULONG count, IMoniker** out, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMoniker** out) = 0;
};

inline constexpr CLSID CLSID_ItemMoniker = MakeGuid("00000304-0000-0000-C000-000000000046");
inline constexpr CLSID CLSID_CDeviceMoniker = MakeGuid("4315D437-5B8C-11D0-BD3B-00A0C911CE86");

// Monikers are equal (IsEqual S_OK) when their class identifiers and display
// names are the same; names are compared exactly. IsEqual(null) is E_INVALIDARG.

// Item moniker "<delimiter><item>" (null delimiter = none); binding it looks
// the name up in the running object table (MK_E_NOOBJECT when not running).
// It has no storage (BindToStorage: E_NOTIMPL).
HRESULT CreateItemMoniker(LPCWSTR delimiter, LPCWSTR item, IMoniker** out);

// Moniker of a device: BindToObject calls `bind` (MK_E_NOOBJECT without one),
// BindToStorage hands out `bag` as the interface asked for (STG_E_FILENOTFOUND
// when there is no bag).
HRESULT CreateDeviceMoniker(std::u16string displayName, IPropertyBag* bag,
                            std::function<HRESULT(REFIID riid, void** ppv)> bind,
                            IMoniker** out);

// Enumerates `monikers` in order. Next with count > 1 needs `fetched`
// (E_INVALIDARG); it gives S_FALSE when fewer than `count` were left, as does
// Skip. Clone starts at the same position and then goes its own way.
HRESULT CreateMonikerEnumerator(std::vector<ComPtr<IMoniker>> monikers, IEnumMoniker** out);

// ---------------------------------------------------------------------------
// Running object table (one per process)
// ---------------------------------------------------------------------------
inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

struct IRunningObjectTable : IUnknown {
    LUMORA_IID("00000010-0000-0000-C000-000000000046");
    // Keeps a reference to `object` while registered when the keep-alive flag
    // is given; without it the caller must revoke before the object dies.
    // Cookies are never 0. A name that is already registered is registered
    // again and gives MK_S_MONIKERALREADYREGISTERED.
    virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
    // Releases the keep-alive reference; E_INVALIDARG for an unknown cookie.
    virtual HRESULT Revoke(DWORD cookie) = 0;
    virtual HRESULT IsRunning(IMoniker* name) = 0;  // S_OK or S_FALSE
    // The object registered first under `name`; MK_E_UNAVAILABLE when none.
    virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;
    // Display names of what is registered, in registration order.
    virtual HRESULT EnumRunningNames(std::vector<std::u16string>* names) = 0;
};
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** out);

// ---------------------------------------------------------------------------
// Class registry: a folder of small text files, one per class and one per
// registered filter. Search order: the folders in LUMORA_REGISTRY
// (colon-separated; the first one is the one written), then the "registry"
// folder beside the platform library.
// ---------------------------------------------------------------------------
namespace lumora::registry {

// Texts are UTF-8 and hold no line breaks (registration fails with
// E_INVALIDARG otherwise).
struct ClassEntry {
    CLSID clsid;
    std::string name;
    // Shared object that serves the class. Written relative to the registry
    // folder when it lies in that folder's parent or below (a copied tree still
    // works), absolute otherwise; FindClass gives it back absolute.
    std::filesystem::path module;
    std::string threading = "Both";
    friend bool operator==(const ClassEntry&, const ClassEntry&) = default;
};

// Pin of a registered filter, as the filter mapper records it.
struct PinMediaType {
    GUID major;
    GUID minor;  // GUID_NULL = any subtype
    friend bool operator==(const PinMediaType&, const PinMediaType&) = default;
};
struct PinEntry {
    std::string name;
    bool rendered = false;
    bool output = false;
    bool zero = false;
    bool many = false;
    CLSID connectsToFilter{};
    std::string connectsToPin;
    std::vector<PinMediaType> types;
    friend bool operator==(const PinEntry&, const PinEntry&) = default;
};
struct FilterEntry {
    CLSID clsid;
    std::string name;
    DWORD merit = 0;
    std::vector<PinEntry> pins;
    friend bool operator==(const FilterEntry&, const FilterEntry&) = default;
};

// The folder that registration writes to.
std::filesystem::path WritableFolder();
// All folders searched, in order.
std::vector<std::filesystem::path> SearchFolders();

// Writing replaces the file atomically (temporary file, then rename) in the
// writable folder, creating it when needed; E_ACCESSDENIED when the folder
// cannot be written. Unregistering removes the file from the writable folder
// only and gives S_FALSE when it was not there.
HRESULT RegisterClass(const ClassEntry& entry);
HRESULT UnregisterClass(REFCLSID clsid);
// The first well-formed entry along the search folders; malformed files are
// skipped. REGDB_E_CLASSNOTREG when absent. Built-in classes are not listed.
HRESULT FindClass(REFCLSID clsid, ClassEntry* out);

HRESULT RegisterFilter(const FilterEntry& entry);
HRESULT UnregisterFilter(REFCLSID clsid);
// Registered and built-in filters, highest merit first (ties by name, then
// class identifier). A class identifier appears once: built-in first, then
// the first folder that has it.
std::vector<FilterEntry> ListFilters();

// Built-in classes of the platform (and of programs that link a class in),
// consulted before the registry. `create` is called by the class factory's
// CreateInstance (after the check that an aggregating caller asks for
// IUnknown) and decides whether it can be aggregated (CLASS_E_NOAGGREGATION).
// Adding a class identifier again replaces it.
using CreateFn = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;
void AddBuiltinClass(REFCLSID clsid, const char* name, CreateFn create,
                     const FilterEntry* filter = nullptr);
// Adds a built-in class when the library that holds it is loaded:
//   static const lumora::registry::BuiltinClass kTee{CLSID_InfTee, "Infinite Pin Tee", Create};
struct BuiltinClass {
    BuiltinClass(REFCLSID clsid, const char* name, CreateFn create,
                 const FilterEntry* filter = nullptr) {
        AddBuiltinClass(clsid, name, std::move(create), filter);
    }
};

// Modules that class creation has loaded and not yet unloaded (for tests and
// diagnostics).
std::vector<std::filesystem::path> LoadedModules();
// Absolute path of the shared object (or program) that holds `address`
// (dladdr); empty when none does. DllRegisterServer of a module finds its
// own file through this.
std::filesystem::path ModulePathOf(const void* address);

}  // namespace lumora::registry
