/*
 * Locates and versions the driver's private block inside a DEVMODEW. The block sits after the
 * public fields and, for the raster and PostScript core kinds, after a core block whose size is
 * read from the driver extra area. Every offset is checked against the buffer before it is used.
 * The process core kind is a global set with SetProcessCoreKind and read by the one-argument
 * finder. Version numbers are packed from dotted text so that their high 16 bits can be compared
 * as major versions.
 */
#include "settings/privdevmode.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Kwpf {

namespace {

// Atomic, so threads can read and set the kind without a lock.
std::atomic<DWORD> g_coreKind{kCoreUnknown};

// Assembles the value byte by byte in little-endian order, so the area need not be aligned.
DWORD ReadDword(const BYTE* p) {
    return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}

}  // namespace

DWORD GetProcessCoreKind() { return g_coreKind.load(); }

void SetProcessCoreKind(DWORD kind) { g_coreKind.store(kind); }

PrivateDevmode* FindPrivateDevmode(const DEVMODEW* devmode, DWORD bufferSize, DWORD coreKind) {
    if (!devmode) return nullptr;
    DWORD wordOffset = 0, minExtra = 0;
    if (coreKind == kCoreRaster) {
        wordOffset = kRasterCoreSizeWordOffset;
        minExtra = kRasterCoreMinExtra;
    } else if (coreKind == kCorePostScript) {
        wordOffset = kPostScriptCoreSizeWordOffset;
        minExtra = kPostScriptCoreMinExtra;
    } else {
        return nullptr;
    }
    // The public fields must be there before dmSize and dmDriverExtra can be trusted.
    if (bufferSize < offsetof(DEVMODEW, dmFields)) return nullptr;
    const BYTE* base = reinterpret_cast<const BYTE*>(devmode);
    const uint64_t publicSize = devmode->dmSize;
    const uint64_t extra = devmode->dmDriverExtra;
    // Sizes are widened to 64 bits so the sums cannot wrap, and the extent is clipped to the real
    // buffer.
    uint64_t extent = publicSize + extra;
    if (extent > bufferSize) extent = bufferSize;

    uint64_t coreSize = 0;
    // The core size word is read only when the extra area is at least minExtra; otherwise the
    // private block starts right after the public fields.
    if (extra >= minExtra) {
        if (publicSize + wordOffset + 2 > extent) return nullptr;
        const BYTE* word = base + publicSize + wordOffset;
        // A little-endian 16-bit size; e.g. dmSize 220 and a word of 600 put the private block at
        // byte 820.
        coreSize = word[0] | (word[1] << 8);
    }
    const uint64_t start = publicSize + coreSize;
    if (start + sizeof(PrivateDevmode) > extent) return nullptr;
    const BYTE* area = base + start;
    // Reads the block's size DWORD at offset 0 and its signature DWORD at offset 4.
    if (ReadDword(area + 4) != kPrivateDevmodeSignature) return nullptr;
    const DWORD declared = ReadDword(area);
    // The declared size must reach at least the old header size and must end within the extent,
    // e.g. start 820 and extent 1220 allow up to 400 bytes.
    if (declared < kOldPrivateDevmodeHeaderSize || start + declared > extent) return nullptr;
    // const is cast away so callers can edit the block in place.
    return reinterpret_cast<PrivateDevmode*>(const_cast<BYTE*>(area));
}

PrivateDevmode* FindPrivateDevmode(const DEVMODEW* devmode, DWORD coreKind) {
    if (!devmode) return nullptr;
    // Without a buffer size, the block is assumed to span dmSize plus dmDriverExtra.
    if (devmode->dmSize < offsetof(DEVMODEW, dmFields)) return nullptr;
    return FindPrivateDevmode(devmode, DWORD(devmode->dmSize) + devmode->dmDriverExtra, coreKind);
}

PrivateDevmode* FindPrivateDevmode(const DEVMODEW* devmode) {
    return FindPrivateDevmode(devmode, GetProcessCoreKind());
}

DWORD PackVersionText(const char* text) {
    DWORD parts[4] = {0, 0, 0, 0};
    if (text) {
        const char* p = text;
        for (int i = 0; i < 4; ++i) {
            const char* dot = std::strchr(p, '.');
            if (!dot) break;
            parts[i] = static_cast<DWORD>(std::strtoul(std::string(p, dot).c_str(), nullptr, 10));
            p = dot + 1;
        }
    }
    // A part counts only when a dot follows it. Part 4 fills the low 16 bits, part 3 the next 8,
    // part 2 the next 4, and part 1 the rest; e.g. "1.2.3." packs to 0x12030000.
    return ((parts[0] * 16 + (parts[1] & 0xF)) * 256 + (parts[2] & 0xFF)) * 65536 + (parts[3] & 0xFFFF);
}

DWORD GetDriverVersionNumber() { return PackVersionText(kDriverVersionText); }

// Compares parts 1 to 3 and ignores the low 16 bits.
bool IsSameMajorVersion(DWORD version) { return (version >> 16) == (GetDriverVersionNumber() >> 16); }

DWORD GetPrivateDevmodeVersion(const PrivateDevmode* area) {
    if (!area) return 0;
    // A block smaller than the current struct, or with mismatched signature copies, is treated as
    // the old layout; only otherwise is the stored version used.
    if (area->size < sizeof(PrivateDevmode) || area->signatureCopy != area->signature) return kOldLayoutVersion;
    return area->versionCopy;
}

bool HasVersionedHeader(const PrivateDevmode* area) {
    return GetPrivateDevmodeVersion(area) >= kVersionedHeaderMinimum;
}

}  // namespace Kwpf
