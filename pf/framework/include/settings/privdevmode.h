// The plug-ins' private area of every device mode: its header, its older form, how it is found
// behind the public fields and the core's own private part, and the packed driver version.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win/types.h"

namespace Kwpf {

// "KWPF" as one word whose most significant byte is the first letter.
inline constexpr DWORD kPrivateDevmodeSignature = (DWORD('K') << 24) | (DWORD('W') << 16) | (DWORD('P') << 8) | 'F';
// The version an area of the old 12-byte-header layout counts as.
inline constexpr DWORD kOldLayoutVersion = 0x50000000;
inline constexpr DWORD kVersionedHeaderMinimum = 0x10000000;
inline constexpr const char* kDriverVersionText = "6.4.4.2";

// Core kinds: the driver core the plug-ins serve in this process.
inline constexpr DWORD kCoreRaster = 0;
inline constexpr DWORD kCorePostScript = 1;
inline constexpr DWORD kCoreUnknown = 2;

// Where the core keeps the 16-bit size of its own private part, from dmSize on, and the
// dmDriverExtra below which that word is not read.
inline constexpr DWORD kRasterCoreSizeWordOffset = 8;
inline constexpr DWORD kPostScriptCoreSizeWordOffset = 114;
inline constexpr DWORD kRasterCoreMinExtra = 11;
inline constexpr DWORD kPostScriptCoreMinExtra = 117;

#pragma pack(push, 1)
struct PrivateDevmode {
    DWORD size;              // whole area, header included
    DWORD signature;         // kPrivateDevmodeSignature
    DWORD version;           // packed driver version
    DWORD sizeCopy;          // same as size when written
    DWORD signatureCopy;     // differs from signature in the old layout
    DWORD versionCopy;       // same as version when written
    BYTE firstUse;           // first-use adjustments still pending
    BYTE localeLetterPaper;  // the user's locale paper setting was letter
    BYTE unused[2];          // left as they are
    // feature values follow
};
#pragma pack(pop)
static_assert(sizeof(PrivateDevmode) == 28);
static_assert(offsetof(PrivateDevmode, signature) == 4);
static_assert(offsetof(PrivateDevmode, version) == 8);
static_assert(offsetof(PrivateDevmode, sizeCopy) == 12);
static_assert(offsetof(PrivateDevmode, signatureCopy) == 16);
static_assert(offsetof(PrivateDevmode, versionCopy) == 20);
static_assert(offsetof(PrivateDevmode, firstUse) == 24);
static_assert(offsetof(PrivateDevmode, localeLetterPaper) == 25);

// Bytes of the current header; the feature values start here.
inline constexpr DWORD kPrivateDevmodeHeaderSize = 28;
// Bytes of the old header; its feature values start here.
inline constexpr DWORD kOldPrivateDevmodeHeaderSize = 12;

// The process-wide core kind (kCoreUnknown until the first manager or plug-in sets it; the
// last writer wins).
DWORD GetProcessCoreKind();
void SetProcessCoreKind(DWORD kind);

// The plug-in area inside a full device mode, or null. The area is answered only when its
// size word, its header and the size it declares all lie inside the device mode, whose extent
// is dmSize + dmDriverExtra (and at most bufferSize when one is given).
PrivateDevmode* FindPrivateDevmode(const DEVMODEW* devmode, DWORD coreKind);
PrivateDevmode* FindPrivateDevmode(const DEVMODEW* devmode, DWORD bufferSize, DWORD coreKind);
// With the process-wide core kind.
PrivateDevmode* FindPrivateDevmode(const DEVMODEW* devmode);

// Packs a "a.b.c.d" version text; a part counts only when a "." follows it.
DWORD PackVersionText(const char* text);
// The packed version of kDriverVersionText (0x64040000).
DWORD GetDriverVersionNumber();
bool IsSameMajorVersion(DWORD version);
// The version copy of a current area, kOldLayoutVersion for an old one.
DWORD GetPrivateDevmodeVersion(const PrivateDevmode* area);
bool HasVersionedHeader(const PrivateDevmode* area);

}  // namespace Kwpf
