/*
 * Turns what the user does in two dialogs into calls on a filter's IEffect. Both pages take a
 * counted reference in OnConnect, build their dialog through the factory given to the constructor,
 * and drop the reference in OnDisconnect or, failing that, in the destructor. The effect page
 * works in two steps: commands only record a mode and a path, and OnApplyChanges hands them to the
 * filter. The zoom page has no such step, its messages call the filter at once. The last browsed
 * file is shared by all effect pages in the process, so a page opened later starts with it.
 */
#include <new>

#include "core/module_state.h"
#include "pages/page_ids.h"
#include "pages/prismo_pages.h"
#include "platform/text.h"

namespace lumora::pages {

namespace {
// The string is built on first use, so it does not depend on the order in which static objects are
// initialized. Reader and setter both go through this one reference.
std::u16string& LastChosen() {
    static std::u16string file;
    return file;
}

// Overlay frames by button, below the module directory.
struct OverlayButton {
    int control;
    int mode;
    const char16_t* file;
};
// Control ids must be unique here, because the search in OnCommand stops at the first match. The
// mode decides which Set...Frame call OnApplyChanges makes.
constexpr OverlayButton kOverlays[] = {
    {kFrame1, 50, u"Frames/Frame1.bmp"},
    {kFrame1 + 1, 50, u"Frames/Frame2.bmp"},
    {kFrame1 + 2, 50, u"Frames/Frame3.bmp"},
    {kFrame1 + 3, 50, u"Frames/Frame4.bmp"},
    {kGif1, 51, u"Frames/5.gif"},
    {kGif1 + 1, 51, u"Frames/gif2.gif"},
    {kGif1 + 2, 51, u"Frames/lumo01.GIF"},
    {kGif1 + 3, 51, u"Frames/lumo03.gif"},
    {kGif5, 51, u"Frames/gif/1/1137201444.2.gif"},
    {kGif5 + 1, 51, u"Frames/gif/1/1137202016.82.gif"},
    {kGif5 + 2, 51, u"Frames/gif/1/1137205102.21.gif"},
    {kGif5 + 3, 51, u"Frames/gif/1/1137201433.78.gif"},
    {kFlash1, 52, u"Frames/flash/flash1.swf"},
    {kFlash1 + 1, 52, u"Frames/flash/flash2.swf"},
    {kFlash1 + 2, 52, u"Frames/flash/flash3.swf"},
    {kFlash1 + 3, 52, u"Frames/flash/flash4.swf"},
};

// The overlay, tracker and zoom modes all lie above kLastEffectMode (1022 - 1002 = 20), so a range
// check is enough to tell whether a mode has an effect button.
constexpr int kStaticFrameMode = 50, kGifFrameMode = 51, kFlashFrameMode = 52;
constexpr int kFaceTrackerMode = 21, kZoomMode = 53;
constexpr int kLastEffectMode = kLastEffect - kNoEffect;

// On success the caller owns one reference and must release it.
HRESULT QueryEffect(IUnknown* object, IEffect** effect) {
    if (!object) return E_POINTER;
    return object->QueryInterface(IID_IEffect, reinterpret_cast<void**>(effect));
}
}  // namespace

const std::u16string& LastChosenFrameFile() { return LastChosen(); }
void SetLastChosenFrameFile(std::u16string file) { LastChosen() = std::move(file); }

HRESULT LoadModuleDialog(int dialogId, PageMessageSink* sink, void* parentWidget,
                         std::unique_ptr<PageDialog>* out) {
    // The module name is appended without a separator, so the directory has to end in one. An
    // empty directory fails here, before any load is tried.
    const std::string folder = WideToUtf8(prismo::ModuleDirectory());
    if (folder.empty()) return E_FAIL;
    return LoadPageDialog(folder + kPagesModule, dialogId, sink, parentWidget, out);
}

}  // namespace lumora::pages

using namespace lumora::pages;

