/*
 * Checks the prt::crypto helpers and the emulated CryptoAPI against fixed vectors. Digests, HMACs,
 * DES-CBC and AES-128-CFB are run one-shot; digests are also fed to a Digest object in growing
 * pieces and reset between rounds. The CryptoApi fixture acquires providers and imports keys,
 * either as a plain blob or wrapped with the container's RSA exchange key. It records every
 * provider and key handle so TearDown can destroy keys before releasing their providers. Later
 * tests build CBC and CFB by hand from single-block calls, then probe size queries, error codes
 * and refused input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "win/crypto.h"

namespace {

// Turns pairs of hex digits into bytes. A trailing odd digit is dropped because the loop needs two
// characters left, so "abc" gives the single byte 0xab.
std::vector<uint8_t> unhex(std::string_view h) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// Renders n bytes as lowercase hex, high nibble first, two characters per byte, so byte 0x3c
// becomes "3c". Callers pass n explicitly, which lets a 20-byte buffer print only the 16 bytes of
// an MD5 result.
std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
std::string hex(const std::vector<uint8_t>& v) { return hex(v.data(), v.size()); }

using prt::crypto::Hash;

// One digest vector: the algorithm, the input, and the expected lowercase hex exactly as hex()
// prints it.
struct DigestCase {
    Hash kind;
    std::string data;
    const char* expect;
};

// Besides the short cases, the table includes empty input and a million-byte SHA-1 input that
// spans many blocks.
const DigestCase kDigests[] = {
    // RFC 1321 appendix A.5
    {Hash::md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {Hash::md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {Hash::md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {Hash::md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {Hash::md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {Hash::md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Hash::md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    // FIPS 180 examples
    {Hash::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Hash::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Hash::sha1, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Hash::sha1, std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// Each vector is checked three ways: the generic hash(), the algorithm-specific function, and a
// Digest object fed piece by piece.
TEST(CryptoDigest, KnownVectorsOneShotAndIncremental) {
    for (const auto& c : kDigests) {
        SCOPED_TRACE(std::string(c.expect));
        // Twenty bytes hold the larger SHA-1 result; for MD5 only the first digest_size() bytes
        // are compared.
        uint8_t out[20] = {};
        size_t n = prt::crypto::digest_size(c.kind);
        ASSERT_TRUE(prt::crypto::hash(c.kind, c.data.data(), c.data.size(), out));
        EXPECT_EQ(hex(out, n), c.expect);
        if (c.kind == Hash::md5) {
            ASSERT_TRUE(prt::crypto::md5(c.data.data(), c.data.size(), out));
        } else {
            ASSERT_TRUE(prt::crypto::sha1(c.data.data(), c.data.size(), out));
        }
        EXPECT_EQ(hex(out, n), c.expect);

        // Uneven pieces, then a reset and the same again.
        prt::crypto::Digest d(c.kind);
        ASSERT_TRUE(d.ok());
        // Round 0 uses the fresh object and round 1 the object reset at the end of round 0, so the
        // second round shows that reset() restores the initial state.
        for (int round = 0; round < 2; ++round) {
            size_t pos = 0, step = 1;
            while (pos < c.data.size()) {
                // Piece sizes grow as 1, 4, 13, 40, 121 and so on, clipped to what remains. For
                // example, "abc" is fed as 1 then 2 bytes. Empty input makes no update at all, so
                // finish() must work straight after construction or reset.
                size_t take = std::min(step, c.data.size() - pos);
                ASSERT_TRUE(d.update(c.data.data() + pos, take));
                pos += take;
                step = step * 3 + 1;
            }
            // Cleared so the check below cannot pass on the one-shot result still left in out.
            std::memset(out, 0, sizeof out);
            ASSERT_TRUE(d.finish(out));
            EXPECT_EQ(hex(out, n), c.expect);
            // Once finished, the object refuses further updates and a second finish until reset()
            // is called.
            EXPECT_FALSE(d.update("x", 1));
            EXPECT_FALSE(d.finish(out));
            ASSERT_TRUE(d.reset());
        }
    }
}

// Null data is refused only when a length is given; a null pointer with length zero hashes the
// empty input.
TEST(CryptoDigest, NullDataWithLengthFails) {
    uint8_t out[20];
    EXPECT_FALSE(prt::crypto::md5(nullptr, 3, out));
    EXPECT_TRUE(prt::crypto::sha1(nullptr, 0, out));
    EXPECT_EQ(hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// The key is a byte vector so keys of any byte values and lengths can be listed.
struct HmacCase {
    Hash kind;
    std::vector<uint8_t> key;
    std::string data;
    const char* expect;
};

// bytes() gives n copies of v; counting() gives 1, 2, ..., n, so counting(25) ends with 25.
std::vector<uint8_t> bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
    return v;
}

// Keys shorter than, equal to and longer than the hash block are covered. The 80-byte keys exceed
// the 64-byte block of both MD5 and SHA-1.
TEST(CryptoHmac, Rfc2202Vectors) {
    const std::string big1 = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string big2 = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
    const HmacCase cases[] = {
        {Hash::md5, bytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {Hash::md5, {'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {Hash::md5, bytes(16, 0xaa), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {Hash::md5, counting(25), std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {Hash::md5, bytes(16, 0x0c), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {Hash::md5, bytes(80, 0xaa), big1, "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {Hash::md5, bytes(80, 0xaa), big2, "6f630fad67cda0ee1fb1f562db3aa53e"},
        {Hash::sha1, bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Hash::sha1, {'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Hash::sha1, bytes(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Hash::sha1, counting(25), std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Hash::sha1, bytes(20, 0x0c), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Hash::sha1, bytes(80, 0xaa), big1, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Hash::sha1, bytes(80, 0xaa), big2, "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expect));
        uint8_t out[20] = {};
        // The generic hmac() and the per-algorithm wrapper must agree on each vector.
        ASSERT_TRUE(prt::crypto::hmac(c.kind, c.key.data(), c.key.size(), c.data.data(), c.data.size(), out));
        EXPECT_EQ(hex(out, prt::crypto::digest_size(c.kind)), c.expect);
        bool ok = c.kind == Hash::md5
                      ? prt::crypto::hmac_md5(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out)
                      : prt::crypto::hmac_sha1(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
        ASSERT_TRUE(ok);
        EXPECT_EQ(hex(out, prt::crypto::digest_size(c.kind)), c.expect);
    }
}

// Expected values computed once with `openssl enc -des-cbc -nopad` and `-aes-128-cfb`.
const char* kDesKey = "0123456789abcdef";
const char* kDesIv = "1234567890abcdef";
const char* kDesPlain = "Now is the time for all ";
const char* kDesCipher = "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6";
const char* kAesKey = "2b3f4c92420bce57e3989dce43c2c7c5";
const char* kAesIv = "000102030405060708090a0b0c0d0e0f";
const char* kAesPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* kAesCipher =
    "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
    "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6";

// Twenty-four bytes are exactly three DES blocks, so no padding is involved. Decryption then runs
// with input and output on the same buffer.
TEST(CryptoCipher, DesCbcKnownVectorBothWaysAndInPlace) {
    auto key = unhex(kDesKey), iv = unhex(kDesIv);
    std::vector<uint8_t> plain(kDesPlain, kDesPlain + 24), out(24);
    ASSERT_TRUE(prt::crypto::des_cbc(true, key.data(), iv.data(), plain.data(), plain.size(), out.data()));
    EXPECT_EQ(hex(out), kDesCipher);
    std::vector<uint8_t> buf = out;
    ASSERT_TRUE(prt::crypto::des_cbc(false, key.data(), iv.data(), buf.data(), buf.size(), buf.data()));
    EXPECT_EQ(buf, plain);
}

// Only whole 8-byte blocks are accepted, and length zero counts as a whole number of blocks. in
// has 13 bytes, so each tried length stays inside it.
TEST(CryptoCipher, DesCbcRefusesPartialBlocks) {
    auto key = unhex(kDesKey), iv = unhex(kDesIv);
    uint8_t in[13] = {}, out[16] = {};
    for (size_t len : {1u, 7u, 9u, 13u}) EXPECT_FALSE(prt::crypto::des_cbc(true, key.data(), iv.data(), in, len, out));
    EXPECT_TRUE(prt::crypto::des_cbc(true, key.data(), iv.data(), in, 0, out));
}

// CFB needs no padding, so 64 bytes encrypt to 64 and decrypt back with the same key and IV.
TEST(CryptoCipher, Aes128CfbKnownVectorsIncludingPartialSegment) {
    auto key = unhex(kAesKey), iv = unhex(kAesIv), plain = unhex(kAesPlain);
    std::vector<uint8_t> out(plain.size());
    ASSERT_TRUE(prt::crypto::aes128_cfb(true, key.data(), iv.data(), plain.data(), plain.size(), out.data()));
    EXPECT_EQ(hex(out), kAesCipher);
    std::vector<uint8_t> back(out.size());
    ASSERT_TRUE(prt::crypto::aes128_cfb(false, key.data(), iv.data(), out.data(), out.size(), back.data()));
    EXPECT_EQ(back, plain);

    // 13 bytes give 13 bytes.
    auto k2 = unhex("000102030405060708090a0b0c0d0e0f"), iv2 = unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    // The output vector holds exactly 13 bytes, matching the 26 expected hex digits.
    std::string msg = "hello, world!";
    std::vector<uint8_t> c(13);
    ASSERT_TRUE(prt::crypto::aes128_cfb(true, k2.data(), iv2.data(), reinterpret_cast<const uint8_t*>(msg.data()), 13, c.data()));
    EXPECT_EQ(hex(c), "0ec2ab845b7e113ff823b26312");
}

// Two 32-byte draws are expected to differ. A null pointer with zero length succeeds, while a null
// pointer with a length fails.
TEST(CryptoRandom, FillsAndDiffers) {
    uint8_t a[32] = {}, b[32] = {};
    ASSERT_TRUE(prt::crypto::random_bytes(a, sizeof a));
    ASSERT_TRUE(prt::crypto::random_bytes(b, sizeof b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    EXPECT_TRUE(prt::crypto::random_bytes(nullptr, 0));
    EXPECT_FALSE(prt::crypto::random_bytes(nullptr, 4));
}

// ---- CryptoAPI ----

class CryptoApi : public ::testing::Test {
protected:
    // Each test gets a fresh sandbox directory, removed again in TearDown.
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    // Keys are destroyed first and providers released after them, since the keys were made from
    // those providers; the sandbox goes last.
    void TearDown() override {
        for (auto k : keys_) CryptDestroyKey(k);
        for (auto p : provs_) CryptReleaseContext(p, 0);
        prt::sandbox::remove_temp(dir_);
    }
    // Opens the default container of the given provider type, with name selecting the provider. If
    // the container does not exist yet (NTE_BAD_KEYSET), it is created with CRYPT_NEWKEYSET. The
    // handle is recorded for TearDown.
    HCRYPTPROV acquire(DWORD type, const char* name = nullptr) {
        HCRYPTPROV p = 0;
        if (!CryptAcquireContextA(&p, nullptr, name, type, 0)) {
            EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
            EXPECT_TRUE(CryptAcquireContextA(&p, nullptr, name, type, CRYPT_NEWKEYSET));
        }
        provs_.push_back(p);
        return p;
    }
    // The key-exchange path: wrap raw key bytes with the container's exchange key.
    HCRYPTKEY import_simple(HCRYPTPROV p, ALG_ID alg, const std::vector<uint8_t>& raw) {
        // Gets the container's exchange key, generating an exportable one when the container has
        // none (NTE_NO_KEY).
        HCRYPTKEY x = 0;
        if (!CryptGetUserKey(p, AT_KEYEXCHANGE, &x)) {
            EXPECT_EQ(GetLastError(), NTE_NO_KEY);
            EXPECT_TRUE(CryptGenKey(p, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &x));
        }
        // The raw key is RSA-encrypted in a 256-byte buffer. len goes in as the raw size and comes
        // back as the ciphertext size, which is expected to be 128 bytes for the exchange key.
        std::vector<uint8_t> buf(256);
        std::memcpy(buf.data(), raw.data(), raw.size());
        DWORD len = static_cast<DWORD>(raw.size());
        EXPECT_TRUE(CryptEncrypt(x, 0, TRUE, 0, buf.data(), &len, static_cast<DWORD>(buf.size())));
        EXPECT_EQ(len, 128u);
        // SIMPLEBLOB layout: the 8-byte BLOBHEADER naming the imported key's algorithm, the 4-byte
        // ALG_ID of the wrapping key, then the wrapped bytes. That makes 12 + 128 = 140 bytes in
        // all.
        std::vector<uint8_t> blob(12 + len);
        BLOBHEADER h{SIMPLEBLOB, CUR_BLOB_VERSION, 0, alg};
        std::memcpy(blob.data(), &h, 8);
        ALG_ID wrap = CALG_RSA_KEYX;
        std::memcpy(blob.data() + 8, &wrap, 4);
        std::memcpy(blob.data() + 12, buf.data(), len);
        HCRYPTKEY k = 0;
        // The import unwraps with x, and the exchange-key handle is destroyed right after. The
        // blob is kept in last_blob_ so BadInputIsRefused can corrupt copies of it.
        EXPECT_TRUE(CryptImportKey(p, blob.data(), static_cast<DWORD>(blob.size()), x, CRYPT_EXPORTABLE, &k));
        CryptDestroyKey(x);
        keys_.push_back(k);
        last_blob_ = blob;
        return k;
    }
    HCRYPTKEY import_plain(HCRYPTPROV p, ALG_ID alg, const std::vector<uint8_t>& raw) {
        // PLAINTEXTKEYBLOB layout: BLOBHEADER, a 4-byte key length, then the key bytes in clear.
        // No exchange key is needed, so hExpKey is 0. An 8-byte DES key gives a 20-byte blob.
        std::vector<uint8_t> blob(12 + raw.size());
        BLOBHEADER h{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, alg};
        std::memcpy(blob.data(), &h, 8);
        DWORD n = static_cast<DWORD>(raw.size());
        std::memcpy(blob.data() + 8, &n, 4);
        std::memcpy(blob.data() + 12, raw.data(), raw.size());
        HCRYPTKEY k = 0;
        EXPECT_TRUE(CryptImportKey(p, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &k));
        keys_.push_back(k);
        return k;
    }
    // dir_ is the sandbox. provs_ and keys_ collect handles for TearDown, and last_blob_ holds the
    // most recent SIMPLEBLOB built by import_simple.
    std::string dir_;
    std::vector<HCRYPTPROV> provs_;
    std::vector<HCRYPTKEY> keys_;
    std::vector<uint8_t> last_blob_;
};

TEST_F(CryptoApi, AcquireRulesAndErrors) {
    // p starts non-zero to show that a failed acquire writes 0 into it.
    HCRYPTPROV p = 1;
    EXPECT_FALSE(CryptAcquireContextA(&p, "c", nullptr, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);
    EXPECT_EQ(p, 0u);
    ASSERT_TRUE(CryptAcquireContextA(&p, "c", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    provs_.push_back(p);
    HCRYPTPROV q = 0;
    // Container names compare without regard to case: "C" finds the container made as "c".
    // Creating it again therefore fails with NTE_EXISTS, while opening it through a named provider
    // of the same type succeeds.
    EXPECT_FALSE(CryptAcquireContextA(&q, "C", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), NTE_EXISTS);
    ASSERT_TRUE(CryptAcquireContextA(&q, "C", MS_ENHANCED_PROV_A, PROV_RSA_FULL, 0));
    provs_.push_back(q);

    // Type 99 is not a defined provider type, and an unknown provider name gives
    // NTE_KEYSET_NOT_DEF. The AES provider name is refused together with PROV_RSA_FULL.
    EXPECT_FALSE(CryptAcquireContextA(&q, nullptr, nullptr, 99, 0));
    EXPECT_EQ(GetLastError(), NTE_PROV_TYPE_NOT_DEF);
    EXPECT_FALSE(CryptAcquireContextA(&q, nullptr, "No Such Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), NTE_KEYSET_NOT_DEF);
    EXPECT_FALSE(CryptAcquireContextA(&q, nullptr, MS_ENH_RSA_AES_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    // Releasing a handle that was never issued reports NTE_BAD_UID.
    EXPECT_FALSE(CryptReleaseContext(0x12345, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST_F(CryptoApi, HashSizeProtocolAndFinishedState) {
    HCRYPTPROV p = acquire(PROV_RSA_FULL);
    // Digests of "abc", which the loop feeds as "a" then "bc" to show that data accumulates across
    // calls.
    struct Row { ALG_ID alg; const char* expect; } rows[] = {
        {CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    };
    for (const auto& r : rows) {
        HCRYPTHASH h = 0;
        ASSERT_TRUE(CryptCreateHash(p, r.alg, 0, 0, &h));
        ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("a"), 1, 0));
        ASSERT_TRUE(CryptHashData(h, reinterpret_cast<const BYTE*>("bc"), 2, 0));
        // HP_HASHSIZE writes the digest length, 16 or 20, into a DWORD.
        DWORD size = 0, len = 4;
        ASSERT_TRUE(CryptGetHashParam(h, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &len, 0));
        // A null buffer asks only for the size.
        DWORD need = 0;
        ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, nullptr, &need, 0));
        EXPECT_EQ(need, size);
        uint8_t out[20] = {};
        // One byte short: the call fails with ERROR_MORE_DATA and writes the needed size back into
        // small.
        DWORD small = size - 1;
        EXPECT_FALSE(CryptGetHashParam(h, HP_HASHVAL, out, &small, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(small, size);
        ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, out, &need, 0));
        EXPECT_EQ(hex(out, need), r.expect);
        // Reading HP_HASHVAL finishes the hash, so further data is refused with
        // NTE_BAD_HASH_STATE, yet the value can still be read.
        EXPECT_FALSE(CryptHashData(h, reinterpret_cast<const BYTE*>("x"), 1, 0));
        EXPECT_EQ(GetLastError(), NTE_BAD_HASH_STATE);
        ASSERT_TRUE(CryptGetHashParam(h, HP_HASHVAL, out, &need, 0));  // value stays readable
        EXPECT_EQ(hex(out, need), r.expect);
        EXPECT_TRUE(CryptDestroyHash(h));
        // A destroyed handle is no longer valid, so a second destroy fails with NTE_BAD_HASH.
        EXPECT_FALSE(CryptDestroyHash(h));
        EXPECT_EQ(GetLastError(), NTE_BAD_HASH);
    }
    HCRYPTHASH h = 0;
    // A cipher algorithm is not accepted as a hash.
    EXPECT_FALSE(CryptCreateHash(p, CALG_DES, 0, 0, &h));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
}

TEST_F(CryptoApi, DesBlockByBlockCbcThroughSimpleBlobMatchesVector) {
    HCRYPTPROV p = acquire(PROV_RSA_FULL, MS_ENHANCED_PROV_A);
    HCRYPTKEY k = import_simple(p, CALG_DES, unhex(kDesKey));
    ASSERT_NE(k, 0u);
    // One block per call with the chaining value set by hand.
    std::vector<uint8_t> chain = unhex(kDesIv), out;
    DWORD mode = CRYPT_MODE_CBC;
    // Each of the three blocks is encrypted alone, with mode and IV set before every call and the
    // IV taken from the previous ciphertext block. A non-final call on 8 bytes must return exactly
    // 8.
    for (int b = 0; b < 3; ++b) {
        ASSERT_TRUE(CryptSetKeyParam(k, KP_MODE, reinterpret_cast<BYTE*>(&mode), 0));
        ASSERT_TRUE(CryptSetKeyParam(k, KP_IV, chain.data(), 0));
        uint8_t blk[8];
        std::memcpy(blk, kDesPlain + 8 * b, 8);
        DWORD len = 8;
        ASSERT_TRUE(CryptEncrypt(k, 0, FALSE, 0, blk, &len, 8));
        ASSERT_EQ(len, 8u);
        out.insert(out.end(), blk, blk + 8);
        chain.assign(blk, blk + 8);
    }
    EXPECT_EQ(hex(out), kDesCipher);

    // Decrypting the whole run in one non-final call gives the text back.
    auto iv = unhex(kDesIv);
    // The IV is set back to its start; one non-final decrypt of all 24 bytes then chains across
    // the three blocks by itself.
    ASSERT_TRUE(CryptSetKeyParam(k, KP_IV, iv.data(), 0));
    DWORD len = 24;
    ASSERT_TRUE(CryptDecrypt(k, 0, FALSE, 0, out.data(), &len));
    EXPECT_EQ(std::string(out.begin(), out.end()), kDesPlain);
}

TEST_F(CryptoApi, AesKeystreamBlockMatchesCfb) {
    // Needs the AES provider type, since PROV_RSA_FULL refuses AES keys, as BadInputIsRefused
    // shows.
    HCRYPTPROV p = acquire(PROV_RSA_AES);
    auto key = unhex(kAesKey), iv = unhex(kAesIv), plain = unhex(kAesPlain);
    // CFB-128 built from single-block encryptions with a freshly imported key (IV zero).
    std::vector<uint8_t> feedback = iv, out;
    // Per 16-byte segment: encrypt the feedback block, XOR the result with the plaintext, and use
    // that ciphertext as the next feedback.
    for (size_t off = 0; off < plain.size(); off += 16) {
        // A freshly imported key has a zero IV, so one CBC block equals the bare block cipher.
        // Reusing one key would chain the previous call's output into the next.
        HCRYPTKEY k = import_simple(p, CALG_AES_128, key);
        uint8_t ks[16];
        std::memcpy(ks, feedback.data(), 16);
        DWORD len = 16;
        ASSERT_TRUE(CryptEncrypt(k, 0, FALSE, 0, ks, &len, 16));
        for (size_t i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(plain[off + i] ^ ks[i]));
        feedback.assign(out.end() - 16, out.end());
    }
    EXPECT_EQ(hex(out), kAesCipher);
}

// Final calls pad on encrypt and strip on decrypt. With the 13-byte message, DES-CBC and AES-CBC
// pad to 16 bytes, while CFB adds nothing and gives 13; want is the expected hex length divided by
// two.
TEST_F(CryptoApi, FinalCallsPadAndStripAndSizeQuery) {
    struct Row {
        DWORD type;
        ALG_ID alg;
        const char* key;
        DWORD mode;
        const char* expect;
    } rows[] = {
        // openssl enc -des-cbc / -aes-128-cbc / -aes-128-cfb8 with a zero IV
        {PROV_RSA_FULL, CALG_DES, "0123456789abcdef", CRYPT_MODE_CBC, "c371b65e1e4a22492858d75eeb5a98c9"},
        {PROV_RSA_AES, CALG_AES_128, "000102030405060708090a0b0c0d0e0f", CRYPT_MODE_CBC, "24bbc98e30146959557b6d3a328a33ee"},
        {PROV_RSA_AES, CALG_AES_128, "000102030405060708090a0b0c0d0e0f", CRYPT_MODE_CFB, "ae47eeec9726eecfd7944e2385"},
    };
    const std::string msg = "hello, world!";
    for (const auto& r : rows) {
        SCOPED_TRACE(r.expect);
        HCRYPTPROV p = acquire(r.type);
        // Imported in clear, so the IV is zero and the mode is CBC by default; only the CFB row
        // changes the mode.
        HCRYPTKEY k = import_plain(p, r.alg, unhex(r.key));
        if (r.mode != CRYPT_MODE_CBC) {
            DWORD m = r.mode;
            ASSERT_TRUE(CryptSetKeyParam(k, KP_MODE, reinterpret_cast<BYTE*>(&m), 0));
        }
        const DWORD want = static_cast<DWORD>(std::strlen(r.expect) / 2);
        DWORD len = static_cast<DWORD>(msg.size());
        // A null buffer on a final call is a size query. len goes in as the plaintext length and
        // comes back as the padded length.
        ASSERT_TRUE(CryptEncrypt(k, 0, TRUE, 0, nullptr, &len, 0));
        EXPECT_EQ(len, want);
        std::vector<uint8_t> buf(msg.begin(), msg.end());
        // 32 bytes leave room for the 16-byte padded output.
        buf.resize(32);
        len = static_cast<DWORD>(msg.size());
        // A buffer size one short of want fails with ERROR_MORE_DATA and reports want in len.
        EXPECT_FALSE(CryptEncrypt(k, 0, TRUE, 0, buf.data(), &len, want - 1));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(len, want);
        len = static_cast<DWORD>(msg.size());
        ASSERT_TRUE(CryptEncrypt(k, 0, TRUE, 0, buf.data(), &len, static_cast<DWORD>(buf.size())));
        ASSERT_EQ(len, want);
        EXPECT_EQ(hex(buf.data(), len), r.expect);
        // The final call returned the key to its IV, so the same call repeats.
        ASSERT_TRUE(CryptDecrypt(k, 0, TRUE, 0, buf.data(), &len));
        EXPECT_EQ(std::string(buf.begin(), buf.begin() + len), msg);
    }
}

TEST_F(CryptoApi, BadInputIsRefused) {
    HCRYPTPROV p = acquire(PROV_RSA_FULL);
    // The DES key is made through import_simple so that last_blob_ holds a valid SIMPLEBLOB to
    // damage.
    HCRYPTKEY k = import_simple(p, CALG_DES, unhex(kDesKey));
    ASSERT_NE(k, 0u);
    HCRYPTKEY bad = 0;
    // A blob cut short, a blob with a lying body length, another version, AES on the RSA full type.
    std::vector<uint8_t> blob = last_blob_;
    // Seven bytes do not hold the 8-byte header. Dropping the last byte leaves the wrapped key one
    // byte short.
    EXPECT_FALSE(CryptImportKey(p, blob.data(), 7, 0, 0, &bad));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    EXPECT_FALSE(CryptImportKey(p, blob.data(), static_cast<DWORD>(blob.size() - 1), 0, 0, &bad));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    // Offset 20 lies inside the wrapped key, which starts at 12; the unwrap fails, and no specific
    // error code is checked.
    blob[20] ^= 0x55;
    EXPECT_FALSE(CryptImportKey(p, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &bad));
    blob = last_blob_;
    // Byte 1 is bVersion, and 3 is not CUR_BLOB_VERSION.
    blob[1] = 3;
    EXPECT_FALSE(CryptImportKey(p, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &bad));
    EXPECT_EQ(GetLastError(), NTE_BAD_VER);
    blob = last_blob_;
    // aiKeyAlg starts at byte 4, little-endian, so replacing the low byte of CALG_DES (0x6601)
    // yields 0x660E.
    blob[4] = 0x0E;  // CALG_AES_128
    EXPECT_FALSE(CryptImportKey(p, blob.data(), static_cast<DWORD>(blob.size()), 0, 0, &bad));
    EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
    // A PLAINTEXTKEYBLOB whose length field claims 200 key bytes while the blob ends right after
    // its 12-byte header.
    uint8_t plain[12] = {PLAINTEXTKEYBLOB, 2, 0, 0, 0x01, 0x66, 0, 0, 200, 0, 0, 0};
    EXPECT_FALSE(CryptImportKey(p, plain, sizeof plain, 0, 0, &bad));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);

    // A non-final partial block, and a final decrypt with broken padding.
    uint8_t data[16] = {};
    DWORD len = 5;
    // Without the final flag the length must be a whole number of 8-byte DES blocks, and 5 is not.
    EXPECT_FALSE(CryptEncrypt(k, 0, FALSE, 0, data, &len, 16));
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    len = 8;
    ASSERT_TRUE(CryptEncrypt(k, 0, FALSE, 0, data, &len, 16));
    EXPECT_FALSE(CryptDecrypt(k, 0, TRUE, 0, data, &len));  // zeros do not decrypt to valid padding
    EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
    // OFB is not accepted as a mode for this key.
    DWORD mode = CRYPT_MODE_OFB;
    EXPECT_FALSE(CryptSetKeyParam(k, KP_MODE, reinterpret_cast<BYTE*>(&mode), 0));
    // 0x777 was never issued as a key handle.
    EXPECT_FALSE(CryptEncrypt(0x777, 0, TRUE, 0, data, &len, 16));
    EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
}

TEST_F(CryptoApi, GenRandom) {
    HCRYPTPROV p = acquire(PROV_RSA_FULL);
    uint8_t a[16] = {}, b[16] = {};
    // Two 16-byte draws from the provider are expected to differ. A null output with a length and
    // a zero provider handle are refused with different codes.
    ASSERT_TRUE(CryptGenRandom(p, sizeof a, a));
    ASSERT_TRUE(CryptGenRandom(p, sizeof b, b));
    EXPECT_NE(std::memcmp(a, b, 16), 0);
    EXPECT_FALSE(CryptGenRandom(p, 4, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(CryptGenRandom(0, 4, a));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

}  // namespace
