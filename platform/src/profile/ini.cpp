// INI text: decoding, the line rules and edits that leave other lines as they were.
#include "profile/ini.h"

#include "common/internal.h"
#include "files/files_internal.h"

namespace prt::ini {
namespace {

// Only space and tab count as blanks.
bool blank(char16_t c) { return c == u' ' || c == u'\t'; }

// The first line that has an ending sets the style for new lines; a document without one uses
// CRLF.
std::string default_eol(const Document& doc) {
    for (const auto& l : doc.lines)
        if (!l.eol.empty()) return l.eol;
    return "\r\n";
}

Line make_line(const Document& doc, std::u16string text) {
    Line l;
    l.text = std::move(text);
    l.eol = default_eol(doc);
    // Marking the line changed makes serialize encode text instead of writing raw.
    l.changed = true;
    return l;
}

// The line range [header, end) of each section named app.
struct Range {
    size_t header;
    size_t end;
};

// Each header named app opens a range that the next header of any name ends. For an 8-line
// document with [a] at 0, [b] at 3 and [a] at 5, this gives {0,3} and {5,8}.
std::vector<Range> sections(const Document& doc, std::u16string_view app) {
    std::vector<Range> out;
    app = trim(app);
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        Parsed p = classify(doc.lines[i].text);
        if (p.kind != Kind::Section) continue;
        if (!out.empty() && out.back().end == SIZE_MAX) out.back().end = i;
        if (iequals(p.name, app)) out.push_back({i, SIZE_MAX});
    }
    if (!out.empty() && out.back().end == SIZE_MAX) out.back().end = doc.lines.size();
    return out;
}

void ensure_last_eol(Document& doc) {
    // Gives the last line an ending before anything is appended, so it cannot merge with the new
    // line.
    if (!doc.lines.empty() && doc.lines.back().eol.empty()) {
        doc.lines.back().eol = default_eol(doc);
        if (doc.lines.back().eol.empty()) doc.lines.back().eol = "\r\n";
    }
}

// Appends a new section at the end, a blank line apart from what is before it.
size_t append_section(Document& doc, std::u16string_view app) {
    // Returns the index just past the header, which is where entries of the new section go.
    ensure_last_eol(doc);
    if (!doc.lines.empty() && classify(doc.lines.back().text).kind != Kind::Blank)
        doc.lines.push_back(make_line(doc, u""));
    std::u16string header(1, u'[');
    header.append(trim(app));
    header += u']';
    doc.lines.push_back(make_line(doc, std::move(header)));
    return doc.lines.size();
}

}  // namespace

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// The first non-blank character decides the kind: ';' means comment, '[' means section, and
// anything else is an entry. Blank text returns Parsed as default-built.
Parsed classify(const std::u16string& text) {
    Parsed p;
    std::u16string_view t = trim(text);
    if (t.empty()) return p;
    if (t[0] == u';') {
        p.kind = Kind::Comment;
        return p;
    }
    if (t[0] == u'[') {
        p.kind = Kind::Section;
        size_t close = t.find(u']');
        // The name is the trimmed text between '[' and the first ']'; without a ']', the rest of
        // the line is used. "[ Foo ] x" gives "Foo".
        p.name = trim(t.substr(1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
        return p;
    }
    p.kind = Kind::Entry;
    size_t eq = t.find(u'=');
    // A line without '=' is still an entry, such as "flag", with has_value false.
    if (eq == std::u16string_view::npos) {
        p.name = t;
        return p;
    }
    p.name = trim(t.substr(0, eq));
    p.value = trim(t.substr(eq + 1));
    p.has_value = true;
    return p;
}

// Bytes FF FE select UTF-16LE; anything else is ANSI. Lines split at '\n', and a '\r' just before
// it belongs to the ending. "a\r\nb" gives lines ending in "\r\n" and "", and a final "\n" adds no
// empty line.
Document parse(std::string_view bytes) {
    Document doc;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        doc.utf16 = true;
        std::u16string all;
        all.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)  // an odd last byte is no character
            all += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
        size_t start = 0;
        while (start < all.size()) {
            size_t nl = all.find(u'\n', start);
            Line l;
            size_t end = nl == std::u16string::npos ? all.size() : nl;
            bool cr = end > start && all[end - 1] == u'\r';
            if (cr) --end;
            // Chosen in one assignment: reassigning a short literal trips a false -Wrestrict in GCC 12.
            l.eol = nl == std::u16string::npos ? "" : (cr ? "\r\n" : "\n");
            l.text = all.substr(start, end - start);
            doc.lines.push_back(std::move(l));
            start = nl == std::u16string::npos ? all.size() : nl + 1;
        }
        return doc;
    }
    size_t start = 0;
    while (start < bytes.size()) {
        size_t nl = bytes.find('\n', start);
        Line l;
        size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        bool cr = end > start && bytes[end - 1] == '\r';
        if (cr) --end;
        l.eol = nl == std::string_view::npos ? "" : (cr ? "\r\n" : "\n");
        // raw keeps the original bytes, so unchanged lines are written back exactly.
        l.raw = std::string(bytes.substr(start, end - start));
        doc.lines.push_back(std::move(l));
        start = nl == std::string_view::npos ? bytes.size() : nl + 1;
    }
    // One conversion for the whole text: no supported code page has '\n' as a trail byte,
    // so its lines match the byte lines; where they do not (a broken lead byte at a line
    // end), each line is converted by itself.
    std::u16string all = files::ansi_to_wide(bytes);
    std::vector<std::u16string_view> parts;
    // Text after the last '\n' forms a part only if it is non-empty, matching the byte loop, which
    // adds no line after a final newline.
    for (size_t b = 0; b <= all.size();) {
        size_t nl = all.find(u'\n', b);
        if (nl == std::u16string::npos) {
            if (b < all.size()) parts.emplace_back(std::u16string_view(all).substr(b));
            break;
        }
        parts.emplace_back(std::u16string_view(all).substr(b, nl - b));
        b = nl + 1;
    }
    bool aligned = parts.size() == doc.lines.size();
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        Line& l = doc.lines[i];
        if (aligned) {
            std::u16string_view t = parts[i];
            // The '\r' is stripped only where the byte line ended with CRLF.
            if (l.eol == "\r\n" && !t.empty() && t.back() == u'\r') t.remove_suffix(1);
            l.text = std::u16string(t);
        }
        if (!aligned) l.text = files::ansi_to_wide(l.raw);
    }
    return doc;
}

