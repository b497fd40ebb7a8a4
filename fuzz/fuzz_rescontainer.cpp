// Resource containers from untrusted bytes: opening, lookups, string tables and version blocks.
#include <cstddef>
#include <cstdint>

#include "module/container.h"

// A rejected container ends the run with error set; only opened containers are walked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    DWORD error = 0;
    auto c = prt::res::Container::open_memory(data, size, error);
    if (!c) return 0;
    volatile unsigned sum = 0;
    for (const auto& e : c->entries()) {
        // Summing every byte into a volatile reads each entry to its declared size, so sizes
        // reaching past the input are touched.
        for (DWORD i = 0; i < e.size; ++i) sum = sum + e.data[i];
        DWORD err = 0;
        c->find(e.type, e.name, -1, err);
        c->find(e.type, e.name, e.language, err);
        // Numeric-name entries of type id 6 get ids (name-1)*16+k loaded for k 0 to 15; name 2
        // gives ids 16 to 31. Name 0 wraps in unsigned arithmetic to ids near the top of the
        // range.
        if (e.type.is_id && e.type.id == 6 && e.name.is_id) {
            for (UINT k = 0; k < 16; ++k) {
                const WCHAR* text = nullptr;
                size_t len = 0;
                if (c->load_string((e.name.id - 1u) * 16u + k, &text, &len, err))
                    for (size_t i = 0; i < len; ++i) sum = sum + text[i];
            }
        }
        // Type id 16 entries are queried as version blocks with a fixed set of paths, including a
        // deep one and a bare root.
        if (e.type.is_id && e.type.id == 16) {
            for (const char16_t* path : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904B0\\FileVersion",
                                         u"\\StringFileInfo", u"\\a\\b\\c\\d"}) {
                const void* out = nullptr;
                UINT len = 0;
                prt::res::version_query(e.data, e.size, path, &out, &len);
            }
        }
    }
    return 0;
}
