/*
 * Reads paper geometry through an IPaperGeometryLink to size the source and target pages for
 * fit-to-paper zoom. It also looks up per-country regional defaults and builds shell document
 * folder paths. CreatePaperInfo resolves "SameAsPaperSize" and fills a CPaperInfo from the
 * PaperSize option's PaperDimension and ImageableArea lists. PaperGeometry then adjusts those
 * sizes for the PDL kind, margins, margin shift and poster tiling, and GetFitToPaperZoom takes the
 * smaller of the width and height ratios. CPaperMgrLink forwards to a CDeviceModelMgr and returns
 * E_FAIL when it has none.
 */
#include "model/paperinfo.h"

#include <cstdlib>

#include "description/resource.h"
#include "model/devicemodelmgr.h"
#include "win/files.h"
#include "win/system.h"
#include "win/text.h"

namespace Kwpf {

namespace {

// Regional defaults keyed by the user's locale country number. A country with no row falls back to
// "Legal13" and "Taiwan" in the getters below.
constexpr RegionalPaperRow kRegionalRows[] = {
    {1, "Inch", "Taiwan"},
    {2, "Inch", "Taiwan"},
    {7, "Legal13", "Taiwan"},
    {20, "Legal13", "Taiwan"},
    {27, "Legal13", "Taiwan"},
    {30, "Legal13", "Taiwan"},
    {31, "Legal13", "Taiwan"},
    {32, "Legal13", "Taiwan"},
    {33, "Legal13", "Taiwan"},
    {34, "Legal13", "Taiwan"},
    {36, "Legal13", "Taiwan"},
    {39, "Legal13", "Taiwan"},
    {40, "Legal13", "Taiwan"},
    {41, "Legal13", "Taiwan"},
    {43, "Legal13", "Taiwan"},
    {44, "Legal13", "Taiwan"},
    {45, "Legal13", "Taiwan"},
    {46, "Legal13", "Taiwan"},
    {47, "Legal13", "Taiwan"},
    {48, "Legal13", "Taiwan"},
    {49, "Legal13", "Taiwan"},
    {51, "Legal", "Taiwan"},
    {52, "Legal", "Taiwan"},
    {54, "Legal", "Taiwan"},
    {55, "Legal", "Taiwan"},
    {56, "Legal", "Taiwan"},
    {57, "Legal", "Taiwan"},
    {58, "Legal", "Taiwan"},
    {60, "Kai", "Taiwan"},
    {61, "Legal13", "Taiwan"},
    {62, "Kai", "Taiwan"},
    {63, "Kai", "Taiwan"},
    {64, "Legal13", "Taiwan"},
    {65, "Kai", "Taiwan"},
    {66, "Kai", "Taiwan"},
    {81, "Mm", "Taiwan"},
    {82, "Kai", "Taiwan"},
    {84, "Kai", "Taiwan"},
    {86, "Kai", "GCO"},
    {90, "Legal13", "Taiwan"},
    {91, "Legal13", "Taiwan"},
    {92, "Legal13", "Taiwan"},
    {212, "Legal13", "Taiwan"},
    {213, "Legal13", "Taiwan"},
    {216, "Legal13", "Taiwan"},
    {254, "Legal13", "Taiwan"},
    {263, "Legal13", "Taiwan"},
    {351, "Legal13", "Taiwan"},
    {353, "Legal13", "Taiwan"},
    {358, "Legal13", "Taiwan"},
    {359, "Legal13", "Taiwan"},
    {420, "Legal13", "Taiwan"},
    {421, "Legal13", "Taiwan"},
    {593, "Legal", "Taiwan"},
    {852, "Kai", "GCO"},
    {886, "Kai", "Taiwan"},
    {961, "Legal13", "Taiwan"},
    {962, "Legal13", "Taiwan"},
    {963, "Legal13", "Taiwan"},
    {965, "Legal13", "Taiwan"},
    {966, "Legal13", "Taiwan"},
    {967, "Legal13", "Taiwan"},
    {968, "Legal13", "Taiwan"},
    {971, "Legal13", "Taiwan"},
    {972, "Legal13", "Taiwan"},
    {973, "Legal13", "Taiwan"},
    {974, "Legal13", "Taiwan"},
    {981, "Legal13", "Taiwan"},
};
// Keeps the row count fixed, so an edit that adds or drops a row fails to compile.
static_assert(sizeof(kRegionalRows) / sizeof(kRegionalRows[0]) == 68);

// Decimal conversion of the leading digits, after blanks and an optional sign.
int LeadingInt(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Linear search on the locale country number; returns null when the locale call fails or the
// country has no row.
const RegionalPaperRow* UserRegionalRow() {
    DWORD country = 0;
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ICOUNTRY | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&country),
                       sizeof country / sizeof(WCHAR)) == 0)
        return nullptr;
    for (const auto& row : kRegionalRows)
        if (row.country == country) return &row;
    return nullptr;
}

