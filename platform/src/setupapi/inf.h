// The INF parser behind SetupOpenInfFileW, usable on text in memory.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "win/types.h"

namespace prt::setupapi {

struct InfLine {
    bool has_key = false;
    std::u16string key;
    std::vector<std::u16string> fields;  // without the key
};

struct InfSection {
    std::u16string name;
    std::vector<InfLine> lines;
};

struct InfData {
    std::vector<InfSection> sections;
    std::unordered_map<std::u16string, size_t> index;  // folded name -> position

    const InfSection* find(std::u16string_view name) const;
    long find_index(std::u16string_view name) const;  // -1 when missing
};

// Text of an INF file: UTF-16LE or UTF-8 after their BOM, else the ANSI code page.
std::u16string decode_inf(std::string_view bytes);

// Parses the text; returns 0 or a SetupAPI error code with the 1-based line in error_line.
DWORD parse_inf(std::u16string_view text, InfData& out, UINT* error_line);

}  // namespace prt::setupapi
