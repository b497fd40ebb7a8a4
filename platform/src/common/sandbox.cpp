// The sandbox folder, its machine profile and the record of calls.
#include "sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/internal.h"

namespace fs = std::filesystem;

namespace prt::sandbox {
namespace {

// One line of machine.ini kept as text, so saving writes comments, order and blank lines back.
struct ProfileLine {
    std::string section;  // section this line belongs to, as written
    std::string key;      // empty for section headers and other lines
    std::string text;     // the whole line
};

// Holds the reset hooks and the parsed machine.ini; a cached_size of -1 means no valid cache.
struct State {
    std::recursive_mutex lock;
    std::vector<std::function<void()>> hooks;
    // machine.ini cache, checked against the file's time and size on every read
    std::string cached_path;
    struct timespec cached_mtime {};
    off_t cached_size = -1;
    std::vector<ProfileLine> lines;
};

State& state() {
    static State* s = new State;  // never destroyed: used from static destructors
    return *s;
}

std::string trim(std::string_view s) {
    // Strips spaces, tabs and CR, so CRLF files parse like LF ones.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

void parse_profile(const std::string& text, std::vector<ProfileLine>& out) {
    out.clear();
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        ProfileLine pl;
        std::string t = trim(line);
        // A header with no ']' takes the rest of the line as its name.
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            section = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            pl.section = section;
        } else {
            pl.section = section;
            size_t eq = t.find('=');
            // Only non-comment lines with '=' get a key; lines before any header carry an empty
            // section.
            if (eq != std::string::npos && t[0] != ';' && t[0] != '#') pl.key = trim(t.substr(0, eq));
        }
        // Text is stored trimmed, so a save drops indentation and CRs.
        pl.text = trim(line);
        out.push_back(std::move(pl));
    }
}

// Caller holds the lock.
void load_profile() {
    State& s = state();
    std::string path = native_path("machine.ini");
    struct stat st {};
    // A missing file empties the lines and leaves no valid cache, so the next read checks again.
    if (stat(path.c_str(), &st) != 0) {
        s.lines.clear();
        s.cached_path = path;
        s.cached_size = -1;
        return;
    }
    // The cache is reused only when path, size and nanosecond mtime all match; a sandbox switch
    // changes the path.
    if (path == s.cached_path && st.st_size == s.cached_size && st.st_mtim.tv_sec == s.cached_mtime.tv_sec &&
        st.st_mtim.tv_nsec == s.cached_mtime.tv_nsec)
        return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    parse_profile(ss.str(), s.lines);
    s.cached_path = path;
    s.cached_size = st.st_size;
    s.cached_mtime = st.st_mtim;
}

bool save_profile() {
    State& s = state();
    std::string path = native_path("machine.ini");
    // The pid-suffixed temp file is renamed over machine.ini, so readers see the old file or the
    // new one, never half of one.
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        for (auto& l : s.lines) out << l.text << "\n";
        if (!out) return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) return false;
    s.cached_size = -1;  // force a re-read with the new time
    return true;
}

void run_hooks() {
    // The hook list is copied and the cache dropped under the lock, then the hooks run unlocked. A
    // hook that takes its own lock, like the COM server list, therefore never nests it inside this
    // one.
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::recursive_mutex> g(state().lock);
        hooks = state().hooks;
        state().cached_size = -1;
        state().cached_path.clear();
    }
    for (auto& h : hooks) h();
}

const char* k_default_profile =
    "; Machine profile of the stand-in world. Each area reads its own keys; a missing key means the default.\n"
    "[system]\n"
    "UserName=user\n"
    "ComputerName=PRTHOST\n"
    "ACP=1252\n"
    "[drives]\n"
    "Windows=C:\\Windows\n";

}  // namespace

// Order of precedence: PRT_SANDBOX, then $XDG_STATE_HOME/prthost, then $HOME/.local/state/prthost,
// with /tmp used when HOME is unset or empty. It is read on every call, so setenv in use() and
// create() takes effect.
std::string root() {
    if (const char* p = std::getenv("PRT_SANDBOX"); p && *p) return p;
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) return std::string(x) + "/prthost";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/prthost";
}

std::string native_path(std::string_view relative) {
    std::string r = root();
    // An empty relative part gives the root itself.
    if (relative.empty()) return r;
    return r + "/" + std::string(relative);
}

static bool lay_out(const std::string& dir, bool write_profile) {
    std::error_code ec;
    // Builds the C: drive skeleton and the objects folder. ec is replaced by each call, so the
    // result reflects the profile write and the last directory creation.
    fs::create_directories(dir + "/fs/c/Windows/System32", ec);
    fs::create_directories(dir + "/fs/c/Windows/Temp", ec);
    fs::create_directories(dir + "/objects", ec);
    // An existing profile is kept unless write_profile asks for the default.
    if (write_profile || !fs::exists(dir + "/machine.ini")) {
        std::ofstream out(dir + "/machine.ini", std::ios::binary | std::ios::trunc);
        out << k_default_profile;
        if (!out) return false;
    }
    return !ec;
}

