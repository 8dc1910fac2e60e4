// CBasePropertyPage and the loading of page layout modules.
#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/proppage.h"

namespace lumora {

// The result tells which step failed: CO_E_DLLNOTFOUND when the module does not load,
// CO_E_ERRORINDLL when it lacks the creation function, E_FAIL when that function returns null. A
// dialog already held by `out` is destroyed first.
HRESULT LoadPageDialog(const std::filesystem::path& module, int dialogId, PageMessageSink* sink,
                       void* parentWidget, std::unique_ptr<PageDialog>* out) {
    if (!out) return E_POINTER;
    out->reset();
    // Layout modules are never closed: their widgets and vtables may be in
    // use anywhere in the GUI.
    static std::mutex mutex;
    static std::map<std::filesystem::path, void*> loaded;
    CreatePageDialogFn create = nullptr;
    {
        std::lock_guard lock(mutex);
        // A reference into the map: a path not seen before gets a null entry, which the next line
        // fills. After a failed load the entry is removed again, and a later call retries.
        void*& handle = loaded[module];
        // RTLD_NOW makes unresolved symbols fail here instead of at some later call. RTLD_LOCAL
        // keeps the modules' symbols apart, as each exports its creation function under the same
        // name.
        if (!handle) handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            loaded.erase(module);
            return CO_E_DLLNOTFOUND;
        }
        create = reinterpret_cast<CreatePageDialogFn>(::dlsym(handle, kCreatePageDialogSymbol));
    }
    if (!create) return CO_E_ERRORINDLL;
    // Called after the lock is released, so module code can itself load another dialog without a
    // deadlock.
    out->reset(create(dialogId, sink, parentWidget));
    return *out ? S_OK : E_FAIL;
}

}  // namespace lumora

CBasePropertyPage::CBasePropertyPage(const char* name, IUnknown* outer, int dialogId, int titleId,
                                     std::u16string title)
    : CUnknown(name, outer), m_dialogId(dialogId), m_titleId(titleId), m_title(std::move(title)) {}

CBasePropertyPage::~CBasePropertyPage() {
    // The dialog goes first, while the site and the page's other members still exist.
    m_dialog.reset();
    if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A site can be set only when there is none: to change it, pass null first, which drops the
// reference held here. Both setting twice and clearing twice give E_UNEXPECTED.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
    if (site) {
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = site;
        site->AddRef();
    } else {
        if (!m_pPageSite) return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

HRESULT CBasePropertyPage::Activate(void* parentWidget, void** widget) {
    if (!widget) return E_POINTER;
    *widget = nullptr;
    if (m_dialog) return E_UNEXPECTED;
    std::unique_ptr<PageDialog> dialog;
    HRESULT hr = CreateDialog(parentWidget, &dialog);
    if (FAILED(hr)) return hr;
    if (!dialog) return E_FAIL;
    // Stored before the calls below, so that a derived page can reach its widgets from
    // WM_INITDIALOG and OnActivate.
    m_dialog = std::move(dialog);
    OnReceiveMessage(WM_INITDIALOG, 0, 0);
    hr = OnActivate();
    if (FAILED(hr)) {
        // The page is inactive again after a failure, so Activate can be retried; OnDeactivate is
        // not called for it.
        m_dialog.reset();
        return hr;
    }
    *widget = m_dialog->Widget();
    return S_OK;
}

HRESULT CBasePropertyPage::Deactivate() {
    if (!m_dialog) return E_UNEXPECTED;
    const HRESULT hr = OnDeactivate();
    // Destroyed even if OnDeactivate failed; that result is still returned, but the page is
    // inactive either way.
    m_dialog.reset();
    return hr;
}

// The title is a copy that the caller frees with CoTaskMemFree.
HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
    if (!info) return E_POINTER;
    const size_t bytes = (m_title.size() + 1) * sizeof(WCHAR);
    info->pszTitle = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!info->pszTitle) return E_OUTOFMEMORY;
    std::memcpy(info->pszTitle, m_title.c_str(), bytes);
    // The frame sizes itself to the contents; this is what it starts from.
    info->size = SIZE{360, 300};
    return S_OK;
}

// A page serves one object at a time: a count of 1 connects, 0 disconnects, and more are refused.
// Disconnecting when nothing is connected succeeds without calling OnDisconnect.
HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
    if (count == 1) {
        if (!objects) return E_POINTER;
        // The previous object is let go before the new one is tried, so if OnConnect fails the
        // page is left with none.
        if (m_bObjectSet) {
            OnDisconnect();
            m_bObjectSet = false;
        }
        const HRESULT hr = OnConnect(objects[0]);
        if (FAILED(hr)) return hr;
        m_bObjectSet = true;
        return S_OK;
    }
    if (count == 0) {
        if (!m_bObjectSet) return S_OK;
        // The flags are reset before the call, so changes not yet applied are dropped and the page
        // counts as disconnected even if OnDisconnect fails.
        m_bObjectSet = false;
        m_bDirty = false;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

// Needs both an object and a site, even when there is nothing to apply. After a failed
// OnApplyChanges the page stays dirty, so the next Apply tries again.
HRESULT CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    const HRESULT hr = OnApplyChanges();
    if (SUCCEEDED(hr)) m_bDirty = false;
    return hr;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(UINT, WPARAM, LPARAM) { return 0; }

void CBasePropertyPage::SetDirty() {
    // Set before the site is told, because a site may call Apply from within OnStatusChange and
    // would otherwise find nothing to do.
    m_bDirty = true;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
