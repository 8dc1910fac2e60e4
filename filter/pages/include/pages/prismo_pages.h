// The filter's two property pages: the effect page (CPrismoProperties) chooses
// the effect or overlay frame, the zoom page (CZoomProperties) drives the
// zoom. Their logic lives in libPrismo.so; their dialogs come from the layout
// module libPrismoPages.so, loaded only when a page is shown, so that a
// process that never shows a page never loads Qt through the filter.
#pragma once

#include <functional>
#include <string>

#include "IEffect.h"
#include "platform/proppage.h"

namespace lumora::pages {

// Makes a page's dialog. The default loads the layout module beside the filter.
using DialogFactory = std::function<HRESULT(int dialogId, PageMessageSink* sink,
                                            void* parentWidget, std::unique_ptr<PageDialog>*)>;
HRESULT LoadModuleDialog(int dialogId, PageMessageSink* sink, void* parentWidget,
                         std::unique_ptr<PageDialog>* out);

// The last file chosen with the effect page's file dialog, for the whole module.
const std::u16string& LastChosenFrameFile();
void SetLastChosenFrameFile(std::u16string file);

}  // namespace lumora::pages

class CPrismoProperties : public CBasePropertyPage {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CPrismoProperties(IUnknown* outer, HRESULT* phr,
                      lumora::pages::DialogFactory dialogs = lumora::pages::LoadModuleDialog);
    ~CPrismoProperties() override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    HRESULT OnApplyChanges() override;
    INT_PTR OnReceiveMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    HRESULT CreateDialog(void* parentWidget, std::unique_ptr<PageDialog>* dialog) override;

    int SelectedMode() const { return m_nSelectedMode; }
    const std::u16string& Path() const { return m_strPath; }

private:
    void OnCommand(int control, WORD notification);

    IEffect* m_pEffect = nullptr;
    int m_nSelectedMode = 0;
    std::u16string m_strPath;
    lumora::pages::DialogFactory m_dialogs;
};

class CZoomProperties : public CBasePropertyPage {
public:
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
    CZoomProperties(IUnknown* outer, HRESULT* phr,
                    lumora::pages::DialogFactory dialogs = lumora::pages::LoadModuleDialog);
    ~CZoomProperties() override;

    HRESULT OnConnect(IUnknown* object) override;
    HRESULT OnDisconnect() override;
    INT_PTR OnReceiveMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    HRESULT CreateDialog(void* parentWidget, std::unique_ptr<PageDialog>* dialog) override;

private:
    void EnableControls(bool on);

    IEffect* m_pEffect = nullptr;
    lumora::pages::DialogFactory m_dialogs;
};
