// SetupOpenInfFileW and the line and field reads.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/handles.h"
#include "common/internal.h"
#include "common/paths.h"
#include "sandbox.h"
#include "setupapi/inf.h"
#include "win/setupapi.h"

namespace prt::setupapi {
namespace {

// 64 << 20 is 67108864 bytes. A larger file fails with ERROR_NOT_ENOUGH_MEMORY.
constexpr std::streamoff kMaxInfBytes = 64 << 20;

struct InfObject : HandleObject {
    // Written only inside SetupOpenInfFileW before the handle exists; every later call only reads
    // it.
    InfData data;
};

std::shared_ptr<InfObject> get_inf(HINF h) {
    auto obj = std::dynamic_pointer_cast<InfObject>(handle_get(h, kOther));
    if (!obj) SetLastError(ERROR_INVALID_HANDLE);
    return obj;
}

// The returned pointer points into the InfObject. holder, when given, receives the shared_ptr that
// owns that object.
const InfLine* line_of(const INFCONTEXT* ctx, std::shared_ptr<InfObject>* holder = nullptr) {
    if (!ctx) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // CurrentInf is preferred and Inf is used when it is null. fill_context sets both to the same
    // handle.
    auto inf = get_inf(ctx->CurrentInf ? ctx->CurrentInf : ctx->Inf);
    if (!inf) return nullptr;
    // Section and Line are indices checked against the current data. Out-of-range values give
    // ERROR_INVALID_PARAMETER.
    if (ctx->Section >= inf->data.sections.size() || ctx->Line >= inf->data.sections[ctx->Section].lines.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const InfLine* l = &inf->data.sections[ctx->Section].lines[ctx->Line];
    if (holder) *holder = std::move(inf);
    return l;
}

// The field: 0 is the key, 1.. the values.
const std::u16string* field_of(const InfLine& l, DWORD index) {
    // For "a=b,c", index 0 gives a, 1 gives b, 2 gives c and 3 gives null. On a keyless line index
    // 0 is null as well.
    if (index == 0) return l.has_key ? &l.key : nullptr;
    if (index > l.fields.size()) return nullptr;
    return &l.fields[index - 1];
}

BOOL copy_out(const std::u16string& s, PWSTR buffer, DWORD size, PDWORD required) {
    // The count includes the terminator, so "abc" needs 4. A NULL buffer with size 0 is a size
    // query that succeeds.
    DWORD need = static_cast<DWORD>(s.size() + 1);
    if (required) *required = need;
    if (!buffer) {
        if (size != 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, s.data(), s.size() * sizeof(WCHAR));
    buffer[s.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

bool read_file(const std::string& native, std::string& bytes, DWORD& error) {
    struct stat st {};
    // A directory or other non-regular file counts as not found, so the search moves on to the
    // next candidate.
    if (native.empty() || stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    std::ifstream in(native, std::ios::binary);
    if (!in) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    // The size comes from seeking to the end. A negative tellg result also fails.
    in.seekg(0, std::ios::end);
    std::streamoff n = in.tellg();
    if (n < 0 || n > kMaxInfBytes) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    in.seekg(0);
    bytes.resize(static_cast<size_t>(n));
    in.read(bytes.data(), n);
    return true;
}

std::u16string windows_dir() {
    // Trailing separators are stripped so the joins below put exactly one backslash between parts.
    // "C:\Windows\" plus a bare name gives "C:\Windows\inf\name".
    std::u16string w = to_utf16(sandbox::profile_get("drives", "Windows", "C:\\Windows"));
    while (!w.empty() && (w.back() == u'\\' || w.back() == u'/')) w.pop_back();
    return w;
}

// Returns the first keyed line in [Version] whose key matches ignoring case. A key with no fields
// gives null, the same as a missing key.
const std::u16string* version_value(const InfData& d, std::u16string_view key) {
    const InfSection* v = d.find(u"Version");
    if (!v) return nullptr;
    for (auto& l : v->lines)
        if (l.has_key && iequals(l.key, key)) return l.fields.empty() ? nullptr : &l.fields[0];
    return nullptr;
}

// Always returns true after clearing the last error, so callers can return its result directly.
bool fill_context(HINF inf, UINT section, UINT line, PINFCONTEXT ctx) {
    ctx->Inf = inf;
    ctx->CurrentInf = inf;
    ctx->Section = section;
    ctx->Line = line;
    SetLastError(ERROR_SUCCESS);
    return true;
}

// Takes an optional sign, then a 0x prefix for hex or decimal digits. No blanks are allowed. "0x",
// "-" and the empty string fail because they have no digits.
bool parse_int(const std::u16string& s, INT& value) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    unsigned base = 10;
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size()) return false;
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        unsigned d;
        if (c >= u'0' && c <= u'9') d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
        else return false;
        v = v * base + d;
        // Values up to 0xFFFFFFFF pass and are reinterpreted as INT. "0xFFFFFFFF" and "-1" both
        // give -1, while "4294967296" fails.
        if (v > 0xFFFFFFFFull) return false;
    }
    uint32_t u = static_cast<uint32_t>(v);
    value = static_cast<INT>(negative ? 0u - u : u);
    return true;
}

}  // namespace
}  // namespace prt::setupapi

using namespace prt::setupapi;

PRT_EXTERN_C HINF SetupOpenInfFileW(PCWSTR file_name, PCWSTR inf_class, DWORD inf_style, UINT* error_line) {
    if (error_line) *error_line = 0;
    if (!file_name || !*file_name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string name = file_name;
    std::vector<std::u16string> candidates;
    // A name with no backslash, slash or colon is bare. It is looked for under inf and then
    // System32 of the profile's Windows directory, and the first readable candidate wins.
    if (name.find_first_of(u"\\/:") == std::u16string::npos) {
        // A bare name is looked for where installed INF files live.
        candidates.push_back(windows_dir() + u"\\inf\\" + name);
        candidates.push_back(windows_dir() + u"\\System32\\" + name);
    } else {
        candidates.push_back(name);
    }
    std::string bytes;
    DWORD error = ERROR_FILE_NOT_FOUND;
    bool found = false;
    for (auto& c : candidates)
        if ((found = read_file(prt::map_path(c), bytes, error))) break;
    if (!found) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    auto obj = std::make_shared<InfObject>();
    UINT line = 0;
    // The parser's error code becomes the last error, with its 1-based line in error_line.
    if (DWORD r = parse_inf(decode_inf(bytes), obj->data, &line)) {
        if (error_line) *error_line = line;
        SetLastError(r);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string* sig = version_value(obj->data, u"Signature");
    bool win4 = sig && (prt::iequals(*sig, u"$Windows NT$") || prt::iequals(*sig, u"$Chicago$") ||
                        prt::iequals(*sig, u"$Windows 95$"));
    // INF_STYLE_OLDNT accepts any file. INF_STYLE_WIN4 accepts only one of the signatures above,
    // so asking for WIN4 alone on a file without a Signature fails with ERROR_WRONG_INF_STYLE.
    if (!(inf_style & INF_STYLE_OLDNT) && !((inf_style & INF_STYLE_WIN4) && win4)) {
        SetLastError(ERROR_WRONG_INF_STYLE);
        return INVALID_HANDLE_VALUE;
    }
    if (inf_class) {
        const std::u16string* cls = version_value(obj->data, u"Class");
        // When inf_class is given, the [Version] Class value must be present and match it ignoring
        // case.
        if (!cls || !prt::iequals(*cls, inf_class)) {
            SetLastError(ERROR_CLASS_MISMATCH);
            return INVALID_HANDLE_VALUE;
        }
    }
    HANDLE h = prt::handle_new(prt::kOther, obj);
    if (!h) return INVALID_HANDLE_VALUE;
    SetLastError(ERROR_SUCCESS);
    return h;
}

PRT_EXTERN_C void SetupCloseInfFile(HINF inf) {
    // An invalid handle closes nothing and leaves the last error as ERROR_INVALID_HANDLE.
    if (get_inf(inf)) prt::handle_close(inf);
}

PRT_EXTERN_C BOOL SetupFindFirstLineW(HINF inf, PCWSTR section, PCWSTR key, PINFCONTEXT context) {
    auto obj = get_inf(inf);
    if (!obj) return FALSE;
    if (!section || !context) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A missing section and a missing line both give ERROR_LINE_NOT_FOUND here. A NULL key matches
    // the first line of any kind.
    long si = obj->data.find_index(section);
    if (si >= 0) {
        auto& lines = obj->data.sections[static_cast<size_t>(si)].lines;
        for (size_t i = 0; i < lines.size(); ++i)
            if (!key || (lines[i].has_key && prt::iequals(lines[i].key, key)))
                return fill_context(inf, static_cast<UINT>(si), static_cast<UINT>(i), context);
    }
    SetLastError(ERROR_LINE_NOT_FOUND);
    return FALSE;
}

PRT_EXTERN_C BOOL SetupFindNextMatchLineW(const INFCONTEXT* context_in, PCWSTR key, PINFCONTEXT context_out) {
    std::shared_ptr<InfObject> obj;
    if (!line_of(context_in, &obj)) return FALSE;
    if (!context_out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // obj, filled in by line_of, keeps the section alive while it is searched. The search starts
    // on the line after the current one, within the same section.
    auto& lines = obj->data.sections[context_in->Section].lines;
    for (size_t i = context_in->Line + 1; i < lines.size(); ++i)
        if (!key || (lines[i].has_key && prt::iequals(lines[i].key, key))) {
            HINF h = context_in->Inf;
            // The new context keeps the Inf handle of the one it came from.
            return fill_context(h, context_in->Section, static_cast<UINT>(i), context_out);
        }
    SetLastError(ERROR_LINE_NOT_FOUND);
    return FALSE;
}

PRT_EXTERN_C BOOL SetupFindNextLine(const INFCONTEXT* context_in, PINFCONTEXT context_out) {
    // With a NULL key the very next line in the section matches.
    return SetupFindNextMatchLineW(context_in, nullptr, context_out);
}

PRT_EXTERN_C BOOL SetupGetLineByIndexW(HINF inf, PCWSTR section, DWORD index, PINFCONTEXT context) {
    auto obj = get_inf(inf);
    if (!obj) return FALSE;
    if (!section || !context) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    long si = obj->data.find_index(section);
    if (si < 0) {
        SetLastError(ERROR_SECTION_NOT_FOUND);
        return FALSE;
    }
    // index is zero-based, and each failure has its own code: section missing or line out of
    // range.
    if (index >= obj->data.sections[static_cast<size_t>(si)].lines.size()) {
        SetLastError(ERROR_LINE_NOT_FOUND);
        return FALSE;
    }
    return fill_context(inf, static_cast<UINT>(si), index, context);
}

PRT_EXTERN_C LONG SetupGetLineCountW(HINF inf, PCWSTR section) {
    auto obj = get_inf(inf);
    if (!obj) return -1;
    // A NULL section is treated as a missing one and returns -1.
    const InfSection* s = section ? obj->data.find(section) : nullptr;
    if (!s) {
        SetLastError(ERROR_SECTION_NOT_FOUND);
        return -1;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<LONG>(s->lines.size());
}

PRT_EXTERN_C DWORD SetupGetFieldCount(const INFCONTEXT* context) {
    const InfLine* l = line_of(context);
    if (!l) return 0;
    SetLastError(ERROR_SUCCESS);
    // The key is not counted, so "a=b,c" reports 2. Failure also returns 0, so only the last error
    // tells the two apart.
    return static_cast<DWORD>(l->fields.size());
}

PRT_EXTERN_C BOOL SetupGetStringFieldW(const INFCONTEXT* context, DWORD field_index, PWSTR buffer, DWORD buffer_size,
                                       PDWORD required_size) {
    std::shared_ptr<InfObject> obj;
    const InfLine* l = line_of(context, &obj);
    if (!l) return FALSE;
    // Field 0 reads the key through field_of.
    const std::u16string* f = field_of(*l, field_index);
    if (!f) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return copy_out(*f, buffer, buffer_size, required_size);
}

PRT_EXTERN_C BOOL SetupGetIntField(const INFCONTEXT* context, DWORD field_index, INT* value) {
    std::shared_ptr<InfObject> obj;
    const InfLine* l = line_of(context, &obj);
    if (!l) return FALSE;
    const std::u16string* f = field_of(*l, field_index);
    if (!f || !value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    INT v = 0;
    // Text that is not a number gives ERROR_INVALID_DATA and leaves *value unchanged.
    if (!parse_int(*f, v)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    *value = v;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C BOOL SetupGetLineTextW(const INFCONTEXT* context, HINF inf, PCWSTR section, PCWSTR key, PWSTR buffer,
                                    DWORD buffer_size, PDWORD required_size) {
    INFCONTEXT found{};
    // inf, section and key are used only when context is NULL, to find the first matching line.
    if (!context) {
        if (!SetupFindFirstLineW(inf, section, key, &found)) return FALSE;
        context = &found;
    }
    std::shared_ptr<InfObject> obj;
    const InfLine* l = line_of(context, &obj);
    if (!l) return FALSE;
    std::u16string text;
    // Fields are joined with commas and the key is left out. Quotes and trimmed blanks do not
    // return, so a line reading a = "x,y" , z gives "x,y,z".
    for (size_t i = 0; i < l->fields.size(); ++i) {
        if (i) text += u',';
        text += l->fields[i];
    }
    return copy_out(text, buffer, buffer_size, required_size);
}
