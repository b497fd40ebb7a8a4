// INF text parsing: sections, keys, fields, quotes, comments, continuations, %strings%.
#include "setupapi/inf.h"

#include "common/internal.h"
#include "win/setupapi.h"
#include "win/text.h"

namespace prt::setupapi {
namespace {

// The limit applies after trimming. A 256-character name fails with ERROR_SECTION_NAME_TOO_LONG.
constexpr size_t kMaxSectionName = 255;

// Blanks are dropped around unquoted fields and section names and skipped at the start of a line.
bool blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == 0x1A; }

// One field being collected: blanks before any text are dropped, blanks after the last
// text are dropped at the end, quoted text is kept as it is.
struct FieldBuilder {
    std::u16string text;
    size_t keep = 0;  // length that trailing trimming must not cut into
    bool started = false;

    // protect marks quoted characters. For the text "  a b  ", the leading blanks are skipped,
    // text grows to "a b  " with keep 3, and take returns "a b". A quoted blank moves keep, so it
    // survives.
    void add(char16_t c, bool protect) {
        if (!started && !protect && blank(c)) return;
        started = true;
        text += c;
        if (protect || !blank(c)) keep = text.size();
    }
    // The field starts even though no character is added, so "" gives an empty field. Blanks after
    // the closing quote are added but left outside keep, so take trims them.
    void open_quote() {
        started = true;
        keep = text.size();
    }
    // All state is reset so the same builder collects the next field.
    std::u16string take() {
        text.resize(keep);
        std::u16string r = std::move(text);
        text.clear();
        keep = 0;
        started = false;
        return r;
    }
};

// True when only blanks, or a comment, follow position p.
bool rest_is_empty(std::u16string_view s, size_t p) {
    // This decides whether a backslash continues a line. It does only when nothing but blanks or a
    // comment follows it.
    for (; p < s.size(); ++p) {
        if (s[p] == u';') return true;
        if (!blank(s[p])) return false;
    }
    return true;
}

// A single pass over the text, with names looked up case-folded. With Name=abc, "%Name%, 100%%"
// becomes "abc, 100%". An unclosed % copies the rest as written, and replacement text is not
// scanned again.
std::u16string substitute(const std::u16string& s, const std::unordered_map<std::u16string, std::u16string>& strings) {
    if (s.find(u'%') == std::u16string::npos) return s;
    std::u16string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != u'%') {
            out += s[i++];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == u'%') {
            out += u'%';
            i += 2;
            continue;
        }
        size_t close = s.find(u'%', i + 1);
        if (close == std::u16string::npos) {
            out.append(s, i, std::u16string::npos);
            break;
        }
        auto it = strings.find(fold(std::u16string_view(s).substr(i + 1, close - i - 1)));
        if (it != strings.end())
            out += it->second;
        else
            out.append(s, i, close - i + 1);  // an unknown name stays as written
        i = close + 1;
    }
    return out;
}

std::u16string ansi_to_utf16(std::string_view bytes) {
    if (bytes.empty()) return {};
    // Longer inputs give an empty result, because MultiByteToWideChar takes an int length.
    if (bytes.size() > 0x7FFFFFFF) return {};
    // The first call measures the output and the second converts into a buffer of that size.
    int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

}  // namespace

const InfSection* InfData::find(std::u16string_view name) const {
    long i = find_index(name);
    return i < 0 ? nullptr : &sections[static_cast<size_t>(i)];
}

long InfData::find_index(std::u16string_view name) const {
    // The name is folded the same way the index keys were, so lookups ignore case.
    auto it = index.find(fold(name));
    return it == index.end() ? -1 : static_cast<long>(it->second);
}

std::u16string decode_inf(std::string_view bytes) {
    // The BOM is skipped and each byte pair is combined low byte first. A trailing odd byte is
    // dropped.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string out;
        out.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        return out;
    }
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF &&
        static_cast<unsigned char>(bytes[1]) == 0xBB && static_cast<unsigned char>(bytes[2]) == 0xBF)
        return to_utf16(bytes.substr(3));
    return ansi_to_utf16(bytes);
}

