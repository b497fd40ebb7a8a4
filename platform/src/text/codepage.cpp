// Code page tables over glibc iconv, with our own lead-byte tables for the East Asian pages.
#include "text/codepage.h"

#include <iconv.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sandbox.h"

namespace prt {
namespace {

// Describes one buildable page: its iconv name, its lead bytes as inclusive start/end pairs ended
// by a zero, and the character it reports as its Unicode default.
struct Known {
    UINT cp;
    const char* iconv_name;
    BYTE lead[MAX_LEADBYTES];
    char16_t unicode_default;
};

// Only these pages can be built. code_page returns nullptr for any other number except UTF-8.
const Known k_known[] = {
    {932, "CP932", {0x81, 0x9F, 0xE0, 0xFC}, 0x30FB},
    {936, "CP936", {0x81, 0xFE}, u'?'},
    {949, "CP949", {0x81, 0xFE}, u'?'},
    {950, "CP950", {0x81, 0xFE}, u'?'},
    {1250, "CP1250", {}, u'?'}, {1251, "CP1251", {}, u'?'}, {1252, "CP1252", {}, u'?'},
    {1253, "CP1253", {}, u'?'}, {1254, "CP1254", {}, u'?'}, {1255, "CP1255", {}, u'?'},
    {1256, "CP1256", {}, u'?'}, {1257, "CP1257", {}, u'?'}, {1258, "CP1258", {}, u'?'},
    // OEM partners of the ANSI pages
    {437, "CP437", {}, u'?'}, {737, "CP737", {}, u'?'}, {775, "CP775", {}, u'?'},
    {850, "CP850", {}, u'?'}, {852, "CP852", {}, u'?'}, {857, "CP857", {}, u'?'},
    {862, "CP862", {}, u'?'}, {866, "CP866", {}, u'?'},
};

// Converts in[0..n) with cd; returns the UTF-16 units, or false when iconv refuses.
bool convert(iconv_t cd, const char* in, size_t n, char* out, size_t out_size, size_t& produced) {
    // Resetting the shift state first keeps an earlier conversion from affecting this one. Input
    // left unconsumed counts as failure, and the last call flushes any pending output. produced
    // counts bytes written, so one UTF-16 unit is 2.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(in);
    char* op = out;
    size_t il = n, ol = out_size;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
    if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return false;
    produced = out_size - ol;
    return true;
}

// Asks iconv about every single byte and every lead/trail pair to fill the decode and encode
// tables. With no decoder it returns nullptr. With no encoder it still builds, taking the lowest
// byte code for each character.
std::unique_ptr<CodePage> build(const Known& k) {
    iconv_t dec = iconv_open("UTF-16LE", k.iconv_name);
    if (dec == reinterpret_cast<iconv_t>(-1)) return nullptr;
    iconv_t enc = iconv_open(k.iconv_name, "UTF-16LE");
    auto cp = std::make_unique<CodePage>();
    cp->cp = k.cp;
    cp->unicode_default = k.unicode_default;
    for (int i = 0; i < MAX_LEADBYTES; ++i) cp->lead_ranges[i] = k.lead[i];
    // Expands each start/end pair into per-byte flags, so {0x81, 0xFE} flags 126 bytes. A zero
    // start ends the list.
    for (int i = 0; i + 1 < MAX_LEADBYTES && k.lead[i]; i += 2)
        for (int b = k.lead[i]; b <= k.lead[i + 1]; ++b) cp->lead[b] = true;
    cp->dbcs = k.lead[0] != 0;

    std::unordered_map<char16_t, std::vector<uint16_t>> sources;
    char out[16];
    size_t produced;
    for (int b = 0; b < 256; ++b) {
        if (cp->lead[b]) continue;
        char in = static_cast<char>(b);
        // A single byte is kept only when it decodes to exactly one UTF-16 unit, that is, 2 bytes
        // of output.
        if (convert(dec, &in, 1, out, sizeof out, produced) && produced == 2) {
            cp->single[b] = static_cast<char16_t>(static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8));
            cp->single_ok[b] = true;
        } else if (!cp->dbcs) {
            // Holes of the single-byte pages pass through as the C1 controls they stand for.
            cp->single[b] = static_cast<char16_t>(b);
            cp->single_ok[b] = true;
        }
        // sources gathers every byte code that decodes to a given character. Single bytes are
        // added first, then double codes in ascending order, so front() is the lowest.
        if (cp->single_ok[b]) sources[cp->single[b]].push_back(static_cast<uint16_t>(b));
    }
    if (cp->dbcs) {
        // The double-byte table is indexed by (lead << 8) | trail, with 0 for pairs that do not
        // decode. Trail bytes run from 0x40 to 0xFE.
        cp->dbl.assign(65536, 0);
        for (int l = 0x81; l < 256; ++l) {
            if (!cp->lead[l]) continue;
            for (int t = 0x40; t < 0xFF; ++t) {
                char in[2] = {static_cast<char>(l), static_cast<char>(t)};
                if (!convert(dec, in, 2, out, sizeof out, produced) || produced != 2) continue;
                char16_t u = static_cast<char16_t>(static_cast<uint8_t>(out[0]) | (static_cast<uint8_t>(out[1]) << 8));
                uint16_t code = static_cast<uint16_t>((l << 8) | t);
                cp->dbl[code] = u;
                sources[u].push_back(code);
            }
        }
    }
    for (auto& [u, codes] : sources) {
        // When iconv's own encoding of the character is among the candidates, that code wins;
        // otherwise the lowest code stays. A one-byte result is read as the byte itself, and a
        // two-byte result as lead then trail.
        uint16_t chosen = codes.front();
        if (codes.size() > 1 && enc != reinterpret_cast<iconv_t>(-1)) {
            // Several byte forms for one character: take the one iconv itself writes.
            char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            if (convert(enc, in, 2, out, sizeof out, produced)) {
                uint16_t code = produced == 1 ? static_cast<uint8_t>(out[0])
                              : produced == 2 ? static_cast<uint16_t>((static_cast<uint8_t>(out[0]) << 8) |
                                                                      static_cast<uint8_t>(out[1]))
                                              : 0;
                for (uint16_t c : codes)
                    if (c == code) chosen = code;
            }
        }
        cp->encode[u] = chosen;
    }
    iconv_close(dec);
    if (enc != reinterpret_cast<iconv_t>(-1)) iconv_close(enc);
    return cp;
}

}  // namespace

