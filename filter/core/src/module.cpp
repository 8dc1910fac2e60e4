// The exports of libPrismo.so: the class factory over the module's three
// classes (the filter and its two property pages), registration of the
// filter, and the module directory.
#include <new>

#include "IEffect.h"
#include "core/module_state.h"
#include "core/prismo.h"
#include "flash/flash_render.h"
#include "pages/prismo_pages.h"
#include "platform/module.h"

namespace {

const lumora::registry::FilterEntry kPrismoSetup{
    CLSID_Prismo,
    "Prismo Filter",
    MERIT_DO_NOT_USE,
    {
        {"Input", false, false, false, false, CLSID_NULL, "Output",
         {{MEDIATYPE_Video, MEDIASUBTYPE_NULL}}},
        {"Output", false, true, false, false, CLSID_NULL, "Input",
         {{MEDIATYPE_Video, MEDIASUBTYPE_NULL}}},
    },
};

const CFactoryTemplate g_Templates[] = {
    {u"Prismo Filter", &CLSID_Prismo, CPrismo::CreateInstance, nullptr, &kPrismoSetup},
    {u"Face Detection Property Page", &CLSID_PrismoEffectPage, CPrismoProperties::CreateInstance,
     nullptr, nullptr},
    {u"Zoom Property Page", &CLSID_PrismoZoomPage, CZoomProperties::CreateInstance, nullptr,
     nullptr},
};

// The module's Flash renderer; it outlives every filter of the module.
lumora::flash::CFlashRender g_flashRender;

// What DllMain did: record the module directory when the module is loaded;
// and the Flash renderer becomes the module's.
const struct OnLoad {
    OnLoad() {
        lumora::prismo::SetModuleDirectory(Utf8ToWide(ModuleDirectory(&g_Templates)));
        lumora::flash::SetModuleFlashRenderer(&g_flashRender);
    }
    ~OnLoad() { lumora::flash::SetModuleFlashRenderer(nullptr); }
} g_onLoad;

}  // namespace

CUnknown* CPrismo::CreateInstance(IUnknown* outer, HRESULT* phr) {
    auto* filter = new (std::nothrow) CPrismo(outer, phr, lumora::prismo::ModuleFaceDetector());
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

LUMORA_MODULE_EXPORTS(g_Templates)
