/*
 * Turns strings into printable text and back by XORing each byte with a four-byte key and base64
 * encoding the result. ScrambleBytes applies the key, repeating it every four bytes, so running it
 * twice with the same key restores the input. Base64Encode and Base64Decode convert between bytes
 * and standard base64 with '=' padding. EncodeProtectedString chains scramble then encode, and
 * DecodeProtectedString chains decode then scramble; the overloads without a key use
 * GetProtectionKey. The byte-level routines return status codes and write the produced length
 * through outLength.
 */
#include "util/protect.h"

#include <vector>

namespace Kwpf {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;  // '=' and characters outside the alphabet carry no bits
}

bool IsBase64Blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

// Each output byte is the input byte XOR key[index % 4], so the output length equals the input
// length. Bytes go out in groups of four; when a group does not fit capacity, the call returns
// kProtectNoRoom with *outLength holding what was already written, e.g. 6 bytes into capacity 5
// write 4.
int ScrambleBytes(const uint8_t* input, int inputLength, uint8_t* output, int* outLength, int capacity,
                  const ProtectionKey& key) {
    if (!input || !output || !outLength) return kProtectNullArgument;
    if (inputLength <= 0 || capacity <= 0) return kProtectBadLength;
    *outLength = 0;
    int i = 0;
    // Whole groups of four, then the one to three bytes left; a group either fits or stops us.
    while (i < inputLength) {
        int group = inputLength - i >= 4 ? 4 : inputLength - i;
        if (i + group > capacity) return kProtectNoRoom;
        for (int k = 0; k < group; ++k) output[i + k] = static_cast<uint8_t>(input[i + k] ^ key[(i + k) % 4]);
        i += group;
        *outLength = i;
    }
    return kProtectOk;
}

// Takes the key from GetProtectionKey, which reads the registry on every call.
int ScrambleBytes(const uint8_t* input, int inputLength, uint8_t* output, int* outLength, int capacity) {
    return ScrambleBytes(input, inputLength, output, outLength, capacity, GetProtectionKey());
}

int Base64Encode(const uint8_t* input, int inputLength, char* output, int* outLength, int capacity) {
    if (!input || !output || !outLength) return kProtectNullArgument;
    if (inputLength <= 0 || capacity <= 0) return kProtectBadLength;
    // The output takes four characters per started group of three bytes, e.g. 5 bytes need 8, and
    // no terminator is written.
    long long needed = 4LL * ((inputLength + 2LL) / 3);
    if (capacity < needed) return kProtectNoRoom;
    int o = 0;
    for (int i = 0; i < inputLength; i += 3) {
        uint32_t b0 = input[i];
        uint32_t b1 = i + 1 < inputLength ? input[i + 1] : 0;
        uint32_t b2 = i + 2 < inputLength ? input[i + 2] : 0;
        // Missing bytes of a final group count as zero, and the characters they would form become
        // '=' padding, e.g. two bytes produce three symbols and one '='.
        uint32_t v = (b0 << 16) | (b1 << 8) | b2;
        output[o++] = kAlphabet[(v >> 18) & 63];
        output[o++] = kAlphabet[(v >> 12) & 63];
        output[o++] = i + 1 < inputLength ? kAlphabet[(v >> 6) & 63] : '=';
        output[o++] = i + 2 < inputLength ? kAlphabet[v & 63] : '=';
    }
    *outLength = o;
    return kProtectOk;
}

