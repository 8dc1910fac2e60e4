// A property bag of strings, as device monikers offer.
#include <charconv>
#include <mutex>
#include <new>

#include "platform/objbase.h"

namespace {

// Values are held as text whatever type they were written with: Write turns numbers into decimal
// text, and Read converts to the type the caller asks for. A number written as VT_I4 can therefore
// be read as a string, and the other way round.
class PropertyBag final : public CUnknown, public IPropertyBag {
public:
    explicit PropertyBag(std::vector<std::pair<std::u16string, std::u16string>> values)
        : CUnknown("property bag", nullptr), values_(std::move(values)) {}
    DECLARE_IUNKNOWN

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (riid == IPropertyBag::kIID) return GetInterface(static_cast<IPropertyBag*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // On entry `var->vt` is the type wanted, with VT_EMPTY meaning a string. The variant is not
    // cleared first, so a string it already owns must be freed by the caller beforehand. An
    // unknown name gives E_INVALIDARG, and on failure the variant is unchanged.
    HRESULT Read(LPCWSTR name, VARIANT* var, IErrorLog*) override {
        if (!name || !var) return E_POINTER;
        // Copied under the lock, so that allocation and parsing happen without it and a concurrent
        // Write cannot move the text away.
        std::u16string value;
        {
            std::lock_guard lock(mutex_);
            const auto it = Find(name);
            if (it == values_.end()) return E_INVALIDARG;
            value = it->second;
        }
        switch (var->vt) {
            case VT_EMPTY:
            case VT_BSTR: {
                BSTR s = SysAllocStringLen(value.data(), value.size());
                if (!s) return E_OUTOFMEMORY;
                var->vt = VT_BSTR;
                var->bstrVal = s;
                return S_OK;
            }
            case VT_I4: {
                int32_t v = 0;
                if (!ParseNumber(value, &v)) return DISP_E_TYPEMISMATCH;
                var->lVal = v;
                return S_OK;
            }
            case VT_UI4: {
                uint32_t v = 0;
                if (!ParseNumber(value, &v)) return DISP_E_TYPEMISMATCH;
                var->ulVal = v;
                return S_OK;
            }
            default:
                return E_INVALIDARG;
        }
    }

    HRESULT Write(LPCWSTR name, VARIANT* var) override {
        if (!name || !var) return E_POINTER;
        std::u16string value;
        switch (var->vt) {
            case VT_BSTR:
                // SysStringLen keeps embedded zeros that a plain copy would stop at. A null BSTR
                // has length 0 and is stored as an empty string.
                value.assign(var->bstrVal ? var->bstrVal : u"", SysStringLen(var->bstrVal));
                break;
            case VT_I4:
                value = Utf8ToWide(std::to_string(var->lVal));
                break;
            case VT_UI4:
                value = Utf8ToWide(std::to_string(var->ulVal));
                break;
            default:
                return E_INVALIDARG;
        }
        // Taken only once the value is converted, so an unsupported type returns before the bag is
        // touched. Search and insertion share one lock, or two writers could both add the same
        // name.
        std::lock_guard lock(mutex_);
        if (const auto it = Find(name); it != values_.end())
            it->second = std::move(value);
        else
            values_.emplace_back(name, std::move(value));
        return S_OK;
    }

private:
    using Values = std::vector<std::pair<std::u16string, std::u16string>>;

    // The caller must hold mutex_ for as long as it uses the iterator, since an insertion may
    // invalidate it. Names compare exactly, case included, and the first of several equal names
    // wins.
    Values::iterator Find(LPCWSTR name) {
        const std::u16string_view key(name);
        for (auto it = values_.begin(); it != values_.end(); ++it)
            if (it->first == key) return it;
        return values_.end();
    }

    template <class T>
    static bool ParseNumber(const std::u16string& text, T* out) {
        const std::string s = WideToUtf8(text);
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
        // The whole text has to be one number in range: "12" passes, while "12a", " 12" and the
        // empty string fail, as does "-5" when T is unsigned.
        return ec == std::errc{} && end == s.data() + s.size() && !s.empty();
    }

    std::mutex mutex_;
    Values values_;
};

}  // namespace

HRESULT CreatePropertyBag(std::vector<std::pair<std::u16string, std::u16string>> values,
                          IPropertyBag** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* bag = new (std::nothrow) PropertyBag(std::move(values));
    if (!bag) return E_OUTOFMEMORY;
    *out = bag;
    // The caller's reference.
    bag->AddRef();
    return S_OK;
}
