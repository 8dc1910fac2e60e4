#include <cstdio>

#include "platform/com.h"

std::string HResultToString(HRESULT hr) {
    struct Named {
        HRESULT hr;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_ABORT, "E_ABORT"},
        {E_FAIL, "E_FAIL"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_ACCESSDENIED, "E_ACCESSDENIED"},
        {E_HANDLE, "E_HANDLE"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {CO_E_NOTINITIALIZED, "CO_E_NOTINITIALIZED"},
        {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND"},
        {CO_E_ERRORINDLL, "CO_E_ERRORINDLL"},
        {RPC_E_CHANGED_MODE, "RPC_E_CHANGED_MODE"},
        {MK_S_MONIKERALREADYREGISTERED, "MK_S_MONIKERALREADYREGISTERED"},
        {MK_E_UNAVAILABLE, "MK_E_UNAVAILABLE"},
        {MK_E_NOOBJECT, "MK_E_NOOBJECT"},
        {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND"},
        {DISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH"},
        {HRESULT_ERROR_NOT_FOUND, "HRESULT_ERROR_NOT_FOUND"},
        {VFW_S_NO_MORE_ITEMS, "VFW_S_NO_MORE_ITEMS"},
        {VFW_S_STATE_INTERMEDIATE, "VFW_S_STATE_INTERMEDIATE"},
        {VFW_E_INVALIDMEDIATYPE, "VFW_E_INVALIDMEDIATYPE"},
        {VFW_E_INVALIDSUBTYPE, "VFW_E_INVALIDSUBTYPE"},
        {VFW_E_NEED_OWNER, "VFW_E_NEED_OWNER"},
        {VFW_E_ENUM_OUT_OF_SYNC, "VFW_E_ENUM_OUT_OF_SYNC"},
        {VFW_E_ALREADY_CONNECTED, "VFW_E_ALREADY_CONNECTED"},
        {VFW_E_FILTER_ACTIVE, "VFW_E_FILTER_ACTIVE"},
        {VFW_E_NO_TYPES, "VFW_E_NO_TYPES"},
        {VFW_E_NO_ACCEPTABLE_TYPES, "VFW_E_NO_ACCEPTABLE_TYPES"},
        {VFW_E_INVALID_DIRECTION, "VFW_E_INVALID_DIRECTION"},
        {VFW_E_NOT_CONNECTED, "VFW_E_NOT_CONNECTED"},
        {VFW_E_NO_ALLOCATOR, "VFW_E_NO_ALLOCATOR"},
        {VFW_E_RUNTIME_ERROR, "VFW_E_RUNTIME_ERROR"},
        {VFW_E_BUFFER_NOTSET, "VFW_E_BUFFER_NOTSET"},
        {VFW_E_BUFFER_OVERFLOW, "VFW_E_BUFFER_OVERFLOW"},
        {VFW_E_BADALIGN, "VFW_E_BADALIGN"},
        {VFW_E_ALREADY_COMMITTED, "VFW_E_ALREADY_COMMITTED"},
        {VFW_E_BUFFERS_OUTSTANDING, "VFW_E_BUFFERS_OUTSTANDING"},
        {VFW_E_NOT_COMMITTED, "VFW_E_NOT_COMMITTED"},
        {VFW_E_SIZENOTSET, "VFW_E_SIZENOTSET"},
        {VFW_E_NOT_FOUND, "VFW_E_NOT_FOUND"},
        {VFW_E_CANNOT_CONNECT, "VFW_E_CANNOT_CONNECT"},
        {VFW_E_CANNOT_RENDER, "VFW_E_CANNOT_RENDER"},
        {VFW_E_NOT_STOPPED, "VFW_E_NOT_STOPPED"},
        {VFW_E_WRONG_STATE, "VFW_E_WRONG_STATE"},
        {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED"},
        {VFW_E_SAMPLE_REJECTED, "VFW_E_SAMPLE_REJECTED"},
        {VFW_E_NO_CLOCK, "VFW_E_NO_CLOCK"},
        {VFW_E_TIMEOUT, "VFW_E_TIMEOUT"},
        {VFW_E_DEVICE_LOST, "VFW_E_DEVICE_LOST"},
        {VFW_E_NOT_IN_GRAPH, "VFW_E_NOT_IN_GRAPH"},
    };
    for (const Named& n : kNames)
        if (n.hr == hr) return n.name;
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string GuidToString(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}