bool use(const std::string& dir) {
    if (dir.empty()) return false;
    // root() reads this variable, so every later native_path resolves inside dir.
    setenv("PRT_SANDBOX", dir.c_str(), 1);
    bool ok = lay_out(dir, false);
    // Hooks run even when the layout failed, so no cache still refers to the previous sandbox.
    run_hooks();
    return ok;
}

bool create(const std::string& dir) {
    // Refuses an empty path and the filesystem root, since the folder's contents are deleted
    // below.
    if (dir.empty() || dir == "/") return false;
    // Drop cached state first: open databases must not outlive their files.
    setenv("PRT_SANDBOX", dir.c_str(), 1);
    run_hooks();
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        // Empties the folder but keeps it, so the path stays valid.
        for (auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);
    }
    fs::create_directories(dir, ec);
    bool ok = lay_out(dir, true);
    // The second run of the hooks makes caches reload against the freshly written files.
    run_hooks();
    return ok;
}

// Wipes and rebuilds whichever sandbox root() currently names.
bool reset() { return create(root()); }

std::string make_temp() {
    std::string tmpl = (fs::temp_directory_path() / "prt-sandbox-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    // mkdtemp fills in the X's and creates the folder; on failure an empty string is returned.
    if (!mkdtemp(buf.data())) return {};
    std::string dir(buf.data());
    create(dir);
    return dir;
}

void remove_temp(const std::string& dir) {
    // Only folders carrying make_temp's prefix are deleted; any other path is ignored.
    if (dir.find("prt-sandbox-") == std::string::npos) return;
    run_hooks();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::string profile_get(std::string_view section, std::string_view key, std::string_view def) {
    std::lock_guard<std::recursive_mutex> g(state().lock);
    load_profile();
    for (auto& l : state().lines) {
        // The first match wins; section and key compare case-insensitively for ASCII letters.
        if (!l.key.empty() && iequals_ascii(l.section, section) && iequals_ascii(l.key, key)) {
            std::string v = trim(std::string_view(l.text).substr(l.text.find('=') + 1));
            // The value after the first '=' is trimmed and one pair of enclosing quotes removed,
            // so Name = "a b" gives a b.
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return std::string(def);
}

long long profile_get_int(std::string_view section, std::string_view key, long long def) {
    std::string v = profile_get(section, key, {});
    if (v.empty()) return def;
    char* end = nullptr;
    // Base 0 reads 0x10 as 16 and 010 as 8. Trailing text is ignored, so "12px" gives 12, while a
    // value with no leading number gives def.
    long long r = std::strtoll(v.c_str(), &end, 0);
    return (end && end != v.c_str()) ? r : def;
}

bool profile_set(std::string_view section, std::string_view key, std::string_view value) {
    std::lock_guard<std::recursive_mutex> g(state().lock);
    load_profile();
    auto& lines = state().lines;
    std::string text = std::string(key) + "=" + std::string(value);
    size_t last_in_section = std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!iequals_ascii(lines[i].section, section)) continue;
        // Blank lines don't count, so a new key lands after the section's last non-blank line
        // rather than after trailing blanks.
        if (lines[i].key.empty() && lines[i].text.empty()) continue;
        last_in_section = i;
        // An existing key is rewritten in place, taking the caller's spelling of the key.
        if (!lines[i].key.empty() && iequals_ascii(lines[i].key, key)) {
            lines[i].text = text;
            return save_profile();
        }
    }
    ProfileLine pl{std::string(section), std::string(key), text};
    // A missing section is appended at the end, header first.
    if (last_in_section == std::string::npos) {
        lines.push_back({std::string(section), {}, "[" + std::string(section) + "]"});
        lines.push_back(pl);
    } else {
        lines.insert(lines.begin() + static_cast<long>(last_in_section) + 1, pl);
    }
    return save_profile();
}

bool profile_erase(std::string_view section, std::string_view key) {
    std::lock_guard<std::recursive_mutex> g(state().lock);
    load_profile();
    auto& lines = state().lines;
    // Only the first matching line is removed; a missing key returns true without rewriting the
    // file.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].key.empty() && iequals_ascii(lines[i].section, section) && iequals_ascii(lines[i].key, key)) {
            lines.erase(lines.begin() + static_cast<long>(i));
            return save_profile();
        }
    }
    return true;
}

// Hooks stay for the life of the process and run in registration order on every use, create and
// remove_temp.
void on_reset(std::function<void()> hook) {
    std::lock_guard<std::recursive_mutex> g(state().lock);
    state().hooks.push_back(std::move(hook));
}

void record_call(std::string_view line) {
    std::lock_guard<std::recursive_mutex> g(state().lock);
    // The log is reopened for each line so it follows a sandbox change, and the lock keeps
    // concurrent lines from interleaving.
    std::ofstream out(native_path("calls.log"), std::ios::binary | std::ios::app);
    out << line << "\n";
}

std::string calls_log() {
    // A missing log reads as an empty string.
    std::ifstream in(native_path("calls.log"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace prt::sandbox
