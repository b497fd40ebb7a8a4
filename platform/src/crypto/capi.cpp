// CryptoAPI over the same primitives: providers, hashes, session keys with the original's
// chaining rules, and an RSA key-exchange key per container for SIMPLEBLOB import.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/internal.h"
#include "sandbox.h"
#include "win/crypto.h"

namespace {

using prt::crypto::Hash;

// Deleter for `unique_ptr`, also passed to the `shared_ptr` built in `generate_rsa`, so every
// owned `EVP_PKEY` is freed through `EVP_PKEY_free`.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// One named key set. The exchange key is shared by `shared_ptr` with any key objects handed out
// for it, so replacing or erasing the container does not free a key a live handle still uses.
struct Container {
    std::shared_ptr<EVP_PKEY> exchange;  // RSA key pair, or empty
};

// Each acquired context records its provider type, which later decides which session algorithms
// `alg_supported` allows. It also holds its own reference to the container, so the context keeps
// working after the container leaves the name map.
struct Provider {
    DWORD type = 0;
    std::shared_ptr<Container> container;
};

// Once `done` is set by the first `HP_HASHVAL` read, `value` holds the finished digest for later
// reads, and further hashing fails with `NTE_BAD_HASH_STATE`.
struct HashObject {
    Hash kind;
    prt::crypto::Digest digest;
    bool done = false;
    uint8_t value[prt::crypto::kMaxDigestSize] = {};
    explicit HashObject(Hash h) : kind(h), digest(h) {}
};

// A key is either RSA (`rsa` set, `key` empty) or a DES/AES session key (`key` holds 8 or 16
// bytes). `chain` is the running CBC/CFB feedback register, reloaded from `iv` by `restart`. For
// DES only the first 8 bytes of `iv` and `chain` are used.
struct KeyObject {
    ALG_ID alg = 0;
    std::shared_ptr<EVP_PKEY> rsa;  // CALG_RSA_KEYX
    std::vector<uint8_t> key;       // session keys
    DWORD mode = CRYPT_MODE_CBC;
    DWORD mode_bits = 8;
    uint8_t iv[16] = {};
    uint8_t chain[16] = {};
    // Wipes the session key bytes whenever a key handle is destroyed or an object fails to be
    // registered.
    ~KeyObject() {
        if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    }
    // Only session keys reach this, so anything other than DES is AES-128.
    size_t block() const { return alg == CALG_DES ? 8 : 16; }
};

// The low 4 bits of each handle carry one of these tags, so handles of different kinds never share
// a value even though they draw from one counter.
enum : ULONG_PTR { kTagProv = 1, kTagHash = 2, kTagKey = 3 };

// One mutex guards all four maps. Pointers returned by the `find_*` helpers are only valid while
// it is held and the entry is not erased.
struct State {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Container>> containers;
    std::map<ULONG_PTR, Provider> provs;
    std::map<ULONG_PTR, std::unique_ptr<HashObject>> hashes;
    std::map<ULONG_PTR, std::unique_ptr<KeyObject>> keys;
    ULONG_PTR next = 1;
    // The counter starts at 1, so no handle is ever 0, and 0 can mean "none" (for example a null
    // `hHash`). For example, the first call, with `kTagProv`, yields `(1 << 4) | 1` = `0x11`, and
    // the next, with `kTagHash`, yields `0x22`.
    ULONG_PTR make(ULONG_PTR tag) { return (next++ << 4) | tag; }
};

State& state() {
    // The state is created once and intentionally never destroyed. A sandbox reset drops only the
    // named containers. Open contexts, hashes and keys survive, and contexts still reach their
    // containers through their own `shared_ptr`.
    static State* s = [] {
        auto* st = new State;
        prt::sandbox::on_reset([st] {
            std::lock_guard lock(st->mu);
            st->containers.clear();
        });
        return st;
    }();
    return *s;
}

// Lets callers write `return fail(code)`, setting the thread's last error and returning `FALSE` in
// one step.
BOOL fail(DWORD code) {
    SetLastError(code);
    return FALSE;
}

bool type_supported(DWORD type) { return type == PROV_RSA_FULL || type == PROV_RSA_SCHANNEL || type == PROV_RSA_AES; }

bool name_matches(DWORD type, const char* name) {
    // A null or empty provider name accepts any supported type. A non-empty name must be one of
    // the standard names for that type.
    if (!name || !*name) return true;
    std::string_view n(name);
    switch (type) {
    case PROV_RSA_FULL:
        return n == MS_DEF_PROV_A || n == MS_ENHANCED_PROV_A || n == MS_STRONG_PROV_A;
    case PROV_RSA_SCHANNEL:
        return n == MS_DEF_RSA_SCHANNEL_PROV_A;
    case PROV_RSA_AES:
        return n == MS_ENH_RSA_AES_PROV_A;
    default:
        return false;
    }
}

// DES is offered by all three provider types, while AES-128 needs `PROV_RSA_AES`.
bool alg_supported(DWORD prov_type, ALG_ID alg) {
    if (alg == CALG_DES) return true;
    if (alg == CALG_AES_128) return prov_type == PROV_RSA_AES;
    return false;
}

// Returns 0 for any other algorithm; callers check `alg_supported` first.
size_t key_length(ALG_ID alg) { return alg == CALG_DES ? 8 : alg == CALG_AES_128 ? 16 : 0; }

// Returns an empty pointer when generation fails; callers map that to `NTE_FAIL`.
std::shared_ptr<EVP_PKEY> generate_rsa(unsigned bits) {
    EVP_PKEY* k = EVP_RSA_gen(bits);
    if (!k) return {};
    return std::shared_ptr<EVP_PKEY>(k, PkeyFree());
}

// Encrypts one block of a session key in place.
bool block_encrypt(const KeyObject& k, const uint8_t* in, uint8_t* out) {
    // DES is keyed from the first 8 key bytes with the unchecked setter, so parity bits are not
    // enforced. The schedule and key copy are wiped before returning.
    if (k.alg == CALG_DES) {
        DES_cblock key;
        std::memcpy(key, k.key.data(), 8);
        DES_key_schedule ks;
        DES_set_key_unchecked(&key, &ks);
        DES_cblock i;
        DES_cblock o;
        std::memcpy(i, in, 8);
        DES_ecb_encrypt(&i, &o, &ks, DES_ENCRYPT);
        std::memcpy(out, o, 8);
        OPENSSL_cleanse(&ks, sizeof ks);
        OPENSSL_cleanse(key, sizeof key);
        return true;
    }
    // AES builds a fresh ECB context per block with padding off, so exactly 16 bytes come out or
    // the call fails.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int n = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k.key.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_EncryptUpdate(ctx, out, &n, in, 16) == 1 && n == 16;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Mirror of `block_encrypt` using the cipher's decrypt direction. CBC and ECB decryption need it;
// CFB never does.
bool block_decrypt(const KeyObject& k, const uint8_t* in, uint8_t* out) {
    if (k.alg == CALG_DES) {
        DES_cblock key;
        std::memcpy(key, k.key.data(), 8);
        DES_key_schedule ks;
        DES_set_key_unchecked(&key, &ks);
        DES_cblock i;
        DES_cblock o;
        std::memcpy(i, in, 8);
        DES_ecb_encrypt(&i, &o, &ks, DES_DECRYPT);
        std::memcpy(out, o, 8);
        OPENSSL_cleanse(&ks, sizeof ks);
        OPENSSL_cleanse(key, sizeof key);
        return true;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int n = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k.key.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_DecryptUpdate(ctx, out, &n, in, 16) == 1 && n == 16;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Runs the key's mode over len bytes in place; len is whole units except for a final CFB tail.
bool run_mode(KeyObject& k, bool encrypt, uint8_t* data, size_t len) {
    // `tmp` and `saved` are 16 bytes so they fit either cipher's block.
    const size_t b = k.block();
    uint8_t tmp[16];
    if (k.mode == CRYPT_MODE_CFB) {
        // CFB advances `mode_bits / 8` bytes per step. For example, with DES and the default 8
        // bits, each step encrypts the 8-byte register, XORs one data byte, then drops the
        // register's first byte and appends that byte's ciphertext. Both directions use
        // `block_encrypt`.
        const size_t s = k.mode_bits / 8;
        for (size_t off = 0; off < len; off += s) {
            size_t n = std::min(s, len - off);
            if (!block_encrypt(k, k.chain, tmp)) return false;
            uint8_t cipher[16];
            for (size_t i = 0; i < n; ++i) {
                uint8_t in = data[off + i];
                data[off + i] = static_cast<uint8_t>(in ^ tmp[i]);
                // The register always takes ciphertext: the output when encrypting, the input when
                // decrypting.
                cipher[i] = encrypt ? data[off + i] : in;
            }
            // Shift the feedback register by one unit and append the ciphertext.
            std::memmove(k.chain, k.chain + n, b - n);
            // A final partial unit shifts by its own length `n` rather than the full unit size.
            std::memcpy(k.chain + b - n, cipher, n);
        }
        return true;
    }
    // ECB and CBC walk whole blocks. Callers guarantee `len` is a multiple of the block size.
    for (size_t off = 0; off < len; off += b) {
        uint8_t* blk = data + off;
        if (k.mode == CRYPT_MODE_ECB) {
            if (!(encrypt ? block_encrypt(k, blk, tmp) : block_decrypt(k, blk, tmp))) return false;
            std::memcpy(blk, tmp, b);
        } else if (encrypt) {
            // CBC encrypt XORs the plaintext with the previous ciphertext (or IV) before
            // encrypting, then keeps the new ciphertext as the chain.
            for (size_t i = 0; i < b; ++i) tmp[i] = static_cast<uint8_t>(blk[i] ^ k.chain[i]);
            if (!block_encrypt(k, tmp, blk)) return false;
            std::memcpy(k.chain, blk, b);
        } else {
            // The ciphertext block is saved first because it is overwritten in place and is the
            // next block's chain value.
            uint8_t saved[16];
            std::memcpy(saved, blk, b);
            if (!block_decrypt(k, blk, tmp)) return false;
            for (size_t i = 0; i < b; ++i) blk[i] = static_cast<uint8_t>(tmp[i] ^ k.chain[i]);
            std::memcpy(k.chain, saved, b);
        }
    }
    return true;
}

// Copies all 16 bytes, so a DES key's unused upper half is copied too. It is called after every
// successful `CryptSetKeyParam` and after every `Final` encrypt or decrypt, so each message starts
// from the IV.
void restart(KeyObject& k) { std::memcpy(k.chain, k.iv, sizeof k.chain); }

HashObject* find_hash(State& st, HCRYPTHASH h) {
    auto it = st.hashes.find(h);
    return it == st.hashes.end() ? nullptr : it->second.get();
}

KeyObject* find_key(State& st, HCRYPTKEY h) {
    auto it = st.keys.find(h);
    return it == st.keys.end() ? nullptr : it->second.get();
}

Provider* find_prov(State& st, HCRYPTPROV h) {
    auto it = st.provs.find(h);
    return it == st.provs.end() ? nullptr : &it->second;
}

// Modulus size in bytes, for example 128 for a 1024-bit key; this is both the ciphertext length
// and the buffer size the RSA paths demand.
size_t rsa_size(const EVP_PKEY* k) { return static_cast<size_t>(EVP_PKEY_get_size(k)); }

// PKCS#1 v1.5 with the key; in and out are in the original's little-endian byte order.
std::optional<std::vector<uint8_t>> rsa_crypt(EVP_PKEY* key, bool encrypt, const uint8_t* in, size_t len) {
    // Ciphertext is reversed into big-endian before decryption, and produced ciphertext is
    // reversed afterwards. Plaintext is left in its given order both ways.
    std::vector<uint8_t> src(in, in + len);
    if (!encrypt) std::reverse(src.begin(), src.end());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) return std::nullopt;
    // The output buffer is sized to the modulus and then trimmed to the length OpenSSL reports,
    // which is shorter for decrypted plaintext.
    std::vector<uint8_t> out(rsa_size(key));
    size_t outlen = out.size();
    bool ok = (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &outlen, src.data(), src.size())
                       : EVP_PKEY_decrypt(ctx, out.data(), &outlen, src.data(), src.size())) == 1;
    EVP_PKEY_CTX_free(ctx);
    // The input copy is wiped because on encryption it holds plaintext.
    OPENSSL_cleanse(src.data(), src.size());
    if (!ok) return std::nullopt;
    out.resize(outlen);
    if (encrypt) std::reverse(out.begin(), out.end());
    return out;
}

// A zero hash handle means the caller asked for no hashing, so the call succeeds. Encrypt passes
// plaintext before padding; decrypt passes plaintext after padding is removed.
BOOL hash_plaintext(State& st, HCRYPTHASH hHash, const uint8_t* data, size_t len) {
    if (!hHash) return TRUE;
    HashObject* h = find_hash(st, hHash);
    if (!h) return fail(NTE_BAD_HASH);
    if (h->done) return fail(NTE_BAD_HASH_STATE);
    if (!h->digest.update(data, len)) return fail(NTE_FAIL);
    return TRUE;
}

}  // namespace

PRT_EXTERN_C BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                       DWORD dwFlags) {
    // The output handle is zeroed first so every failure path leaves it 0.
    if (!phProv) return fail(ERROR_INVALID_PARAMETER);
    *phProv = 0;
    if (dwProvType == 0) return fail(NTE_BAD_PROV_TYPE);
    if (!type_supported(dwProvType)) return fail(NTE_PROV_TYPE_NOT_DEF);
    if (!name_matches(dwProvType, szProvider)) return fail(NTE_KEYSET_NOT_DEF);
    // Any flag outside this set is rejected, and `CRYPT_MACHINE_KEYSET` and `CRYPT_SILENT` are
    // accepted but change nothing.
    const DWORD known = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
    if (dwFlags & ~known) return fail(NTE_BAD_FLAGS);
    State& st = state();
    std::lock_guard lock(st.mu);
    std::shared_ptr<Container> cont;
    // A verify context gets a private, unnamed container that no other call can find.
    if (dwFlags & CRYPT_VERIFYCONTEXT) {
        if (dwFlags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) return fail(NTE_BAD_FLAGS);
        cont = std::make_shared<Container>();
    } else {
        // Containers are keyed by provider type plus the folded name, so the same name under
        // `PROV_RSA_FULL` (1) and `PROV_RSA_AES` is two distinct sets, for example `"1|..."`
        // versus another type number. A null name keys the default container.
        std::string name = std::to_string(dwProvType) + "|" + prt::fold_ascii(szContainer ? szContainer : "");
        auto it = st.containers.find(name);
        // Deleting succeeds without creating a handle, so `*phProv` stays 0. Contexts already open
        // on the container keep it alive.
        if (dwFlags & CRYPT_DELETEKEYSET) {
            if (it == st.containers.end()) return fail(NTE_BAD_KEYSET);
            st.containers.erase(it);
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (dwFlags & CRYPT_NEWKEYSET) {
            if (it != st.containers.end()) return fail(NTE_EXISTS);
            cont = std::make_shared<Container>();
            st.containers[name] = cont;
        } else {
            if (it == st.containers.end()) return fail(NTE_BAD_KEYSET);
            cont = it->second;
        }
    }
    // Each successful acquire creates a new handle, even for a container that is already open.
    ULONG_PTR h = st.make(kTagProv);
    st.provs[h] = Provider{dwProvType, cont};
    *phProv = h;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags) {
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    State& st = state();
    std::lock_guard lock(st.mu);
    // `erase` returns the number removed, so 0 means an unknown or already-released handle.
    if (!st.provs.erase(hProv)) return fail(NTE_BAD_UID);
    return TRUE;
}

PRT_EXTERN_C BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer) {
    {
        State& st = state();
        std::lock_guard lock(st.mu);
        // The lock covers only the handle check. Random generation runs outside it because it
        // touches no shared state.
        if (!find_prov(st, hProv)) return fail(NTE_BAD_UID);
    }
    // A zero length with a null buffer succeeds and writes nothing.
    if (dwLen && !pbBuffer) return fail(ERROR_INVALID_PARAMETER);
    if (!prt::crypto::random_bytes(pbBuffer, dwLen)) return fail(NTE_FAIL);
    return TRUE;
}

