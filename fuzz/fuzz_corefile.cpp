// Core files of the stand-in cores: the GPD-like and the PPD-like parser over arbitrary bytes
// (the first byte picks the kind), then every feature and option through the core helper.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corehelper/corehelper.h"

// Only text the chosen parser accepts reaches the helper calls. After that, any failed call, empty
// option list or inconsistent global attribute traps, so the fuzzer records it as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Only bit 0 of the first byte counts: 0x01 or 0x03 picks the PostScript-style parser, 0x00 or
    // 0x02 the other. The file text starts after that byte.
    bool postScript = (data[0] & 1) != 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto core = prthost::CoreHelper::FromText(text, postScript, nullptr);
    if (!core) return 0;
    IPrintCoreHelper* helper = core->Helper();
    PCSTR* features = nullptr;
    DWORD count = 0;
    if (helper->EnumFeatures(&features, &count) != S_OK) __builtin_trap();
    for (DWORD i = 0; i < count; ++i) {
        PCSTR current = nullptr;
        if (helper->GetOption(nullptr, 0, features[i], &current) != S_OK) __builtin_trap();
        PCSTR* options = nullptr;
        DWORD n = 0;
        // Every feature must offer at least one option, so an empty list is treated like a failed
        // call.
        if (helper->EnumOptions(features[i], &options, &n) != S_OK || n == 0) __builtin_trap();
        for (DWORD k = 0; k < n; ++k) {
            PRINT_FEATURE_OPTION pair{features[i], options[k]};
            DWORD written = 0, result = 0;
            if (helper->SetOptions(nullptr, 0, TRUE, &pair, 1, &written, &result) != S_OK) __builtin_trap();
            // The PS helper exists only for the PostScript-style core, so these reads run only on
            // that kind. Their results are ignored, and only memory errors count.
            if (IPrintCoreHelperPS* ps = core->PS()) {
                DWORD type = 0, bytes = 0;
                PBYTE value = nullptr;
                for (const char* attribute : {"DisplayName", "Invocation", "PaperDimension", "ImageableArea"})
                    ps->GetOptionAttribute(features[i], options[k], attribute, &type, &value, &bytes);
            }
        }
        if (IPrintCoreHelperPS* ps = core->PS()) {
            DWORD type = 0, bytes = 0;
            PBYTE value = nullptr;
            for (const char* attribute : {"DisplayName", "DefaultOption", "OpenGroupType", "UIType",
                                          "OrderDependencyValue"})
                ps->GetFeatureAttribute(features[i], attribute, &type, &value, &bytes);
        }
    }
    // A global attribute with a nonzero type must carry bytes; an empty value with a type traps.
    for (const auto& [name, attribute] : core->File().globals)
        if (attribute.bytes.empty() && attribute.type != 0) __builtin_trap();
    return 0;
}
