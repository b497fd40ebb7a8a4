// SNMPv3 user-based security: the cryptographic back end (RFC 3414, RFC 3826) over the
// platform's cryptographic service, and the Net-SNMP entry points that use it.
//
// prtstatus defines generate_Ku, sc_random, sc_hash, sc_generate_keyed_hash,
// sc_check_keyed_hash, sc_encrypt and sc_decrypt with Net-SNMP's signatures. The packaged
// libnetsnmp calls them through its symbol table, so once prtstatus is ahead of it in the
// process's lookup order the library's own USM uses these. pms_usm_self_check() proves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace UsmCryptoApi {

// Every entry point and back-end operation runs under this one lock.
std::mutex& crypto_lock();

// Results: 1 success, 0 failure. md5 selects MD5, else SHA-1. out_len: capacity in, digest
// length out (fails when the capacity is too small).
int password_to_key(bool md5, size_t total_len, const uint8_t* pass, size_t pass_len, uint8_t* out,
                    size_t* out_len);
int hash(bool md5, const uint8_t* data, size_t len, uint8_t* out, size_t* out_len);
int keyed_hash(bool md5, const uint8_t* key, size_t key_len, const uint8_t* msg, size_t len, uint8_t* out,
               size_t* out_len);

// Bytes the DES cipher writes for len input bytes: len rounded up to a whole block.
constexpr size_t des_output_length(size_t len) { return (len + 7) / 8 * 8; }
// DES-CBC block by block; a short last block is filled with bytes holding the fill count
// (decryption removes no fill). Result: bytes written, or -1.
long des_encrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[8], const uint8_t iv[8]);
long des_decrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[8], const uint8_t iv[8]);
// AES-128 CFB with 128-bit feedback. Result: len, or -1.
long aes_encrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[16], const uint8_t iv[16]);
long aes_decrypt(const uint8_t* in, uint8_t* out, size_t len, const uint8_t key[16], const uint8_t iv[16]);

int random_bytes(uint8_t* out, size_t len);

// Constant-time comparison of two byte runs of the same length.
bool equal_constant_time(const uint8_t* a, const uint8_t* b, size_t len);

}  // namespace UsmCryptoApi

// Number of calls that reached prtstatus's Net-SNMP entry points so far.
uint64_t pms_usm_entry_calls();

// Start-up check that Net-SNMP's USM reaches our entry points: the symbol the process resolves
// for each entry point is ours, and a key localisation run by the library itself (its
// generate_kul, which hashes through sc_hash) lands in our sc_hash and gives RFC 3414's key.
// Logs and returns false otherwise. The result is computed once.
bool pms_usm_self_check();
