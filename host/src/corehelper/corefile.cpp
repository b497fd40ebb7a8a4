/*
 * Parses the two core-file dialects into one CoreFile. ParseGpdText walks a brace-nested keyword
 * syntax one character at a time, using a stack of frames to tell whether a statement belongs to
 * the root, a feature or an option. ParsePpdText reads line by line and keeps defaults, order
 * dependencies and page geometry in side maps that it merges after the scan. Both parsers reset
 * the output, cap sizes and names, build features and options through find-or-add helpers that
 * enforce the limits, and then call Finish. On failure, error receives "line N: reason" and the
 * output stays partly filled.
 */
#include "corehelper/corefile.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace prthost {

namespace {

// This bounds the GPD block stack including its root frame, so at most 15 blocks can be nested.
constexpr size_t kMaxDepth = 16;
// The cap is checked after the value is trimmed and unquoted, in both dialects.
constexpr size_t kMaxValueLength = 64 * 1024;

// Data type codes of the PostScript helper's attribute queries.
constexpr uint32_t kTypeBool = 1;
constexpr uint32_t kTypeDword = 4;
// Used for PPD option invocations, which are stored without a terminator.
constexpr uint32_t kTypeBinary = 7;
constexpr uint32_t kTypeSize = 8;
constexpr uint32_t kTypeRect = 9;

bool Fail(std::string* error, size_t line, const std::string& why) {
    if (error) *error = "line " + std::to_string(line) + ": " + why;
    return false;
}

// A newline is not blank here, so scanners can stop at it and count lines. Trim also strips
// newlines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Only one matching outer pair of quotes is removed, so "\"a\" \"b\"" becomes a" "b.
std::string_view Unquote(std::string_view s) {
    s = Trim(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// Feature and option names: printable, no blanks, quotes, braces, colons or slashes.
bool ValidName(std::string_view s) {
    // Names are 1 to 255 bytes long. Bytes up to space include control characters. Bytes of 0x80
    // and above pass, so UTF-8 names are accepted.
    if (s.empty() || s.size() > kMaxCoreNameLength) return false;
    for (unsigned char c : s)
        if (c <= ' ' || c == 0x7F || c == '"' || c == '{' || c == '}' || c == ':' || c == '/') return false;
    return true;
}

std::vector<uint8_t> Bytes(std::string_view s, bool terminator) {
    std::vector<uint8_t> out(s.begin(), s.end());
    // Texts get a zero terminator, while invocations are copied without one.
    if (terminator) out.push_back(0);
    return out;
}

// Each int32 is stored as its uint32 bit pattern, low byte first. For example, 612 (0x264) becomes
// 64 02 00 00 and -1 becomes FF FF FF FF.
CoreAttribute Words(uint32_t type, const std::vector<int32_t>& words) {
    CoreAttribute a;
    a.type = type;
    a.bytes.resize(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        auto w = static_cast<uint32_t>(words[i]);
        for (int b = 0; b < 4; ++b) a.bytes[i * 4 + b] = static_cast<uint8_t>(w >> (8 * b));
    }
    return a;
}

bool ParseUnsigned(std::string_view s, uint32_t* out) {
    // At most 9 digits are allowed, so v never exceeds 999,999,999 and cannot overflow. Signs,
    // blanks and an empty string are refused, so "+10" fails.
    if (s.empty() || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *out = v;
    return true;
}

// Whitespace-separated decimal numbers (fractions allowed), rounded; false unless exactly count.
bool ParseNumbers(std::string_view s, size_t count, std::vector<int32_t>* out) {
    // On failure, out may hold the numbers read so far. Surplus tokens fail early instead of being
    // counted.
    out->clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (IsBlank(s[i]) || s[i] == '\n')) ++i;
        if (i >= s.size()) break;
        size_t start = i;
        while (i < s.size() && !IsBlank(s[i]) && s[i] != '\n') ++i;
        std::string token(s.substr(start, i - start));
        if (token.size() > 32 || out->size() >= count) return false;
        char* end = nullptr;
        double v = std::strtod(token.c_str(), &end);
        // strtod must consume the whole token, and the limit of 1e9 keeps lround inside int32. For
        // example, "612 792" with a count of 2 gives {612, 792}, and "0.5" rounds away from zero
        // to 1.
        if (end != token.c_str() + token.size() || !std::isfinite(v) || std::fabs(v) > 1e9) return false;
        out->push_back(static_cast<int32_t>(std::lround(v)));
    }
    return out->size() == count;
}

// Lookup is linear, so a repeated name merges into the first entry. The function returns nullptr
// once the limit is reached. emplace_back can reallocate and invalidate earlier pointers, which is
// why the GPD parser keeps indices.
CoreFeature* FindOrAddFeature(CoreFile* file, std::string_view name) {
    for (auto& f : file->features)
        if (f.name == name) return &f;
    if (file->features.size() >= kMaxCoreFeatures) return nullptr;
    file->features.emplace_back();
    file->features.back().name = std::string(name);
    return &file->features.back();
}

// This works like FindOrAddFeature, per feature and bounded by kMaxCoreOptions.
CoreOption* FindOrAddOption(CoreFeature* feature, std::string_view name) {
    for (auto& o : feature->options)
        if (o.name == name) return &o;
    if (feature->options.size() >= kMaxCoreOptions) return nullptr;
    feature->options.emplace_back();
    feature->options.back().name = std::string(name);
    return &feature->options.back();
}

// Features without options are dropped; every default names an option; names stand in
// for missing display names.
void Finish(CoreFile* file, const std::map<std::string, std::string>& defaults) {
    // A default that names no option falls back to the first option. For example, with options
    // {A4, Letter} and *DefaultOption: Legal, the default becomes A4. Defaults are applied here,
    // after the scan, so a default may appear before its options.
    std::vector<CoreFeature> kept;
    for (auto& f : file->features) {
        if (f.options.empty()) continue;
        auto d = defaults.find(f.name);
        if (d != defaults.end()) f.defaultOption = d->second;
        if (!f.FindOption(f.defaultOption)) f.defaultOption = f.options.front().name;
        if (f.displayName.empty()) f.displayName = f.name;
        for (auto& o : f.options)
            if (o.displayName.empty()) o.displayName = o.name;
        // Moving the kept features preserves their declared order.
        kept.push_back(std::move(f));
    }
    file->features = std::move(kept);
}

// Two quoted texts: "first" "second".
bool SplitQuotedPair(std::string_view s, std::string* first, std::string* second) {
    // Quoted texts cannot contain a quote. Anything but blanks after the second text fails, and an
    // empty first text is refused while an empty second one is allowed. For example, "\"Arial\"
    // \"Helvetica\"" gives Arial and Helvetica.
    std::string* outs[2] = {first, second};
    size_t i = 0;
    for (std::string* out : outs) {
        while (i < s.size() && IsBlank(s[i])) ++i;
        if (i >= s.size() || s[i] != '"') return false;
        size_t end = s.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        *out = std::string(s.substr(i + 1, end - i - 1));
        i = end + 1;
    }
    while (i < s.size() && IsBlank(s[i])) ++i;
    return i == s.size() && !first->empty();
}

}  // namespace

const CoreOption* CoreFeature::FindOption(std::string_view option) const {
    for (const auto& o : options)
        if (o.name == option) return &o;
    return nullptr;
}

const CoreFeature* CoreFile::FindFeature(std::string_view feature) const {
    for (const auto& f : features)
        if (f.name == feature) return &f;
    return nullptr;
}

// The text is stored with its terminator, so "A4" occupies 3 bytes.
CoreAttribute TextAttribute(std::string_view text) {
    CoreAttribute a;
    a.type = 5;
    a.bytes = Bytes(text, true);
    return a;
}

// The round trip through int32 keeps every uint32 bit pattern intact.
CoreAttribute DwordAttribute(uint32_t value) { return Words(kTypeDword, {static_cast<int32_t>(value)}); }

// ---- raster core file

bool ParseGpdText(std::string_view text, CoreFile* out, std::string* error) {
    *out = CoreFile{};
    // Marks the result as a raster file. The size check runs before any scanning.
    out->postScript = false;
    if (text.size() > kMaxCoreFileBytes) return Fail(error, 0, "file too large");

    enum class Ctx { Root, Feature, Option, Other };
    // Frames hold indices into features and options rather than pointers, because those vectors
    // grow. Other marks a block whose statements are ignored.
    struct Frame {
        Ctx ctx;
        size_t feature;
        size_t option;
    };
    // The root frame is never popped. pending is set by each statement and cleared by a brace, so
    // "{" must directly follow a statement. next is the frame that "{" will push.
    std::vector<Frame> stack{{Ctx::Root, 0, 0}};
    bool pending = false;
    Frame next{Ctx::Other, 0, 0};
    std::map<std::string, std::string> defaults;

    size_t i = 0, line = 1;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        // The "*%" comment skips to the newline but leaves it in place, so the newline branch
        // still counts the line.
        if (c == '*' && i + 1 < n && text[i + 1] == '%') {
            while (i < n && text[i] != '\n') ++i;
            continue;
        }
        if (c == '{') {
            if (!pending) return Fail(error, line, "block without a statement");
            if (stack.size() >= kMaxDepth) return Fail(error, line, "blocks nested too deep");
            stack.push_back(next);
            pending = false;
            ++i;
            continue;
        }
        if (c == '}') {
            if (stack.size() == 1) return Fail(error, line, "unbalanced '}'");
            stack.pop_back();
            pending = false;
            ++i;
            continue;
        }
        // Anything outside a statement other than blanks and braces, such as a bare word, fails.
        if (c != '*') return Fail(error, line, "unexpected character");

        // The keyword ends at ':', a blank, a newline or a brace. So "*Feature : X" fails as a
        // keyword without ':'.
        size_t k = ++i;
        while (i < n && text[i] != ':' && !IsBlank(text[i]) && text[i] != '\n' && text[i] != '{' && text[i] != '}')
            ++i;
        std::string_view keyword = text.substr(k, i - k);
        if (keyword.empty() || keyword.size() > kMaxCoreNameLength || i >= n || text[i] != ':')
            return Fail(error, line, "keyword without ':'");
        ++i;
        size_t v = i;
        bool quoted = false;
        // The value ends at a newline, an unquoted brace or "*%". Quote toggling keeps braces
        // inside quotes. A quote still open at the end of the line fails, so values never span
        // lines here.
        while (i < n) {
            char d = text[i];
            if (d == '\n') break;
            if (d == '"') {
                quoted = !quoted;
            } else if (!quoted && (d == '{' || d == '}' || (d == '*' && i + 1 < n && text[i + 1] == '%'))) {
                break;
            }
            ++i;
        }
        if (quoted) return Fail(error, line, "unterminated quote");
        // raw keeps its quotes for TTFontSub, which needs both quoted texts. Other keywords use
        // the unquoted value, so *Name: "Letter" gives Letter.
        std::string_view raw = Trim(text.substr(v, i - v));
        std::string_view value = Unquote(raw);
        if (value.size() > kMaxValueLength) return Fail(error, line, "value too long");

        Frame& frame = stack.back();
        pending = true;
        // next is reset for each statement, so a block after any statement other than Feature or
        // Option becomes Other.
        next = Frame{Ctx::Other, 0, 0};
        switch (frame.ctx) {
            case Ctx::Root:
                if (keyword == "Feature") {
                    if (!ValidName(value)) return Fail(error, line, "bad feature name");
                    CoreFeature* f = FindOrAddFeature(out, value);
                    if (!f) return Fail(error, line, "too many features");
                    // The index is taken right away, before any later emplace_back can move the
                    // vector.
                    next = Frame{Ctx::Feature, static_cast<size_t>(f - out->features.data()), 0};
                } else if (keyword == "TTFontSub") {
                    std::string face, device;
                    if (!SplitQuotedPair(raw, &face, &device)) return Fail(error, line, "bad font substitution");
                    out->fontSubstitutions.emplace_back(face, device);
                } else {
                    // A repeated global keyword keeps its last value.
                    out->globals[std::string(keyword)] = TextAttribute(value);
                }
                break;
            case Ctx::Feature: {
                CoreFeature& f = out->features[frame.feature];
                if (keyword == "Name") {
                    f.displayName = std::string(value);
                } else if (keyword == "DefaultOption") {
                    // Defaults are kept by feature name and resolved in Finish.
                    defaults[f.name] = std::string(value);
                } else if (keyword == "Installable?") {
                    // Only the exact text TRUE sets the flag. Any other value clears it, even if
                    // it was set earlier.
                    f.installable = value == "TRUE";
                } else if (keyword == "Option") {
                    if (!ValidName(value)) return Fail(error, line, "bad option name");
                    CoreOption* o = FindOrAddOption(&f, value);
                    if (!o) return Fail(error, line, "too many options");
                    next = Frame{Ctx::Option, frame.feature, static_cast<size_t>(o - f.options.data())};
                } else {
                    f.attributes[std::string(keyword)] = TextAttribute(value);
                }
                break;
            }
            case Ctx::Option: {
                CoreOption& o = out->features[frame.feature].options[frame.option];
                if (keyword == "Name")
                    o.displayName = std::string(value);
                else
                    o.attributes[std::string(keyword)] = TextAttribute(value);
                break;
            }
            // Statements inside skipped blocks are still checked for syntax. Blocks nested inside
            // them stay Other because next is never changed here.
            case Ctx::Other: break;
        }
    }
    // An unclosed block is reported at the last line counted.
    if (stack.size() != 1) return Fail(error, line, "missing '}'");
    Finish(out, defaults);
    return true;
}