PRT_EXTERN_C BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash) {
    if (!phHash) return fail(ERROR_INVALID_PARAMETER);
    *phHash = 0;
    State& st = state();
    std::lock_guard lock(st.mu);
    if (!find_prov(st, hProv)) return fail(NTE_BAD_UID);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    // Only MD5 and SHA-1 are hashable, and keyed hashes are refused through the `hKey` check
    // below.
    if (Algid != CALG_MD5 && Algid != CALG_SHA1) return fail(NTE_BAD_ALGID);
    if (hKey) return fail(NTE_BAD_KEY);
    auto obj = std::make_unique<HashObject>(Algid == CALG_MD5 ? Hash::md5 : Hash::sha1);
    // `Digest` reports failure through `ok()` rather than throwing, so a context that failed to
    // initialize is caught here before a handle exists.
    if (!obj->digest.ok()) return fail(NTE_FAIL);
    ULONG_PTR h = st.make(kTagHash);
    st.hashes[h] = std::move(obj);
    *phHash = h;
    return TRUE;
}

PRT_EXTERN_C BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags) {
    State& st = state();
    std::lock_guard lock(st.mu);
    HashObject* h = find_hash(st, hHash);
    if (!h) return fail(NTE_BAD_HASH);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (dwDataLen && !pbData) return fail(ERROR_INVALID_PARAMETER);
    if (h->done) return fail(NTE_BAD_HASH_STATE);
    if (!h->digest.update(pbData, dwDataLen)) return fail(NTE_FAIL);
    return TRUE;
}

