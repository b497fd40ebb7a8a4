// Pre-configuration: the customisation file's section named after the driver, translated into
// feature defaults, enforced values and display actions, and into generated description text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class CDataMgr;

class CPreConfigInfo {
public:
    // With a null path, the driver's ".cfg" dependent file.
    CPreConfigInfo(HANDLE printer, const WCHAR* cfgPath);
    CPreConfigInfo(const CPreConfigInfo&) = delete;
    CPreConfigInfo& operator=(const CPreConfigInfo&) = delete;
    virtual ~CPreConfigInfo() = default;

    // Writes the generated text to a new temporary file ("DXD" prefix); false when there is no
    // text or the file could not be written whole.
    virtual bool WriteGeneratedText(std::u16string* path);
    virtual bool GetEnforcedValue(const std::string& feature, std::string* option) const;
    virtual bool GetDefaultValue(const std::string& feature, std::string* option) const;

    bool MatchesDefault(const std::string& feature, const std::string& value, CDataMgr* data) const;
    bool MatchesEnforced(const std::string& feature, const std::string& value, CDataMgr* data) const;
    bool IsDisplayShow(const std::string& feature) const;

    // The generated description text; empty when nothing is pre-configured.
    std::string BuildGeneratedText() const;
    // Reads the lines of the section (already expanded from switches) into the maps.
    void ApplyLines(const std::vector<std::string>& lines);
    // The section name for a driver name.
    static std::string SectionName(const std::u16string& driverName);

private:
    void LoadCfg(const std::u16string& path);

    HANDLE printer_;
    std::map<std::string, std::string> display_;
    std::map<std::string, std::string> defaults_;
    std::map<std::string, std::string> enforced_;
};

}  // namespace Kwpf
