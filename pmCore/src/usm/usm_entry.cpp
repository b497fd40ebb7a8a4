// Net-SNMP's USM entry points, defined here so the packaged library's calls land in our back end.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/types.h>
#include <net-snmp/library/snmp_api.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/scapi.h>

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "pmc_log.h"
#include "pms_usm.h"

namespace {

// Counts calls into the exported entry points below. pms_usm_entry_calls reads it, and
// run_self_check compares the count before and after generate_kul to show that the library reached
// these definitions. Relaxed ordering is enough because only the count itself is read.
std::atomic<uint64_t> g_entry_calls{0};

// Protocol identifiers ten arcs long. is_type compares each one as a whole array, so a type must
// match in length and in every arc.
const oid kHmacMd5[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 2};
const oid kHmacSha1[10] = {1, 3, 6, 1, 6, 3, 10, 1, 1, 3};
const oid kDes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 2};
const oid kAes[10] = {1, 3, 6, 1, 6, 3, 10, 1, 2, 4};

// True only when type is non-null, len is exactly 10 and all ten arcs equal want. A shorter
// identifier, or a longer one that shares these arcs, is rejected.
bool is_type(const oid* type, size_t len, const oid (&want)[10]) {
    return type && len == 10 && std::memcmp(type, want, sizeof want) == 0;
}

// 1 MD5, 0 SHA-1, -1 neither.
int auth_kind(const oid* type, size_t len) {
    if (is_type(type, len, kHmacMd5)) return 1;
    if (is_type(type, len, kHmacSha1)) return 0;
    return -1;
}

// One relaxed increment per entry-point call, made before any argument check, so failed calls are
// counted too.
void count() { g_entry_calls.fetch_add(1, std::memory_order_relaxed); }

// Shared by generate and check; takes the lock itself.
int keyed_hash_out(const oid* type, size_t type_len, const u_char* key, u_int key_len, const u_char* msg,
                   u_int msg_len, u_char* mac, size_t* mac_len) {
    // An unknown type or a missing output pointer fails before the lock is taken.
    int md5 = auth_kind(type, type_len);
    if (md5 < 0 || !mac || !mac_len) return SNMPERR_GENERR;
    // The back end writes into a 512-byte scratch buffer and reports the digest length in n. The
    // caller's MAC is filled from this buffer after the lock is released.
    uint8_t buf[512];
    size_t n = sizeof buf;
    {
        // The keyed hash runs under the shared crypto lock. Because the lock is taken here,
        // callers such as sc_check_keyed_hash must not hold it already, since std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> hold(UsmCryptoApi::crypto_lock());
        if (!UsmCryptoApi::keyed_hash(md5 == 1, key, key_len, msg, msg_len, buf, &n)) return SNMPERR_GENERR;
    }
    // *mac_len is in/out. A smaller room truncates the copy and a larger one shrinks to the digest
    // length. For example, asking for 12 bytes of a 16-byte MD5 digest copies the first 12, and
    // asking for 64 copies 16 and sets *mac_len to 16.
    if (*mac_len > n) *mac_len = n;
    std::memcpy(mac, buf, *mac_len);
    return SNMPERR_SUCCESS;
}

// Returns the back end's output length, or -1. Input may be null only when in_len is 0. Any type
// other than the DES and AES identifiers gives -1.
long cipher(bool encrypt, const oid* type, size_t type_len, const u_char* key, u_int key_len, const u_char* iv,
            u_int iv_len, const u_char* in, u_int in_len, u_char* out, size_t* out_len) {
    if (!key || !iv || !out || !out_len || (!in && in_len)) return -1;
    std::lock_guard<std::mutex> hold(UsmCryptoApi::crypto_lock());
    if (is_type(type, type_len, kDes)) {
        // The caller's room must hold the whole last block.
        if (key_len < 8 || iv_len < 8 || *out_len < UsmCryptoApi::des_output_length(in_len)) return -1;
        return encrypt ? UsmCryptoApi::des_encrypt(in, out, in_len, key, iv)
                       : UsmCryptoApi::des_decrypt(in, out, in_len, key, iv);
    }
    if (is_type(type, type_len, kAes)) {
        // AES needs at least 16 key bytes, 16 IV bytes and output room of at least in_len.
        if (key_len < 16 || iv_len < 16 || *out_len < in_len) return -1;
        return encrypt ? UsmCryptoApi::aes_encrypt(in, out, in_len, key, iv)
                       : UsmCryptoApi::aes_decrypt(in, out, in_len, key, iv);
    }
    return -1;
}

}  // namespace