PRT_EXTERN_C BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags) {
    State& st = state();
    std::lock_guard lock(st.mu);
    HashObject* h = find_hash(st, hHash);
    if (!h) return fail(NTE_BAD_HASH);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (!pdwDataLen) return fail(ERROR_INVALID_PARAMETER);
    // The algorithm and size params are 4-byte values copied in native byte order from `word`.
    // `HP_HASHVAL` needs the digest size: 16 for MD5, 20 for SHA-1.
    DWORD size = static_cast<DWORD>(prt::crypto::digest_size(h->kind));
    DWORD word = 0;
    const uint8_t* src = nullptr;
    DWORD need = 4;
    switch (dwParam) {
    case HP_ALGID:
        word = h->kind == Hash::md5 ? CALG_MD5 : CALG_SHA1;
        break;
    case HP_HASHSIZE:
        word = size;
        break;
    case HP_HASHVAL:
        need = size;
        break;
    default:
        return fail(NTE_BAD_TYPE);
    }
    // A null buffer is a size query. It reports `need` without finishing the hash, so data can
    // still be added afterwards.
    if (!pbData) {
        *pdwDataLen = need;
        return TRUE;
    }
    if (*pdwDataLen < need) {
        *pdwDataLen = need;
        return fail(ERROR_MORE_DATA);
    }
    if (dwParam == HP_HASHVAL) {
        // The first value read finalizes the digest and caches it. Later reads return the cached
        // bytes, and any further hashing is refused.
        if (!h->done) {
            if (!h->digest.finish(h->value)) return fail(NTE_FAIL);
            h->done = true;
        }
        src = h->value;
    } else {
        src = reinterpret_cast<const uint8_t*>(&word);
    }
    std::memcpy(pbData, src, need);
    *pdwDataLen = need;
    return TRUE;
}

