// UUIDs over libuuid, in the GUID layout (first three fields little-endian in memory).
#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win/system.h"

namespace {

// libuuid stores the bytes in big-endian order. They are assembled into numeric fields, so Data1
// to Data3 sit in host byte order in memory, while the last eight bytes are copied as they are.
void from_bytes(const uuid_t b, UUID* out) {
    out->Data1 = (static_cast<DWORD>(b[0]) << 24) | (static_cast<DWORD>(b[1]) << 16) | (static_cast<DWORD>(b[2]) << 8) | b[3];
    out->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
    out->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
    std::memcpy(out->Data4, b + 8, 8);
}

// Produces 36 lowercase characters plus a NUL. The dashes split the text into groups of 8, 4, 4, 4
// and 12 hex digits.
void format(const UUID* u, char out[37]) {
    std::snprintf(out, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", u->Data1, u->Data2, u->Data3,
                  u->Data4[0], u->Data4[1], u->Data4[2], u->Data4[3], u->Data4[4], u->Data4[5], u->Data4[6],
                  u->Data4[7]);
}

}  // namespace

PRT_EXTERN_C RPC_STATUS UuidCreate(UUID* uuid) {
    if (!uuid) return ERROR_INVALID_PARAMETER;
    uuid_t b;
    // libuuid supplies a random (version 4) UUID.
    uuid_generate_random(b);
    from_bytes(b, uuid);
    return RPC_S_OK;
}

PRT_EXTERN_C RPC_STATUS UuidToStringA(const UUID* uuid, RPC_CSTR* string) {
    if (!string) return ERROR_INVALID_PARAMETER;
    // A null uuid formats a value-initialized UUID instead of failing.
    UUID nil{};
    char text[37];
    format(uuid ? uuid : &nil, text);
    // The text is allocated with malloc so that RpcStringFreeA can release it with free. The
    // caller owns it until then.
    auto* out = static_cast<unsigned char*>(std::malloc(37));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    std::memcpy(out, text, 37);
    *string = out;
    return RPC_S_OK;
}

PRT_EXTERN_C RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* string) {
    if (!string) return ERROR_INVALID_PARAMETER;
    UUID nil{};
    char text[37];
    format(uuid ? uuid : &nil, text);
    auto* out = static_cast<WCHAR*>(std::malloc(37 * sizeof(WCHAR)));
    if (!out) return RPC_S_OUT_OF_MEMORY;
    // The formatted text is ASCII, so each byte widens directly to one WCHAR, the NUL included.
    for (int i = 0; i < 37; ++i) out[i] = static_cast<WCHAR>(text[i]);
    *string = out;
    return RPC_S_OK;
}

PRT_EXTERN_C RPC_STATUS UuidFromStringW(RPC_WSTR string, UUID* uuid) {
    if (!uuid) return ERROR_INVALID_PARAMETER;
    // A null string yields a value-initialized UUID and reports success.
    if (!string) {
        *uuid = UUID{};
        return RPC_S_OK;
    }
    char text[37];
    // Checks every position before parsing: dashes at 8, 13, 18 and 23, hex digits elsewhere and a
    // NUL at 36. Reading stops at the first mismatch, so a shorter string fails on its own NUL and
    // nothing beyond it is read.
    for (int i = 0; i < 37; ++i) {
        WCHAR c = string[i];
        if (i == 36) {
            if (c != 0) return RPC_S_INVALID_STRING_UUID;
            text[i] = 0;
            break;
        }
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex) return RPC_S_INVALID_STRING_UUID;
        text[i] = static_cast<char>(c);
    }
    uuid_t b;
    // uuid_parse produces the same big-endian byte order that from_bytes reads.
    if (uuid_parse(text, b) != 0) return RPC_S_INVALID_STRING_UUID;
    from_bytes(b, uuid);
    return RPC_S_OK;
}

PRT_EXTERN_C RPC_STATUS RpcStringFreeW(RPC_WSTR* string) {
    if (!string) return ERROR_INVALID_PARAMETER;
    // Frees the string and clears the caller's pointer. Calling free on a null pointer does
    // nothing.
    std::free(*string);
    *string = nullptr;
    return RPC_S_OK;
}

PRT_EXTERN_C RPC_STATUS RpcStringFreeA(RPC_CSTR* string) {
    if (!string) return ERROR_INVALID_PARAMETER;
    std::free(*string);
    *string = nullptr;
    return RPC_S_OK;
}
