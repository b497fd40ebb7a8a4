// Paper forms as the paper-size features, the forms object and the user interface exchange them,
// and the paper-size feature family.
#pragma once

#include <cstdint>
#include <string>

namespace Kwpf {

// One paper form. Sizes and the imageable area are in 0.001 mm.
struct FormRecord {
    int32_t formId = 0;         // forms-database number (index + 1), 256 for local forms, custom code
    int32_t width = 0;
    int32_t length = 0;
    int32_t imageable[4] = {0, 0, 0, 0};  // in the order each source gives
    int32_t kind = 0;           // 0 fixed, 1 common, 2 local, 3 custom size
    std::string optionName;
    std::u16string formName;
    uint32_t flags = 0;         // kept by the forms object; 0 for description options
    std::u16string displayName; // shown to users for custom forms; not compared

    enum Kind : int32_t { kFixed = 0, kCommon = 1, kLocal = 2, kCustom = 3 };

    void SetImageableArea(int32_t a, int32_t b, int32_t c, int32_t d) {
        imageable[0] = a;
        imageable[1] = b;
        imageable[2] = c;
        imageable[3] = d;
    }

    bool operator==(const FormRecord& o) const {
        return formId == o.formId && width == o.width && length == o.length &&
               imageable[0] == o.imageable[0] && imageable[1] == o.imageable[1] &&
               imageable[2] == o.imageable[2] && imageable[3] == o.imageable[3] && kind == o.kind &&
               optionName == o.optionName && formName == o.formName && flags == o.flags;
    }
    bool operator!=(const FormRecord& o) const { return !(*this == o); }
};

}  // namespace Kwpf