PRT_EXTERN_C BOOL CryptDestroyHash(HCRYPTHASH hHash) {
    State& st = state();
    std::lock_guard lock(st.mu);
    if (!st.hashes.erase(hHash)) return fail(NTE_BAD_HASH);
    return TRUE;
}

PRT_EXTERN_C BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey) {
    if (!phUserKey) return fail(ERROR_INVALID_PARAMETER);
    *phUserKey = 0;
    State& st = state();
    std::lock_guard lock(st.mu);
    Provider* p = find_prov(st, hProv);
    if (!p) return fail(NTE_BAD_UID);
    // `AT_SIGNATURE` passes validation but always ends in `NTE_NO_KEY`, since only an exchange key
    // is ever stored.
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE) return fail(NTE_BAD_KEY);
    if (dwKeySpec != AT_KEYEXCHANGE || !p->container->exchange) return fail(NTE_NO_KEY);
    auto k = std::make_unique<KeyObject>();
    k->alg = CALG_RSA_KEYX;
    // The key handle shares the container's RSA key, so it stays valid if `CryptGenKey` later
    // replaces that key.
    k->rsa = p->container->exchange;
    ULONG_PTR h = st.make(kTagKey);
    st.keys[h] = std::move(k);
    *phUserKey = h;
    return TRUE;
}

