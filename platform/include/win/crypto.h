// Cryptographic service: hashes, HMAC, DES-CBC, AES-128-CFB and random bytes over OpenSSL,
// as a plain C++ API (prt::crypto) and as the thin CryptoAPI surface over the same code.
//
// CryptoAPI model:
// - Providers of type PROV_RSA_FULL (1), PROV_RSA_SCHANNEL (12) and PROV_RSA_AES (24) can be
//   acquired, with no name or one of the system's provider names. Key containers live in this
//   process only; a container's key-exchange key (RSA 1024, CALG_RSA_KEYX) is shared by every
//   context acquired on the same (type, container) until the process ends.
// - Hashes: CALG_MD5, CALG_SHA1 (HP_ALGID, HP_HASHSIZE, HP_HASHVAL; reading HP_HASHVAL finishes
//   the hash, after which CryptHashData fails with NTE_BAD_HASH_STATE).
// - Session keys: CALG_DES (8 key bytes, parity ignored) on types 1 and 12, CALG_AES_128 on type
//   24, from a SIMPLEBLOB wrapped by the key-exchange key, a PLAINTEXTKEYBLOB, or CryptGenKey.
//   Modes CRYPT_MODE_CBC (default), CRYPT_MODE_ECB and CRYPT_MODE_CFB (KP_MODE_BITS 8 by default,
//   or the block size in bits); KP_IV defaults to zeros. Non-final calls keep the chaining state;
//   a final call adds (or checks and strips) PKCS#5 padding in ECB and CBC and then returns the
//   key to its set IV.
// - The key-exchange key encrypts and decrypts PKCS#1 v1.5 in the original's little-endian byte
//   order, final calls only.
// No machine-profile keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "win/types.h"

namespace prt::crypto {

enum class Hash { md5, sha1 };

constexpr size_t kMd5Size = 16;
constexpr size_t kSha1Size = 20;
constexpr size_t kMaxDigestSize = 20;
PRT_API size_t digest_size(Hash h);

// One-shot digests; false only when the library fails (or a null pointer with a length).
PRT_API bool md5(const void* data, size_t len, uint8_t out[16]);
PRT_API bool sha1(const void* data, size_t len, uint8_t out[20]);
PRT_API bool hash(Hash h, const void* data, size_t len, uint8_t* out);

// Incremental digest. finish() writes digest_size() bytes and leaves the object ready for
// reset(); update() after finish() fails until reset().
class PRT_API Digest {
public:
    explicit Digest(Hash h);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;
    Digest(Digest&& other) noexcept;
    Digest& operator=(Digest&& other) noexcept;

    bool ok() const;  // false when the library could not set the digest up
    Hash kind() const { return kind_; }
    size_t size() const { return digest_size(kind_); }
    bool update(const void* data, size_t len);
    bool finish(uint8_t* out);
    bool reset();

private:
    struct State;
    Hash kind_;
    std::unique_ptr<State> state_;
};

// HMAC (RFC 2104) with MD5 or SHA-1; out receives digest_size(h) bytes.
PRT_API bool hmac(Hash h, const void* key, size_t key_len, const void* data, size_t len, uint8_t* out);
PRT_API bool hmac_md5(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[16]);
PRT_API bool hmac_sha1(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[20]);

// DES in CBC mode without padding: len must be a multiple of 8 (the caller pads). in and out
// may be the same buffer.
PRT_API bool des_cbc(bool encrypt, const uint8_t key[8], const uint8_t iv[8], const uint8_t* in, size_t len,
                     uint8_t* out);

// AES-128 in CFB mode with 128-bit feedback; any length. in and out may be the same buffer.
PRT_API bool aes128_cfb(bool encrypt, const uint8_t key[16], const uint8_t iv[16], const uint8_t* in, size_t len,
                        uint8_t* out);

// Cryptographically strong random bytes.
PRT_API bool random_bytes(void* out, size_t len);

}  // namespace prt::crypto

// ---- CryptoAPI -------------------------------------------------------------------------------

using ALG_ID = unsigned int;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;

#define PROV_RSA_FULL 1
#define PROV_RSA_SCHANNEL 12
#define PROV_DH_SCHANNEL 18
#define PROV_RSA_AES 24

