// Command-line splitting and quoting with the original's rules.
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/internal.h"
#include "common/paths.h"
#include "process/process_internal.h"
#include "win/process.h"

namespace prt {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

size_t skip_program_token(std::u16string_view s, std::u16string* out) {
    size_t i = 0;
    if (i < s.size() && s[i] == u'"') {
        ++i;
        size_t close = s.find(u'"', i);
        if (close == std::u16string_view::npos) close = s.size();
        if (out) *out = std::u16string(s.substr(i, close - i));
        return close < s.size() ? close + 1 : close;
    }
    while (i < s.size() && !is_blank(s[i])) ++i;
    if (out) *out = std::u16string(s.substr(0, i));
    return i;
}

std::vector<std::u16string> split_command_line(std::u16string_view s) {
    std::vector<std::u16string> args;
    if (s.empty()) return args;
    // The program name takes no backslash or quote processing: it runs to the closing
    // quote, or to the first blank. A leading blank gives an empty program name.
    std::u16string first;
    size_t i = skip_program_token(s, &first);
    args.push_back(std::move(first));
    for (;;) {
        while (i < s.size() && is_blank(s[i])) ++i;
        if (i >= s.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < s.size()) {
            char16_t c = s[i];
            if (c == u'\\') {
                size_t n = 0;
                while (i < s.size() && s[i] == u'\\') ++n, ++i;
                if (i < s.size() && s[i] == u'"') {
                    // 2n backslashes and a quote: n backslashes, the quote delimits;
                    // 2n+1 backslashes and a quote: n backslashes and a literal quote.
                    arg.append(n / 2, u'\\');
                    if (n % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(n, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                ++i;
                if (quoted && i < s.size() && s[i] == u'"') {
                    // A doubled quote inside quotes is one literal quote and ends the quoted part.
                    arg += u'"';
                    ++i;
                    quoted = false;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            if (!quoted && is_blank(c)) break;
            arg += c;
            ++i;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::u16string quote_argument(std::u16string_view a) {
    bool plain = !a.empty();
    for (char16_t c : a)
        if (is_blank(c) || c == u'"') plain = false;
    if (plain) return std::u16string(a);
    std::u16string out = u"\"";
    size_t backslashes = 0;
    for (char16_t c : a) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        if (c == u'"') {
            out.append(backslashes * 2 + 1, u'\\');
        } else {
            out.append(backslashes, u'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote must not escape it.
    out.append(backslashes * 2, u'\\');
    out += u'"';
    return out;
}

}  // namespace prt

PRT_EXTERN_C LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* num_args) {
    if (!num_args) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> args;
    if (!command_line || !*command_line)
        args.push_back(prt::current_program_path());
    else
        args = prt::split_command_line(command_line);
    size_t chars = 0;
    for (auto& a : args) chars += a.size() + 1;
    size_t table = (args.size() + 1) * sizeof(LPWSTR);
    auto* block = static_cast<unsigned char*>(prt::local_alloc(table + chars * sizeof(WCHAR)));
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + table);
    for (size_t k = 0; k < args.size(); ++k) {
        argv[k] = text;
        std::memcpy(text, args[k].data(), args[k].size() * sizeof(WCHAR));
        text += args[k].size();
        *text++ = 0;
    }
    argv[args.size()] = nullptr;
    *num_args = static_cast<int>(args.size());
    return argv;
}