std::u16string ShellFolder(int csidl) {
    WCHAR buffer[MAX_PATH] = {};
    // Any result other than S_OK, including S_FALSE, yields an empty path.
    if (SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return {};
    return buffer;
}

}  // namespace

// ---- manager link ----

HRESULT CPaperMgrLink::GetFeatureValue(const std::string& feature, std::string* value) {
    // With no manager, each forwarding call returns E_FAIL instead of dereferencing null.
    return manager_ ? manager_->GetFeatureValue(feature, value) : E_FAIL;
}

HRESULT CPaperMgrLink::GetOptionAttributeList(const std::string& feature, const std::string& option,
                                              const std::string& keyword, std::vector<std::string>* values) {
    return manager_ ? manager_->GetOptionAttributeList(feature, option, keyword, values) : E_FAIL;
}

HRESULT CPaperMgrLink::GetOptionKeyword(const std::string& feature, const std::string& option,
                                        const std::string& keyword, std::string* value) {
    if (!manager_ || !value) return E_FAIL;
    DWORD type = 0, size = 0;
    PBYTE data = nullptr;
    HRESULT hr = manager_->GetOptionAttribute(feature.c_str(), option.c_str(), keyword.c_str(), &type, &data, &size);
    if (FAILED(hr)) return hr;
    // Only a non-empty narrow-text answer is accepted; any other type fails even if the manager
    // call succeeded.
    if (type != 5 || !data || size == 0) return E_FAIL;  // narrow text, size = length + 1
    const char* text = reinterpret_cast<const char*>(data);
    size_t length = 0;
    while (length < size && text[length]) ++length;
    // Copies up to the first NUL within size bytes, so an answer with no terminator is still
    // bounded by size.
    value->assign(text, length);
    return S_OK;
}

// ---- records ----

bool CPaperInfo::InitGeometry() {
    // Cleared first so a failed read leaves the record unfilled even if it was filled before.
    filled_ = false;
    if (!manager_) return false;
    std::vector<std::string> dimension, area;
    if (FAILED(manager_->GetOptionAttributeList("PaperSize", option_, "PaperDimension", &dimension)) ||
        dimension.size() < 2)
        return false;
    width = LeadingInt(dimension[0]);
    length = LeadingInt(dimension[1]);
    if (FAILED(manager_->GetOptionAttributeList("PaperSize", option_, "ImageableArea", &area)) || area.size() < 4)
        return false;
    // Entries 0 and 1 bound the imageable height, entries 2 and 3 the imageable width, and entry 3
    // is the left margin. For width 210000, length 297000 and area 290000, 7000, 205000, 5000: the
    // imageable size is 200000 by 283000, with left 5000, right 5000, marginA 7000 and marginB
    // 7000.
    int a0 = LeadingInt(area[0]), a1 = LeadingInt(area[1]), a2 = LeadingInt(area[2]), a3 = LeadingInt(area[3]);
    imageableWidth = a2 - a3;
    imageableHeight = a0 - a1;
    leftMargin = a3;
    marginA = a1;
    rightMargin = width - a2;
    marginB = length - a0;
    filled_ = true;
    return true;
}

// Returns null only when allocation fails. Otherwise the caller owns the record and must check
// IsFilled, because a record whose geometry failed is still returned.
CPaperInfo* CreatePaperInfo(IPaperGeometryLink* manager, const std::string& option) {
    std::string name = option;
    // If the current PaperSize cannot be read, the literal SameAsPaperSize is kept and its own
    // geometry lookup decides IsFilled.
    if (name == "SameAsPaperSize" && manager) {
        std::string current;
        if (SUCCEEDED(manager->GetFeatureValue("PaperSize", &current))) name = current;
    }
    auto* record = new (std::nothrow) CPaperInfo(manager, name);
    if (record) record->InitGeometry();
    return record;
}

// ---- geometry ----

std::string PaperGeometry::Value(const std::string& feature) {
    std::string value;
    // A missing manager and a failed read both give an empty string, which none of the setting
    // comparisons below match.
    if (!manager_ || FAILED(manager_->GetFeatureValue(feature, &value))) return {};
    return value;
}

std::string PaperGeometry::Resolve(const std::string& option) {
    if (option != "SameAsPaperSize") return option;
    std::string current = Value("PaperSize");
    // Falls back to the unresolved name when the current PaperSize is empty.
    return current.empty() ? option : current;
}

