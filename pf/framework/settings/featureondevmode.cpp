/*
 * Reads and writes single settings inside a byte area, using the offset, element count, element
 * size and data type held in an entry, and converts between the raw bytes and text.
 * CFeatureOnDevmode does the typed access: each write zero-fills the whole field before copying,
 * and each read zero-fills the caller's buffer first. Integers are stored little-endian.
 * CFeatureOnDevmode_any turns numbers, strings and byte arrays into text and keeps the returned
 * strings alive. CFeatureOnDevmode_pickOne maps stored numbers to option names, which it builds
 * lazily from the description. CPreservation_Devmode saves and loads named-setting values under a
 * favorite registry subkey.
 */
#include "settings/featureondevmode.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "description/dxddescription.h"
#include "settings/curuserreg.h"
#include "util/kwfile.h"
#include "util/utilities.h"

namespace Kwpf {

namespace {

// Caps char fields: WriteValue keeps at most 1023 characters, and ReadValue reads at most this
// many bytes.
constexpr size_t kCharBufferSize = 1024;

// These type groups decide which integer accessor applies, and pickOne uses them to choose signed
// or unsigned storage.
bool IsUnsignedType(uint32_t type) {
    return type == kTypeBool || type == kTypeByte || type == kTypeWord || type == kTypeDword;
}

bool IsSignedType(uint32_t type) { return type == kTypeChar || type == kTypeShort || type == kTypeLong; }

// "%lf" without the locale: optional blanks and sign, then a decimal number; 0 when none.
double ParseReal(const char* text) {
    if (!text) return 0.0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    // from_chars rejects a leading '+', so the sign is removed here and applied after parsing:
    // "-2.5" parses as 2.5 and is then negated.
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    double value = 0.0;
    // General format accepts fixed or scientific input ("1e3" gives 1000). Trailing text is
    // ignored, and any failure, including empty input, gives 0.
    auto result = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
    if (result.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

// "%lf": fixed notation with six decimals, '.' whatever the locale.
std::string FormatReal(double value) {
    // The fixed form of the largest double needs about 317 characters (309 digits, a point, 6
    // decimals and a sign), so 400 is enough.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0.000000";
    return std::string(buffer, result.ptr);
}

// Leading sign and digits, 0 when there are none (saturating).
int32_t ParseLeadingNumber(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Clamping to 2^31 while accumulating stops long digit runs from overflowing and still
        // allows -2147483648. For example, "99999999999" gives 2147483647 and "-99999999999" gives
        // -2147483648.
        if (v > 2147483648LL) v = 2147483648LL;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) v = 2147483647LL;
    return static_cast<int32_t>(v);
}

}  // namespace

// ---- field access ------------------------------------------------------------------------

DWORD CFeatureOnDevmode::GetByteSize() const {
    // The product is formed in 64 bits so it cannot wrap, then clamped to the DWORD maximum.
    uint64_t size = uint64_t(entry_.count) * entry_.elementSize;
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(size);
}

// Precondition: area must hold offset plus field-size bytes. Zero-filling first leaves no stale
// bytes behind a shorter source. Only min(field, length) bytes are copied, so four bytes written
// to a two-byte field keep just the low two.
bool CFeatureOnDevmode::WriteBytes(BYTE* area, const void* bytes, DWORD length) {
    if (!area || length == 0 || !bytes) return false;
    const DWORD field = GetByteSize();
    BYTE* target = area + entry_.offset;
    std::memset(target, 0, field);
    std::memcpy(target, bytes, std::min(field, length));
    return true;
}

// The whole caller buffer is zeroed, so reading a two-byte field into four bytes leaves the upper
// two at zero.
bool CFeatureOnDevmode::ReadBytes(const BYTE* area, void* buffer, DWORD length) {
    if (!area || length == 0 || !buffer) return false;
    std::memset(buffer, 0, length);
    std::memcpy(buffer, area + entry_.offset, std::min(GetByteSize(), length));
    return true;
}

// The length is in bytes, not UTF-16 units.
bool CFeatureOnDevmode::WriteText(BYTE* area, const WCHAR* units, DWORD byteLength) {
    if (entry_.dataType != kTypeStr) return false;
    return WriteBytes(area, units, byteLength);
}

bool CFeatureOnDevmode::ReadText(const BYTE* area, WCHAR* units, DWORD byteLength) {
    if (entry_.dataType != kTypeStr) return false;
    return ReadBytes(area, units, byteLength);
}

// Only single-element fields are accepted, and the value is narrowed when the field is a float.
bool CFeatureOnDevmode::WriteReal(BYTE* area, double value) {
    if (entry_.count != 1) return false;
    if (entry_.dataType == kTypeFloat) {
        float f = static_cast<float>(value);
        return WriteBytes(area, &f, sizeof f);
    }
    if (entry_.dataType == kTypeDouble) return WriteBytes(area, &value, sizeof value);
    return false;
}

bool CFeatureOnDevmode::ReadReal(const BYTE* area, double* value) {
    if (entry_.count != 1 || !value) return false;
    if (entry_.dataType == kTypeFloat) {
        float f = 0;
        if (!ReadBytes(area, &f, sizeof f)) return false;
        *value = f;
        return true;
    }
    if (entry_.dataType == kTypeDouble) return ReadBytes(area, value, sizeof(double));
    return false;
}

bool CFeatureOnDevmode::WriteUnsigned(BYTE* area, uint32_t value) {
    if (entry_.count != 1 || !IsUnsignedType(entry_.dataType)) return false;
    // Bytes are built explicitly little-endian. WriteBytes then trims them to the field, so 0x1234
    // written to a one-byte field stores 0x34.
    const BYTE bytes[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
    return WriteBytes(area, bytes, 4);
}

bool CFeatureOnDevmode::WriteSigned(BYTE* area, int32_t value) {
    if (entry_.count != 1 || !IsSignedType(entry_.dataType)) return false;
    // Two's-complement bytes are used, so -1 written to a short field stores FF FF.
    const uint32_t u = static_cast<uint32_t>(value);
    const BYTE bytes[4] = {BYTE(u), BYTE(u >> 8), BYTE(u >> 16), BYTE(u >> 24)};
    return WriteBytes(area, bytes, 4);
}

bool CFeatureOnDevmode::ReadUnsigned(const BYTE* area, uint32_t* value) {
    if (entry_.count != 1 || !IsUnsignedType(entry_.dataType) || !value) return false;
    BYTE bytes[4] = {};
    if (!ReadBytes(area, bytes, 4)) return false;
    *value = uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
    return true;
}

bool CFeatureOnDevmode::ReadSigned(const BYTE* area, int32_t* value) {
    if (entry_.count != 1 || !value) return false;
    BYTE bytes[4] = {};
    // Each width is sign-extended: a char byte FF gives -1, and short bytes 00 80 give -32768.
    switch (entry_.dataType) {
    case kTypeChar:
        if (!ReadBytes(area, bytes, 1)) return false;
        *value = static_cast<int8_t>(bytes[0]);
        return true;
    case kTypeShort:
        if (!ReadBytes(area, bytes, 2)) return false;
        *value = static_cast<int16_t>(uint16_t(bytes[0] | (bytes[1] << 8)));
        return true;
    case kTypeLong:
        if (!ReadBytes(area, bytes, 4)) return false;
        *value = static_cast<int32_t>(uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) |
                                      (uint32_t(bytes[3]) << 24));
        return true;
    default:
        return false;
    }
}

void CFeatureOnDevmode::SetValueText(const std::string& text) { valueText_ = text; }

// With no text set, the default node's value is loaded and cached. An empty or missing default
// leaves valueText_ empty, so the description is queried again on the next call.
bool CFeatureOnDevmode::GetValueText(std::string* text) {
    if (!text) return false;
    if (valueText_.empty() && description_) {
        DxdNodeRef node{0, entry_.defaultIndex};
        const char* value = description_->GetNodeValue(&node);
        if (value) valueText_ = value;
    }
    *text = valueText_;
    return true;
}

// ---- numbers, texts, byte arrays -----------------------------------------------------------

const char* CFeatureOnDevmode_any::Keep(const std::string& text) { return texts_.insert(text).first->c_str(); }

// Converts text to the field's type. Any parse failure or zero-count field returns false before
// anything is written.
bool CFeatureOnDevmode_any::WriteValue(BYTE* area, const char* text) {
    if (!area || !text) return false;
    switch (entry_.dataType) {
    case kTypeChar: {
        // One unit is reserved for the terminator. With count 8, "ABCDEFGHIJ" stores "ABCDEFG"
        // plus NUL.
        size_t length = std::min(std::strlen(text), kCharBufferSize - 1);
        if (entry_.count == 0) return false;
        length = std::min<size_t>(length, entry_.count - 1);
        std::vector<char> buffer(text, text + length);
        buffer.push_back('\0');
        return WriteBytes(area, buffer.data(), static_cast<DWORD>(std::min<size_t>(length + 1, entry_.count)));
    }
    case kTypeShort:
    case kTypeLong: {
        int value = 0;
        // Short and long fields share this path, and WriteBytes keeps only the low two bytes of a
        // short.
        if (!ParseSignedDecimal(text, &value)) return false;
        return WriteSigned(area, value);
    }
    case kTypeFloat:
    case kTypeDouble:
        return WriteReal(area, ParseReal(text));
    case kTypeBool:
        // Only the exact string "False" stores 0; "false", "0" or any other text stores 1.
        return WriteUnsigned(area, std::strcmp(text, "False") == 0 ? 0 : 1);
    case kTypeStr: {
        std::u16string units = Utf8ToWide(text);
        // An empty conversion of non-empty input is treated as a conversion failure.
        if (units.empty() && *text) return false;
        if (entry_.count == 0) return false;
        // With count 4, "hello" becomes "hel" plus a terminator, so 8 bytes are written.
        if (units.size() > entry_.count - 1) units.resize(entry_.count - 1);
        const DWORD bytes = static_cast<DWORD>((units.size() + 1) * 2);
        return WriteText(area, units.c_str(), bytes);
    }
    case kTypeByte:
        // Multi-byte arrays are hex text. The whole field is written, so bytes the hex string does
        // not cover become zero.
        if (entry_.count > 1) {
            std::vector<uint8_t> buffer(GetByteSize(), 0);
            DWORD size = static_cast<DWORD>(buffer.size());
            if (HexStringToBytes(text, buffer.data(), &size) != S_OK) return false;
            return WriteBytes(area, buffer.data(), static_cast<DWORD>(buffer.size()));
        }
        // A single byte is handled as a decimal unsigned value.
        [[fallthrough]];
    default: {
        uint32_t value = 0;
        if (!ParseUnsignedDecimal(text, &value)) return false;
        return WriteUnsigned(area, value);
    }
    }
}

bool CFeatureOnDevmode_any::ReadValue(const BYTE* area, const char** text) {
    if (!text) return false;
    // "False" is set before the null-area check, so the caller sees it even when the call fails.
    if (entry_.dataType == kTypeBool) *text = "False";
    if (!area) return false;
    char number[32];
    switch (entry_.dataType) {
    case kTypeChar: {
        char buffer[kCharBufferSize];
        if (!ReadBytes(area, buffer, sizeof buffer)) return false;
        // Forcing terminators at count-1 and at the buffer end guarantees a C string even when the
        // field fills the buffer.
        if (entry_.count >= 1 && entry_.count - 1 < sizeof buffer) buffer[entry_.count - 1] = '\0';
        buffer[sizeof buffer - 1] = '\0';
        *text = Keep(buffer);
        return true;
    }
    case kTypeShort:
    case kTypeLong: {
        int32_t value = 0;
        if (!ReadSigned(area, &value)) return false;
        std::snprintf(number, sizeof number, "%ld", static_cast<long>(value));
        *text = Keep(number);
        return true;
    }
    case kTypeFloat:
    case kTypeDouble: {
        double value = 0;
        if (!ReadReal(area, &value)) return false;
        *text = Keep(FormatReal(value));
        return true;
    }
    case kTypeBool: {
        uint32_t value = 0;
        if (!ReadUnsigned(area, &value)) return false;
        *text = value ? "True" : "False";
        return true;
    }
    case kTypeStr: {
        // Using count+1 units always leaves a zero after the field's units. The u16string
        // constructor stops at the first zero.
        std::vector<WCHAR> units((size_t(entry_.count) + 1), 0);
        if (!ReadText(area, units.data(), static_cast<DWORD>(units.size() * 2))) return false;
        *text = Keep(WideToUtf8(std::u16string(units.data())));
        return true;
    }
    case kTypeByte:
        if (entry_.count > 1) {
            std::vector<uint8_t> bytes(GetByteSize(), 0);
            if (!ReadBytes(area, bytes.data(), static_cast<DWORD>(bytes.size()))) return false;
            // The hex text is held in hexText_ and overwritten by the next byte-array read, so
            // this pointer lasts only until then.
            hexText_ = BytesToHexString(bytes.data(), bytes.size());
            *text = hexText_.c_str();
            return true;
        }
        [[fallthrough]];
    default: {
        uint32_t value = 0;
        if (!ReadUnsigned(area, &value)) return false;
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(value));
        *text = Keep(number);
        return true;
    }
    }
}

// ---- pick-one ------------------------------------------------------------------------------

void CFeatureOnDevmode_pickOne::BuildOptionNumbers() {
    // With no description, built_ stays false and building is retried on the next call.
    if (built_ || !description_) return;
    built_ = true;
    DxdNodeRef feature{0, entry_.featureIndex};
    std::vector<DxdNodeRef> options;
    description_->FindNodes(&feature, "*Option:", &options);
    CDXDAccess access(description_);
    // Numbering starts at 1, and each option without *Value: takes the previous number plus one.
    // For options A, B (*Value: 5) and C, the numbers are 1, 5 and 6.
    int64_t running = 1;
    for (const DxdNodeRef& option : options) {
        std::string value;
        if (access.GetKeywordText(&option, "*Value:", 0, &value)) running = ParseLeadingNumber(value.c_str());
        const char* name = description_->GetNodeValue(&option);
        const int32_t number = static_cast<int32_t>(running);
        // When numbers repeat, the first option's name is kept.
        if (name && !names_.count(number)) names_[number] = name;
        // The increment goes through unsigned arithmetic, so 2147483647 wraps to -2147483648.
        running = static_cast<int32_t>(static_cast<uint32_t>(number) + 1u);
    }
}

// The map is built on first use, and the search is linear over names, returning the first match.
bool CFeatureOnDevmode_pickOne::FindOptionNumber(const char* name, int32_t* number) {
    BuildOptionNumbers();
    if (!name) return false;
    for (const auto& [n, option] : names_)
        if (std::strcmp(option, name) == 0) {
            if (number) *number = n;
            return true;
        }
    return false;
}

const char* CFeatureOnDevmode_pickOne::FindOptionName(int32_t number) {
    BuildOptionNumbers();
    auto it = names_.find(number);
    return it == names_.end() ? nullptr : it->second;
}

bool CFeatureOnDevmode_pickOne::WriteValue(BYTE* area, const char* text) {
    if (!area) return false;
    int32_t number = 0;
    if (!FindOptionNumber(text, &number)) return false;
    if (IsSignedType(entry_.dataType)) return WriteSigned(area, number);
    // Negative numbers are reinterpreted: -1 becomes 0xFFFFFFFF and is then trimmed to the field
    // width.
    if (IsUnsignedType(entry_.dataType)) return WriteUnsigned(area, static_cast<uint32_t>(number));
    return false;
}

bool CFeatureOnDevmode_pickOne::ReadValue(const BYTE* area, const char** text) {
    if (!area || !text) return false;
    int32_t number = 0;
    if (IsSignedType(entry_.dataType)) {
        if (!ReadSigned(area, &number)) return false;
    } else if (IsUnsignedType(entry_.dataType)) {
        uint32_t u = 0;
        if (!ReadUnsigned(area, &u)) return false;
        // Unsigned reads are zero-extended, so a byte field holding FF looks up 255 and does not
        // match an option numbered -1.
        number = static_cast<int32_t>(u);
    } else {
        return false;
    }
    const char* name = FindOptionName(number);
    // An unknown number fails and leaves text unchanged.
    if (!name) return false;
    *text = name;
    return true;
}

// ---- the device-mode store -------------------------------------------------------------------

void CPreservation_Devmode::SortEntries(std::vector<StoreEntry>* entries) {
    SortDevmodeEntries(description_, entries);
}

bool CPreservation_Devmode::SaveValue(DWORD mode, const char* name, const std::string& text) {
    if (mode != kStoreModeNamedSetting || !name) return false;
    // Both save and load exclude these two names from the registry store.
    if (std::strcmp(name, "DocPropFileName") == 0 || std::strcmp(name, "PrinterPreference") == 0) return false;
    std::u16string setting;
    // The target subkey comes from the current SettingName value; without that value, nothing is
    // saved.
    if (!GetNamedValue(u"SettingName", &setting)) return false;
    return SetPrinterUserString(printer_, BuildFavoriteSubKey(setting), Utf8ToWide(name), Utf8ToWide(text));
}

bool CPreservation_Devmode::LoadValue(DWORD mode, const char* name, std::string* text) {
    if (mode != kStoreModeNamedSetting || !name || !text) return false;
    if (std::strcmp(name, "DocPropFileName") == 0 || std::strcmp(name, "PrinterPreference") == 0) return false;
    std::u16string setting;
    if (!GetNamedValue(u"SettingName", &setting)) return false;
    std::u16string value;
    // If the value cannot be loaded, text is left unchanged.
    if (!LoadFromUserOrDefault(BuildFavoriteSubKey(setting), name, &value)) return false;
    *text = WideToUtf8(value);
    return true;
}

}  // namespace Kwpf
