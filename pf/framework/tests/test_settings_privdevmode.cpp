#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "settings/privdevmode.h"

using namespace Kwpf;

namespace {

// A device mode of dmSize 220 with a core part of coreSize bytes (its size word written at
// wordOffset when given) and a private area of areaSize bytes, laid out in a buffer of
// exactly dmSize + dmDriverExtra bytes unless the test changes the words afterwards.
struct DevmodeBuffer {
    std::vector<BYTE> bytes;
    DEVMODEW* dm() { return reinterpret_cast<DEVMODEW*>(bytes.data()); }
    BYTE* at(size_t offset) { return bytes.data() + offset; }
};

void PutDword(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}

DevmodeBuffer MakeDevmode(DWORD coreSize, int wordOffset, DWORD areaSize, DWORD signature = kPrivateDevmodeSignature) {
    DevmodeBuffer b;
    b.bytes.assign(sizeof(DEVMODEW) + coreSize + areaSize, 0);
    b.dm()->dmSize = sizeof(DEVMODEW);
    b.dm()->dmDriverExtra = static_cast<WORD>(coreSize + areaSize);
    if (wordOffset >= 0) {
        b.at(sizeof(DEVMODEW) + wordOffset)[0] = BYTE(coreSize);
        b.at(sizeof(DEVMODEW) + wordOffset)[1] = BYTE(coreSize >> 8);
    }
    BYTE* area = b.at(sizeof(DEVMODEW) + coreSize);
    PutDword(area, areaSize);
    PutDword(area + 4, signature);
    PutDword(area + 8, GetDriverVersionNumber());
    PutDword(area + 12, areaSize);
    PutDword(area + 16, signature);
    PutDword(area + 20, GetDriverVersionNumber());
    return b;
}

TEST(SettingsPrivDevmode, SignatureBytesReadTheLettersBackwards) {
    const DWORD sig = kPrivateDevmodeSignature;
    BYTE bytes[4];
    std::memcpy(bytes, &sig, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "FPWK");
}

TEST(SettingsPrivDevmode, VersionPacking) {
    EXPECT_EQ(GetDriverVersionNumber(), 0x64040000u);
    EXPECT_EQ(PackVersionText("6.4.4.2"), 0x64040000u);
    EXPECT_EQ(PackVersionText("6.4.4.2."), 0x64040002u);
    EXPECT_EQ(PackVersionText("5.1."), 0x51000000u);
    EXPECT_EQ(PackVersionText("6"), 0u);
    EXPECT_EQ(PackVersionText(nullptr), 0u);
    EXPECT_TRUE(IsSameMajorVersion(0x6404FFFF));
    EXPECT_FALSE(IsSameMajorVersion(0x64050000));
}

TEST(SettingsPrivDevmode, VersionOfCurrentAndOldAreas) {
    DevmodeBuffer b = MakeDevmode(0, -1, 40);
    auto* area = reinterpret_cast<PrivateDevmode*>(b.at(sizeof(DEVMODEW)));
    EXPECT_EQ(GetPrivateDevmodeVersion(area), 0x64040000u);
    EXPECT_TRUE(HasVersionedHeader(area));
    area->signatureCopy = 0x12345678;  // old layout: feature values from byte 12
    EXPECT_EQ(GetPrivateDevmodeVersion(area), kOldLayoutVersion);
    EXPECT_TRUE(HasVersionedHeader(area));
    area->signatureCopy = area->signature;
    area->versionCopy = 0x0FFFFFFF;
    EXPECT_FALSE(HasVersionedHeader(area));
}

struct FindCase {
    const char* name;
    DWORD coreKind;
    DWORD coreSize;
    int wordOffset;       // -1: no size word written
    DWORD areaSize;
    DWORD expectedStart;  // 0: not found
};

TEST(SettingsPrivDevmode, FindByCoreKind) {
    const FindCase cases[] = {
        {"raster core word", kCoreRaster, 64, 8, 40, 220 + 64},
        {"PostScript core word", kCorePostScript, 200, 114, 40, 220 + 200},
        {"unknown core kind", kCoreUnknown, 64, 8, 40, 0},
        {"raster word on a PostScript device mode", kCoreRaster, 200, 114, 40, 0},
    };
    for (const FindCase& c : cases) {
        DevmodeBuffer b = MakeDevmode(c.coreSize, c.wordOffset, c.areaSize);
        PrivateDevmode* found = FindPrivateDevmode(b.dm(), static_cast<DWORD>(b.bytes.size()), c.coreKind);
        if (c.expectedStart == 0) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            EXPECT_EQ(reinterpret_cast<BYTE*>(found), b.at(c.expectedStart)) << c.name;
            EXPECT_EQ(FindPrivateDevmode(b.dm(), c.coreKind), found) << c.name;
        }
    }
}