// ---------------------------------------------------------------------------
// The effect page
// ---------------------------------------------------------------------------
CUnknown* CPrismoProperties::CreateInstance(IUnknown* outer, HRESULT* phr) {
    // The non-throwing new gives null when memory runs out, which is reported through phr if the
    // caller passed one.
    auto* page = new (std::nothrow) CPrismoProperties(outer, phr);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CPrismoProperties::CPrismoProperties(IUnknown* outer, HRESULT* /*phr*/, DialogFactory dialogs)
    : CBasePropertyPage("Face Detection Property Page", outer, kEffectDialog, kEffectTitle,
                        u"Effect"),
      m_dialogs(std::move(dialogs)) {}

CPrismoProperties::~CPrismoProperties() {
    if (m_pEffect) m_pEffect->Release();
}

// The page passes itself as the message sink, so it must outlive the dialog.
HRESULT CPrismoProperties::CreateDialog(void* parentWidget, std::unique_ptr<PageDialog>* dialog) {
    return m_dialogs(kEffectDialog, this, parentWidget, dialog);
}

HRESULT CPrismoProperties::OnConnect(IUnknown* object) {
    IEffect* effect = nullptr;
    const HRESULT hr = QueryEffect(object, &effect);
    if (FAILED(hr)) return hr;
    // The old reference goes only after the query succeeded, so a failed connect leaves the former
    // filter in place. The current effect type is then read to preselect a button.
    if (m_pEffect) m_pEffect->Release();
    m_pEffect = effect;
    m_pEffect->GetEffectType(&m_nSelectedMode);
    return S_OK;
}

HRESULT CPrismoProperties::OnDisconnect() {
    if (!m_pEffect) return E_UNEXPECTED;
    m_pEffect->Release();
    // Clearing the pointer keeps the destructor from releasing it a second time; another
    // disconnect returns E_UNEXPECTED.
    m_pEffect = nullptr;
    return S_OK;
}

INT_PTR CPrismoProperties::OnReceiveMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    PageDialog* dialog = Dialog();
    if (!dialog) return CBasePropertyPage::OnReceiveMessage(msg, wParam, lParam);
    switch (msg) {
    // Mode 5 checks button 1002 + 5 = 1007, "Invert". Modes outside 0 to 20 pass 0, which is no
    // button's id. Frame File is thus not checked at the start, and Browse starts disabled to
    // match.
    case WM_INITDIALOG:
        // The face tracker and the overlays have no button of their own to check.
        dialog->CheckRadioButton(kFirstRadio, kLastRadio,
                                 m_nSelectedMode >= 0 && m_nSelectedMode <= kLastEffectMode
                                     ? kNoEffect + m_nSelectedMode
                                     : 0);
        dialog->Enable(kBrowse, false);
        dialog->SetText(kFramePath, LastChosenFrameFile());
        return 1;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        // Runs after every command, so Browse follows the Frame File button whichever control was
        // used.
        dialog->Enable(kBrowse, dialog->IsChecked(kFrameFile));
        SetDirty();
        return 1;
    default:
        return CBasePropertyPage::OnReceiveMessage(msg, wParam, lParam);
    }
}

// Records the choice without touching the filter. Controls that match nothing, such as the path's
// edit box, leave mode and path as they were.
void CPrismoProperties::OnCommand(int control, WORD notification) {
    if (control >= kNoEffect && control <= kLastEffect) {
        m_nSelectedMode = control - kNoEffect;
        return;
    }
    if (control == kFaceTracker) {
        m_nSelectedMode = kFaceTrackerMode;
        return;
    }
    if (control == kFrameFile) {
        // Only the mode is set; the path is read from the edit box when the changes are applied,
        // so typed text counts too.
        m_nSelectedMode = kStaticFrameMode;
        return;
    }
    if (control == kBrowse) {
        if (notification != BN_CLICKED) return;
        std::optional<std::u16string> file = Dialog()->OpenFile(u"bitmap file(*.bmp)", u"*.bmp");
        if (!file) return;
        // Kept whole, however long: the edit box gets exactly what was chosen.
        Dialog()->SetText(kFramePath, *file);
        // Must come after SetText, because the move empties the local string. A cancelled dialog
        // returned earlier and keeps the former file.
        SetLastChosenFrameFile(std::move(*file));
        return;
    }
    for (const OverlayButton& button : kOverlays) {
        if (button.control != control) continue;
        m_nSelectedMode = button.mode;
        // For example, button 1225 (kGif1 + 2) gives mode 51 and the module directory followed by
        // Frames/lumo01.GIF.
        m_strPath = lumora::prismo::ModuleDirectory() + button.file;
        return;
    }
}

