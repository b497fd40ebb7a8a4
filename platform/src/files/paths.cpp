// The file boundary: Windows paths mapped to native ones and back.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/internal.h"
#include "common/paths.h"
#include "files/files_internal.h"
#include "sandbox.h"

namespace prt::files {
namespace {

// Guards every read and write of the current directory.
std::mutex g_cwd_lock;
std::u16string& cwd_storage() {
    // Allocated on the heap and never freed, so it outlives static destructors that may still read
    // it.
    static std::u16string* s = new std::u16string(u"C:\\");  // used from static destructors
    return *s;
}

// Registers, during static initialisation, a sandbox reset callback that puts the current
// directory back to "C:\".
const bool g_reset_hook = [] {
    sandbox::on_reset([] {
        std::lock_guard<std::mutex> g(g_cwd_lock);
        cwd_storage() = u"C:\\";
    });
    return true;
}();

bool is_device_name(std::u16string_view comp) {
    // The base name up to the first dot, without trailing blanks, decides.
    size_t dot = comp.find(u'.');
    std::u16string_view base = comp.substr(0, dot);
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    std::u16string b = fold(base);
    if (b == u"CON" || b == u"PRN" || b == u"AUX" || b == u"NUL" || b == u"CONIN$" || b == u"CONOUT$") return true;
    // COM1 to COM9 and LPT1 to LPT9 are devices. COM0 and COM10 are ordinary names.
    if (b.size() == 4 && (b.starts_with(u"COM") || b.starts_with(u"LPT")) && b[3] >= u'1' && b[3] <= u'9') return true;
    return false;
}

bool bad_char(char16_t c) {
    // '?' and '*' are rejected, so wildcards never get into a parsed path.
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

bool exists_native(const std::string& p) {
    struct stat st {};
    // lstat is used, so a dangling symlink still counts as present.
    return lstat(p.c_str(), &st) == 0;
}

// The entry of dir whose name equals comp case-insensitively; the exact spelling wins,
// then the first in byte order so the answer does not depend on the directory order.
bool find_entry(const std::string& dir, const std::u16string& comp, std::string& found) {
    // Trying the exact spelling first avoids scanning the directory.
    std::string exact = dir + to_utf8(comp);
    if (exists_native(exact)) {
        found = to_utf8(comp);
        return true;
    }
    // An empty dir stands for the file system root.
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return false;
    bool have = false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Among case variants, the smallest in byte order wins. For example, "README" and "Readme"
        // both match "readme", and "README" is chosen.
        if (iequals(to_utf16(name), comp) && (!have || name < found)) {
            found = name;
            have = true;
        }
    }
    closedir(d);
    return have;
}

}  // namespace

bool is_sep(char16_t c) { return c == u'\\' || c == u'/'; }

bool parse(std::u16string_view path, WinPath& out, DWORD* error) {
    auto fail = [&](DWORD e) {
        if (error) *error = e;
        return false;
    };
    out = WinPath{};
    if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
    // Any path that starts with two separators is refused.
    if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) return fail(ERROR_BAD_PATHNAME);  // UNC, \\?\ and \\.\ too

    std::u16string_view rest = path;
    std::u16string base;  // the folder a relative path starts from
    if (path.size() >= 2 && path[1] == u':') {
        if (!is_drive_letter(path[0])) return fail(ERROR_INVALID_NAME);
        // Clearing bit 0x20 upper-cases the letter, so 'c' becomes 'C'.
        char16_t drive = static_cast<char16_t>(path[0] & ~0x20);
        rest = path.substr(2);
        if (rest.empty() || !is_sep(rest[0])) {
            // Drive-relative: the current directory when it is on that drive, else its root.
            std::u16string cwd = current_directory();
            // With current directory "C:\work", "C:x" resolves to "C:\work\x", while "D:x"
            // resolves to "D:\x".
            base = (cwd[0] == drive) ? cwd : std::u16string(1, drive) + u":\\";
        } else {
            base = std::u16string(1, drive) + u":\\";
        }
    } else if (is_sep(path[0])) {
        // A rooted path without a drive takes the drive of the current directory.
        base = current_directory().substr(0, 3);
    } else {
        base = current_directory();
    }
    out.drive = base[0];
    std::vector<std::u16string> parts;
    auto split = [&](std::u16string_view s, bool check) {
        size_t i = 0;
        // The <= bound also handles the text after the last separator. Empty components, from
        // "a\\b" or a trailing separator, are skipped.
        while (i <= s.size()) {
            size_t j = i;
            while (j < s.size() && !is_sep(s[j])) ++j;
            std::u16string_view comp = s.substr(i, j - i);
            i = j + 1;
            if (comp.empty() || comp == u".") continue;
            if (comp == u"..") {
                // Because base's components are in parts too, ".." in rest can climb out of the
                // current directory, but never above the drive root.
                if (!parts.empty()) parts.pop_back();  // never above the drive root
                continue;
            }
            if (check) {
                for (char16_t c : comp)
                    if (bad_char(c)) return false;
                if (is_device_name(comp)) return false;
            }
            parts.emplace_back(comp);
        }
        return true;
    };
    // Dropping "X:\" leaves base's components, which skip the character and device checks.
    split(std::u16string_view(base).substr(3), false);
    if (!split(rest, true)) return fail(ERROR_INVALID_NAME);
    out.parts = std::move(parts);
    return true;
}

