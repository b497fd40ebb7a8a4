/*
 * Moves one binary settings blob and its recorded size between memory and three stores: printer
 * data, per-user printer data, and a profile-format settings file named by the manager's
 * DocPropFileName feature. Loads fall back from file to user to printer data, so an unreadable
 * file still yields whatever the user or printer store holds. Saves happen only after SetData has
 * been called. Key names in the file are encoded with WideToHexString.
 */
#include "settings/sgqinfo.h"

#include <algorithm>

#include "model/datamgr.h"
#include "settings/curuserreg.h"
#include "util/hostenv.h"
#include "util/kwfile.h"
#include "util/printerdata.h"
#include "util/utilities.h"
#include "win/profile.h"

namespace Kwpf {

namespace {

constexpr const char16_t* kNoData = u"NoData";
// The size key holds at most ten hex-encoded digits; a longer value is damaged anyway.
constexpr DWORD kMaxSizeKeyChars = 0x10000;

}  // namespace

// Adapts the manager's UTF-8 feature values to UTF-16; a null manager or output gives E_FAIL, and
// a failed lookup passes its HRESULT through.
HRESULT CSgqManagerLink::GetFeatureValueW(const std::string& feature, std::u16string* value) {
    if (!manager_ || !value) return E_FAIL;
    std::string text;
    HRESULT hr = manager_->GetFeatureValue(feature, &text);
    if (FAILED(hr)) return hr;
    *value = Utf8ToWide(text);
    return S_OK;
}

bool CSgqInfo::Load(HANDLE printer, int kind) {
    printer_ = printer;
    // data_ is emptied first, but size_ keeps its old value unless the store supplies one.
    data_.clear();
    switch (kind) {
    case kPrinterData: return LoadFromPrinterData();
    case kUser: return LoadFromUser();
    case kFile:
    // Read-only file mode loads like file mode; Save has no case for it, so that mode never
    // writes.
    case kFileReadOnly: return LoadFromFile();
    // Unknown kinds succeed with empty data.
    default: return true;
    }
}

bool CSgqInfo::Save(HANDLE printer, int kind) {
    // Nothing has been set, so there is nothing to write and the call succeeds.
    if (!set_) return true;
    printer_ = printer;
    switch (kind) {
    case kPrinterData: return SaveToPrinterData();
    case kUser: return SaveToUser();
    case kFile: return SaveToFile();
    default: return true;
    }
}

void CSgqInfo::SetData(const std::vector<BYTE>& bytes) {
    data_ = bytes;
    size_ = static_cast<DWORD>(bytes.size());
    set_ = true;
}

bool CSgqInfo::LoadFromPrinterData() {
    DWORD size = 0;
    bool gotSize = GetPrinterDataDword(printer_, section_, sizeName_, &size);
    // Each part is applied as soon as it is read, but success needs both.
    if (gotSize) size_ = size;
    bool gotData = GetPrinterDataBinaryVector(printer_, section_, dataName_, &data_);
    return gotSize && gotData;
}

bool CSgqInfo::LoadFromUser() {
    DWORD size = 0;
    bool gotSize = GetPrinterUserDword(printer_, section_, sizeName_, &size);
    if (gotSize) size_ = size;
    std::vector<BYTE> bytes;
    bool gotData = GetPrinterUserBinary(printer_, section_, dataName_, &bytes);
    if (gotData) data_ = std::move(bytes);
    // If either user value is missing, the printer data is tried, and that can overwrite the parts
    // read here.
    if (gotSize && gotData) return true;
    return LoadFromPrinterData();
}

bool CSgqInfo::LoadFromFile() {
    std::u16string path = SettingsFilePath();
    DWORD fileSize = path.empty() ? 0 : GetFileSizeByName(path);
    if (fileSize != 0) {
        std::u16string sizeKey = WideToHexString(sizeName_);
        std::u16string buffer(std::min(fileSize, kMaxSizeKeyChars), u'\0');
        // Yields kNoData when the key is missing; the returned count excludes the terminator, so
        // the resize trims the buffer to the text.
        DWORD n = GetPrivateProfileStringW(section_.c_str(), sizeKey.c_str(), kNoData, buffer.data(),
                                           static_cast<DWORD>(buffer.size()), path.c_str());
        buffer.resize(std::min<size_t>(n, buffer.size()));
        uint32_t size = 0;
        // The stored size is decimal text in hex encoding; missing or unparsable text falls
        // through to the user store.
        if (buffer != kNoData && ParseUnsignedDecimal(WideToUtf8(HexStringToWide(buffer)).c_str(), &size)) {
            // size_ is taken even if the data read below fails.
            size_ = size;
            // Two hex digits per byte: a size the file cannot hold is damaged.
            if (size <= fileSize / 2) {
                std::vector<BYTE> bytes(size);
                BYTE none = 0;
                std::u16string dataKey = WideToHexString(dataName_);
                // A zero size passes a dummy byte so the pointer is never null.
                if (GetPrivateProfileStructW(section_.c_str(), dataKey.c_str(), size ? bytes.data() : &none, size,
                                             path.c_str())) {
                    data_ = std::move(bytes);
                    return true;
                }
            }
        }
    }
    // Any failure on the file path, including an empty or rejected path, falls back to the user
    // store.
    return LoadFromUser();
}

bool CSgqInfo::SaveToPrinterData() {
    // Both writes are attempted even if the first one fails.
    bool sizeOk = SetPrinterDataDword(printer_, section_, sizeName_, size_);
    bool dataOk = SetPrinterDataBinary(printer_, section_, dataName_, data_);
    return sizeOk && dataOk;
}

bool CSgqInfo::SaveToUser() {
    bool sizeOk = SetPrinterUserDword(printer_, section_, sizeName_, size_);
    bool dataOk = SetPrinterUserBinary(printer_, section_, dataName_, data_);
    return sizeOk && dataOk;
}

bool CSgqInfo::SaveToFile() {
    std::u16string path = SettingsFilePath();
    if (path.empty()) return false;
    // Stored as the decimal digits of size_ run through the same hex encoding that LoadFromFile
    // reverses.
    std::u16string sizeText = WideToHexString(Utf8ToWide(std::to_string(size_)));
    if (!WritePrivateProfileStringW(section_.c_str(), WideToHexString(sizeName_).c_str(), sizeText.c_str(),
                                    path.c_str()))
        return false;
    // Empty data writes zero bytes from a dummy byte so the pointer is never null.
    BYTE none = 0;
    return WritePrivateProfileStructW(section_.c_str(), WideToHexString(dataName_).c_str(),
                                      data_.empty() ? &none : data_.data(), static_cast<UINT>(data_.size()),
                                      path.c_str()) != FALSE;
}

std::u16string CSgqInfo::SettingsFilePath() {
    std::u16string path;
    if (!manager_ || FAILED(manager_->GetFeatureValueW("DocPropFileName", &path))) return {};
    // A path rejected by IsAllowedSettingsFilePath is treated like no path, which makes loads fall
    // back and saves fail.
    if (!IsAllowedSettingsFilePath(path)) return {};
    return path;
}

}  // namespace Kwpf