TEST(SettingsPrivDevmode, SmallDriverExtraCountsTheWordAsZero) {
    // PostScript core with dmDriverExtra 100 (< 117): the word at byte 114 is not read and the
    // area is looked for right at dmSize.
    DevmodeBuffer ps = MakeDevmode(0, -1, 100);
    EXPECT_EQ(reinterpret_cast<BYTE*>(FindPrivateDevmode(ps.dm(), kCorePostScript)), ps.at(220));
    // Raster core with dmDriverExtra 10 (< 11): also searched at dmSize, but a signature there
    // belongs to an area that cannot lie inside the device mode, so it is refused.
    std::vector<BYTE> bytes(sizeof(DEVMODEW) + 28, 0);
    auto* dm = reinterpret_cast<DEVMODEW*>(bytes.data());
    dm->dmSize = sizeof(DEVMODEW);
    dm->dmDriverExtra = 10;
    PutDword(bytes.data() + 220, 28);
    PutDword(bytes.data() + 224, kPrivateDevmodeSignature);
    EXPECT_EQ(FindPrivateDevmode(dm, static_cast<DWORD>(bytes.size()), kCoreRaster), nullptr);
    // With dmDriverExtra 28 the word at byte 8 is read (here 0) and the same area is found.
    dm->dmDriverExtra = 28;
    EXPECT_EQ(reinterpret_cast<BYTE*>(FindPrivateDevmode(dm, static_cast<DWORD>(bytes.size()), kCoreRaster)),
              bytes.data() + 220);
}

TEST(SettingsPrivDevmode, RefusesAreasThatDoNotFit) {
    struct Bad {
        const char* name;
        void (*spoil)(DevmodeBuffer&);
        DWORD bufferSize;  // 0: the whole buffer
    };
    const Bad cases[] = {
        {"wrong signature", [](DevmodeBuffer& b) { b.at(220 + 64 + 4)[0] ^= 1; }, 0},
        {"size word beyond the device mode", [](DevmodeBuffer& b) { PutDword(b.at(220 + 8), 0xFFF0); }, 0},
        {"size word pointing at the last bytes", [](DevmodeBuffer& b) { b.at(220 + 8)[0] = 64 + 20; }, 0},
        {"declared area size larger than the device mode", [](DevmodeBuffer& b) { PutDword(b.at(220 + 64), 41); }, 0},
        {"declared area size huge", [](DevmodeBuffer& b) { PutDword(b.at(220 + 64), 0xFFFFFFF0); }, 0},
        {"declared area size below the old header", [](DevmodeBuffer& b) { PutDword(b.at(220 + 64), 8); }, 0},
        {"dmDriverExtra lies beyond the buffer", [](DevmodeBuffer& b) { b.dm()->dmDriverExtra = 0xFFFF; },
         220 + 64 + 39},
        {"truncated private area", [](DevmodeBuffer& b) { b.dm()->dmDriverExtra = 64 + 30; }, 0},
        {"buffer shorter than the public fields", [](DevmodeBuffer&) {}, 60},
        {"dmSize beyond the buffer", [](DevmodeBuffer& b) { b.dm()->dmSize = 0xFFFF; }, 0},
    };
    for (const Bad& c : cases) {
        DevmodeBuffer b = MakeDevmode(64, 8, 40);
        c.spoil(b);
        const DWORD size = c.bufferSize ? c.bufferSize : static_cast<DWORD>(b.bytes.size());
        // Copy into an exact-size heap block so that the sanitizer sees any read past it.
        std::vector<BYTE> exact(b.bytes.begin(), b.bytes.begin() + size);
        EXPECT_EQ(FindPrivateDevmode(reinterpret_cast<DEVMODEW*>(exact.data()), size, kCoreRaster), nullptr)
            << c.name;
    }
    EXPECT_EQ(FindPrivateDevmode(nullptr, 1000, kCoreRaster), nullptr);
    EXPECT_EQ(FindPrivateDevmode(nullptr, kCoreRaster), nullptr);
}

TEST(SettingsPrivDevmode, ProcessCoreKindVariant) {
    DevmodeBuffer b = MakeDevmode(200, 114, 40);
    const DWORD saved = GetProcessCoreKind();
    SetProcessCoreKind(kCorePostScript);
    EXPECT_EQ(reinterpret_cast<BYTE*>(FindPrivateDevmode(b.dm())), b.at(220 + 200));
    SetProcessCoreKind(kCoreUnknown);
    EXPECT_EQ(FindPrivateDevmode(b.dm()), nullptr);
    SetProcessCoreKind(saved);
}

}  // namespace