PRT_EXTERN_C BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey) {
    if (!phKey) return fail(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    State& st = state();
    std::lock_guard lock(st.mu);
    Provider* p = find_prov(st, hProv);
    if (!p) return fail(NTE_BAD_UID);
    auto k = std::make_unique<KeyObject>();
    // The key size comes from the high 16 bits of the flags. For example, `0x08000000` gives 2048,
    // and 0 defaults RSA to 1024. The low flag bits are not checked.
    unsigned bits = dwFlags >> 16;
    if (Algid == AT_KEYEXCHANGE || Algid == CALG_RSA_KEYX) {
        if (bits == 0) bits = 1024;
        if (bits < 512 || bits > 4096 || bits % 8) return fail(NTE_BAD_FLAGS);
        auto rsa = generate_rsa(bits);
        if (!rsa) return fail(NTE_FAIL);
        // Generating an exchange key replaces the container's key, which is what later
        // `CryptGetUserKey` and SIMPLEBLOB imports with no explicit key will use.
        p->container->exchange = rsa;
        k->alg = CALG_RSA_KEYX;
        k->rsa = rsa;
    } else if (alg_supported(p->type, Algid)) {
        size_t len = key_length(Algid);
        // A size of 0 takes the default. Otherwise DES accepts 56 or 64 and AES-128 accepts only
        // 128.
        if (bits && bits != len * 8 && !(Algid == CALG_DES && bits == 56)) return fail(NTE_BAD_FLAGS);
        k->alg = Algid;
        k->key.resize(len);
        if (!prt::crypto::random_bytes(k->key.data(), len)) return fail(NTE_FAIL);
    } else {
        return fail(NTE_BAD_ALGID);
    }
    ULONG_PTR h = st.make(kTagKey);
    st.keys[h] = std::move(k);
    *phKey = h;
    return TRUE;
}

PRT_EXTERN_C BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                                 DWORD dwFlags, HCRYPTKEY* phKey) {
    if (!phKey || !pbData) return fail(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    State& st = state();
    std::lock_guard lock(st.mu);
    Provider* p = find_prov(st, hProv);
    if (!p) return fail(NTE_BAD_UID);
    if (dwFlags & ~CRYPT_EXPORTABLE) return fail(NTE_BAD_FLAGS);
    // Every blob starts with a `BLOBHEADER`. Its `aiKeyAlg` must be a session algorithm this
    // provider type allows, and its `bVersion` must match.
    if (dwDataLen < sizeof(BLOBHEADER)) return fail(NTE_BAD_DATA);
    BLOBHEADER hdr;
    std::memcpy(&hdr, pbData, sizeof hdr);
    if (hdr.bVersion != CUR_BLOB_VERSION) return fail(NTE_BAD_VER);
    if (!alg_supported(p->type, hdr.aiKeyAlg)) return fail(NTE_BAD_ALGID);
    const size_t want = key_length(hdr.aiKeyAlg);
    const uint8_t* body = pbData + sizeof hdr;
    const size_t body_len = dwDataLen - sizeof hdr;
    std::vector<uint8_t> raw;
    // A SIMPLEBLOB body is a 4-byte wrapping algorithm ID followed by exactly one modulus-sized
    // RSA ciphertext. For example, with a 1024-bit key, `body_len` must be 4 + 128.
    if (hdr.bType == SIMPLEBLOB) {
        if (body_len < 4) return fail(NTE_BAD_DATA);
        ALG_ID wrap;
        std::memcpy(&wrap, body, 4);
        if (wrap != CALG_RSA_KEYX) return fail(NTE_BAD_ALGID);
        std::shared_ptr<EVP_PKEY> xchg;
        // An explicit `hPubKey` must be an RSA key handle. Without one, the provider's container
        // exchange key decrypts the blob.
        if (hPubKey) {
            KeyObject* kk = find_key(st, hPubKey);
            if (!kk || kk->alg != CALG_RSA_KEYX) return fail(NTE_BAD_KEY);
            xchg = kk->rsa;
        } else {
            xchg = p->container->exchange;
        }
        if (!xchg) return fail(NTE_NO_KEY);
        if (body_len - 4 != rsa_size(xchg.get())) return fail(NTE_BAD_DATA);
        auto plain = rsa_crypt(xchg.get(), false, body + 4, body_len - 4);
        if (!plain) return fail(NTE_BAD_DATA);
        raw = std::move(*plain);
    } else if (hdr.bType == PLAINTEXTKEYBLOB) {
        if (body_len < 4) return fail(NTE_BAD_DATA);
        DWORD n;
        std::memcpy(&n, body, 4);
        if (n != body_len - 4) return fail(NTE_BAD_DATA);
        raw.assign(body + 4, body + body_len);
    } else {
        return fail(NTE_BAD_TYPE);
    }
    // Both blob types must yield exactly the algorithm's key length: 8 bytes for DES, 16 for
    // AES-128. A mismatched buffer is wiped before failing.
    if (raw.size() != want) {
        OPENSSL_cleanse(raw.data(), raw.size());
        return fail(NTE_BAD_DATA);
    }
    // The new key starts in CBC mode with a zero IV. `CRYPT_EXPORTABLE` is accepted but not
    // recorded.
    auto k = std::make_unique<KeyObject>();
    k->alg = hdr.aiKeyAlg;
    k->key = std::move(raw);
    ULONG_PTR h = st.make(kTagKey);
    st.keys[h] = std::move(k);
    *phKey = h;
    return TRUE;
}

PRT_EXTERN_C BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags) {
    State& st = state();
    std::lock_guard lock(st.mu);
    KeyObject* k = find_key(st, hKey);
    if (!k) return fail(NTE_BAD_KEY);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (!pbData) return fail(ERROR_INVALID_PARAMETER);
    // Only session keys take parameters. RSA keys are refused before the value is read.
    if (k->alg == CALG_RSA_KEYX) return fail(NTE_BAD_TYPE);
    DWORD v = 0;
    // Every parameter other than the IV is read as a 4-byte native-order value. The IV is read as
    // a full block (8 bytes for DES, 16 for AES).
    if (dwParam != KP_IV) std::memcpy(&v, pbData, 4);
    switch (dwParam) {
    case KP_IV:
        std::memcpy(k->iv, pbData, k->block());
        break;
    case KP_MODE:
        if (v != CRYPT_MODE_CBC && v != CRYPT_MODE_ECB && v != CRYPT_MODE_CFB) return fail(NTE_BAD_DATA);
        k->mode = v;
        break;
    case KP_MODE_BITS:
        // The feedback size must be a whole number of bytes, at most one block: up to 64 bits for
        // DES and 128 for AES.
        if (v == 0 || v % 8 || v > k->block() * 8) return fail(NTE_BAD_DATA);
        k->mode_bits = v;
        break;
    case KP_PADDING:
        // PKCS#5 is the only padding, so this just validates the value without storing it.
        if (v != PKCS5_PADDING) return fail(NTE_BAD_DATA);
        break;
    default:
        return fail(NTE_BAD_TYPE);
    }
    // Every successful change, including padding, reloads the chain from the IV and discards any
    // in-progress message state.
    restart(*k);
    return TRUE;
}

