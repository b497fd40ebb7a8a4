/*
 * Tests the device-mode store of CPrinterDriverSettings against DEVMODEW buffers that the tests
 * build themselves. Each feature's text is set through SetOption and read back as bytes at its
 * ordered offset inside the private area. Damaged buffers must be refused by ResolveBuffer and by
 * the option calls. The model's default private device-mode file is compared with a header plus
 * the store's current values. Each buffer holds the public DEVMODEW, then a 64-byte core whose
 * size word is at byte 8 of the driver part, then a PrivateDevmode header and the store's values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "settings_fixture.h"

using namespace Kwpf;

namespace {

constexpr DWORD kCoreSize = 64;

class SettingsDevmode : public settingstest::SettingsSandbox {
protected:
    // A raster-core DEVMODE with a core part of 64 bytes and the demo model's private area.
    std::vector<BYTE> MakeDevmode(DWORD valueSize) {
        // The private area is its header plus the store's value bytes, and this total goes into
        // both size words of the header.
        const DWORD areaSize = kPrivateDevmodeHeaderSize + valueSize;
        std::vector<BYTE> b(sizeof(DEVMODEW) + kCoreSize + areaSize, 0);
        auto* dm = reinterpret_cast<DEVMODEW*>(b.data());
        dm->dmSize = sizeof(DEVMODEW);
        // dmDriverExtra counts the core and the private area together, so the buffer is exactly
        // dmSize + dmDriverExtra bytes long.
        dm->dmDriverExtra = static_cast<WORD>(kCoreSize + areaSize);
        // Only the low byte of the core size word is written; 64 fits in it, and the zeroed buffer
        // supplies the high byte.
        b[sizeof(DEVMODEW) + 8] = kCoreSize;
        auto* p = reinterpret_cast<PrivateDevmode*>(b.data() + sizeof(DEVMODEW) + kCoreSize);
        // Size, signature and version are each written both to the field and to its copy, so the
        // header reads as a current versioned one.
        p->size = p->sizeCopy = areaSize;
        p->signature = p->signatureCopy = kPrivateDevmodeSignature;
        p->version = p->versionCopy = GetDriverVersionNumber();
        return b;
    }
};

TEST_F(SettingsDevmode, ValuesSitAtTheirOrderOffsets) {
    HANDLE h = InstallDemo();
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    // "*DMOrder:" texts 1, 10, 11, 2, 3, 4, 5, 6, 9: "10" and "11" come before "9" and "2".
    const struct {
        const char* name;
        DWORD offset;
        const char* text;
        std::vector<BYTE> bytes;
    } fields[] = {
        {"JobHold", 0, "Secure", {10, 0}},
        {"PrinterPreference", 2, "True", {1}},
        {"OverlayName", 3, "OVL", {'O', 'V', 'L', 0}},
        {"TonerSave", 19, "True", {1}},
        {"MarginShift", 20, "-3", {0xFD, 0xFF}},
        {"ZoomRatio", 22, "2.5", {0, 0, 0x20, 0x40}},
        {"StampPattern", 26, "a1b2c3d4", {0xA1, 0xB2, 0xC3, 0xD4}},
        {"CopyCountLimit", 30, "258", {2, 1, 0, 0}},
        {"DocPropFileName", 34, "f.ini", {'f', 0, '.', 0, 'i', 0, 'n', 0, 'i', 0, 0, 0}},
    };
    // The fields before DocPropFileName take 34 bytes; DocPropFileName starts at 34 and, as the
    // last field in order, supplies the remaining 520.
    const DWORD valueSize = router.GetStore(kStoreDevmode)->GetValueSize();
    EXPECT_EQ(valueSize, 34u + 520u);
    std::vector<BYTE> devmode = MakeDevmode(valueSize);
    auto* dm = reinterpret_cast<DEVMODEW*>(devmode.data());
    const DWORD size = static_cast<DWORD>(devmode.size());
    // Feature values start after the public fields, the 64-byte core and the private header; each
    // field's bytes are checked at this base plus its offset.
    const size_t values = sizeof(DEVMODEW) + kCoreSize + kPrivateDevmodeHeaderSize;
    for (const auto& f : fields) {
        EXPECT_EQ(router.GetStore(kStoreDevmode)->FindValue(f.name)->GetOffset(), f.offset) << f.name;
        // Passing the device mode makes SetOption write into this buffer's private area; the
        // ASSERT ends the loop, so a failed write is not read as wrong bytes.
        ASSERT_EQ(router.SetOption(dm, size, f.name, f.text), S_OK) << f.name;
        // Numbers are stored little-endian. -3 as a 16-bit two's complement gives FD FF. 258 =
        // 0x0102 gives 02 01 00 00. 2.5 as a float is 0x40200000, which gives 00 00 20 40. The hex
        // text a1b2c3d4 becomes those bytes in order, and the file name is UTF-16 with a
        // terminating zero.
        EXPECT_EQ(std::vector<BYTE>(devmode.begin() + values + f.offset,
                                    devmode.begin() + values + f.offset + f.bytes.size()),
                  f.bytes)
            << f.name;
    }
    for (const auto& f : fields) {
        const char* text = nullptr;
        ASSERT_EQ(router.GetOption(dm, size, f.name, &text), S_OK) << f.name;
        // ZoomRatio reads back with six decimals, so its text differs from the one set;
        // StampPattern's text is not compared.
        if (std::string(f.name) == "ZoomRatio") {
            EXPECT_STREQ(text, "2.500000");
        } else if (std::string(f.name) != "StampPattern") {
            EXPECT_STREQ(text, f.text) << f.name;
        }
    }
    // The device mode's bytes were written; the router's own binding was not needed.
    EXPECT_EQ(router.GetStore(kStoreDevmode)->GetArea(), nullptr);
}

// Each case damages one word of an otherwise valid buffer, or shortens it by a byte. ResolveBuffer
// must then refuse it and clear the out pointer, and both option calls on a device-mode feature
// must fail with E_FAIL. A NonDev feature is still set through the same arguments.
TEST_F(SettingsDevmode, DevmodesThatCannotHoldTheStoreAreRefused) {
    HANDLE h = InstallDemo();
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    const DWORD valueSize = router.GetStore(kStoreDevmode)->GetValueSize();
    const struct {
        const char* name;
        void (*spoil)(std::vector<BYTE>&);
        DWORD trim;  // bytes cut from the end of the buffer and from the size given
    } cases[] = {
        {"size given one byte short", [](std::vector<BYTE>&) {}, 1},
        {"private size word too small", [](std::vector<BYTE>& b) { b[220 + kCoreSize] -= 1; }, 0},
        {"core size word past the end", [](std::vector<BYTE>& b) { b[220 + 8] = 0xF0; }, 0},
        {"wrong signature", [](std::vector<BYTE>& b) { b[220 + kCoreSize + 4] ^= 0x20; }, 0},
        {"dmDriverExtra shorter than the area",
         [](std::vector<BYTE>& b) { reinterpret_cast<DEVMODEW*>(b.data())->dmDriverExtra -= 10; }, 0},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> devmode = MakeDevmode(valueSize);
        c.spoil(devmode);
        // Trimming shortens the buffer itself, so the size passed below shrinks with it.
        devmode.resize(devmode.size() - c.trim);
        std::vector<BYTE> exact(devmode);  // exact-size block: reads past it are caught
        auto* dm = reinterpret_cast<DEVMODEW*>(exact.data());
        const DWORD size = static_cast<DWORD>(exact.size());
        // Preset to a non-null value, so the check below proves that ResolveBuffer writes nullptr
        // when it refuses.
        BYTE* area = reinterpret_cast<BYTE*>(1);
        EXPECT_FALSE(router.ResolveBuffer(dm, size, kStoreDevmode, &area)) << c.name;
        EXPECT_EQ(area, nullptr) << c.name;
        const char* text = nullptr;
        EXPECT_EQ(router.GetOption(dm, size, "CopyCountLimit", &text), E_FAIL) << c.name;
        EXPECT_EQ(router.SetOption(dm, size, "CopyCountLimit", "1"), E_FAIL) << c.name;
        // Other stores still answer.
        EXPECT_EQ(router.SetOption(dm, size, "NonDevCounter", "3"), S_OK) << c.name;
    }
    // A private part whose own size is too small is not bound.
    std::vector<BYTE> small(kPrivateDevmodeHeaderSize + valueSize - 1, 0);
    // Bound directly, this private part is one byte short of header plus values, and its size word
    // says so.
    auto* p = reinterpret_cast<PrivateDevmode*>(small.data());
    p->size = static_cast<DWORD>(small.size());
    router.SetPrivateDevmode(p);
    EXPECT_EQ(router.GetStore(kStoreDevmode)->GetArea(), nullptr);
    const char* text = nullptr;
    // With no device mode given and no area bound, the device-mode store has nothing to read, so
    // GetOption fails.
    EXPECT_EQ(router.GetOption(nullptr, 0, "CopyCountLimit", &text), E_FAIL);
}

// The model's default private device mode: the header and every device-mode default.
// PRT_WRITE_DEFAULT_DEVMODE=1 rewrites the file after the description's device-mode features change.
TEST_F(SettingsDevmode, ModelDefaultFileMatchesTheLayout) {
    HANDLE h = InstallDemo();
    CPrinterDriverSettings router(Describe(h), h, nullptr);
    CPreservation* store = router.GetStore(kStoreDevmode);
    const DWORD size = kPrivateDevmodeHeaderSize + store->GetValueSize();
    std::vector<BYTE> expected(size, 0);
    auto* p = reinterpret_cast<PrivateDevmode*>(expected.data());
    p->size = p->sizeCopy = size;
    p->signature = p->signatureCopy = kPrivateDevmodeSignature;
    p->version = p->versionCopy = GetDriverVersionNumber();
    p->firstUse = 1;
    // Binding the expected buffer lets SetOption with a null device mode write straight into it.
    router.SetPrivateDevmode(p);
    for (const auto& [name, value] : store->GetValues()) {
        std::string text;
        ASSERT_TRUE(value->GetValueText(&text));
        ASSERT_EQ(router.SetOption(nullptr, 0, name.c_str(), text.c_str()), S_OK) << name;
    }
    const std::string path = dxdq::kDemoModel + "/DEMOMFP.dxdm";
    // The file is rewritten from the expected image only when the variable is exactly "1", and
    // this happens before the read, so the comparison then checks that write.
    if (const char* w = std::getenv("PRT_WRITE_DEFAULT_DEVMODE"); w && std::string(w) == "1")
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(expected.data()), size);
    const std::string file = dxdq::ReadAll(path);
    EXPECT_EQ(std::vector<BYTE>(file.begin(), file.end()), expected);
}

}  // namespace
