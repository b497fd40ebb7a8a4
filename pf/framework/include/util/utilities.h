// Small shared helpers without state: number parsing, hexadecimal encodings, user-interface
// text clean-up, length conversions and the running hash of the description cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "win/types.h"

namespace Kwpf {

// Number parsing. Each returns true on success and writes its out argument only then.
bool ParseUnsignedDecimal(const char* text, uint32_t* out);
bool ParseSignedDecimal(const char* text, int* out);
bool ParseHexDigits(const char* text, uint32_t* out);
bool ParseIntegerText(const char* text, int* out);
bool ParseUnsignedText(const char* text, uint32_t* out);
int ParseNumberString(std::string text);
std::string IntToString(int value);

// Hexadecimal encodings.
std::string BytesToHexString(const uint8_t* bytes, size_t count);
HRESULT HexStringToBytes(const std::string& hex, uint8_t* buffer, DWORD* size);
std::u16string WideToHexString(const std::u16string& text);
std::u16string HexStringToWide(const std::u16string& hex);
std::string UrlEncode(const std::string& text);

// User-interface text.
std::u16string StripAccelerator(const std::u16string& text);
std::u16string RemoveNewlines(const std::u16string& text);
int CompareTextNoCaseW(const WCHAR* a, const WCHAR* b);
bool HasExtension(const std::u16string& path, const std::u16string& extension);
const WCHAR* NextMultiSzString(const WCHAR* current);

// Length conversions between 0.01 mm, 0.001 inch and 0.1 point; half rounds away from zero.
int HundredthMmToThousandthInch(int value);
int ThousandthInchToHundredthMm(int value);
int PointsToHundredthMm(int value);
int HundredthMmToPoints(int value);
int HundredthMmToPointsEx(int value, bool roundUp);
int PointsToHundredthMmEx(int value, bool roundUp);

// Running 32-bit hash: accumulator x 137 + byte.
class CMyHash final {
public:
    CMyHash() = default;
    virtual DWORD GetValue() const { return value_; }
    virtual DWORD AddByte(DWORD value);
    virtual DWORD AddWord(DWORD value);
    virtual DWORD AddDword(DWORD value);
    virtual DWORD AddWideString(const WCHAR* text);

private:
    DWORD value_ = 0;
};

}  // namespace Kwpf
