// Key blobs as CryptImportKey reads them (simple blobs wrapped by an exchange key, plain-text
// blobs), followed by a cipher run with the imported key: any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "win/crypto.h"

namespace {

struct Context {
    HCRYPTPROV prov = 0;
    HCRYPTKEY exchange = 0;
    Context() {
        CryptAcquireContextA(&prov, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
        CryptGenKey(prov, AT_KEYEXCHANGE, 0, &exchange);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Context ctx;
    if (size > 4096) return 0;
    HCRYPTKEY key = 0;
    const HCRYPTKEY wrap = size && (data[0] & 1) ? ctx.exchange : 0;
    if (!CryptImportKey(ctx.prov, data, static_cast<DWORD>(size), wrap, 0, &key)) return 0;
    uint8_t buf[64];
    std::memset(buf, 0x5a, sizeof buf);
    DWORD mode = size % 3 == 0 ? CRYPT_MODE_CFB : CRYPT_MODE_CBC;
    CryptSetKeyParam(key, KP_MODE, reinterpret_cast<BYTE*>(&mode), 0);
    DWORD len = 20;
    if (CryptEncrypt(key, 0, TRUE, 0, buf, &len, sizeof buf)) CryptDecrypt(key, 0, TRUE, 0, buf, &len);
    CryptDestroyKey(key);
    return 0;
}