bool PaperGeometry::GetPrintableOrigin(const std::string& option, uint32_t* x, uint32_t* y) {
    std::string text;
    if (!manager_ || FAILED(manager_->GetOptionKeyword("PaperSize", Resolve(option), "*PrintableOrigin:", &text)))
        return false;
    // Finds "(", then "," after it, then ")" after that. "(60,30)" gives an origin of 60 * 254 /
    // 12 = 1270 by 30 * 254 / 12 = 635.
    size_t open = text.find('('), comma = text.find(',', open == std::string::npos ? 0 : open),
           close = text.find(')', comma == std::string::npos ? 0 : comma);
    if (open == std::string::npos || comma == std::string::npos || close == std::string::npos) return false;
    uint32_t vx = static_cast<uint32_t>(LeadingInt(text.substr(open + 1, comma - open - 1)));
    uint32_t vy = static_cast<uint32_t>(LeadingInt(text.substr(comma + 1, close - comma - 1)));
    if (x) *x = vx * 254u / 12u;
    if (y) *y = vy * 254u / 12u;
    return true;
}

bool PaperGeometry::GetCustomPrintableOrigin(const std::string& keyword, uint32_t* value) {
    std::string text;
    if (!manager_ || FAILED(manager_->GetOptionKeyword("PaperSize", "SpecifySize", keyword, &text))) return false;
    // The custom origin keyword uses the same scaling as the printable origin: 60 becomes 1270.
    if (value) *value = static_cast<uint32_t>(LeadingInt(text)) * 254u / 12u;
    return true;
}

bool PaperGeometry::GetPosterTiles(uint16_t* columns, uint16_t* rows) {
    std::string mode = Value("PosterMode");
    size_t x = mode.find('x');
    // Needs an "x" with text after it: "2x3" gives 2 columns and 3 rows, while "2x" or a value
    // without "x" fails and leaves the outputs untouched.
    if (x == std::string::npos || x + 1 >= mode.size()) return false;
    if (columns) *columns = static_cast<uint16_t>(LeadingInt(mode.substr(0, x)));
    if (rows) *rows = static_cast<uint16_t>(LeadingInt(mode.substr(x + 1)));
    return true;
}

