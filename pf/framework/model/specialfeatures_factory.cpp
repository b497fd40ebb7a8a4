/*
 * Maps a feature class name to a constructor for that class, so special feature objects can be
 * built from a name string. CreateSpecialFeature scans a fixed table of name and factory pairs
 * with an exact, case-sensitive comparison. AddSpecialFeatureFactory hands that lookup to
 * AddFeatureFactory so it takes part in feature creation.
 */
#include <cstring>

#include "model/papersize.h"
#include "model/specialfeatures.h"

namespace Kwpf {

namespace {

// Builds a T from the four creation arguments with new, and the caller owns the result; one
// instantiation per row lets every row share a single function pointer type.
template <typename T>
CFeature* Make(const FeatureCreateArgs& a) {
    return new T(a.manager, a.container, a.name, a.node);
}

struct FactoryRow {
    const char* className;
    CFeature* (*make)(const FeatureCreateArgs&);
};

// Each class name appears once, so row order never decides which factory answers a name.
const FactoryRow kRows[] = {
    {"CFeature_PaperSize_Uni", &Make<CFeature_PaperSize_Uni>},
    {"CFeature_PaperSize_PS", &Make<CFeature_PaperSize_PS>},
    {"CFeature_PaperSize_Common", &Make<CFeature_PaperSize_Common>},
    {"CFeature_OutputPaperSize", &Make<CFeature_OutputPaperSize>},
    {"CFeature_CustomSize", &Make<CFeature_CustomSize>},
    {"CFeature_wmPreviewPaperSize", &Make<CFeature_wmPreviewPaperSize>},
    {"CFeature_MarginsPaperSize", &Make<CFeature_MarginsPaperSize>},
    {"CFeature_DorvelPaperSize", &Make<CFeature_DorvelPaperSize>},
    {"CFeature_AccountingSystem", &Make<CFeature_AccountingSystem>},
    {"CFeature_LogFont", &Make<CFeature_LogFont>},
    {"CFeature_FormFolder", &Make<CFeature_FormFolder>},
    {"CFeature_SpecialPageSummary", &Make<CFeature_SpecialPageSummary>},
    {"CFeature_InputBin", &Make<CFeature_InputBin>},
    {"CFeature_WarningDisplaying", &Make<CFeature_WarningDisplaying>},
    {"CFeature_DefaultSource", &Make<CFeature_DefaultSource>},
    {"CFeature_FunctionSettings", &Make<CFeature_FunctionSettings>},
    {"CFeature_TrueTypeFont", &Make<CFeature_TrueTypeFont>},
    {"CFeature_SpecifyZoomValue", &Make<CFeature_SpecifyZoomValue>},
    {"CFeature_IndependentScaling", &Make<CFeature_IndependentScaling>},
    {"CFeature_PreviewInColor", &Make<CFeature_PreviewInColor>},
    {"CFeature_Units", &Make<CFeature_Units>},
    {"CFeature_RegionalPaperSetting", &Make<CFeature_RegionalPaperSetting>},
    {"CFeature_SwitchPaperSize", &Make<CFeature_SwitchPaperSize>},
    {"CFeature_MarginShiftPosition", &Make<CFeature_MarginShiftPosition>},
};

}  // namespace

// A null class name, or one not in the table such as "CFeature_Foo", gives nullptr; otherwise the
// row whose name matches exactly builds the object.
CFeature* CreateSpecialFeature(const FeatureCreateArgs& args) {
    if (!args.className) return nullptr;
    for (const auto& row : kRows)
        if (std::strcmp(row.className, args.className) == 0) return row.make(args);
    return nullptr;
}

// Passes the same function pointer to AddFeatureFactory on each call.
void AddSpecialFeatureFactory() { AddFeatureFactory(&CreateSpecialFeature); }

}  // namespace Kwpf