DWORD parse_inf(std::u16string_view text, InfData& out, UINT* error_line) {
    // out is reset here and again in fail, so a failed parse never leaves partial sections behind.
    out = InfData();
    if (error_line) *error_line = 0;
    auto fail = [&](DWORD code, size_t line) {
        if (error_line) *error_line = static_cast<UINT>(line);
        out = InfData();
        return code;
    };

    long section = -1;  // index: the vector grows while we parse
    bool in_line = false;  // a logical line continues from the previous physical one
    InfLine line;
    FieldBuilder field;

    // The field being built always becomes the line's last field. A line without commas has
    // exactly one field, and "a=" gets key "a" and one empty field.
    auto finish_line = [&] {
        line.fields.push_back(field.take());
        out.sections[static_cast<size_t>(section)].lines.push_back(std::move(line));
        line = InfLine();
        in_line = false;
    };

    size_t number = 0;
    size_t pos = 0;
    // <= lets the text after the last newline be read. When that text is empty it is skipped as
    // blank, or it ends a pending continuation.
    while (pos <= text.size()) {
        size_t nl = text.find(u'\n', pos);
        if (nl == std::u16string_view::npos) nl = text.size();
        std::u16string_view s = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++number;

        size_t p = 0;
        // Section headers and comments are recognized only at the start of a logical line.
        // Continuation lines go straight to field scanning with their leading blanks.
        if (!in_line) {
            while (p < s.size() && blank(s[p])) ++p;
            if (p >= s.size() || s[p] == u';') continue;
            // Any text after the closing bracket is ignored.
            if (s[p] == u'[') {
                size_t close = s.find(u']', p + 1);
                if (close == std::u16string_view::npos) return fail(ERROR_BAD_SECTION_NAME_LINE, number);
                std::u16string_view name = s.substr(p + 1, close - p - 1);
                while (!name.empty() && blank(name.front())) name.remove_prefix(1);
                while (!name.empty() && blank(name.back())) name.remove_suffix(1);
                if (name.size() > kMaxSectionName) return fail(ERROR_SECTION_NAME_TOO_LONG, number);
                std::u16string key = fold(name);
                auto it = out.index.find(key);
                if (it == out.index.end()) {
                    out.index.emplace(key, out.sections.size());
                    out.sections.push_back(InfSection{std::u16string(name), {}});
                    section = static_cast<long>(out.sections.size() - 1);
                } else {
                    section = static_cast<long>(it->second);  // a repeated section goes on
                }
                continue;
            }
            // A data line before any header fails, and its line number is reported.
            if (section < 0) return fail(ERROR_EXPECTED_SECTION_NAME, number);
            in_line = true;
        }

        bool quoted = false, continued = false;
        for (; p < s.size(); ++p) {
            char16_t c = s[p];
            if (quoted) {
                if (c == u'"') {
                    // Inside quotes a doubled quote gives one literal quote, and ';', ',' and '='
                    // are plain text.
                    if (p + 1 < s.size() && s[p + 1] == u'"') {
                        field.add(u'"', true);
                        ++p;
                    } else {
                        quoted = false;
                    }
                } else {
                    field.add(c, true);
                }
                continue;
            }
            if (c == u';') break;
            if (c == u'"') {
                quoted = true;
                field.open_quote();
            } else if (c == u'\\' && rest_is_empty(s, p + 1)) {
                continued = true;
                break;
            } else if (c == u',') {
                line.fields.push_back(field.take());
            } else if (c == u'=' && !line.has_key && line.fields.empty()) {
                line.key = field.take();
                line.has_key = true;
            } else {
                field.add(c, false);
            }
        }
        // A quote left open ends with its line.
        if (!continued) finish_line();
    }
    // A continuation on the final line still ends its logical line.
    if (in_line) finish_line();

    // %name% is replaced everywhere but in [Strings] itself.
    std::unordered_map<std::u16string, std::u16string> strings;
    long strings_index = out.find_index(u"Strings");
    if (strings_index >= 0) {
        for (auto& l : out.sections[static_cast<size_t>(strings_index)].lines) {
            if (!l.has_key) continue;
            // Values are keyed by the folded name and take the first field. emplace keeps the
            // first of two lines with the same name.
            strings.emplace(fold(l.key), l.fields.empty() ? std::u16string() : l.fields[0]);
        }
    }
    // Substitution runs after the whole file is parsed, so a string defined below its use still
    // applies.
    for (size_t si = 0; si < out.sections.size(); ++si) {
        if (static_cast<long>(si) == strings_index) continue;
        for (auto& l : out.sections[si].lines) {
            if (l.has_key) l.key = substitute(l.key, strings);
            for (auto& f : l.fields) f = substitute(f, strings);
        }
    }
    return 0;
}

}  // namespace prt::setupapi