std::u16string format(const WinPath& p) {
    std::u16string s(1, p.drive);
    s += u":\\";
    for (size_t i = 0; i < p.parts.size(); ++i) {
        if (i) s += u'\\';
        s += p.parts[i];
    }
    return s;
}

std::string drive_root(char16_t drive) {
    // Drive Z maps to the native root "/". Other letters map to "<sandbox root>/fs/<lower-case
    // letter>/".
    if (drive == u'Z' || drive == u'z') return "/";
    char letter = static_cast<char>((drive | 0x20) & 0x7F);
    std::string r = sandbox::root();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r + "/fs/" + std::string(1, letter) + "/";
}

std::string to_native(const WinPath& p) {
    std::string cur = drive_root(p.drive);
    bool resolving = true;  // once a component is missing, the rest cannot exist either
    for (size_t i = 0; i < p.parts.size(); ++i) {
        std::string name;
        // Once a component is missing, the remaining ones are appended as written, because nothing
        // below it can be matched.
        if (resolving && find_entry(cur, p.parts[i], name)) {
            cur += name;
        } else {
            resolving = false;
            cur += to_utf8(p.parts[i]);
        }
        // No slash is added after the last component. With no components, the result is drive_root
        // with its trailing '/'.
        if (i + 1 < p.parts.size()) cur += '/';
    }
    return cur;
}

std::u16string current_directory() {
    std::lock_guard<std::mutex> g(g_cwd_lock);
    return cwd_storage();
}

void set_current_directory(const std::u16string& full) {
    std::lock_guard<std::mutex> g(g_cwd_lock);
    cwd_storage() = full;
}

}  // namespace prt::files

namespace prt {

// Returns an empty string when the path does not parse.
std::string map_path(std::u16string_view windows_path) {
    files::WinPath p;
    if (!files::parse(windows_path, p)) return {};
    return files::to_native(p);
}

std::u16string unmap_path(std::string_view native_path) {
    namespace fs = std::filesystem;
    if (native_path.empty()) return {};
    std::error_code ec;
    // A relative native path is resolved against the process's working directory, and lexical
    // normalising removes "." and "..".
    fs::path np = fs::absolute(fs::path(std::string(native_path)), ec).lexically_normal();
    std::string s = np.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    std::string fsroot = fs::path(sandbox::root() + "/fs").lexically_normal().string();
    while (fsroot.size() > 1 && fsroot.back() == '/') fsroot.pop_back();
    char16_t drive = u'Z';
    std::string rest = s;
    // A path under "<root>/fs/<letter>", with a letter from a to y followed by the end or '/',
    // maps to that drive. Anything else stays on Z: as the whole native path, so "/etc/hosts"
    // becomes "Z:\etc\hosts" while "<root>/fs/c/Users" becomes "C:\Users".
    if (s.size() >= fsroot.size() + 2 && s.compare(0, fsroot.size(), fsroot) == 0 && s[fsroot.size()] == '/') {
        char letter = s[fsroot.size() + 1];
        bool end = s.size() == fsroot.size() + 2 || s[fsroot.size() + 2] == '/';
        if (letter >= 'a' && letter <= 'y' && end) {
            drive = static_cast<char16_t>(letter - 'a' + 'A');
            rest = s.substr(fsroot.size() + 2);
        }
    }
    std::u16string out(1, drive);
    out += u':';
    std::u16string r = to_utf16(rest);
    std::replace(r.begin(), r.end(), u'/', u'\\');
    // Makes sure a backslash follows the colon, so "<root>/fs/c" gives "C:\".
    if (r.empty() || r[0] != u'\\') out += u'\\';
    out += r;
    return out;
}

}  // namespace prt
