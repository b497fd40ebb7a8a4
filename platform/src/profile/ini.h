// The INI text model behind the private-profile calls: lines kept as written, so that
// a write changes only the lines it must.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace prt::ini {

struct Line {
    std::string raw;       // the bytes as read (ANSI files), written back while unchanged
    std::u16string text;   // without its line end
    std::string eol;       // "\r\n", "\n" or "" for a last line without one
    bool changed = false;
};

struct Document {
    bool utf16 = false;    // began with the byte-order mark FF FE
    std::vector<Line> lines;
};

enum class Kind { Blank, Comment, Section, Entry };

struct Parsed {
    Kind kind = Kind::Blank;
    std::u16string_view name;   // section name or key, blanks trimmed
    std::u16string_view value;  // blanks trimmed; empty when there is no '='
    bool has_value = false;
};

Parsed classify(const std::u16string& text);
std::u16string_view trim(std::u16string_view s);

// Decoding and encoding; ANSI text goes through the ANSI code page.
Document parse(std::string_view bytes);
std::string serialize(const Document& doc);

// Reading. Sections and keys compare case-insensitively; the first match wins.
bool find_value(const Document& doc, std::u16string_view app, std::u16string_view key, std::u16string& value);
std::vector<std::u16string> section_names(const Document& doc);
std::vector<std::u16string> keys(const Document& doc, std::u16string_view app);
std::vector<std::u16string> section_lines(const Document& doc, std::u16string_view app);

// Writing.
void set_value(Document& doc, std::u16string_view app, std::u16string_view key, std::u16string_view value);
void delete_key(Document& doc, std::u16string_view app, std::u16string_view key);
void delete_section(Document& doc, std::u16string_view app);
void replace_section(Document& doc, std::u16string_view app, const std::vector<std::u16string>& lines);

}  // namespace prt::ini
