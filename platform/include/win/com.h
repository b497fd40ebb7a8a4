// Minimal COM: GUIDs, IUnknown and IClassFactory, apartments, in-process activation through
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, task memory and BSTRs.
//
// Interfaces are abstract classes whose virtual functions are in the original's slot order;
// they have no virtual destructor (objects free themselves in Release).
// A thread that has not called CoInitialize(Ex) may still activate while any thread of the
// process is in the multithreaded apartment (the implicit MTA); otherwise activation gives
// CO_E_NOTINITIALIZED.
#pragma once

#include "win/types.h"

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using LPIID = IID*;
using LPCLSID = CLSID*;

// DEFINE_GUID(IID_IFoo, 0x12345678, 0x1234, 0x1234, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0)
// defines an inline constant; no separate definition is needed.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {static_cast<DWORD>(l), static_cast<WORD>(w1), static_cast<WORD>(w2), \
                                  {b1, b2, b3, b4, b5, b6, b7, b8}}

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
constexpr bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

DEFINE_GUID(GUID_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00);
DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

// The export an in-process server provides.
using DLLGETCLASSOBJECT_PROC = HRESULT (*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using DLLCANUNLOADNOW_PROC = HRESULT (*)();

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_DISABLE_OLE1DDE 0x4
#define COINIT_SPEED_OVER_MEMORY 0x8

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

#ifndef CO_E_NOTINITIALIZED
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0)
#endif
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3)
#define CO_E_IIDSTRING static_cast<HRESULT>(0x800401F4)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106)
#ifndef REGDB_E_CLASSNOTREG
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154)
#endif
#ifndef CLASS_E_CLASSNOTAVAILABLE
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111)
#endif
#ifndef CLASS_E_NOAGGREGATION
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110)
#endif

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; a NULL string gives GUID_NULL.
PRT_EXTERN_C HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
PRT_EXTERN_C HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// Upper-case text with braces; returns the characters written including the NUL (39), or 0
// when cchMax is too small.
PRT_EXTERN_C int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);

PRT_EXTERN_C HRESULT CoInitialize(LPVOID pvReserved);
PRT_EXTERN_C HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
PRT_EXTERN_C void CoUninitialize();
PRT_EXTERN_C HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
PRT_EXTERN_C HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                      LPVOID* ppv);

PRT_EXTERN_C LPVOID CoTaskMemAlloc(SIZE_T cb);
PRT_EXTERN_C LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
PRT_EXTERN_C void CoTaskMemFree(LPVOID pv);

// A BSTR points at the text; the DWORD before it holds the length in bytes (without the
// terminating NUL, which is always present).
PRT_EXTERN_C BSTR SysAllocString(const OLECHAR* psz);
PRT_EXTERN_C BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
PRT_EXTERN_C BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
PRT_EXTERN_C void SysFreeString(BSTR bstrString);
PRT_EXTERN_C UINT SysStringLen(BSTR pbstr);
PRT_EXTERN_C UINT SysStringByteLen(BSTR bstr);