std::string serialize(const Document& doc) {
    std::string out;
    // UTF-16 files are always rebuilt from text; the BOM is written again and each ending byte is
    // widened to a 16-bit unit.
    if (doc.utf16) {
        out += "\xFF\xFE";
        auto put = [&](char16_t c) {
            out += static_cast<char>(c & 0xFF);
            out += static_cast<char>(c >> 8);
        };
        for (const auto& l : doc.lines) {
            for (char16_t c : l.text) put(c);
            for (char c : l.eol) put(static_cast<char16_t>(c));
        }
        return out;
    }
    for (const auto& l : doc.lines) {
        // Unchanged ANSI lines reuse raw, so their bytes are never converted twice.
        out += l.changed ? files::wide_to_ansi(l.text) : l.raw;
        out += l.eol;
    }
    return out;
}

// Section and key names match case-insensitively. The first match wins across sections of the same
// name, and any other header switches the search off until the next match.
bool find_value(const Document& doc, std::u16string_view app, std::u16string_view key, std::u16string& value) {
    app = trim(app);
    key = trim(key);
    bool in = false;
    for (const auto& l : doc.lines) {
        Parsed p = classify(l.text);
        if (p.kind == Kind::Section) in = iequals(p.name, app);
        else if (in && p.kind == Kind::Entry && iequals(p.name, key)) {
            value = std::u16string(p.value);
            return true;
        }
    }
    return false;
}

std::vector<std::u16string> section_names(const Document& doc) {
    std::vector<std::u16string> out;
    for (const auto& l : doc.lines) {
        Parsed p = classify(l.text);
        if (p.kind != Kind::Section) continue;
        bool seen = false;
        // Duplicates are dropped case-insensitively, and the first spelling is kept.
        for (const auto& n : out) seen = seen || iequals(n, p.name);
        if (!seen) out.emplace_back(p.name);
    }
    return out;
}

std::vector<std::u16string> keys(const Document& doc, std::u16string_view app) {
    std::vector<std::u16string> out;
    // Covers every section named app, so keys that repeat across them are returned more than once.
    for (const auto& r : sections(doc, app))
        for (size_t i = r.header + 1; i < r.end; ++i) {
            Parsed p = classify(doc.lines[i].text);
            if (p.kind == Kind::Entry) out.emplace_back(p.name);
        }
    return out;
}

