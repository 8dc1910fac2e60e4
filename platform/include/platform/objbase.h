// Property bags, monikers, the running object table and the class registry.
//
// Threads: all functions and objects here are thread-safe.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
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
    // `var->vt` on entry names the wanted type, or VT_EMPTY for any.
    virtual HRESULT Read(LPCWSTR name, VARIANT* var, IErrorLog* log) = 0;
    virtual HRESULT Write(LPCWSTR name, VARIANT* var) = 0;
};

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

// Item moniker "<delimiter><item>"; binding it looks the name up in the
// running object table.
HRESULT CreateItemMoniker(LPCWSTR delimiter, LPCWSTR item, IMoniker** out);

// ---------------------------------------------------------------------------
// Running object table (one per process)
// ---------------------------------------------------------------------------
inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;

struct IRunningObjectTable : IUnknown {
    LUMORA_IID("00000010-0000-0000-C000-000000000046");
    // Keeps a reference to `object` while registered when the keep-alive flag is given.
    virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
    virtual HRESULT Revoke(DWORD cookie) = 0;
    virtual HRESULT IsRunning(IMoniker* name) = 0;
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

struct ClassEntry {
    CLSID clsid;
    std::string name;
    std::filesystem::path module;  // shared object that serves the class
    std::string threading = "Both";
};

// Pin of a registered filter, as the filter mapper records it.
struct PinMediaType {
    GUID major;
    GUID minor;  // GUID_NULL = any subtype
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
};
struct FilterEntry {
    CLSID clsid;
    std::string name;
    DWORD merit = 0;
    std::vector<PinEntry> pins;
};

// The folder that registration writes to.
std::filesystem::path WritableFolder();
// All folders searched, in order.
std::vector<std::filesystem::path> SearchFolders();

HRESULT RegisterClass(const ClassEntry& entry);
HRESULT UnregisterClass(REFCLSID clsid);
HRESULT FindClass(REFCLSID clsid, ClassEntry* out);  // REGDB_E_CLASSNOTREG when absent

HRESULT RegisterFilter(const FilterEntry& entry);
HRESULT UnregisterFilter(REFCLSID clsid);
// Registered filters, highest merit first (ties by name).
std::vector<FilterEntry> ListFilters();

// Built-in classes of the platform (and of programs that link a class in).
using CreateFn = std::function<HRESULT(IUnknown* outer, REFIID riid, void** ppv)>;
void AddBuiltinClass(REFCLSID clsid, const char* name, CreateFn create,
                     const FilterEntry* filter = nullptr);
// The module that is being registered: DllRegisterServer of a module asks
// for the path of the file it lives in through this, set by the loader.
// Returns the path of the shared object that holds `address`.
std::filesystem::path ModulePathOf(const void* address);

}  // namespace lumora::registry