int Base64Decode(const char* input, int inputLength, uint8_t* output, int* outLength, int capacity) {
    if (!input || !output || !outLength) return kProtectNullArgument;
    if (inputLength <= 0 || capacity <= 0) return kProtectBadLength;
    // Requires room for three bytes per started group of four characters, an upper bound on the
    // decoded size, e.g. 5 characters need capacity 6.
    long long needed = 3LL * ((inputLength + 3LL) / 4);
    if (capacity < needed) return kProtectNoRoom;
    const long long limit = 4LL * ((inputLength + 3LL) / 4);
    int pos = 0;
    // Next character after white space; 0 stands for the terminator (end of text or a NUL).
    auto next = [&](int* where) -> char {
        while (pos < inputLength && IsBase64Blank(input[pos])) ++pos;
        if (where) *where = pos;
        if (pos >= inputLength) return 0;
        return input[pos++];
    };
    int o = 0;
    // Each pass decodes one group. Blanks are skipped, a group with fewer than three symbols ends
    // decoding, and '=' contributes zero bits. For example, "TWE=" yields 'M' and 'a', and the '='
    // in fourth place stops before a third byte.
    for (;;) {
        int at = 0;
        char c1 = next(&at);
        if (c1 == 0 || at >= limit) break;
        char c2 = next(nullptr);
        char c3 = c2 ? next(nullptr) : 0;
        if (c2 == 0 || c3 == 0) break;
        char c4 = next(nullptr);
        uint32_t v = (static_cast<uint32_t>(Base64Value(c1)) << 18) | (static_cast<uint32_t>(Base64Value(c2)) << 12) |
                     (static_cast<uint32_t>(Base64Value(c3)) << 6) | static_cast<uint32_t>(Base64Value(c4));
        // Each byte write is also bounded by capacity.
        if (o >= capacity) break;
        output[o++] = static_cast<uint8_t>(v >> 16);
        // A group that ends at the input's end, or has '=' in third place, yields one byte.
        if (c4 == 0 || c3 == '=') break;
        if (o >= capacity) break;
        output[o++] = static_cast<uint8_t>(v >> 8);
        if (c4 == '=') break;
        if (o >= capacity) break;
        output[o++] = static_cast<uint8_t>(v);
    }
    *outLength = o;
    return kProtectOk;
}

// Empty input, or any failing step, gives an empty string, so an empty result cannot tell failure
// apart from empty text.
std::string EncodeProtectedString(const std::string& text, const ProtectionKey& key) {
    if (text.empty()) return {};
    int n = static_cast<int>(text.size());
    std::vector<uint8_t> scrambled(text.size() + 1);
    int scrambledLength = 0;
    if (ScrambleBytes(reinterpret_cast<const uint8_t*>(text.data()), n, scrambled.data(), &scrambledLength,
                      n + 1, key) != kProtectOk)
        return {};
    int capacity = 4 * ((scrambledLength + 2) / 3) + 1;
    std::vector<char> encoded(capacity);
    int encodedLength = 0;
    if (Base64Encode(scrambled.data(), scrambledLength, encoded.data(), &encodedLength, capacity) != kProtectOk)
        return {};
    return std::string(encoded.data(), encodedLength);
}

std::string DecodeProtectedString(const std::string& text, const ProtectionKey& key) {
    if (text.empty()) return {};
    int n = static_cast<int>(text.size());
    // The buffer holds n + 1 bytes, and Base64Decode asks for three bytes per started group of
    // four, so a one-character input fails that check and yields an empty string.
    std::vector<uint8_t> decoded(text.size() + 1);
    int decodedLength = 0;
    if (Base64Decode(text.data(), n, decoded.data(), &decodedLength, n + 1) != kProtectOk) return {};
    if (decodedLength == 0) return {};
    std::vector<uint8_t> plain(decodedLength + 1);
    int plainLength = 0;
    // Scrambling again with the same key undoes the XOR applied at encode time.
    if (ScrambleBytes(decoded.data(), decodedLength, plain.data(), &plainLength, decodedLength + 1, key) !=
        kProtectOk)
        return {};
    return std::string(reinterpret_cast<const char*>(plain.data()), plainLength);
}

std::string EncodeProtectedString(const std::string& text) { return EncodeProtectedString(text, GetProtectionKey()); }
std::string DecodeProtectedString(const std::string& text) { return DecodeProtectedString(text, GetProtectionKey()); }

}  // namespace Kwpf