HRESULT CPrismoProperties::OnApplyChanges() {
    m_bDirty = false;
    PageDialog* dialog = Dialog();
    if (dialog && dialog->IsChecked(kFrameFile)) {
        m_strPath = dialog->Text(kFramePath);
        if (m_strPath.empty()) dialog->ShowMessage(u"The file path can not be null", u"Load Frame");
    }
    if (!m_pEffect) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // Modes 50 to 52 load a file and can fail; all others go to SetEffectType as plain numbers. A
    // refused frame is reported in a message box, while the caller still gets S_OK.
    switch (m_nSelectedMode) {
    case kStaticFrameMode: hr = m_pEffect->SetStaticFrame(m_strPath.c_str(), 0, 0); break;
    case kGifFrameMode: hr = m_pEffect->SetGifFrame(m_strPath.c_str(), 0, 0); break;
    case kFlashFrameMode: hr = m_pEffect->SetFlashFrame(m_strPath.c_str(), 0, 0); break;
    default: m_pEffect->SetEffectType(m_nSelectedMode); break;
    }
    if (FAILED(hr) && dialog) dialog->ShowMessage(u"The format does not support", u"Load Frame");
    return S_OK;
}

// ---------------------------------------------------------------------------
// The zoom page
// ---------------------------------------------------------------------------
CUnknown* CZoomProperties::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* page = new (std::nothrow) CZoomProperties(outer, phr);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CZoomProperties::CZoomProperties(IUnknown* outer, HRESULT* /*phr*/, DialogFactory dialogs)
    : CBasePropertyPage("Zoom Property Page", outer, kZoomDialog, kZoomTitle, u"Zoom"),
      m_dialogs(std::move(dialogs)) {}

CZoomProperties::~CZoomProperties() {
    if (m_pEffect) m_pEffect->Release();
}

HRESULT CZoomProperties::CreateDialog(void* parentWidget, std::unique_ptr<PageDialog>* dialog) {
    return m_dialogs(kZoomDialog, this, parentWidget, dialog);
}

HRESULT CZoomProperties::OnConnect(IUnknown* object) {
    IEffect* effect = nullptr;
    const HRESULT hr = QueryEffect(object, &effect);
    if (FAILED(hr)) return hr;
    if (m_pEffect) m_pEffect->Release();
    m_pEffect = effect;
    return S_OK;
}

HRESULT CZoomProperties::OnDisconnect() {
    if (!m_pEffect) return E_UNEXPECTED;
    m_pEffect->Release();
    m_pEffect = nullptr;
    return S_OK;
}

// Relies on the ids from kZoomUp to kZoomTrackbar being consecutive. kEnableZoom lies outside that
// run, so the check box stays usable to turn zoom back on. The dialog must exist.
void CZoomProperties::EnableControls(bool on) {
    for (int control = kZoomUp; control <= kZoomTrackbar; ++control) Dialog()->Enable(control, on);
}

INT_PTR CZoomProperties::OnReceiveMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    PageDialog* dialog = Dialog();
    // A page without its filter changes nothing (its frame closes it).
    if (dialog && m_pEffect) {
        if (msg == WM_INITDIALOG) {
            dialog->SetRange(kZoomTrackbar, 100, 300);
            dialog->SetPos(kZoomTrackbar, 300);
            uint8_t on = 0;
            // `on` starts at 0, so the controls stay disabled if the call does not write it.
            m_pEffect->IsZoomEnabled(&on);
            dialog->SetChecked(kEnableZoom, on != 0);
            EnableControls(on != 0);
        } else if (msg == WM_COMMAND) {
            switch (LOWORD(wParam)) {
            case kZoomUp: m_pEffect->MoveZoomUp(); break;
            case kZoomDown: m_pEffect->MoveZoomDown(); break;
            case kZoomLeft: m_pEffect->MoveZoomLeft(); break;
            case kZoomRight: m_pEffect->MoveZoomRight(); break;
            case kZoomCenter: m_pEffect->CenterZoom(); break;
            case kEnableZoom: {
                const bool on = dialog->IsChecked(kEnableZoom);
                // Zoom is itself an effect mode: checking the box replaces the current effect, and
                // clearing it selects type 0, no effect.
                m_pEffect->SetEffectType(on ? kZoomMode : 0);
                EnableControls(on);
                break;
            }
            default: break;
            }
        } else if (msg == WM_VSCROLL) {
            // Mirrors the trackbar within its own range: position 300, the initial one, gives 100,
            // position 100 gives 300, and 200 stays 200.
            m_pEffect->SetZoom(400 - dialog->Pos(kZoomTrackbar));
        }
    }
    // Unlike the effect page, this one passes each message on to the base class, even those
    // handled above.
    return CBasePropertyPage::OnReceiveMessage(msg, wParam, lParam);
}