PRT_EXTERN_C BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                               DWORD* pdwDataLen, DWORD dwBufLen) {
    State& st = state();
    std::lock_guard lock(st.mu);
    KeyObject* k = find_key(st, hKey);
    if (!k) return fail(NTE_BAD_KEY);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (!pdwDataLen) return fail(ERROR_INVALID_PARAMETER);
    const DWORD n = *pdwDataLen;
    if (k->alg == CALG_RSA_KEYX) {
        const DWORD size = static_cast<DWORD>(rsa_size(k->rsa.get()));
        if (!Final) return fail(NTE_BAD_DATA);
        // PKCS#1 v1.5 padding needs 11 bytes, so a 1024-bit key (128-byte modulus) takes at most
        // 117 plaintext bytes. This length check runs before the size query.
        if (n > size - 11) return fail(NTE_BAD_LEN);
        // A null buffer asks for the output size, which for RSA is always the full modulus.
        if (!pbData) {
            *pdwDataLen = size;
            return TRUE;
        }
        if (dwBufLen < size) {
            *pdwDataLen = size;
            return fail(ERROR_MORE_DATA);
        }
        if (!hash_plaintext(st, hHash, pbData, n)) return FALSE;
        auto out = rsa_crypt(k->rsa.get(), true, pbData, n);
        if (!out || out->size() != size) return fail(NTE_FAIL);
        std::memcpy(pbData, out->data(), size);
        *pdwDataLen = size;
        return TRUE;
    }
    const size_t b = k->block();
    const bool cfb = k->mode == CRYPT_MODE_CFB;
    // Non-final chunks must be whole units: a whole block in ECB/CBC, a whole feedback unit in
    // CFB.
    const size_t unit = cfb ? k->mode_bits / 8 : b;
    if (!Final && n % unit) return fail(NTE_BAD_DATA);
    DWORD need = n;
    // A final ECB/CBC chunk always gains 1 to b pad bytes. For example, with DES, 5 bytes pad to 8
    // and 8 bytes pad to 16. The 64-bit math catches lengths whose padded size would not fit in a
    // `DWORD`.
    if (!cfb && Final) {
        uint64_t padded = (static_cast<uint64_t>(n) / b + 1) * b;
        if (padded > 0xFFFFFFFFu) return fail(NTE_BAD_LEN);
        need = static_cast<DWORD>(padded);
    }
    if (!pbData) {
        *pdwDataLen = need;
        return TRUE;
    }
    if (dwBufLen < need) {
        *pdwDataLen = need;
        return fail(ERROR_MORE_DATA);
    }
    if (!hash_plaintext(st, hHash, pbData, n)) return FALSE;
    // PKCS#5 padding fills each added byte with the pad count. For example, 5 DES bytes get three
    // bytes of value 3.
    if (need > n) std::memset(pbData + n, static_cast<int>(need - n), need - n);
    bool ok = run_mode(*k, true, pbData, need);
    // After a final chunk the chain is reset even if the cipher failed, so the next message starts
    // from the IV.
    if (Final) restart(*k);
    if (!ok) return fail(NTE_FAIL);
    *pdwDataLen = need;
    return TRUE;
}