std::vector<std::u16string> section_lines(const Document& doc, std::u16string_view app) {
    std::vector<std::u16string> out;
    for (const auto& r : sections(doc, app))
        for (size_t i = r.header + 1; i < r.end; ++i) {
            Parsed p = classify(doc.lines[i].text);
            if (p.kind != Kind::Entry) continue;
            // Each entry is rebuilt as name=value from its trimmed parts; comments and blank lines
            // are left out.
            std::u16string s(p.name);
            if (p.has_value) {
                s += u'=';
                s += p.value;
            }
            out.push_back(std::move(s));
        }
    return out;
}

// The first matching key across all same-named sections is rewritten in place, keeping its
// original spelling, as "name=value" without spaces. Otherwise the entry goes into the first such
// section, or into a new section at the end.
void set_value(Document& doc, std::u16string_view app, std::u16string_view key, std::u16string_view value) {
    key = trim(key);
    auto ranges = sections(doc, app);
    for (const auto& r : ranges)
        for (size_t i = r.header + 1; i < r.end; ++i) {
            Parsed p = classify(doc.lines[i].text);
            if (p.kind == Kind::Entry && iequals(p.name, key)) {
                std::u16string text = std::u16string(p.name) + u"=" + std::u16string(value);
                doc.lines[i].text = std::move(text);
                doc.lines[i].changed = true;
                return;
            }
        }
    Line entry = make_line(doc, std::u16string(key) + u"=" + std::u16string(value));
    if (ranges.empty()) {
        append_section(doc, app);
        doc.lines.push_back(std::move(entry));
        return;
    }
    // After the section's last line that is not blank.
    size_t at = ranges[0].end;
    while (at > ranges[0].header + 1 && classify(doc.lines[at - 1].text).kind == Kind::Blank) --at;
    if (at == doc.lines.size()) ensure_last_eol(doc);
    doc.lines.insert(doc.lines.begin() + static_cast<long>(at), std::move(entry));
}

void delete_key(Document& doc, std::u16string_view app, std::u16string_view key) {
    auto ranges = sections(doc, app);
    // Walking sections and lines backward keeps the indexes not yet visited valid after each
    // erase. Every matching entry in every same-named section is removed.
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
        for (size_t i = r->end; i-- > r->header + 1;) {
            Parsed p = classify(doc.lines[i].text);
            if (p.kind == Kind::Entry && iequals(p.name, trim(key))) doc.lines.erase(doc.lines.begin() + static_cast<long>(i));
        }
}

void delete_section(Document& doc, std::u16string_view app) {
    auto ranges = sections(doc, app);
    // Removing from the last range first keeps the earlier ranges' indexes valid. Each removal
    // takes the header together with its comments and blank lines.
    for (auto r = ranges.rbegin(); r != ranges.rend(); ++r)
        doc.lines.erase(doc.lines.begin() + static_cast<long>(r->header), doc.lines.begin() + static_cast<long>(r->end));
}

void replace_section(Document& doc, std::u16string_view app, const std::vector<std::u16string>& lines) {
    auto ranges = sections(doc, app);
    size_t at;
    if (ranges.empty()) {
        at = append_section(doc, app);
    } else {
        // Later sections of the same name go; the first keeps its place and blank tail.
        for (size_t k = ranges.size(); k-- > 1;)
            doc.lines.erase(doc.lines.begin() + static_cast<long>(ranges[k].header),
                            doc.lines.begin() + static_cast<long>(ranges[k].end));
        size_t end = ranges[0].end;
        size_t body_end = end;
        while (body_end > ranges[0].header + 1 && classify(doc.lines[body_end - 1].text).kind == Kind::Blank) --body_end;
        doc.lines.erase(doc.lines.begin() + static_cast<long>(ranges[0].header + 1),
                        doc.lines.begin() + static_cast<long>(body_end));
        at = ranges[0].header + 1;
        if (at == doc.lines.size()) ensure_last_eol(doc);
    }
    std::vector<Line> add;
    // Each string becomes one line as given, without being parsed.
    for (const auto& s : lines) add.push_back(make_line(doc, s));
    doc.lines.insert(doc.lines.begin() + static_cast<long>(at), add.begin(), add.end());
}

}  // namespace prt::ini