// ---- PostScript core file

bool ParsePpdText(std::string_view text, CoreFile* out, std::string* error) {
    *out = CoreFile{};
    // Marks the result as PostScript.
    out->postScript = true;
    if (text.size() > kMaxCoreFileBytes) return Fail(error, 0, "file too large");

    std::map<std::string, std::string> defaults;
    // Order dependencies and page geometry are keyed by feature or option name. They are applied
    // after Finish, so their lines may come before or after the features they name.
    std::map<std::string, std::pair<uint32_t, std::string>> orders;
    std::map<std::string, CoreAttribute> pageDimensions, imageableAreas;
    // True between *OpenGroup: InstallableOptions and the next *CloseGroup. Each OpenUI copies it
    // into its feature.
    bool installableGroup = false;

    size_t i = 0, line = 1;
    const size_t n = text.size();
    while (i < n) {
        size_t end = text.find('\n', i);
        if (end == std::string_view::npos) end = n;
        std::string_view l = text.substr(i, end - i);
        // lineStart lets a quoted value be found in the full text beyond this line.
        size_t lineStart = i;
        size_t thisLine = line;
        i = end + 1;
        ++line;
        while (!l.empty() && IsBlank(l.back())) l.remove_suffix(1);
        // Lines not starting with '*', "*%" comments and lines without a colon are skipped without
        // error.
        if (l.size() < 2 || l[0] != '*' || l[1] == '%') continue;
        size_t colon = l.find(':');
        if (colon == std::string_view::npos) continue;

        // The main keyword runs up to the first blank, and the rest splits at '/' into option and
        // translation. For example, "*OpenUI *PageSize/Media Size: PickOne" gives main OpenUI,
        // option *PageSize and translation Media Size.
        std::string_view head = l.substr(1, colon - 1);
        size_t sp = 0;
        while (sp < head.size() && !IsBlank(head[sp])) ++sp;
        std::string_view main = head.substr(0, sp);
        std::string_view spec = Trim(head.substr(sp));
        std::string_view option = spec, translation;
        if (size_t slash = spec.find('/'); slash != std::string_view::npos) {
            option = Trim(spec.substr(0, slash));
            translation = Trim(spec.substr(slash + 1));
        }
        if (main.empty() || main.size() > kMaxCoreNameLength) return Fail(error, thisLine, "bad keyword");

        // The value: a quoted text may run over several lines.
        size_t v = colon + 1;
        while (v < l.size() && IsBlank(l[v])) ++v;
        std::string_view value;
        bool quoted = false;
        if (v < l.size() && l[v] == '"') {
            size_t open = lineStart + v;
            // The closing quote is searched in the whole text, so the value may contain newlines.
            // Anything after the closing quote is ignored.
            size_t close = text.find('"', open + 1);
            if (close == std::string_view::npos) return Fail(error, thisLine, "unterminated quote");
            value = text.substr(open + 1, close - open - 1);
            quoted = true;
            if (close >= end) {
                size_t after = text.find('\n', close);
                size_t resume = after == std::string_view::npos ? n : after + 1;
                for (size_t p = end + 1; p < resume; ++p)
                    if (text[p] == '\n') ++line;
                i = resume;
            }
        } else {
            value = Trim(l.substr(v));
        }
        if (value.size() > kMaxValueLength) return Fail(error, thisLine, "value too long");

        if (main == "OpenGroup") {
            // Only the group name before '/' counts, so "InstallableOptions/Options Installed"
            // sets the flag and any other group clears it.
            std::string_view group = value.substr(0, value.find('/'));
            installableGroup = Trim(group) == "InstallableOptions";
        } else if (main == "CloseGroup") {
            installableGroup = false;
        } else if (main == "OpenUI" || main == "JCLOpenUI") {
            // The feature must be written "*Name". A repeated OpenUI merges into the same feature
            // and updates its installable flag and UI type.
            if (option.size() < 2 || option[0] != '*' || !ValidName(option.substr(1)))
                return Fail(error, thisLine, "bad feature name");
            CoreFeature* f = FindOrAddFeature(out, option.substr(1));
            if (!f) return Fail(error, thisLine, "too many features");
            if (!translation.empty()) f->displayName = std::string(translation);
            f->installable = installableGroup;
            f->attributes["UIType"] = TextAttribute(value);
        } else if (main == "CloseUI" || main == "JCLCloseUI" || main == "End") {
        } else if (main == "OrderDependency" && spec.empty()) {
            // "10 AnySetup *Feature"
            std::vector<std::string_view> tokens;
            size_t t = 0;
            // Collection stops at 4 tokens, which is enough to refuse a value with more than 3
            // without reading the rest.
            while (t < value.size() && tokens.size() < 4) {
                while (t < value.size() && IsBlank(value[t])) ++t;
                size_t s = t;
                while (t < value.size() && !IsBlank(value[t])) ++t;
                if (t > s) tokens.push_back(value.substr(s, t - s));
            }
            if (tokens.size() == 3 && tokens[2].size() > 1 && tokens[2][0] == '*') {
                std::vector<int32_t> order;
                // For example, "10 AnySetup *PageSize" stores 10 with AnySetup. Negative or
                // non-numeric orders are dropped silently, and a fraction such as 10.5 rounds to
                // 11.
                if (ParseNumbers(tokens[0], 1, &order) && order[0] >= 0)
                    orders[std::string(tokens[2].substr(1))] = {static_cast<uint32_t>(order[0]),
                                                                std::string(tokens[1])};
            }
        } else if (main.size() > 7 && main.substr(0, 7) == "Default" && spec.empty()) {
            // For example, *DefaultPageSize: A4 maps PageSize to A4. The length test rules out a
            // bare "Default".
            defaults[std::string(main.substr(7))] = std::string(value);
        } else if (main == "TTFontSub" && !option.empty()) {
            // The face is the translation when there is one, otherwise the option. An empty device
            // font is dropped.
            std::string face(translation.empty() ? option : translation);
            if (!value.empty()) out->fontSubstitutions.emplace_back(face, std::string(value));
        } else if ((main == "PaperDimension" || main == "ImageableArea") && ValidName(option)) {
            std::vector<int32_t> numbers;
            bool dimension = main == "PaperDimension";
            // A wrong count of numbers drops the line silently. Geometry is keyed by option name
            // only.
            if (ParseNumbers(value, dimension ? 2 : 4, &numbers)) {
                CoreAttribute a = Words(dimension ? kTypeSize : kTypeRect, numbers);
                (dimension ? pageDimensions : imageableAreas)[std::string(option)] = std::move(a);
            }
        } else if (!spec.empty()) {
            // An option of a feature declared before; other qualified keywords are not kept.
            CoreFeature* f = nullptr;
            // Only features already opened by OpenUI match, so an option line before its OpenUI is
            // ignored.
            for (auto& candidate : out->features)
                if (candidate.name == main) f = &candidate;
            if (f) {
                if (!ValidName(option)) return Fail(error, thisLine, "bad option name");
                CoreOption* o = FindOrAddOption(f, option);
                if (!o) return Fail(error, thisLine, "too many options");
                if (!translation.empty()) o->displayName = std::string(translation);
                CoreAttribute invocation;
                invocation.type = kTypeBinary;
                // The invocation is kept byte for byte, including any newlines from a multi-line
                // quote.
                invocation.bytes = Bytes(value, false);
                o->attributes["Invocation"] = std::move(invocation);
            }
        } else {
            CoreAttribute a;
            uint32_t number = 0;
            // Quoted values stay text even if they are digits. Unquoted True or False becomes a
            // bool, and up to 9 digits becomes a dword. For example, *Throughput: 20 gives dword
            // 20, while "20" in quotes gives text.
            if (quoted) {
                a = TextAttribute(value);
            } else if (value == "True" || value == "False") {
                a = Words(kTypeBool, {value == "True" ? 1 : 0});
            } else if (ParseUnsigned(value, &number)) {
                a = DwordAttribute(number);
            } else {
                a = TextAttribute(value);
            }
            out->globals[std::string(main)] = std::move(a);
        }
    }

    // Finish runs first, so the orders of features without options are discarded along with those
    // features.
    Finish(out, defaults);
    for (auto& f : out->features) {
        auto o = orders.find(f.name);
        if (o != orders.end()) {
            f.attributes["OrderDependencyValue"] = DwordAttribute(o->second.first);
            f.attributes["OrderDependencySection"] = TextAttribute(o->second.second);
        }
        // Geometry attaches only to the options of the PageSize feature whose names match.
        if (f.name != "PageSize") continue;
        for (auto& opt : f.options) {
            if (auto d = pageDimensions.find(opt.name); d != pageDimensions.end())
                opt.attributes["PaperDimension"] = d->second;
            if (auto a = imageableAreas.find(opt.name); a != imageableAreas.end())
                opt.attributes["ImageableArea"] = a->second;
        }
    }
    return true;
}

}  // namespace prthost