PRT_EXTERN_C BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                               DWORD* pdwDataLen) {
    State& st = state();
    std::lock_guard lock(st.mu);
    KeyObject* k = find_key(st, hKey);
    if (!k) return fail(NTE_BAD_KEY);
    if (dwFlags) return fail(NTE_BAD_FLAGS);
    if (!pdwDataLen) return fail(ERROR_INVALID_PARAMETER);
    const DWORD n = *pdwDataLen;
    // Data is decrypted in place, so `*pdwDataLen` is both the ciphertext length on entry and the
    // plaintext length on return.
    if (n && !pbData) return fail(ERROR_INVALID_PARAMETER);
    if (k->alg == CALG_RSA_KEYX) {
        if (!Final) return fail(NTE_BAD_DATA);
        // RSA input must be exactly one modulus-sized block. The shorter plaintext overwrites the
        // front of the buffer, and the temporary copy is wiped.
        if (n != rsa_size(k->rsa.get())) return fail(NTE_BAD_DATA);
        auto out = rsa_crypt(k->rsa.get(), false, pbData, n);
        if (!out) return fail(NTE_BAD_DATA);
        std::memcpy(pbData, out->data(), out->size());
        OPENSSL_cleanse(out->data(), out->size());
        *pdwDataLen = static_cast<DWORD>(out->size());
        return hash_plaintext(st, hHash, pbData, *pdwDataLen);
    }
    const size_t b = k->block();
    const bool cfb = k->mode == CRYPT_MODE_CFB;
    const size_t unit = cfb ? k->mode_bits / 8 : b;
    // CFB may end on a partial unit. ECB/CBC need whole blocks, and at least one block when final,
    // because padding is always present.
    if ((!cfb || !Final) && n % unit) return fail(NTE_BAD_DATA);
    if (!cfb && Final && n == 0) return fail(NTE_BAD_DATA);
    bool ok = run_mode(*k, false, pbData, n);
    // The chain is reset before the padding check, so even a bad-padding failure leaves the key
    // ready for a new message.
    if (Final) restart(*k);
    if (!ok) return fail(NTE_FAIL);
    DWORD out = n;
    if (!cfb && Final) {
        // The last byte gives the pad count, which must be 1 to b, and every pad byte must equal
        // it. For example, 16 decrypted bytes ending in three `0x03` bytes yield 13 bytes.
        uint8_t pad = pbData[n - 1];
        if (pad == 0 || pad > b) return fail(NTE_BAD_DATA);
        for (DWORD i = n - pad; i < n; ++i)
            if (pbData[i] != pad) return fail(NTE_BAD_DATA);
        out = n - pad;
    }
    *pdwDataLen = out;
    return hash_plaintext(st, hHash, pbData, out);
}

PRT_EXTERN_C BOOL CryptDestroyKey(HCRYPTKEY hKey) {
    State& st = state();
    std::lock_guard lock(st.mu);
    // Erasing runs the key object's destructor, which wipes session key bytes. An RSA key lives on
    // while its container still holds it.
    if (!st.keys.erase(hKey)) return fail(NTE_BAD_KEY);
    return TRUE;
}