extern "C" {

// Turns pass phrase P into a key with the back end's password_to_key, passing the fixed argument
// 1048576, under the crypto lock. Only the two hash identifiers are accepted. Any other hashtype
// fails without touching Ku.
int generate_Ku(const oid* hashtype, u_int hashtype_len, const u_char* P, size_t pplen, u_char* Ku, size_t* kulen) {
    count();
    int md5 = auth_kind(hashtype, hashtype_len);
    if (md5 < 0) return SNMPERR_GENERR;
    std::lock_guard<std::mutex> hold(UsmCryptoApi::crypto_lock());
    return UsmCryptoApi::password_to_key(md5 == 1, 1048576, P, pplen, Ku, kulen) ? SNMPERR_SUCCESS
                                                                                 : SNMPERR_GENERR;
}

int sc_random(u_char* buf, size_t* buflen) {
    count();
    // Only a null buflen is rejected here. *buflen bytes are requested from the back end.
    if (!buflen) return SNMPERR_GENERR;
    std::lock_guard<std::mutex> hold(UsmCryptoApi::crypto_lock());
    return UsmCryptoApi::random_bytes(buf, *buflen) ? SNMPERR_SUCCESS : SNMPERR_GENERR;
}

int sc_generate_keyed_hash(const oid* authtype, size_t authtypelen, const u_char* key, u_int keylen,
                           const u_char* message, u_int msglen, u_char* MAC, size_t* maclen) {
    count();
    // Counted once here and not again inside keyed_hash_out, so each call adds exactly one to the
    // count.
    return keyed_hash_out(authtype, authtypelen, key, keylen, message, msglen, MAC, maclen);
}

int sc_hash(const oid* hashtype, size_t hashtypelen, const u_char* buf, size_t buf_len, u_char* MAC,
            size_t* MAC_len) {
    count();
    // The same MD5/SHA-1 choice as the keyed paths. *MAC_len is passed through to the back end as
    // in/out.
    int md5 = auth_kind(hashtype, hashtypelen);
    if (md5 < 0) return SNMPERR_GENERR;
    std::lock_guard<std::mutex> hold(UsmCryptoApi::crypto_lock());
    return UsmCryptoApi::hash(md5 == 1, buf, buf_len, MAC, MAC_len) ? SNMPERR_SUCCESS : SNMPERR_GENERR;
}

int sc_check_keyed_hash(const oid* authtype, size_t authtypelen, const u_char* key, u_int keylen,
                        const u_char* message, u_int msglen, const u_char* MAC, u_int maclen) {
    count();
    // Any null pointer, any zero length, or an authtypelen other than 10 is a general failure, so
    // empty input never reaches the back end.
    if (!authtype || !key || !message || !MAC || authtypelen == 0 || keylen == 0 || msglen == 0 ||
        maclen == 0 || authtypelen != 10)
        return SNMPERR_SC_GENERAL_FAILURE;
    uint8_t buf[512];
    size_t n = sizeof buf;
    // Recomputes the digest into a local 512-byte buffer. n comes back as the full digest length
    // because the room is larger.
    if (keyed_hash_out(authtype, authtypelen, key, keylen, message, msglen, buf, &n) != SNMPERR_SUCCESS)
        return SNMPERR_SC_GENERAL_FAILURE;
    // maclen may not exceed the computed digest. With MD5 a 12-byte MAC compares the first 12 of
    // 16 bytes, while a 20-byte MAC fails.
    if (msglen < maclen || maclen > n) return SNMPERR_SC_GENERAL_FAILURE;
    // Constant time, so a forger learns nothing from how long the answer takes.
    return UsmCryptoApi::equal_constant_time(buf, MAC, maclen) ? SNMPERR_SUCCESS : SNMPERR_SC_GENERAL_FAILURE;
}

int sc_encrypt(const oid* privtype, size_t privtypelen, u_char* key, u_int keylen, u_char* iv, u_int ivlen,
               const u_char* plaintext, u_int ptlen, u_char* ciphertext, size_t* ctlen) {
    count();
    // *ctlen enters as the room in ciphertext and leaves as the back end's output length. On
    // failure it is left as it was.
    long n = cipher(true, privtype, privtypelen, key, keylen, iv, ivlen, plaintext, ptlen, ciphertext, ctlen);
    if (n < 0) return SNMPERR_GENERR;
    *ctlen = static_cast<size_t>(n);
    return SNMPERR_SUCCESS;
}

int sc_decrypt(const oid* privtype, size_t privtypelen, u_char* key, u_int keylen, u_char* iv, u_int ivlen,
               u_char* ciphertext, u_int ctlen, u_char* plaintext, size_t* ptlen) {
    count();
    // As in sc_encrypt, but in the other direction: *ptlen is the room before the call and the
    // plaintext length after it.
    long n = cipher(false, privtype, privtypelen, key, keylen, iv, ivlen, ciphertext, ctlen, plaintext, ptlen);
    if (n < 0) return SNMPERR_GENERR;
    *ptlen = static_cast<size_t>(n);
    return SNMPERR_SUCCESS;
}

}  // extern "C"

