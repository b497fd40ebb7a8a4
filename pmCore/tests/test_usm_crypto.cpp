// USM cryptography: RFC 3414 key vectors, HMAC, DES and AES against openssl's results, and the
// Net-SNMP entry points the packaged library reaches.
#include <gtest/gtest.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>
#include <net-snmp/library/snmp_api.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/scapi.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pms_usm.h"

namespace {

// Reads two hex digits per byte; a trailing odd digit is ignored.
std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies the text without its terminator.
std::vector<uint8_t> bytes(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// Type identifiers passed with their full length of 10; a shorter length does not match, as the
// tests below show.
const oid kHmacMd5[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const oid kHmacSha1[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid kDes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};
const oid kAes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 4};
const oid k3Des[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 3};

// One password-to-key case: the hash type, the expected key in hex and the expected localised key
// in hex.
struct KeyVector {
    const oid* type;
    const char* ku;
    const char* kul;
};

// RFC 3414 A.3.1 and A.3.2: "maplesyrup", engine 000000000000000000000002.
const KeyVector kKeyVectors[] = {
    {kHmacMd5, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
    {kHmacSha1, "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
};

// Each vector is checked for the unlocalised key and then for the key localised to the engine
// identifier.
TEST(UsmCrypto, PasswordToKeyAndLocalisationGiveTheRfcKeys) {
    const std::vector<uint8_t> engine = hex("000000000000000000000002");
    for (const KeyVector& v : kKeyVectors) {
        u_char ku[32];
        size_t ku_len = sizeof ku;
        // The pass phrase is 10 bytes and is passed without its terminator.
        ASSERT_EQ(generate_Ku(v.type, 10, reinterpret_cast<const u_char*>("maplesyrup"), 10, ku, &ku_len), 0);
        EXPECT_EQ(std::vector<uint8_t>(ku, ku + ku_len), hex(v.ku));
        // Localisation is the library's own code, hashing through our sc_hash.
        u_char kul[32];
        size_t kul_len = sizeof kul;
        // The entry-call counter rising shows that localisation passed through the counted entry
        // points.
        uint64_t before = pms_usm_entry_calls();
        ASSERT_EQ(generate_kul(v.type, 10, engine.data(), engine.size(), ku, ku_len, kul, &kul_len), 0);
        EXPECT_GT(pms_usm_entry_calls(), before);
        EXPECT_EQ(std::vector<uint8_t>(kul, kul + kul_len), hex(v.kul));
    }
}

// password_to_key must give the same digest as hashing the pass phrase repeated byte by byte to
// the total length.
TEST(UsmCrypto, PasswordToKeyFillsCyclicallyForAnyLength) {
    // A pass phrase that does not divide the length: compare with a byte-by-byte fill.
    const char* pass = "abcdefg";
    // The totals are shorter than, equal to and one longer than the 7-byte pass phrase, plus
    // larger ones that cycle many times.
    for (size_t total : {1u, 6u, 7u, 8u, 100u, 1048576u}) {
        std::vector<uint8_t> buf(total);
        for (size_t i = 0; i < total; ++i) buf[i] = static_cast<uint8_t>(pass[i % 7]);
        uint8_t want[20], got[20];
        size_t want_len = 20, got_len = 20;
        // false selects the hash with a 20-byte digest, as both calls write 20 bytes; success is
        // reported as 1.
        ASSERT_EQ(UsmCryptoApi::hash(false, buf.data(), buf.size(), want, &want_len), 1);
        ASSERT_EQ(UsmCryptoApi::password_to_key(false, total, reinterpret_cast<const uint8_t*>(pass), 7, got, &got_len), 1);
        EXPECT_EQ(0, std::memcmp(want, got, 20)) << total;
    }
    uint8_t out[16];
    size_t len = sizeof out;
    // The output is 16 bytes, too small for the 20-byte digest, so the call returns 0.
    EXPECT_EQ(UsmCryptoApi::password_to_key(false, 100, reinterpret_cast<const uint8_t*>(pass), 7, out, &len), 0)
        << "16 bytes cannot hold a SHA-1 digest";
    // A null pass phrase of length 0 also gives 0.
    EXPECT_EQ(UsmCryptoApi::password_to_key(true, 100, nullptr, 0, out, &len), 0);
}

// Only the two hash types in kKeyVectors derive keys; others fail with SNMPERR_GENERR.
TEST(UsmCrypto, GenerateKuRejectsOtherHashes) {
    const oid sha256[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 5};
    u_char ku[64];
    size_t len = sizeof ku;
    EXPECT_EQ(generate_Ku(sha256, 10, reinterpret_cast<const u_char*>("maplesyrup"), 10, ku, &len), SNMPERR_GENERR);
    // The right identifier given with length 9 is treated as unknown.
    EXPECT_EQ(generate_Ku(kHmacMd5, 9, reinterpret_cast<const u_char*>("maplesyrup"), 10, ku, &len), SNMPERR_GENERR);
}

// One keyed-hash case: hash type, key, message and the expected full MAC in hex.
struct MacVector {
    const oid* type;
    std::vector<uint8_t> key;
    const char* message;
    const char* mac;
};

// Each case is run twice: once for the whole digest, once cut to 12 bytes.
TEST(UsmCrypto, KeyedHashMatchesRfc2104AndRfc2202) {
    const MacVector table[] = {
        {kHmacMd5, std::vector<uint8_t>(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {kHmacSha1, std::vector<uint8_t>(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        // A key longer than the block is replaced by its digest.
        {kHmacMd5, std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {kHmacSha1, std::vector<uint8_t>(80, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    for (const MacVector& v : table) {
        const std::vector<uint8_t> msg = bytes(v.message), want = hex(v.mac);
        u_char mac[64];
        size_t len = 32;  // more than any digest: the whole digest comes back
        ASSERT_EQ(sc_generate_keyed_hash(v.type, 10, v.key.data(), v.key.size(), msg.data(), msg.size(), mac, &len), 0);
        EXPECT_EQ(std::vector<uint8_t>(mac, mac + len), want);
        // Asking for 12 bytes returns exactly the first 12 bytes of the full MAC.
        len = 12;
        ASSERT_EQ(sc_generate_keyed_hash(v.type, 10, v.key.data(), v.key.size(), msg.data(), msg.size(), mac, &len), 0);
        ASSERT_EQ(len, 12u);
        EXPECT_EQ(0, std::memcmp(mac, want.data(), 12));
    }
}

// Checks compare the first 12 bytes of the MAC; every failure case returns
// SNMPERR_SC_GENERAL_FAILURE.
TEST(UsmCrypto, CheckKeyedHash) {
    // RFC 2104's "Jefe" vector.
    const std::vector<uint8_t> key = bytes("Jefe"), msg = bytes("what do ya want for nothing?"),
                               mac = hex("750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(sc_check_keyed_hash(kHmacMd5, 10, key.data(), 4, msg.data(), msg.size(), mac.data(), 12), 0);
    std::vector<uint8_t> bad = mac;
    // One flipped bit in the last compared byte is enough to fail.
    bad[11] ^= 1;
    EXPECT_EQ(sc_check_keyed_hash(kHmacMd5, 10, key.data(), 4, msg.data(), msg.size(), bad.data(), 12),
              SNMPERR_SC_GENERAL_FAILURE);
    // The identifier length of 9 makes the type unknown.
    EXPECT_EQ(sc_check_keyed_hash(kHmacMd5, 9, key.data(), 4, msg.data(), msg.size(), mac.data(), 12),
              SNMPERR_SC_GENERAL_FAILURE);
    // A null MAC fails, and so does a zero key length below.
    EXPECT_EQ(sc_check_keyed_hash(kHmacMd5, 10, key.data(), 4, msg.data(), msg.size(), nullptr, 12),
              SNMPERR_SC_GENERAL_FAILURE);
    EXPECT_EQ(sc_check_keyed_hash(kHmacMd5, 10, key.data(), 0, msg.data(), msg.size(), mac.data(), 12),
              SNMPERR_SC_GENERAL_FAILURE);
    // A MAC longer than the message, or than the digest, never matches.
    EXPECT_EQ(sc_check_keyed_hash(kHmacMd5, 10, key.data(), 4, msg.data(), 4, mac.data(), 12),
              SNMPERR_SC_GENERAL_FAILURE);
    // The first 16 bytes match the full digest, but a 32-byte MAC is longer than the 16-byte
    // digest and fails even with a 64-byte message.
    std::vector<uint8_t> long_mac(32, 0);
    std::memcpy(long_mac.data(), mac.data(), 16);
    const std::vector<uint8_t> long_msg(64, 'x');
    EXPECT_EQ(sc_check_keyed_hash(kHmacMd5, 10, key.data(), 4, long_msg.data(), 64, long_mac.data(), 32),
              SNMPERR_SC_GENERAL_FAILURE);
}

// 13 bytes of plain text are filled to 16 with three bytes of value 3, so the output is one block
// longer than the last partial one.
TEST(UsmCrypto, DesPadsTheLastBlockAndAgreesWithOpenssl) {
    // openssl enc -des-cbc -nopad -K 0123456789abcdef -iv fedcba9876543210 on "Hello, world!" 03 03 03
    std::vector<uint8_t> key = hex("0123456789abcdef0000000000000000"), iv = hex("fedcba9876543210");
    const std::vector<uint8_t> plain = bytes("Hello, world!");
    u_char cipher[32];
    size_t len = sizeof cipher;
    // The key buffer holds 16 bytes; the IV is 8.
    ASSERT_EQ(sc_encrypt(kDes, 10, key.data(), 16, iv.data(), 8, plain.data(), 13, cipher, &len), 0);
    ASSERT_EQ(len, 16u);
    EXPECT_EQ(std::vector<uint8_t>(cipher, cipher + 16), hex("cc35b5011df19955c3625629e199a7dd"));
    u_char back[32];
    size_t back_len = sizeof back;
    // Decryption gives back all 16 bytes, filling included; the caller strips it.
    ASSERT_EQ(sc_decrypt(kDes, 10, key.data(), 16, iv.data(), 8, cipher, 16, back, &back_len), 0);
    ASSERT_EQ(back_len, 16u);
    EXPECT_EQ(0, std::memcmp(back, plain.data(), 13));
    EXPECT_EQ(back[13], 3);
    EXPECT_EQ(back[14], 3);
    EXPECT_EQ(back[15], 3);
    // The output must have room for the filled block.
    len = 15;
    // 15 bytes of room cannot take the 16-byte result.
    EXPECT_EQ(sc_encrypt(kDes, 10, key.data(), 16, iv.data(), 8, plain.data(), 13, cipher, &len), SNMPERR_GENERR);
    len = sizeof cipher;
    // A key shorter than 8 bytes is refused.
    EXPECT_EQ(sc_encrypt(kDes, 10, key.data(), 7, iv.data(), 8, plain.data(), 13, cipher, &len), SNMPERR_GENERR);
}

// In CFB mode the cipher text is as long as the plain text: 13 bytes give 13 and 29 give 29.
TEST(UsmCrypto, AesCfbKeepsTheLengthAndAgreesWithOpenssl) {
    std::vector<uint8_t> key = hex("000102030405060708090a0b0c0d0e0f"), iv = hex("0f0e0d0c0b0a09080706050403020100");
    struct {
        const char* plain;
        const char* cipher;
    } table[] = {
        {"Hello, world!", "68cc95fedb607b9f6b6d90b84d"},
        {"Hello, world! This is SNMPv3.", "68cc95fedb607b9f6b6d90b84d8ecd0296ce15f58d349ca958c26b9528"},
    };
    for (const auto& row : table) {
        const std::vector<uint8_t> plain = bytes(row.plain);
        u_char out[64];
        size_t len = sizeof out;
        ASSERT_EQ(sc_encrypt(kAes, 10, key.data(), 16, iv.data(), 16, plain.data(), plain.size(), out, &len), 0);
        EXPECT_EQ(std::vector<uint8_t>(out, out + len), hex(row.cipher));
        u_char back[64];
        size_t back_len = sizeof back;
        ASSERT_EQ(sc_decrypt(kAes, 10, key.data(), 16, iv.data(), 16, out, len, back, &back_len), 0);
        // Decryption returns exactly the original bytes, with no filling to strip.
        EXPECT_EQ(std::vector<uint8_t>(back, back + back_len), plain);
    }
}

// Only the DES and AES types are handled; k3Des fails both ways with SNMPERR_GENERR.
TEST(UsmCrypto, OtherPrivacyTypesFail) {
    std::vector<uint8_t> key(32, 1), iv(16, 2), plain(13, 3);
    u_char out[32];
    size_t len = sizeof out;
    EXPECT_EQ(sc_encrypt(k3Des, 10, key.data(), 32, iv.data(), 8, plain.data(), 13, out, &len), SNMPERR_GENERR);
    EXPECT_EQ(sc_decrypt(k3Des, 10, key.data(), 32, iv.data(), 8, plain.data(), 13, out, &len), SNMPERR_GENERR);
}

// The same len is reused for the second draw, so it must still be 32 after the first.
TEST(UsmCrypto, RandomBytes) {
    u_char a[32] = {}, b[32] = {};
    size_t len = sizeof a;
    ASSERT_EQ(sc_random(a, &len), 0);
    ASSERT_EQ(sc_random(b, &len), 0);
    // Two 32-byte draws being equal would show the source repeating.
    EXPECT_NE(0, std::memcmp(a, b, sizeof a));
}

TEST(UsmCrypto, ConstantTimeCompare) {
    const uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    EXPECT_TRUE(UsmCryptoApi::equal_constant_time(a, a, 4));
    EXPECT_FALSE(UsmCryptoApi::equal_constant_time(a, b, 4));
    // Only the first n bytes are compared, so the differing fourth byte is ignored.
    EXPECT_TRUE(UsmCryptoApi::equal_constant_time(a, b, 3));
}

TEST(UsmCrypto, SelfCheckFindsOurEntryPointsInUse) { EXPECT_TRUE(pms_usm_self_check()); }

// Eight threads derive keys at once, alternating between the two vectors with t % 2.
TEST(UsmCrypto, ThreadsDeriveKeysAtOnce) {
    std::vector<std::thread> threads;
    // int rather than bool, because std::vector<bool> packs elements into shared words and
    // concurrent writes to different slots would race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            const KeyVector& v = kKeyVectors[t % 2];
            u_char ku[32];
            size_t len = sizeof ku;
            // Each thread writes only its own slot, and the main thread reads the slots after
            // every join.
            ok[t] = generate_Ku(v.type, 10, reinterpret_cast<const u_char*>("maplesyrup"), 10, ku, &len) == 0 &&
                    std::vector<uint8_t>(ku, ku + len) == hex(v.ku);
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
