/*
 * Tests the Base64 coder, the keyed byte scrambler and the protected strings built on them. The
 * small helpers turn each return code into text, so a failure shows up as "rc<code>" in the
 * comparison. Protected strings are scrambled with a key and then Base64-encoded. The fixture
 * points the key setting at a registry path, so that a key stored there replaces the built-in one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sandbox.h"
#include "util/protect.h"
#include "win/registry.h"

using namespace Kwpf;

namespace {

// Returns the encoded text on a zero return code, and "rc" plus the code otherwise. The 64-byte
// buffer is large enough for every case used here.
std::string Encode(const std::string& bytes) {
    char out[64];
    int n = -1;
    int rc = Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), out, &n,
                          sizeof out);
    return rc == 0 ? std::string(out, n) : "rc" + std::to_string(rc);
}

// This works the same way as Encode. A result of "" means the decoder returned 0 and wrote no
// bytes.
std::string Decode(const std::string& text) {
    uint8_t out[64];
    int n = -1;
    int rc = Base64Decode(text.data(), static_cast<int>(text.size()), out, &n, sizeof out);
    return rc == 0 ? std::string(reinterpret_cast<char*>(out), n) : "rc" + std::to_string(rc);
}

TEST(Base64, Cases) {
    // The input length modulo 3 decides the padding. For example, "abcd" is one full group plus
    // one byte left over, so it becomes 8 characters ending in "==".
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"abcd", "YWJjZA=="}, {std::string("\0\xff", 2), "AP8="},
    };
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(Encode(plain), coded);
        EXPECT_EQ(Decode(coded), plain);
    }
    // Line breaks, spaces and tabs are skipped while decoding.
    EXPECT_EQ(Decode("YWJj\r\nZA=="), "abcd");
    EXPECT_EQ(Decode(" Y W\tJj "), "abc");
    // "YQ" lacks its padding. The incomplete group is dropped, but the call still returns 0.
    EXPECT_EQ(Decode("YQ"), "");  // a group cut short writes nothing
}

TEST(Base64, Limits) {
    char out[8];
    int n = 0;
    const uint8_t in[3] = {1, 2, 3};
    // Three bytes encode to 4 characters, so a capacity of 3 gives -3. A null input gives -1 and a
    // zero length gives -2.
    EXPECT_EQ(Base64Encode(in, 3, out, &n, 3), -3);
    EXPECT_EQ(Base64Encode(nullptr, 3, out, &n, 8), -1);
    EXPECT_EQ(Base64Encode(in, 0, out, &n, 8), -2);
    uint8_t bytes[8];
    // Decoding "YWJjZA==" yields four bytes, yet a capacity of 5 is still refused. A zero capacity
    // gives -2 and a null output buffer gives -1.
    EXPECT_EQ(Base64Decode("YWJjZA==", 8, bytes, &n, 5), -3);
    EXPECT_EQ(Base64Decode("YWJj", 4, bytes, &n, 0), -2);
    EXPECT_EQ(Base64Decode("YWJj", 4, nullptr, &n, 3), -1);
}

TEST(Scramble, RoundTripAndCapacity) {
    const uint8_t in[5] = {'h', 'e', 'l', 'l', 'o'};
    uint8_t once[5], twice[5];
    int n = -1;
    // Running the scramble twice with the same key restores the input, so one function both
    // encodes and decodes.
    ASSERT_EQ(ScrambleBytes(in, 5, once, &n, 5, kDefaultProtectionKey), 0);
    EXPECT_EQ(n, 5);
    EXPECT_NE(std::memcmp(in, once, 5), 0);
    ASSERT_EQ(ScrambleBytes(once, 5, twice, &n, 5, kDefaultProtectionKey), 0);
    EXPECT_EQ(std::memcmp(in, twice, 5), 0);
    n = -1;
    // When the capacity is too short, n reports what was written before the -3: nothing for a
    // capacity of 3, and 4 bytes for a capacity of 4.
    EXPECT_EQ(ScrambleBytes(in, 5, once, &n, 3, kDefaultProtectionKey), -3);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(ScrambleBytes(in, 5, once, &n, 4, kDefaultProtectionKey), -3);
    EXPECT_EQ(n, 4);
}

class ProtectedStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = prt::sandbox::make_temp();
        // The key setting is read from this path. TearDown sets it back to empty so that later
        // tests use the built-in key.
        SetProtectionKeySettingsPath(u"Software\\Demo\\Print Driver Data");
    }
    void TearDown() override {
        SetProtectionKeySettingsPath(u"");
        prt::sandbox::remove_temp(dir_);
    }
    // Writes the key value with any registry type, so the tests can store both wrongly sized
    // values and DWORD values.
    void StoreKey(const void* bytes, DWORD size, DWORD type) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Demo\\Print Driver Data", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, kProtectionKeyValueName, 0, type, static_cast<const BYTE*>(bytes), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::string dir_;
};

TEST_F(ProtectedStringTest, RoundTripWithTheBuiltInKey) {
    // An empty string maps to an empty string in both directions.
    EXPECT_EQ(EncodeProtectedString(""), "");
    EXPECT_EQ(DecodeProtectedString(""), "");
    std::string coded = EncodeProtectedString("1234");
    // The 4 scrambled bytes encode to 8 Base64 characters, and the last two are padding.
    EXPECT_EQ(coded.size(), 8u);
    EXPECT_EQ(coded.substr(6), "==");
    EXPECT_EQ(DecodeProtectedString(coded), "1234");
    for (std::string t : {"a", "ab", "user\xC3\xA9", "a much longer passcode value"})
        EXPECT_EQ(DecodeProtectedString(EncodeProtectedString(t)), t);
    // With no key stored, the built-in key kDefaultProtectionKey is the one used.
    EXPECT_EQ(EncodeProtectedString("1234"), EncodeProtectedString("1234", kDefaultProtectionKey));
}

TEST_F(ProtectedStringTest, KeyComesFromTheSetting) {
    std::string builtIn = EncodeProtectedString("secret");
    const uint8_t key[4] = {1, 2, 3, 4};
    // A 4-byte REG_BINARY value becomes the key, so the encoded text changes but still decodes.
    StoreKey(key, 4, REG_BINARY);
    EXPECT_EQ(GetProtectionKey(), (ProtectionKey{1, 2, 3, 4}));
    std::string coded = EncodeProtectedString("secret");
    EXPECT_NE(coded, builtIn);
    EXPECT_EQ(DecodeProtectedString(coded), "secret");
    EXPECT_EQ(coded, EncodeProtectedString("secret", ProtectionKey{1, 2, 3, 4}));
    // A value of the wrong size leaves the built-in key in force.
    const uint8_t wrong[3] = {9, 9, 9};
    StoreKey(wrong, 3, REG_BINARY);
    // The 3-byte value is ignored, so text encoded with the built-in key decodes again.
    EXPECT_EQ(GetProtectionKey(), kDefaultProtectionKey);
    EXPECT_EQ(DecodeProtectedString(builtIn), "secret");
    DWORD word = 0x04030201;
    // A REG_DWORD value is accepted too. On a little-endian machine, 0x04030201 is stored as the
    // bytes 1, 2, 3, 4.
    StoreKey(&word, 4, REG_DWORD);
    EXPECT_EQ(GetProtectionKey(), (ProtectionKey{1, 2, 3, 4}));
}

}  // namespace
