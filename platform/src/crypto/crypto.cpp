// Digests, HMAC, ciphers and random bytes over OpenSSL libcrypto.
// Single DES lives only in OpenSSL 3's legacy provider for EVP, so it goes through the
// low-level DES routines, which need no provider.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "win/crypto.h"

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace prt::crypto {

namespace {

// Any value other than `md5` selects SHA-1.
const EVP_MD* md_of(Hash h) { return h == Hash::md5 ? EVP_md5() : EVP_sha1(); }

}  // namespace

// Yields 16 for MD5 and 20 for SHA-1, the lengths every routine here checks OpenSSL's reported
// output against.
size_t digest_size(Hash h) { return h == Hash::md5 ? kMd5Size : kSha1Size; }

bool hash(Hash h, const void* data, size_t len, uint8_t* out) {
    // An empty input may pass null data. A static byte stands in so the digest call always
    // receives a valid pointer.
    if (!out || (!data && len)) return false;
    unsigned int n = 0;
    static const uint8_t empty = 0;
    return EVP_Digest(data ? data : &empty, len, out, &n, md_of(h), nullptr) == 1 && n == digest_size(h);
}

bool md5(const void* data, size_t len, uint8_t out[16]) { return hash(Hash::md5, data, len, out); }
bool sha1(const void* data, size_t len, uint8_t out[20]) { return hash(Hash::sha1, data, len, out); }

// The context is null when allocation or initialization failed, which `ok()` reports. `finished`
// blocks updates after `finish` until `reset`.
struct Digest::State {
    EVP_MD_CTX* ctx = nullptr;
    bool finished = false;
    ~State() { EVP_MD_CTX_free(ctx); }
};

Digest::Digest(Hash h) : kind_(h), state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    // On init failure the context is freed and nulled, so the object exists but reports `!ok()`
    // and every operation fails.
    if (state_->ctx && EVP_DigestInit_ex(state_->ctx, md_of(h), nullptr) != 1) {
        EVP_MD_CTX_free(state_->ctx);
        state_->ctx = nullptr;
    }
}

Digest::~Digest() = default;
// A moved-from `Digest` has a null `state_`, so `ok()` and all operations on it return false.
Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

bool Digest::ok() const { return state_ && state_->ctx; }

bool Digest::update(const void* data, size_t len) {
    if (!ok() || state_->finished || (!data && len)) return false;
    // Zero-length updates succeed without touching OpenSSL, even with null data.
    if (len == 0) return true;
    return EVP_DigestUpdate(state_->ctx, data, len) == 1;
}

bool Digest::finish(uint8_t* out) {
    if (!ok() || state_->finished || !out) return false;
    unsigned int n = 0;
    // The digest is marked finished before finalizing, so even a failed finish refuses further
    // updates until `reset`.
    state_->finished = true;
    return EVP_DigestFinal_ex(state_->ctx, out, &n) == 1 && n == size();
}

bool Digest::reset() {
    if (!ok()) return false;
    state_->finished = false;
    // Reinitializes the same context with the digest chosen at construction, clearing the finished
    // flag so the object can be reused.
    return EVP_DigestInit_ex(state_->ctx, md_of(kind_), nullptr) == 1;
}

bool hmac(Hash h, const void* key, size_t key_len, const void* data, size_t len, uint8_t* out) {
    // The HMAC call takes the key length as an `int`, so longer keys are refused rather than
    // truncated. Null pointers with zero length are swapped for a static byte.
    if (!out || (!key && key_len) || (!data && len) || key_len > INT_MAX) return false;
    static const uint8_t empty = 0;
    unsigned int n = 0;
    return HMAC(md_of(h), key ? key : &empty, static_cast<int>(key_len),
                static_cast<const unsigned char*>(data ? data : &empty), len, out, &n) != nullptr &&
           n == digest_size(h);
}

bool hmac_md5(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[16]) {
    return hmac(Hash::md5, key, key_len, data, len, out);
}

bool hmac_sha1(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[20]) {
    return hmac(Hash::sha1, key, key_len, data, len, out);
}

bool des_cbc(bool encrypt, const uint8_t key[8], const uint8_t iv[8], const uint8_t* in, size_t len, uint8_t* out) {
    // CBC here does no padding, so the length must be a whole number of 8-byte blocks. The
    // `LONG_MAX` limit exists because the DES routine takes a `long` length.
    if (!key || !iv || len % 8 != 0 || (len && (!in || !out))) return false;
    if (len > static_cast<size_t>(LONG_MAX)) return false;
    if (len == 0) return true;
    DES_cblock k;
    DES_cblock chain;
    std::memcpy(k, key, 8);
    // The IV is copied into a local chain because the DES routine updates the chain it is given.
    // The caller's IV is left untouched, and each call is a separate message.
    std::memcpy(chain, iv, 8);
    DES_key_schedule ks;
    DES_set_key_unchecked(&k, &ks);
    DES_ncbc_encrypt(in, out, static_cast<long>(len), &ks, &chain, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    OPENSSL_cleanse(&ks, sizeof ks);
    OPENSSL_cleanse(k, sizeof k);
    return true;
}

bool aes128_cfb(bool encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t len,
                uint8_t* out) {
    // CFB with 128-bit feedback needs no block alignment, so any length is accepted.
    if (!key || !iv || (len && (!in || !out))) return false;
    if (len == 0) return true;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key, iv, encrypt ? 1 : 0) == 1;
    size_t done = 0;
    while (ok && done < len) {
        // Input is fed in chunks of at most 2^30 bytes because the update call takes an `int`
        // length. The context carries the feedback state across chunks.
        int chunk = static_cast<int>(len - done > (1u << 30) ? (1u << 30) : len - done);
        int n = 0;
        ok = EVP_CipherUpdate(ctx, out + done, &n, in + done, chunk) == 1 && n == chunk;
        done += static_cast<size_t>(chunk);
    }
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool random_bytes(void* out, size_t len) {
    if (len == 0) return true;
    if (!out) return false;
    auto* p = static_cast<unsigned char*>(out);
    while (len) {
        // The same 2^30-byte chunking applies here because `RAND_bytes` takes an `int` length. Any
        // failed chunk fails the whole call, which may leave the buffer partly filled.
        int chunk = static_cast<int>(len > (1u << 30) ? (1u << 30) : len);
        if (RAND_bytes(p, chunk) != 1) return false;
        p += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

}  // namespace prt::crypto
