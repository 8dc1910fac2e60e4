// Property pages: an object names its pages (ISpecifyPropertyPages, dshow.h),
// a frame creates each page by class identifier (IPropertyPage), hands it the
// object and hosts its contents; the page tells the frame when it has changes
// to apply (IPropertyPageSite).
//
// A page's contents are a dialog: controls addressed by identifier, reached
// through PageDialog, which sends the page the dialog messages below. The
// dialog itself is a Qt widget, but nothing here knows Qt: the module that
// implements a page keeps its layouts in a module of its own, loaded with
// LoadPageDialog only when a page is shown, and widgets cross this interface
// as opaque pointers that only Qt-side code casts (see docs/com.md).
//
// Threads: pages and their dialogs live on the GUI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com.h"
#include "platform/dshow.h"

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using INT_PTR = intptr_t;

// Dialog messages. WM_COMMAND: wParam = MAKEWPARAM(control, notification),
// lParam 0. WM_VSCROLL: wParam = the scroll code, lParam = the control.
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD EN_CHANGE = 0x0300;  // the user changed an edit box
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
    return static_cast<WPARAM>(low) | (static_cast<WPARAM>(high) << 16);
}
inline constexpr WORD LOWORD(WPARAM w) { return static_cast<WORD>(w & 0xFFFF); }
inline constexpr WORD HIWORD(WPARAM w) { return static_cast<WORD>((w >> 16) & 0xFFFF); }

// What a dialog sends its messages to (the page).
class PageMessageSink {
public:
    virtual INT_PTR ReceiveMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~PageMessageSink() = default;
};

// The controls of a page's dialog, by identifier. An identifier the dialog
// does not have is ignored (reads give false, empty, 0).
class PageDialog {
public:
    virtual ~PageDialog() = default;
    // The dialog's QWidget, for Qt-side code to place.
    virtual void* Widget() = 0;
    // Checks `check` and unchecks the other radio buttons in first ... last;
    // a `check` outside the range leaves none of them checked.
    virtual void CheckRadioButton(int first, int last, int check) = 0;
    virtual bool IsChecked(int id) const = 0;
    virtual void SetChecked(int id, bool checked) = 0;
    virtual void Enable(int id, bool enabled) = 0;
    virtual bool IsEnabled(int id) const = 0;
    virtual void SetText(int id, std::u16string_view text) = 0;
    virtual std::u16string Text(int id) const = 0;
    // Trackbars.
    virtual void SetRange(int id, int low, int high) = 0;
    virtual void SetPos(int id, int pos) = 0;
    virtual int Pos(int id) const = 0;
    // A modal message box with an OK button.
    virtual void ShowMessage(std::u16string_view text, std::u16string_view title) = 0;
    // The open-file dialog for one kind of file (a name like "bitmap file(*.bmp)"
    // and its pattern "*.bmp"); nothing when the user cancels.
    virtual std::optional<std::u16string> OpenFile(std::u16string_view filterName,
                                                   std::u16string_view pattern) = 0;
};

// A module of page layouts exports
//   extern "C" PageDialog* LumoraCreatePageDialog(int dialogId, PageMessageSink* sink,
//                                                 void* parentWidget);
// which gives null for a dialog it does not have.
using CreatePageDialogFn = PageDialog* (*)(int dialogId, PageMessageSink* sink, void* parentWidget);
inline constexpr const char* kCreatePageDialogSymbol = "LumoraCreatePageDialog";

namespace lumora {
// Loads `module` (once; it stays loaded, since widgets of it may outlive any
// one page) and creates dialog `dialogId` under `parentWidget`.
// CO_E_DLLNOTFOUND: the module cannot be loaded; CO_E_ERRORINDLL: it has no
// LumoraCreatePageDialog; E_FAIL: it has no such dialog.
HRESULT LoadPageDialog(const std::filesystem::path& module, int dialogId, PageMessageSink* sink,
                       void* parentWidget, std::unique_ptr<PageDialog>* out);
}  // namespace lumora

struct PROPPAGEINFO {
    LPWSTR pszTitle = nullptr;  // CoTaskMemAlloc'd; the frame frees it
    SIZE size{};
};

inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
inline constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct IPropertyPageSite : IUnknown {
    LUMORA_IID("B196B28C-BAB4-101A-B69C-00AA00341D07");
    // PROPPAGESTATUS_DIRTY: the page has changes to apply.
    virtual HRESULT OnStatusChange(DWORD flags) = 0;
};

struct IPropertyPage : IUnknown {
    LUMORA_IID("B196B28D-BAB4-101A-B69C-00AA00341D07");
    // The page keeps a reference to the site until SetPageSite(null).
    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    // Creates the contents under `parentWidget` (a QWidget*) and hands the
    // contents' QWidget* back in *widget.
    virtual HRESULT Activate(void* parentWidget, void** widget) = 0;
    // Destroys the contents.
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
    // One object connects the page to it; none disconnects it.
    virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
    // S_OK while there are changes to apply, S_FALSE otherwise.
    virtual HRESULT IsPageDirty() = 0;
    virtual HRESULT Apply() = 0;
};

inline constexpr IID IID_IPropertyPage = IPropertyPage::kIID;
inline constexpr IID IID_IPropertyPageSite = IPropertyPageSite::kIID;

// The usual base of a page. A page derives from it and overrides the hooks;
// the dialog comes from CreateDialog, which a page module implements
// (usually with LoadPageDialog).
class CBasePropertyPage : public CUnknown, public IPropertyPage, public PageMessageSink {
public:
    CBasePropertyPage(const char* name, IUnknown* outer, int dialogId, int titleId,
                      std::u16string title);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage.
    HRESULT SetPageSite(IPropertyPageSite* site) override;
    HRESULT Activate(void* parentWidget, void** widget) override;
    HRESULT Deactivate() override;
    HRESULT GetPageInfo(PROPPAGEINFO* info) override;
    HRESULT SetObjects(ULONG count, IUnknown** objects) override;
    HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    HRESULT Apply() override;

    // PageMessageSink: the dialog's messages go to OnReceiveMessage.
    INT_PTR ReceiveMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        return OnReceiveMessage(msg, wParam, lParam);
    }

    int DialogId() const { return m_dialogId; }
    int TitleId() const { return m_titleId; }
    PageDialog* Dialog() const { return m_dialog.get(); }

    // Hooks.
    virtual HRESULT OnConnect(IUnknown* /*object*/) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // The base answers 0 (not handled).
    virtual INT_PTR OnReceiveMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    // Makes dialog DialogId() under `parentWidget`.
    virtual HRESULT CreateDialog(void* parentWidget, std::unique_ptr<PageDialog>* dialog) = 0;

protected:
    // Marks the page dirty and tells the site.
    void SetDirty();

    bool m_bDirty = false;
    bool m_bObjectSet = false;
    IPropertyPageSite* m_pPageSite = nullptr;

private:
    int m_dialogId;
    int m_titleId;
    std::u16string m_title;
    std::unique_ptr<PageDialog> m_dialog;
};