#define MS_DEF_PROV_A "Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_A "Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_A "Microsoft Strong Cryptographic Provider"
#define MS_DEF_RSA_SCHANNEL_PROV_A "Microsoft RSA SChannel Cryptographic Provider"
#define MS_ENH_RSA_AES_PROV_A "Microsoft Enhanced RSA and AES Cryptographic Provider"

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define CRYPT_SILENT 0x00000040u

#define CALG_MD5 0x8003u
#define CALG_SHA1 0x8004u
#define CALG_SHA CALG_SHA1
#define CALG_DES 0x6601u
#define CALG_AES_128 0x660Eu
#define CALG_RSA_KEYX 0xA400u
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u

#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u

#define KP_IV 1u
#define KP_PADDING 3u
#define KP_MODE 4u
#define KP_MODE_BITS 5u
#define PKCS5_PADDING 1u

#define CRYPT_MODE_CBC 1u
#define CRYPT_MODE_ECB 2u
#define CRYPT_MODE_OFB 3u
#define CRYPT_MODE_CFB 4u

#define CRYPT_EXPORTABLE 0x00000001u

#define SIMPLEBLOB 0x1
#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define PLAINTEXTKEYBLOB 0x8
#define CUR_BLOB_VERSION 2

#define NTE_BAD_UID 0x80090001u
#define NTE_BAD_HASH 0x80090002u
#define NTE_BAD_KEY 0x80090003u
#define NTE_BAD_LEN 0x80090004u
#define NTE_BAD_DATA 0x80090005u
#define NTE_BAD_SIGNATURE 0x80090006u
#define NTE_BAD_VER 0x80090007u
#define NTE_BAD_ALGID 0x80090008u
#define NTE_BAD_FLAGS 0x80090009u
#define NTE_BAD_TYPE 0x8009000Au
#define NTE_BAD_KEY_STATE 0x8009000Bu
#define NTE_BAD_HASH_STATE 0x8009000Cu
#define NTE_NO_KEY 0x8009000Du
#define NTE_NO_MEMORY 0x8009000Eu
#define NTE_EXISTS 0x8009000Fu
#define NTE_BAD_PROV_TYPE 0x80090014u
#define NTE_BAD_KEYSET 0x80090016u
#define NTE_PROV_TYPE_NOT_DEF 0x80090017u
#define NTE_KEYSET_NOT_DEF 0x80090019u
#define NTE_FAIL 0x80090020u

#pragma pack(push, 1)
struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;
    WORD reserved;
    ALG_ID aiKeyAlg;
};
#pragma pack(pop)
using PUBLICKEYSTRUC = BLOBHEADER;
static_assert(sizeof(BLOBHEADER) == 8 && offsetof(BLOBHEADER, aiKeyAlg) == 4);

PRT_EXTERN_C BOOL CryptAcquireContextA(HCRYPTPROV* phProv, LPCSTR szContainer, LPCSTR szProvider, DWORD dwProvType,
                                       DWORD dwFlags);
PRT_EXTERN_C BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
PRT_EXTERN_C BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);

PRT_EXTERN_C BOOL CryptCreateHash(HCRYPTPROV hProv, ALG_ID Algid, HCRYPTKEY hKey, DWORD dwFlags, HCRYPTHASH* phHash);
PRT_EXTERN_C BOOL CryptHashData(HCRYPTHASH hHash, const BYTE* pbData, DWORD dwDataLen, DWORD dwFlags);
PRT_EXTERN_C BOOL CryptGetHashParam(HCRYPTHASH hHash, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
PRT_EXTERN_C BOOL CryptDestroyHash(HCRYPTHASH hHash);

PRT_EXTERN_C BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
PRT_EXTERN_C BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
PRT_EXTERN_C BOOL CryptImportKey(HCRYPTPROV hProv, const BYTE* pbData, DWORD dwDataLen, HCRYPTKEY hPubKey,
                                 DWORD dwFlags, HCRYPTKEY* phKey);
PRT_EXTERN_C BOOL CryptSetKeyParam(HCRYPTKEY hKey, DWORD dwParam, const BYTE* pbData, DWORD dwFlags);
PRT_EXTERN_C BOOL CryptEncrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                               DWORD* pdwDataLen, DWORD dwBufLen);
PRT_EXTERN_C BOOL CryptDecrypt(HCRYPTKEY hKey, HCRYPTHASH hHash, BOOL Final, DWORD dwFlags, BYTE* pbData,
                               DWORD* pdwDataLen);
PRT_EXTERN_C BOOL CryptDestroyKey(HCRYPTKEY hKey);
