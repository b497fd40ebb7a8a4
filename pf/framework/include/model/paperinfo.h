// Paper geometry of one PaperSize option (dimensions, imageable area, margins), the printable
// sizes under the printable origin, margin shift and poster tiling, the fit-to-paper zoom,
// the regional paper defaults by country and the document folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class IDeviceModelMgr;
class CDescResourceHandler;

// What the paper geometry reads of a device-model manager.
class IPaperGeometryLink {
public:
    virtual ~IPaperGeometryLink() = default;
    virtual HRESULT GetFeatureValue(const std::string& feature, std::string* value) = 0;
    virtual HRESULT GetOptionAttributeList(const std::string& feature, const std::string& option,
                                           const std::string& keyword, std::vector<std::string>* values) = 0;
    // A text-valued option keyword, e.g. "*PrintableOrigin:".
    virtual HRESULT GetOptionKeyword(const std::string& feature, const std::string& option, const std::string& keyword,
                                     std::string* value) = 0;
};

// The link over the device-model manager.
class CPaperMgrLink final : public IPaperGeometryLink {
public:
    explicit CPaperMgrLink(IDeviceModelMgr* manager) : manager_(manager) {}
    HRESULT GetFeatureValue(const std::string& feature, std::string* value) override;
    HRESULT GetOptionAttributeList(const std::string& feature, const std::string& option, const std::string& keyword,
                                   std::vector<std::string>* values) override;
    HRESULT GetOptionKeyword(const std::string& feature, const std::string& option, const std::string& keyword,
                             std::string* value) override;

private:
    IDeviceModelMgr* manager_;
};

// The geometry of one option, in the unit of "PaperDimension".
class CPaperInfo {
public:
    CPaperInfo(IPaperGeometryLink* manager, std::string option) : manager_(manager), option_(std::move(option)) {}
    virtual ~CPaperInfo() = default;

    // Reads "PaperDimension" and "ImageableArea"; false when either cannot be read.
    bool InitGeometry();
    // Both attributes were read; a record that was not is never measured.
    bool IsFilled() const { return filled_; }

    const std::string& GetOption() const { return option_; }
    int width = 0, length = 0;
    int imageableWidth = 0, imageableHeight = 0;
    int leftMargin = 0, rightMargin = 0;
    int marginA = 0;  // the side "Portrait_Bottom" and "Landscape_Left" shift toward
    int marginB = 0;  // the opposite side

private:
    IPaperGeometryLink* manager_;
    std::string option_;
    bool filled_ = false;
};

// "SameAsPaperSize" stands for the current PaperSize. The caller deletes the record.
CPaperInfo* CreatePaperInfo(IPaperGeometryLink* manager, const std::string& option);

class PaperGeometry {
public:
    explicit PaperGeometry(IPaperGeometryLink* manager) : manager_(manager) {}

    // "*PrintableOrigin:" "(x,y)" of the option, each x 254 / 12.
    bool GetPrintableOrigin(const std::string& option, uint32_t* x, uint32_t* y);
    // "*CustPrintableOriginX:" or "*CustPrintableOriginY:" of "SpecifySize", x 254 / 12.
    bool GetCustomPrintableOrigin(const std::string& keyword, uint32_t* value);
    // PosterMode "<columns>x<rows>".
    bool GetPosterTiles(uint16_t* columns, uint16_t* rows);
    bool GetPrintableSize(const std::string& option, const CPaperInfo& record, int* width, int* height);
    bool GetSourcePrintableSize(const std::string& option, int* width, int* height);
    bool GetTargetPrintableSize(const std::string& option, int* width, int* height);

private:
    std::string Value(const std::string& feature);
    std::string Resolve(const std::string& option);
    IPaperGeometryLink* manager_;
};

// Zoom in percent that fits the source paper's printable size onto the target's; 0 when a
// size cannot be computed or is not positive.
int GetFitToPaperZoom(IPaperGeometryLink* manager, const std::string& source, const std::string& target);

struct RegionalPaperRow {
    DWORD country;  // LOCALE_ICOUNTRY
    const char* regionalPaperSetting;
    const char* switchPaperSize;
};
// The 68 rows in ascending country order.
const RegionalPaperRow* GetRegionalPaperTable(size_t* count);
// For the user's country; "Legal13" and "Taiwan" without a row.
std::string GetRegionalPaperSettingDefault();
std::string GetSwitchPaperSizeDefault();

// Empty when the folder cannot be obtained.
std::u16string GetMyDocumentsFolder();
std::u16string GetCommonDocumentsFolder();
// The common documents folder, "\" and resource string 20836, "\" and the handler's
// sub-folder string, each part only when the path so far is not empty.
std::u16string BuildPublicDocumentsFolderPath(CDescResourceHandler* handler);

}  // namespace Kwpf
