// Interfaces the print cores hand to their plug-ins: the core helpers of the raster core
// (IPrintCoreHelperUni) and of the PostScript core (IPrintCoreHelperPS), the feature-option
// pair they exchange, the attribute data types, and the device-mode call record OEMDMPARAM.
//
// Lists, texts and attribute values a helper returns stay owned by the core.
// The stand-in platform has no structured exceptions: a core call that faults throws
// prt::StructuredException carrying the exception code (EXCEPTION_ACCESS_VIOLATION).
#pragma once

#include "win/com.h"
#include "win/types.h"

// Only pointers to IStream appear below (the GDL snapshot outputs), so this incomplete declaration
// is enough, and a full stream interface need not be included here.
struct IStream;

#ifndef EXCEPTION_ACCESS_VIOLATION
// The guard lets an earlier definition win; the cast to DWORD lets the value compare directly with
// StructuredException::code.
#define EXCEPTION_ACCESS_VIOLATION static_cast<DWORD>(0xC0000005)
#endif

namespace prt {
// Wrap a core helper call in a try block that catches this type by value or reference. Then
// compare code with EXCEPTION_ACCESS_VIOLATION. Only the code is carried, with no address or
// message.
struct StructuredException {
    DWORD code;
};
}  // namespace prt

// Both members are keyword strings. SetOptions reads cPairs of these from the caller's array.
// WhyConstrained hands back an array of them, which the core still owns.
struct PRINT_FEATURE_OPTION {
    PCSTR pszFeature;
    PCSTR pszOption;
};
using PPRINT_FEATURE_OPTION = PRINT_FEATURE_OPTION*;

// Data types of the attribute queries.
enum EATTRIBUTE_DATATYPE {
    // These numbers are written as a DWORD through pdwDataType by the IPrintCoreHelperPS attribute
    // queries. They are fixed explicitly, so the caller tells how to read ppbData and pcbSize from
    // this value alone.
    kADT_UNKNOWN = 0,
    kADT_BOOL = 1,
    kADT_INT = 2,
    kADT_LONG = 3,
    kADT_DWORD = 4,
    kADT_ASCII = 5,
    kADT_UNICODE = 6,
    kADT_BINARY = 7,
    kADT_SIZE = 8,
    kADT_RECT = 9,
    kADT_CUSTOMSIZEPARAMS = 10,
};

// These IIDs go to QueryInterface to reach the base helper, the raster helper or the PostScript
// helper.
DEFINE_GUID(IID_IPrintCoreHelper, 0xa89ec53e, 0x3905, 0x49c6, 0x9c, 0x1a, 0xc0, 0xa8, 0x81, 0x17, 0xfd, 0xb6);
DEFINE_GUID(IID_IPrintCoreHelperUni, 0x7e8e51d6, 0xe5ee, 0x4426, 0x81, 0x7b, 0x95, 0x8b, 0x94, 0x44, 0xeb, 0x79);
DEFINE_GUID(IID_IPrintCoreHelperPS, 0xc2c14f6f, 0x95d3, 0x4d63, 0x96, 0xcf, 0x6b, 0xd9, 0xe6, 0xc9, 0x07, 0xc2);

// The methods that take a DEVMODEW also take its size in cbSize. The list outputs (PCSTR**) point
// to arrays owned by the core, and the count of entries is written through the matching DWORD
// pointer.
struct IPrintCoreHelper : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetOption(const DEVMODEW* pDevmode, DWORD cbSize, PCSTR pszFeatureRequested,
                                                PCSTR* ppszOption) = 0;
    // The pairs come from pFOPairs, cPairs of them. How many the core applied comes back in
    // pcPairsWritten, and a further status comes back in pdwResult.
    virtual HRESULT STDMETHODCALLTYPE SetOptions(DEVMODEW* pDevmode, DWORD cbSize, BOOL bResolveConflicts,
                                                 const PRINT_FEATURE_OPTION* pFOPairs, DWORD cPairs,
                                                 DWORD* pcPairsWritten, DWORD* pdwResult) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConstrainedOptions(const DEVMODEW* pDevmode, DWORD cbSize,
                                                             PCSTR pszFeatureKeyword, PCSTR** pConstrainedOptionList,
                                                             DWORD* pdwNumOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE WhyConstrained(const DEVMODEW* pDevmode, DWORD cbSize, PCSTR pszFeatureKeyword,
                                                     PCSTR pszOptionKeyword,
                                                     const PRINT_FEATURE_OPTION** ppFOConstraints,
                                                     DWORD* pdwNumOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFeatures(PCSTR** pFeatureList, DWORD* pdwNumFeatures) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumOptions(PCSTR pszFeatureKeyword, PCSTR** pOptionList,
                                                  DWORD* pdwNumOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFontSubstitution(PCWSTR pszTrueTypeFontName, PCWSTR* ppszDevFontName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFontSubstitution(PCWSTR pszTrueTypeFontName, PCWSTR pszDevFontName) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateInstanceOfMSXMLObject(REFCLSID rclsid, IUnknown* punkOuter,
                                                                  DWORD dwClsContext, REFIID riid, LPVOID* ppv) = 0;
};

// The snapshot outputs are interface pointers handed to the caller. Under COM rules the caller
// releases each one.
struct IPrintCoreHelperUni : public IPrintCoreHelper {
    virtual HRESULT STDMETHODCALLTYPE CreateGDLSnapshot(DEVMODEW* pDevmode, DWORD cbSize, DWORD dwFlags,
                                                        IStream** ppSnapshotStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateDefaultGDLSnapshot(DWORD dwFlags, IStream** ppSnapshotStream) = 0;
};

// Attributes are queried at three levels: the whole device, a feature, or one option of a feature.
// Each query returns a data type, a pointer to bytes owned by the core, and their size.
struct IPrintCoreHelperPS : public IPrintCoreHelper {
    virtual HRESULT STDMETHODCALLTYPE GetGlobalAttribute(PCSTR pszAttribute, DWORD* pdwDataType, PBYTE* ppbData,
                                                         DWORD* pcbSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFeatureAttribute(PCSTR pszFeatureKeyword, PCSTR pszAttribute,
                                                          DWORD* pdwDataType, PBYTE* ppbData, DWORD* pcbSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOptionAttribute(PCSTR pszFeatureKeyword, PCSTR pszOptionKeyword,
                                                         PCSTR pszAttribute, DWORD* pdwDataType, PBYTE* ppbData,
                                                         DWORD* pcbSize) = 0;
};

// Device-mode calls of the cores to their plug-ins.
#define OEMDM_SIZE 1
#define OEMDM_DEFAULT 2
#define OEMDM_CONVERT 3
#define OEMDM_MERGE 4

// Because cbSize comes first, the receiver can check the structure size before touching the other
// fields. The In/Out fields come in pairs for the public devmode and the plug-in's own part.
struct OEMDMPARAM {
    DWORD cbSize;
    PVOID pdriverobj;
    HANDLE hPrinter;
    HANDLE hModule;
    PDEVMODEW pPublicDMIn;
    PDEVMODEW pPublicDMOut;
    PVOID pOEMDMIn;
    PVOID pOEMDMOut;
    DWORD cbBufSize;
};
using POEMDMPARAM = OEMDMPARAM*;
