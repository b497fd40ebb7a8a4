// USM back end: all SNMPv3 hashing, keying and ciphers of the process, serialised.
#include <cstring>
#include <vector>

#include "pms_usm.h"
#include "win/crypto.h"

namespace UsmCryptoApi {

namespace {
using prt::crypto::Hash;

// true selects MD5, false selects SHA-1.
Hash kind(bool md5) { return md5 ? Hash::md5 : Hash::sha1; }

bool digest_into(bool md5, const uint8_t* data, size_t len, uint8_t* out, size_t* out_len) {
    size_t size = prt::crypto::digest_size(kind(md5));
    // A buffer shorter than the digest is refused. out_len is only updated on success, and null
    // data is accepted when len is 0.
    if (!out || !out_len || *out_len < size || (!data && len)) return false;
    // The service may not read from the caller's buffer in place; hash a copy.
    std::vector<uint8_t> copy(data, data + len);
    if (!prt::crypto::hash(kind(md5), copy.data(), copy.size(), out)) return false;
    *out_len = size;
    return true;
}
}  // namespace

// Built on first use. None of the functions in this namespace take it themselves, so serialising
// them is left to callers.
std::mutex& crypto_lock() {
    static std::mutex lock;
    return lock;
}

// Fills total_len bytes with the pass phrase repeated and hashes them once. Example: pass "abc"
// and total_len 10 gives filled 3, then 6 after one doubling. Since 4 < 6, the loop stops, and the
// final copy adds 4 bytes, giving "abcabcabca". Empty input returns 0 before out is checked.
int password_to_key(bool md5, size_t total_len, const uint8_t* pass, size_t pass_len, uint8_t* out,
                    size_t* out_len) {
    if (!pass || pass_len == 0 || total_len == 0) return 0;
    std::vector<uint8_t> buf(total_len);
    size_t filled = pass_len < total_len ? pass_len : total_len;
    std::memcpy(buf.data(), pass, filled);
    // Doubling copies: the filled prefix is always whole repetitions of the pass phrase.
    while (total_len - filled >= filled) {
        std::memcpy(buf.data() + filled, buf.data(), filled);
        filled *= 2;
    }
    std::memcpy(buf.data() + filled, buf.data(), total_len - filled);
    size_t size = prt::crypto::digest_size(kind(md5));
    if (!out || !out_len || *out_len < size) return 0;
    if (!prt::crypto::hash(kind(md5), buf.data(), buf.size(), out)) return 0;
    *out_len = size;
    return 1;
}

int hash(bool md5, const uint8_t* data, size_t len, uint8_t* out, size_t* out_len) {
    return digest_into(md5, data, len, out, out_len) ? 1 : 0;
}

// HMAC with a 64-byte block. A longer key is hashed first, and a shorter one is zero-padded.
int keyed_hash(bool md5, const uint8_t* key, size_t key_len, const uint8_t* msg, size_t len, uint8_t* out,
               size_t* out_len) {
    if ((!key && key_len) || (!msg && len) || !out || !out_len) return 0;
    const size_t size = prt::crypto::digest_size(kind(md5));
    if (*out_len < size) return 0;
    uint8_t block[64] = {};
    if (key_len > sizeof block) {
        size_t n = sizeof block;
        if (!digest_into(md5, key, key_len, block, &n)) return 0;
    } else if (key_len) {
        std::memcpy(block, key, key_len);
    }
    uint8_t pad[64];
    for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
    prt::crypto::Digest inner(kind(md5));
    uint8_t inner_digest[prt::crypto::kMaxDigestSize];
    // The inner digest covers the inner pad followed by the message.
    if (!inner.ok() || !inner.update(pad, 64) || !inner.update(msg, len) || !inner.finish(inner_digest)) return 0;
    for (size_t i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
    prt::crypto::Digest outer(kind(md5));
    // The outer digest covers the outer pad followed by the inner digest, truncated to this hash's
    // size.
    if (!outer.ok() || !outer.update(pad, 64) || !outer.update(inner_digest, size) || !outer.finish(out)) return 0;
    *out_len = size;
    return 1;
}

// Pads to des_output_length(len), with each added byte equal to the number of bytes added. If that
// length were 16 for 13 input bytes, three bytes of value 3 would follow. out must hold the padded
// length, which is what is returned.
static long des_run(bool encrypt, const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[8],
                    const uint8_t iv[8]) {
    // Protocol messages are far below this; it keeps the rounded length from wrapping.
    if ((!in && len) || !out || !key || !iv || len > 0x7FFFFFF0u) return -1;
    const size_t total = des_output_length(len);
    std::vector<uint8_t> blocks(total);
    if (len) std::memcpy(blocks.data(), in, len);
    const uint8_t fill = static_cast<uint8_t>(total - len);
    for (size_t i = len; i < total; ++i) blocks[i] = fill;
    if (total && !prt::crypto::des_cbc(encrypt, key, iv, blocks.data(), total, blocks.data())) return -1;
    if (total) std::memcpy(out, blocks.data(), total);
    return static_cast<long>(total);
}

long des_encrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[8], const uint8_t iv[8]) {
    return des_run(true, in, out, len, key, iv);
}
long des_decrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[8], const uint8_t iv[8]) {
    return des_run(false, in, out, len, key, iv);
}

// CFB keeps the length, so there is no padding and len is returned. A zero length skips the
// cipher.
long aes_encrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[16], const uint8_t iv[16]) {
    if ((!in && len) || (!out && len) || !key || !iv) return -1;
    if (len && !prt::crypto::aes128_cfb(true, key, iv, in, len, out)) return -1;
    return static_cast<long>(len);
}
long aes_decrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[16], const uint8_t iv[16]) {
    if ((!in && len) || (!out && len) || !key || !iv) return -1;
    if (len && !prt::crypto::aes128_cfb(false, key, iv, in, len, out)) return -1;
    return static_cast<long>(len);
}

// A zero length succeeds without calling the service.
int random_bytes(uint8_t* out, size_t len) {
    if (!out && len) return 0;
    return len == 0 || prt::crypto::random_bytes(out, len) ? 1 : 0;
}

// Every byte is ORed into diff, so the loop always runs all len bytes wherever the first mismatch
// is. len 0 gives true.
bool equal_constant_time(const uint8_t* a, const uint8_t* b, size_t len) {
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < len; ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace UsmCryptoApi
