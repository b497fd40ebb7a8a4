// The stand-in cores' model file: a small GPD-like subset for the raster core and a small
// PPD-like subset for the PostScript core, parsed into one table of features.
//
// Raster core file (GPD-like):
//   *% comment to the end of the line
//   *Keyword: value            value up to the end of the line, "{" or "}" (quotes kept apart)
//   *Feature: Name { *Name: "Display" *DefaultOption: X *Option: X { *Name: "..." } }
//   *Installable?: TRUE        inside a feature: an installable option
//   *TTFontSub: "TrueType face" "device font"
//   other top-level keywords become global text attributes; other blocks are skipped.
// PostScript core file (PPD-like):
//   *% comment line; lines not starting with "*" are ignored
//   *OpenGroup: Name/Display ... *CloseGroup: Name
//   *OpenUI *Feature/Display: PickOne|PickMany|Boolean ... *CloseUI: *Feature
//   *DefaultFeature: Option
//   *Feature Option/Display: "invocation"     (a quoted value may span lines)
//   *OrderDependency: 10 AnySetup *Feature
//   *PaperDimension Option: "w h"  *ImageableArea Option: "l b r t"   (of the PageSize options)
//   *TTFontSub Key/TrueType face: "device font"
//   other "*Keyword: value" lines become global attributes (quoted text, True/False, numbers).
// Texts are UTF-8. Malformed text is refused with a reason, never read past its end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prthost {

// An attribute as the PostScript helper answers it: data type code and the value's bytes
// (texts with their terminator).
struct CoreAttribute {
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
};

struct CoreOption {
    std::string name;
    std::string displayName;
    std::map<std::string, CoreAttribute> attributes;
};

struct CoreFeature {
    std::string name;
    std::string displayName;
    std::string defaultOption;  // always one of the options after parsing
    bool installable = false;   // in the "InstallableOptions" group / *Installable?: TRUE
    std::vector<CoreOption> options;
    std::map<std::string, CoreAttribute> attributes;

    const CoreOption* FindOption(std::string_view option) const;
};

struct CoreFile {
    bool postScript = false;
    std::vector<CoreFeature> features;
    std::map<std::string, CoreAttribute> globals;
    std::vector<std::pair<std::string, std::string>> fontSubstitutions;  // TrueType face, device font

    const CoreFeature* FindFeature(std::string_view feature) const;
};

// Limits on what a core file may declare.
inline constexpr size_t kMaxCoreFileBytes = 4u << 20;
inline constexpr size_t kMaxCoreFeatures = 1024;
inline constexpr size_t kMaxCoreOptions = 1024;
inline constexpr size_t kMaxCoreNameLength = 255;

bool ParseGpdText(std::string_view text, CoreFile* out, std::string* error);
bool ParsePpdText(std::string_view text, CoreFile* out, std::string* error);

CoreAttribute TextAttribute(std::string_view text);
CoreAttribute DwordAttribute(uint32_t value);

}  // namespace prthost