// The thread ANSI page is not tracked separately and resolves the same as CP_ACP.
UINT resolve_code_page(UINT cp) {
    if (cp == CP_ACP || cp == CP_THREAD_ACP) return GetACP();
    if (cp == CP_OEMCP) return GetOEMCP();
    return cp;
}

// Built tables are cached per page number under the mutex and never removed, so the pointers
// returned stay valid. Building while holding the lock means each page is built once. A failed
// build is stored as null, so later calls return nullptr without retrying. UTF-8 has no byte
// tables and is served from a static object without taking the lock.
const CodePage* code_page(UINT cp) {
    static std::mutex lock;
    static auto* tables = new std::map<UINT, std::unique_ptr<CodePage>>;
    if (cp == CP_UTF8) {
        static CodePage utf8 = [] {
            CodePage c;
            c.cp = CP_UTF8;
            c.utf8 = true;
            c.unicode_default = 0xFFFD;
            return c;
        }();
        return &utf8;
    }
    std::lock_guard<std::mutex> g(lock);
    auto it = tables->find(cp);
    if (it != tables->end()) return it->second.get();
    for (const Known& k : k_known) {
        if (k.cp != cp) continue;
        auto built = build(k);
        const CodePage* p = built.get();
        (*tables)[cp] = std::move(built);
        return p;
    }
    return nullptr;
}

}  // namespace prt

namespace {

// An ANSI page must be UTF-8, or a buildable page from the table that is not one of its OEM pages.
// The check builds the page as a side effect.
bool supported_acp(long long cp) {
    return cp == CP_UTF8 || (cp != 437 && cp != 737 && cp != 775 && cp != 850 && cp != 852 && cp != 857 &&
                             cp != 862 && cp != 866 && prt::code_page(static_cast<UINT>(cp)) != nullptr);
}

// ANSI pages without a listed partner, UTF-8 and the East Asian pages included, serve as their own
// OEM page. So 1252 gives 437, while 932 stays 932.
UINT oem_partner(UINT acp) {
    switch (acp) {
        case 1250: return 852;
        case 1251: return 866;
        case 1252: return 437;
        case 1253: return 737;
        case 1254: return 857;
        case 1255: return 862;
        case 1256: return 720;
        case 1257: return 775;
        default: return acp;
    }
}

}  // namespace

PRT_EXTERN_C UINT GetACP() {
    long long cp = prt::sandbox::profile_get_int("system", "ACP", 1252);
    // An unsupported ACP value falls back to 1252.
    return supported_acp(cp) ? static_cast<UINT>(cp) : 1252u;
}

PRT_EXTERN_C UINT GetOEMCP() {
    long long cp = prt::sandbox::profile_get_int("system", "OEMCP", 0);
    // An explicit OEMCP between 1 and 65535 is taken as given, without checking that it can be
    // built. Otherwise the ACP's partner is used.
    if (cp > 0 && cp < 65536) return static_cast<UINT>(cp);
    return oem_partner(GetACP());
}

PRT_EXTERN_C BOOL GetCPInfo(UINT code_page, LPCPINFO info) {
    const prt::CodePage* cp = prt::code_page(prt::resolve_code_page(code_page));
    // The page is resolved, and possibly built, before info is checked.
    if (!cp || !info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *info = CPINFO{};
    // UTF-8 reports 4 bytes per character, double-byte pages 2 and all others 1. The default char
    // is always '?', regardless of the page's Unicode default.
    info->MaxCharSize = cp->utf8 ? 4 : cp->dbcs ? 2 : 1;
    info->DefaultChar[0] = '?';
    // The lead ranges are copied as stored, the zero terminator included.
    for (int i = 0; i < MAX_LEADBYTES; ++i) info->LeadByte[i] = cp->lead_ranges[i];
    return TRUE;
}

PRT_EXTERN_C BOOL IsDBCSLeadByteEx(UINT code_page, BYTE test_char) {
    const prt::CodePage* cp = prt::code_page(prt::resolve_code_page(code_page));
    if (!cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only bytes inside the page's lead ranges were flagged by build, so only those test true.
    return cp->lead[test_char] ? TRUE : FALSE;
}

PRT_EXTERN_C BOOL IsDBCSLeadByte(BYTE test_char) { return IsDBCSLeadByteEx(CP_ACP, test_char); }