bool PaperGeometry::GetPrintableSize(const std::string& option, const CPaperInfo& record, int* width, int* height) {
    if (!record.IsFilled()) return false;
    int w = 0, h = 0;
    // A PS PDL uses the option's own imageable area, and Margins None uses the whole sheet.
    // Otherwise the sheet shrinks by twice the printable origin on each axis. Options starting
    // with "KWC" read the custom origin keywords, and an unreadable origin counts as 0.
    if (Value("PDLKind") == "PS") {
        std::vector<std::string> area;
        if (!manager_ || FAILED(manager_->GetOptionAttributeList("PaperSize", option, "ImageableArea", &area)) ||
            area.size() < 4)
            return false;
        w = LeadingInt(area[2]) - LeadingInt(area[3]);
        h = LeadingInt(area[0]) - LeadingInt(area[1]);
    } else if (Value("Margins") == "None") {
        w = record.width;
        h = record.length;
    } else {
        uint32_t x = 0, y = 0;
        if (option.compare(0, 3, "KWC") == 0) {
            if (!GetCustomPrintableOrigin("*CustPrintableOriginX:", &x)) x = 0;
            if (!GetCustomPrintableOrigin("*CustPrintableOriginY:", &y)) y = 0;
        } else if (!GetPrintableOrigin(option, &x, &y)) {
            x = y = 0;
        }
        // For width 210000 and origin x 1270, w = 210000 - 2540 = 207460.
        w = record.width - 2 * static_cast<int>(x);
        h = record.length - 2 * static_cast<int>(y);
    }
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

bool PaperGeometry::GetSourcePrintableSize(const std::string& option, int* width, int* height) {
    CPaperInfo* record = CreatePaperInfo(manager_, option);
    if (!record) return false;
    int w = 0, h = 0;
    bool ok = record->IsFilled();
    if (ok) {
        // The record's option name is already resolved, so SameAsPaperSize is never looked up
        // directly here.
        GetPrintableSize(record->GetOption(), *record, &w, &h);
        // Only when all four settings match is the source size taken as the sheet less the
        // record's own four margins, instead of the printable size.
        if (Value("ImageableAreaSetting") == "On" && Value("SpecifyMargins") == "On" && Value("PDLKind") == "QTV" &&
            Value("Margins") == "Standard") {
            w = record->width - record->rightMargin - record->leftMargin;
            h = record->length - record->marginB - record->marginA;
        }
    }
    delete record;
    if (ok) {
        if (width) *width = w;
        if (height) *height = h;
    }
    return ok;
}

bool PaperGeometry::GetTargetPrintableSize(const std::string& option, int* width, int* height) {
    CPaperInfo* record = CreatePaperInfo(manager_, option);
    if (!record) return false;
    bool ok = record->IsFilled();
    // These start at the record's imageable size; GetPrintableSize overwrites them when it
    // succeeds.
    int w = record->imageableWidth, h = record->imageableHeight;
    if (ok) {
        GetPrintableSize(record->GetOption(), *record, &w, &h);
        if (Value("MarginShiftAutoFit") == "On" && Value("MarginShiftPosition") != "NoShift" &&
            Value("PDLKind") != "PS") {
            const std::string position = Value("MarginShiftPosition");
            // s is MarginShiftSide1 times 100 and replaces the margin on the shifted side only
            // when it is larger. Example for Landscape_Left: length 297000, marginB 7000 and s
            // 10000 (above marginA 7000) give h = 297000 - 7000 - 10000 = 280000.
            const int s = LeadingInt(Value("MarginShiftSide1")) * 100;
            if (position == "Landscape_Left" || position == "Portrait_Bottom") {
                if (s > record->marginA) h = record->length - record->marginB - s;
            } else if (position == "Landscape_Right" || position == "Portrait_Top") {
                if (s > record->marginB) h = record->length - record->marginA - s;
            } else if (position == "Portrait_Left" || position == "Landscape_Top") {
                if (s > record->leftMargin) w = record->width - record->rightMargin - s;
            } else if (position == "Portrait_Right" || position == "Landscape_Bottom") {
                if (s > record->rightMargin) w = record->width - record->leftMargin - s;
            }
        }
        uint16_t columns = 0, rows = 0;
        if (Value("PageLayout") == "Poster" && GetPosterTiles(&columns, &rows)) {
            // A 1x2 poster turns the tile, so w 100 and h 150 become w 150 and h 200; any other
            // tiling multiplies by the column and row counts.
            if (columns == 1 && rows == 2) {
                int oldWidth = w;
                w = h;
                h = 2 * oldWidth;
            } else {
                w *= columns;
                h *= rows;
            }
        }
    }
    delete record;
    if (ok) {
        if (width) *width = w;
        if (height) *height = h;
    }
    return ok;
}

int GetFitToPaperZoom(IPaperGeometryLink* manager, const std::string& source, const std::string& target) {
    PaperGeometry geometry(manager);
    int sw = 0, sh = 0, tw = 0, th = 0;
    if (!geometry.GetSourcePrintableSize(source, &sw, &sh) || !geometry.GetTargetPrintableSize(target, &tw, &th))
        return 0;
    // A zero or negative source size returns 0 instead of dividing by zero.
    if (sw <= 0 || sh <= 0) return 0;
    // Percent, rounded half up: target 200000 over source 210000 gives (952.38 + 5) truncated to
    // 957, then divided by 10 to give 95.
    int zw = static_cast<int>(tw * 1000.0 / sw + 5.0) / 10;
    int zh = static_cast<int>(th * 1000.0 / sh + 5.0) / 10;
    // The smaller ratio is returned so the page fits on both axes.
    return zw < zh ? zw : zh;
}

// ---- regional defaults ----

const RegionalPaperRow* GetRegionalPaperTable(size_t* count) {
    // The count always matches the static_assert above.
    if (count) *count = sizeof(kRegionalRows) / sizeof(kRegionalRows[0]);
    return kRegionalRows;
}

std::string GetRegionalPaperSettingDefault() {
    const RegionalPaperRow* row = UserRegionalRow();
    return row ? row->regionalPaperSetting : "Legal13";
}

std::string GetSwitchPaperSizeDefault() {
    const RegionalPaperRow* row = UserRegionalRow();
    return row ? row->switchPaperSize : "Taiwan";
}

// ---- document folders ----

std::u16string GetMyDocumentsFolder() { return ShellFolder(CSIDL_PERSONAL); }
std::u16string GetCommonDocumentsFolder() { return ShellFolder(CSIDL_COMMON_DOCUMENTS); }

std::u16string BuildPublicDocumentsFolderPath(CDescResourceHandler* handler) {
    std::u16string path = GetCommonDocumentsFolder();
    // An empty shell folder is returned as it is, and a null handler returns just the shell
    // folder.
    if (path.empty() || !handler) return path;
    std::u16string part;
    // The first part is a fixed string resource of the description. If it cannot be loaded, the
    // path still gains a backslash followed by an empty part.
    if (!handler->LoadString(handler->GetDescription(), 20836, &part)) part.clear();
    path += u"\\" + part;
    part.clear();
    // A sub-folder id of 0 or a failed load leaves the second part empty, so the path then ends in
    // a backslash.
    if (handler->GetSubFolderId() != 0 &&
        !handler->LoadString(handler->GetDescription(), handler->GetSubFolderId(), &part))
        part.clear();
    path += u"\\" + part;
    return path;
}

}  // namespace Kwpf
