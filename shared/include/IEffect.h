// IEffect: the settings interface of the effect filter "Prismo Filter".
// Every method holds the module-wide filter lock for its whole run, so a call
// waits at most for the frame being processed. Paths are borrowed for the call.
#pragma once

#include <cstdint>

#include "platform/com.h"

// The filter class and its two property pages.
inline constexpr CLSID CLSID_Prismo = MakeGuid("EFCE3213-5048-45C7-B510-689BE1ECEA44");
inline constexpr CLSID CLSID_PrismoEffectPage = MakeGuid("353665DE-B95A-4353-9FFC-3F9B8DF6835C");
inline constexpr CLSID CLSID_PrismoZoomPage = MakeGuid("3DB203CC-F322-4449-82C0-037C0D7EC9B1");

struct IEffect : IUnknown {
    LUMORA_IID("B4A56433-93C9-4A5E-A03C-15C45896143B");
    // 1. Any value is stored; 6 and 21 restart their animation.
    virtual HRESULT SetEffectType(int type) = 0;
    // 2. E_FAIL for a null pointer.
    virtual HRESULT GetEffectType(int* type) = 0;
    // 3. Thumbnail of a ".gif" or ".swf" file: width x height x 3 bytes, red
    //    green blue, top-down, rows unpadded; fill = colour of transparent pixels.
    virtual HRESULT GetFirstFrame(const WCHAR* path, int width, int height, uint8_t* buffer,
                                  int fill0, int fill1, int fill2) = 0;
    // 4-6. Overlay frames placed at (x, y).
    virtual HRESULT SetStaticFrame(const WCHAR* path, int x, int y) = 0;
    virtual HRESULT SetGifFrame(const WCHAR* path, int x, int y) = 0;
    virtual HRESULT SetFlashFrame(const WCHAR* path, int x, int y) = 0;
    // 7-13. The zoom window (shown while the effect type is 53).
    virtual HRESULT SetZoom(int percent) = 0;
    virtual HRESULT IsZoomEnabled(uint8_t* on) = 0;
    virtual HRESULT MoveZoomLeft() = 0;
    virtual HRESULT MoveZoomUp() = 0;
    virtual HRESULT MoveZoomRight() = 0;
    virtual HRESULT MoveZoomDown() = 0;
    virtual HRESULT CenterZoom() = 0;
};
inline constexpr IID IID_IEffect = IEffect::kIID;
