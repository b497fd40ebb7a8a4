// Code page tables of the text area, built once per code page from iconv.
#pragma once

#include <unordered_map>
#include <vector>

#include "win/text.h"

namespace prt {

struct CodePage {
    UINT cp = 0;
    bool utf8 = false;
    bool dbcs = false;
    bool lead[256] = {};
    char16_t single[256] = {};    // 0 with single_ok false: no mapping
    bool single_ok[256] = {};
    std::vector<char16_t> dbl;    // (lead << 8 | trail) -> UTF-16, 0 = no mapping
    std::unordered_map<char16_t, uint16_t> encode;  // < 0x100: one byte, else lead << 8 | trail
    char16_t unicode_default = u'?';
    BYTE lead_ranges[MAX_LEADBYTES] = {};
};

// Resolves CP_ACP, CP_OEMCP and CP_THREAD_ACP.
UINT resolve_code_page(UINT cp);

// The table of a supported code page, or null (for 65001 a table without mappings).
const CodePage* code_page(UINT cp);

}  // namespace prt