// Total calls into the entry points since process start, including failed ones.
uint64_t pms_usm_entry_calls() { return g_entry_calls.load(std::memory_order_relaxed); }

namespace {

// Two checks, in order. First, each of the seven exported names must resolve process-wide to this
// file's own function. Then the library's generate_kul must reproduce a known localised key and,
// in doing so, raise the entry-call count. A count that does not move means the key was computed
// without entering these functions.
bool run_self_check() {
    const char* names[] = {"generate_Ku", "sc_random", "sc_generate_keyed_hash", "sc_hash",
                           "sc_check_keyed_hash", "sc_encrypt", "sc_decrypt"};
    void* ours[] = {reinterpret_cast<void*>(&generate_Ku),         reinterpret_cast<void*>(&sc_random),
                    reinterpret_cast<void*>(&sc_generate_keyed_hash), reinterpret_cast<void*>(&sc_hash),
                    reinterpret_cast<void*>(&sc_check_keyed_hash), reinterpret_cast<void*>(&sc_encrypt),
                    reinterpret_cast<void*>(&sc_decrypt)};
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        // RTLD_DEFAULT looks the name up in global symbol order, so a match shows that callers
        // resolving the name by that order land here.
        if (dlsym(RTLD_DEFAULT, names[i]) != ours[i]) {
            pmc_snmp_log().log(1, "USM self-check: %s resolves to another library\n", names[i]);
            return false;
        }
    }
    // RFC 3414 A.3.1: the MD5 Ku of "maplesyrup" localised to engine 00..02.
    static const u_char ku[16] = {0x9f, 0xaf, 0x32, 0x83, 0x88, 0x4e, 0x92, 0x83,
                                  0x4e, 0xbc, 0x98, 0x47, 0xd8, 0xed, 0xd9, 0x63};
    static const u_char kul_want[16] = {0x52, 0x6f, 0x5e, 0xed, 0x9f, 0xcc, 0xe2, 0x6f,
                                        0x89, 0x64, 0xc2, 0x93, 0x07, 0x87, 0xd8, 0x2b};
    // A twelve-byte engine ID, zero except for its last byte, which is 2.
    u_char engine[12] = {};
    engine[11] = 2;
    u_char kul[32];
    // 32 bytes of room are offered, but the check accepts only exactly 16 bytes back.
    size_t kul_len = sizeof kul;
    uint64_t before = pms_usm_entry_calls();
    int rc = generate_kul(kHmacMd5, 10, engine, sizeof engine, ku, sizeof ku, kul, &kul_len);
    if (rc != SNMPERR_SUCCESS || kul_len != 16 || std::memcmp(kul, kul_want, 16) != 0 ||
        pms_usm_entry_calls() == before) {
        pmc_snmp_log().log(1, "USM self-check: the SNMP library does not hash through our back end\n");
        return false;
    }
    return true;
}

}  // namespace

// Runs the check once, on the first call; the standard makes initialising a function-local static
// thread-safe. Later calls return the cached result without logging again.
bool pms_usm_self_check() {
    static const bool ok = run_self_check();
    return ok;
}
