// regtool: registry (or printer data) export and import as text, for test fixtures.
//
//   regtool export [--printer NAME] [ROOTKEY\path]
//   regtool import [--printer NAME] FILE
//
// The sandbox is the one PRT_SANDBOX names. One line per key, then one per value of that key
// in enumeration order, then the sub-keys:
//   [HKCU\Software\Vendor]
//   "Name"=sz:"text"            also expand_sz:"..."; \\ and \" are escaped
//   "List"=multi_sz:"a","b"
//   "Count"=dword:0x0000000a
//   "Big"=qword:0x0000000000000001
//   "Blob"=binary:0a0bff
//   @=sz:"default value"
//   "Odd"=hex(1):4100           any other type or shape: the type number and the bytes
// Roots are HKLM, HKCU and HKU (HKCR lives in HKLM\Software\Classes). With --printer the
// key paths are those of the printer's data ("PrinterDriverData\..."). Lines starting with
// ';' are comments.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/internal.h"
#include "sandbox.h"
#include "win/registry.h"
#include "win/spooler.h"

namespace {

// One value on its way to or from a text line. An empty name is the key's default value, written
// "@". type is the raw type number and data the bytes as stored.
struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Returns 2, the exit code main passes back for bad arguments.
int usage() {
    std::fprintf(stderr,
                 "usage: regtool export [--printer NAME] [ROOTKEY\\path]\n"
                 "       regtool import [--printer NAME] FILE\n");
    return 2;
}

// Escapes only backslash and double quote, so a"b becomes "a\"b". Control characters pass
// unchanged, which is why format_value checks clean_text first.
std::string quote(std::u16string_view s) {
    std::string out = "\"";
    for (char c : prt::to_utf8(s)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads little-endian UTF-16 units and drops an odd last byte, so 41 00 42 gives just 'A'; callers
// check for an even size first.
std::u16string u16_of(const std::vector<BYTE>& d) {
    std::u16string s(d.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(d[2 * i] | (d[2 * i + 1] << 8));
    return s;
}

// Two lower-case digits per byte with no separator: {0x0a, 0xff} gives "0aff", and empty data
// gives an empty string.
std::string hex(const std::vector<BYTE>& d) {
    std::string out;
    char b[3];
    for (BYTE x : d) {
        std::snprintf(b, sizeof(b), "%02x", x);
        out += b;
    }
    return out;
}

// Any unit below 0x20, zero included, would break the one-line quoted form, so text holding one
// goes out as hex instead.
bool clean_text(std::u16string_view s) {
    for (char16_t c : s)
        if (c < 0x20) return false;
    return true;
}

// A readable form is chosen only when parse_value would rebuild the same bytes from it. Any other
// type or shape keeps its type number and raw bytes, so REG_SZ bytes 41 00 without a terminator
// give "X"=hex(1):4100.
std::string format_value(const Value& v) {
    std::string name = v.name.empty() ? "@" : quote(v.name);
    const auto& d = v.data;
    std::u16string s = u16_of(d);
    char buf[32];
    switch (v.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            // The text form needs an even size, a final zero unit and no control character before
            // it. The zero stays out of the quotes and parse_value adds it back.
            if (d.size() % 2 == 0 && !s.empty() && s.back() == 0 && clean_text(s.substr(0, s.size() - 1)))
                return name + "=" + (v.type == REG_SZ ? "sz:" : "expand_sz:") + quote(s.substr(0, s.size() - 1));
            break;
        case REG_MULTI_SZ:
            // Two closing zeros are needed. "a\0b\0\0" gives body "a\0b" and the line "a","b",
            // while a bare \0\0 gives an empty body and nothing after "multi_sz:".
            if (d.size() % 2 == 0 && s.size() >= 2 && s[s.size() - 1] == 0 && s[s.size() - 2] == 0) {
                std::u16string_view body(s.data(), s.size() - 2);
                std::string out = name + "=multi_sz:";
                bool ok = true;
                size_t i = 0;
                // Splits at zero units. The bound i <= body.size() lets the item after the last
                // zero be read, then i = z + 1 passes the end. An empty item or a control
                // character clears ok and the value goes out as hex.
                while (ok && !body.empty() && i <= body.size()) {
                    size_t z = body.find(u'\0', i);
                    if (z == std::u16string_view::npos) z = body.size();
                    std::u16string_view item = body.substr(i, z - i);
                    ok = !item.empty() && clean_text(item);
                    out += (i ? "," : "") + quote(item);
                    i = z + 1;
                }
                if (ok) return out;
            }
            break;
        case REG_DWORD:
            // memcpy uses host byte order, as parse_value does on the way back; any other size
            // falls through to the hex form.
            if (d.size() == 4) {
                uint32_t x;
                std::memcpy(&x, d.data(), 4);
                std::snprintf(buf, sizeof(buf), "dword:0x%08x", x);
                return name + "=" + buf;
            }
            break;
        case REG_QWORD:
            if (d.size() == 8) {
                uint64_t x;
                std::memcpy(&x, d.data(), 8);
                std::snprintf(buf, sizeof(buf), "qword:0x%016llx", static_cast<unsigned long long>(x));
                return name + "=" + buf;
            }
            break;
        case REG_BINARY: return name + "=binary:" + hex(d);
        default: break;
    }
    return name + "=hex(" + std::to_string(v.type) + "):" + hex(d);
}

// Reads a quoted string at s[i]; advances i past it.
bool unquote(const std::string& s, size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') return false;
    ++i;
    out.clear();
    while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
            if (++i >= s.size()) return false;
        }
        out += s[i++];
    }
    if (i >= s.size()) return false;
    ++i;
    return true;
}

// Odd length or a non-hex digit fails. Both cases are accepted, so "0A0b" gives {0x0a, 0x0b}.
bool parse_hex(const std::string& s, std::vector<BYTE>& out) {
    if (s.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int a = nib(s[i]), b = nib(s[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<BYTE>(a * 16 + b));
    }
    return true;
}

// Writes the low byte first, the inverse of u16_of: u'A' becomes 41 00.
void put_u16(std::vector<BYTE>& out, std::u16string_view s) {
    for (char16_t c : s) {
        out.push_back(static_cast<BYTE>(c & 0xFF));
        out.push_back(static_cast<BYTE>(c >> 8));
    }
}

// Base 0 reads decimal, 0x hex and leading-zero octal, so "10", "0xa" and "012" all give 10. errno
// is cleared first so only this call's ERANGE counts, and trailing characters fail.
bool parse_number(const std::string& s, unsigned long long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoull(s.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// Parses a value line into v.
bool parse_value(const std::string& line, Value& v) {
    // The caller skips empty lines, so line[0] exists. kind is the text from after '=' to the
    // first colon and rest is everything after it, so "Count"=dword:0xa gives dword and 0xa.
    size_t i = 0;
    std::string name;
    if (line[0] == '@') {
        i = 1;
    } else if (!unquote(line, i, name)) {
        return false;
    }
    if (i >= line.size() || line[i] != '=') return false;
    ++i;
    v.name = prt::to_utf16(name);
    size_t colon = line.find(':', i);
    if (colon == std::string::npos) return false;
    std::string kind = line.substr(i, colon - i), rest = line.substr(colon + 1);
    v.data.clear();
    // rest must be one quoted string and nothing more: sz:"ab" gives 61 00 62 00 00 00.
    if (kind == "sz" || kind == "expand_sz") {
        size_t j = 0;
        std::string text;
        if (!unquote(rest, j, text) || j != rest.size()) return false;
        v.type = kind == "sz" ? REG_SZ : REG_EXPAND_SZ;
        put_u16(v.data, prt::to_utf16(text));
        put_u16(v.data, std::u16string(1, u'\0'));
        return true;
    }
    if (kind == "multi_sz") {
        v.type = REG_MULTI_SZ;
        size_t j = 0;
        // Each quoted item gets its own zero unit, and anything but a comma after an item fails.
        while (j < rest.size()) {
            std::string item;
            if (!unquote(rest, j, item)) return false;
            put_u16(v.data, prt::to_utf16(item));
            put_u16(v.data, std::u16string(1, u'\0'));
            if (j < rest.size() && rest[j++] != ',') return false;
        }
        // A closing zero ends the list. An empty list gets a second one, so it too ends in the two
        // zeros format_value looks for. multi_sz:"a" gives 61 00 00 00 00 00.
        put_u16(v.data, std::u16string(1, u'\0'));
        if (v.data.size() == 2) put_u16(v.data, std::u16string(1, u'\0'));
        return true;
    }
    unsigned long long n = 0;
    if (kind == "dword") {
        // Values above 32 bits are rejected, not cut short.
        if (!parse_number(rest, n) || n > 0xFFFFFFFFull) return false;
        v.type = REG_DWORD;
        uint32_t x = static_cast<uint32_t>(n);
        v.data.resize(4);
        std::memcpy(v.data.data(), &x, 4);
        return true;
    }
    if (kind == "qword") {
        if (!parse_number(rest, n)) return false;
        v.type = REG_QWORD;
        v.data.resize(8);
        std::memcpy(v.data.data(), &n, 8);
        return true;
    }
    if (kind == "binary") {
        v.type = REG_BINARY;
        return parse_hex(rest, v.data);
    }
    // The N in hex(N) must fit a DWORD: hex(1):4100 gives type 1 and bytes 41 00.
    if (kind.rfind("hex(", 0) == 0 && kind.back() == ')') {
        if (!parse_number(kind.substr(4, kind.size() - 5), n) || n > 0xFFFFFFFFull) return false;
        v.type = static_cast<DWORD>(n);
        return parse_hex(rest, v.data);
    }
    return false;
}

struct Root {
    const char* name;
    HKEY key;
};
const Root k_roots[] = {{"HKLM", HKEY_LOCAL_MACHINE}, {"HKCU", HKEY_CURRENT_USER}, {"HKU", HKEY_USERS}};

// Splits "HKCU\a\b" into its root and the rest.
bool split_root(const std::string& path, HKEY* root, std::string* root_name, std::string* rest) {
    // head is the text before the first backslash, or all of it when there is none. After
    // prt::fold_ascii, head is matched against the long and short names, and root_name gets the
    // short one. So "HKEY_CURRENT_USER\a\b" gives HKCU and "a\b", and "HKCU" gives an empty rest.
    size_t sep = path.find('\\');
    std::string head = path.substr(0, sep);
    std::string h = prt::fold_ascii(head);
    if (h == "HKEY_LOCAL_MACHINE") h = "HKLM";
    if (h == "HKEY_CURRENT_USER") h = "HKCU";
    if (h == "HKEY_USERS") h = "HKU";
    for (const auto& r : k_roots) {
        if (h == r.name) {
            *root = r.key;
            *root_name = r.name;
            *rest = sep == std::string::npos ? "" : path.substr(sep + 1);
            return true;
        }
    }
    return false;
}

// Registry export through the registry functions.
bool export_key(HKEY key, const std::string& path, std::ostream& out) {
    // Writes the header, then every value, then each sub-key depth-first, so a key's lines precede
    // its children's; each child appends "\name" to path.
    out << "[" << path << "]\n";
    for (DWORD i = 0;; ++i) {
        WCHAR name[16384];
        DWORD cch = 16384, type = 0, cb = 0;
        // The first call fetches only the name and the byte count cb. cch is buffer size in and
        // name length out, so it is reset before the second call fills the sized buffer. resize
        // then keeps the size that call reports.
        LONG e = RegEnumValueW(key, i, name, &cch, nullptr, &type, nullptr, &cb);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) return false;
        Value v{std::u16string(name, cch), type, std::vector<BYTE>(cb)};
        cch = 16384;
        if (RegEnumValueW(key, i, name, &cch, nullptr, &type, v.data.data(), &cb) != ERROR_SUCCESS) return false;
        v.data.resize(cb);
        out << format_value(v) << "\n";
    }
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cch = 256;
        LONG e = RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) return false;
        HKEY sub = nullptr;
        // The sub-key handle is closed before ok is checked, so a failure closes it too.
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
        bool ok = export_key(sub, path + "\\" + prt::to_utf8(std::u16string_view(name, cch)), out);
        RegCloseKey(sub);
        if (!ok) return false;
    }
    return true;
}

std::vector<std::u16string> printer_subkeys(HANDLE h, const std::u16string& key) {
    DWORD cb = 0;
    std::vector<std::u16string> out;
    // Sizing call: only ERROR_MORE_DATA, with the byte count in cb, leads on; any other answer
    // gives an empty list.
    if (EnumPrinterKeyW(h, key.c_str(), nullptr, 0, &cb) != ERROR_MORE_DATA) return out;
    std::vector<WCHAR> buf(cb / 2 + 1);
    if (EnumPrinterKeyW(h, key.c_str(), buf.data(), cb, &cb) != ERROR_SUCCESS) return out;
    // The buffer holds zero-terminated names closed by an empty one, and the extra zeroed element
    // keeps a zero after the data. p steps over each name and its zero, and the empty name stops
    // the loop.
    for (const WCHAR* p = buf.data(); *p; p += out.back().size() + 1) out.emplace_back(p);
    return out;
}

bool export_printer_key(HANDLE h, const std::u16string& key, std::ostream& out) {
    out << "[" << prt::to_utf8(key) << "]\n";
    DWORD cb = 0, n = 0;
    // cb gets the bytes and n the value count. ERROR_MORE_DATA means there are values to read,
    // success is taken as none, and anything else fails.
    DWORD e = EnumPrinterDataExW(h, key.c_str(), nullptr, 0, &cb, &n);
    if (e == ERROR_MORE_DATA) {
        std::vector<BYTE> buf(cb);
        if (EnumPrinterDataExW(h, key.c_str(), buf.data(), cb, &cb, &n) != ERROR_SUCCESS) return false;
        // The n records lead the buffer and their name and data pointers point into it, so buf
        // must outlive the reads.
        auto* vals = reinterpret_cast<PRINTER_ENUM_VALUESW*>(buf.data());
        for (DWORD i = 0; i < n; ++i) {
            Value v{vals[i].pValueName, vals[i].dwType,
                    std::vector<BYTE>(vals[i].pData, vals[i].pData + vals[i].cbData)};
            out << format_value(v) << "\n";
        }
    } else if (e != ERROR_SUCCESS) {
        return false;
    }
    for (auto& sub : printer_subkeys(h, key))
        if (!export_printer_key(h, key + u"\\" + sub, out)) return false;
    return true;
}

HANDLE open_printer(const std::string& name) {
    std::u16string w = prt::to_utf16(name);
    // Full access is tried first so import can write; use access is the fallback when full access
    // is refused.
    PRINTER_DEFAULTSW def{nullptr, nullptr, PRINTER_ALL_ACCESS};
    HANDLE h = nullptr;
    if (!OpenPrinterW(w.data(), &h, &def)) {
        def.DesiredAccess = PRINTER_ACCESS_USE;
        if (!OpenPrinterW(w.data(), &h, &def)) return nullptr;
    }
    return h;
}

int do_export(const std::string& printer, const std::string& path) {
    // Output is gathered first and reaches stdout only when all of it succeeded, so a failed
    // export prints just the error.
    std::ostringstream out;
    bool ok = true;
    if (!printer.empty()) {
        HANDLE h = open_printer(printer);
        if (!h) {
            std::fprintf(stderr, "regtool: cannot open printer %s\n", printer.c_str());
            return 1;
        }
        if (path.empty()) {
            // An empty path exports each top-level printer key, and ok && skips the rest after a
            // failure.
            for (auto& k : printer_subkeys(h, u"")) ok = ok && export_printer_key(h, k, out);
        } else {
            ok = export_printer_key(h, prt::to_utf16(path), out);
        }
        ClosePrinter(h);
    } else if (path.empty()) {
        for (const auto& r : k_roots) ok = ok && export_key(r.key, r.name, out);
    } else {
        HKEY root = nullptr;
        std::string root_name, rest;
        if (!split_root(path, &root, &root_name, &rest)) {
            std::fprintf(stderr, "regtool: unknown root key in %s\n", path.c_str());
            return 1;
        }
        HKEY key = nullptr;
        std::u16string wrest = prt::to_utf16(rest);
        if (RegOpenKeyExW(root, wrest.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            std::fprintf(stderr, "regtool: no key %s\n", path.c_str());
            return 1;
        }
        // The header uses the short root name: HKEY_CURRENT_USER\Software is written as
        // [HKCU\Software].
        ok = export_key(key, rest.empty() ? root_name : root_name + "\\" + rest, out);
        RegCloseKey(key);
    }
    if (!ok) {
        std::fprintf(stderr, "regtool: export failed\n");
        return 1;
    }
    std::cout << out.str();
    return 0;
}

// Applies the file in order. A key line opens or creates the registry key, or with a printer only
// records the key name, and each value line writes to the latest key. Nothing absent from the file
// is removed. The first error, reported with file and line, ends the import with 1.
int do_import(const std::string& printer, const std::string& file) {
    // Binary mode keeps any \r, which the loop strips so that CRLF and LF files read alike.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "regtool: cannot read %s\n", file.c_str());
        return 1;
    }
    HANDLE h = nullptr;
    if (!printer.empty() && !(h = open_printer(printer))) {
        std::fprintf(stderr, "regtool: cannot open printer %s\n", printer.c_str());
        return 1;
    }
    HKEY key = nullptr;
    std::u16string pkey;
    bool have_key = false;
    std::string line;
    int lineno = 0, rc = 0;
    // fail prints the message and sets rc. The rc == 0 test ends the loop after a failed write,
    // and the other failures break at once.
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "regtool: %s:%d: %s\n", file.c_str(), lineno, what);
        rc = 1;
    };
    while (rc == 0 && std::getline(in, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lineno == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // The path is what lies between the brackets, so "[]" gives an empty one.
            if (line.back() != ']') { fail("bad key line"); break; }
            std::string path = line.substr(1, line.size() - 2);
            if (key) RegCloseKey(key);
            key = nullptr;
            if (h) {
                if (path.empty()) { fail("empty key"); break; }
                pkey = prt::to_utf16(path);
            } else {
                HKEY root = nullptr;
                std::string root_name, rest;
                if (!split_root(path, &root, &root_name, &rest)) { fail("unknown root key"); break; }
                std::u16string w = prt::to_utf16(rest);
                // Opens the key, creating it when missing; an empty rest opens the root itself.
                if (RegCreateKeyExW(root, w.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
                    ERROR_SUCCESS) { fail("cannot create key"); break; }
            }
            have_key = true;
            continue;
        }
        Value v;
        if (!have_key) { fail("value before any key"); break; }
        if (!parse_value(line, v)) { fail("bad value line"); break; }
        // An empty name writes the registry key's default value.
        DWORD e = h ? SetPrinterDataExW(h, pkey.c_str(), v.name.c_str(), v.type, v.data.data(),
                                        static_cast<DWORD>(v.data.size()))
                    : static_cast<DWORD>(RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(),
                                                        static_cast<DWORD>(v.data.size())));
        if (e != ERROR_SUCCESS) fail("cannot set value");
    }
    if (key) RegCloseKey(key);
    if (h) ClosePrinter(h);
    return rc;
}

}  // namespace

// After the command, --printer NAME and at most one operand may come in any order, and a later
// --printer replaces an earlier one. A missing name or a second operand exits 2 through usage.
// --help or -h prints usage and exits 0.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") return args.empty() ? usage() : (usage(), 0);
    std::string cmd = args[0], printer, operand;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--printer") {
            if (++i >= args.size()) return usage();
            printer = args[i];
        } else if (operand.empty()) {
            operand = args[i];
        } else {
            return usage();
        }
    }
    // The sandbox root is selected before any registry or printer call, so every access below goes
    // there.
    prt::sandbox::use(prt::sandbox::root());
    if (cmd == "export") return do_export(printer, operand);
    if (cmd == "import") return operand.empty() ? usage() : do_import(printer, operand);
    return usage();
}
