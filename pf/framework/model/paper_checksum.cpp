/*
 * Computes a 16-bit table-driven checksum over raw bytes or UTF-16 text, picks a default paper
 * name from the user's locale country number, and converts between thousandths of a millimetre and
 * points with rounding. The checksum table is built at compile time, and both checksum overloads
 * share it. The country lookup asks Windows for a number rather than text, and
 * DefaultPaperForCountry maps that number to "Letter" or "A4".
 */
#include <array>
#include <cstdlib>

#include "model/papersize.h"
#include "win/system.h"
#include "win/text.h"

namespace Kwpf {

namespace {

// Entry i is i placed in the high byte and put through eight shift-and-XOR steps with 0x1021; the
// static_assert pins entry 1 to 0x1021 so a changed generator fails to compile.
constexpr std::array<uint16_t, 256> MakeTable() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int k = 0; k < 8; ++k) c = (c & 0x8000u) ? ((c << 1) ^ 0x1021u) : (c << 1);
        t[i] = static_cast<uint16_t>(c & 0xFFFFu);
    }
    return t;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();
static_assert(kTable[1] == 0x1021);

constexpr uint8_t ReverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r = static_cast<uint8_t>(r | (0x80u >> i));
    return r;
}

}  // namespace

// Each step shifts the 16-bit register left by one byte, XORs in the table entry for the byte
// shifted out, and XORs the bit-reversed input byte into the low byte. The register starts at 0
// and has no final XOR, so an empty input gives 0.
uint16_t FormChecksum(const uint8_t* bytes, size_t count) {
    unsigned reg = 0;
    for (size_t i = 0; i < count; ++i)
        reg = ((reg << 8) & 0xFFFFu) ^ kTable[reg >> 8] ^ ReverseBits(bytes[i]);
    return static_cast<uint16_t>(reg);
}

// Each UTF-16 unit is serialized low byte first, so u"A" is checksummed as the bytes 0x41, 0x00.
uint16_t FormChecksum(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return FormChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool GetUserCountryNumber(int* country) {
    // With LOCALE_RETURN_NUMBER the answer is one 32-bit number in two WCHARs.
    DWORD number = 0;
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&number),
                       static_cast<int>(sizeof(number) / sizeof(WCHAR))) == 0)
        return false;
    *country = static_cast<int>(number);
    return true;
}

// Country numbers in the listed values and ranges give "Letter" and any other number gives "A4";
// for example, 52 gives Letter and 44 gives A4.
const char* DefaultPaperForCountry(int c) {
    bool letter = c == 1 || c == 2 || (c >= 50 && c <= 54) || (c >= 56 && c <= 59) || (c >= 500 && c <= 592) ||
                  (c >= 594 && c <= 599);
    return letter ? "Letter" : "A4";
}

}  // namespace Kwpf

namespace Kwpf {

int32_t ThousandthMmToPoints(int32_t value) {
    // The sign is removed before rounding so negative values round the same way. Worked: 210000
    // gives t = 2100, then (2100 * 720 / 254 + 5) / 10 = (5952 + 5) / 10 = 595.
    int64_t t = static_cast<int64_t>(value) * 10 / 1000;
    int64_t magnitude = ((t < 0 ? -t : t) * 720 / 254 + 5) / 10;
    return static_cast<int32_t>(t < 0 ? -magnitude : magnitude);
}

int32_t PointsToThousandthMm(int32_t value) {
    int64_t p = value;
    // This rounds to the nearest unit: 595 gives (595 * 254000 + 360) / 720 = 209903.
    int64_t magnitude = ((p < 0 ? -p : p) * 254000 + 360) / 720;
    return static_cast<int32_t>(p < 0 ? -magnitude : magnitude);
}

}  // namespace Kwpf
