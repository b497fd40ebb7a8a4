// FindWindowW over the windows of other programs kept in the sandbox.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/internal.h"
#include "sandbox.h"
#include "win/user.h"

namespace fs = std::filesystem;

namespace prt {
namespace {

// A window's handle is kForeignBase + 4 * id, so id 1 gives 0x40004 and id 0x3FFF gives 0x4FFFC.
constexpr uintptr_t kForeignBase = 0x40000;
constexpr unsigned kMaxForeign = 0x3FFF;  // keeps the handles below 0x50000

// Counts every FindWindowW call. find_window_calls reads it without taking a lock.
std::atomic<unsigned long long> g_find_calls{0};

// Each foreign window is one file in this folder named "<id>.win".
std::string windows_folder() { return sandbox::native_path("windows"); }

struct ForeignWindow {
    unsigned id = 0;
    std::u16string class_name;
    std::u16string title;
};

// Accepts only names of 1 to 5 decimal digits with the ".win" extension. Five digits cannot
// overflow id. For example, "00012.win" gives id 12.
bool read_window(const fs::path& file, ForeignWindow& w) {
    std::string stem = file.stem().string();
    if (file.extension() != ".win" || stem.empty() || stem.size() > 5) return false;
    unsigned id = 0;
    for (char c : stem) {
        if (c < '0' || c > '9') return false;
        id = id * 10 + static_cast<unsigned>(c - '0');
    }
    // The range check matches what id_of accepts, so every listed window has a valid handle.
    if (id == 0 || id > kMaxForeign) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    w.id = id;
    std::string line;
    // Lines other than class= and title= are ignored, a missing line leaves that name empty, and a
    // repeated key keeps its last value.
    while (std::getline(in, line)) {
        if (line.rfind("class=", 0) == 0) w.class_name = to_utf16(line.substr(6));
        if (line.rfind("title=", 0) == 0) w.title = to_utf16(line.substr(6));
    }
    return true;
}

// Returns every valid window file in the folder. A folder that cannot be read gives an empty list.
std::vector<ForeignWindow> list_windows() {
    std::vector<ForeignWindow> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(windows_folder(), ec)) {
        ForeignWindow w;
        if (e.is_regular_file(ec) && read_window(e.path(), w)) out.push_back(std::move(w));
    }
    // Sorting by id makes FindWindowW return the lowest-numbered match.
    std::sort(out.begin(), out.end(), [](const ForeignWindow& a, const ForeignWindow& b) { return a.id < b.id; });
    return out;
}

HWND handle_of(unsigned id) { return reinterpret_cast<HWND>(kForeignBase + 4 * static_cast<uintptr_t>(id)); }

// Inverse of handle_of. Returns 0 for the base value itself, for values not aligned to 4, and for
// ids above kMaxForeign.
unsigned id_of(HWND h) {
    auto v = reinterpret_cast<uintptr_t>(h);
    if (v <= kForeignBase || (v - kForeignBase) % 4 != 0) return 0;
    uintptr_t id = (v - kForeignBase) / 4;
    return id <= kMaxForeign ? static_cast<unsigned>(id) : 0;
}

// A class given as an atom (a value below 0x10000) rather than a name.
bool is_atom(LPCWSTR p) { return reinterpret_cast<uintptr_t>(p) < 0x10000; }

}  // namespace

// Publishes a window as a file other processes can find. Returns its handle, or null when a name
// contains a line break, the folder cannot be written, or every id is taken.
HWND open_foreign_window(std::u16string_view title, std::u16string_view class_name) {
    std::error_code ec;
    // A failure here is ignored and shows up as a failed open below.
    fs::create_directories(windows_folder(), ec);
    // One line each: a line break in a name cannot be stored.
    if (title.find_first_of(u"\r\n") != std::u16string_view::npos ||
        class_name.find_first_of(u"\r\n") != std::u16string_view::npos)
        return nullptr;
    std::string text = "class=" + to_utf8(class_name) + "\ntitle=" + to_utf8(title) + "\n";
    // The file is written whole under a temporary name and then linked to its id, so a
    // reader never sees half a window and two processes never share an id.
    static std::atomic<unsigned> serial{0};
    // The process id and a per-process serial number keep temporary names from clashing between
    // processes and threads.
    std::string tmp = windows_folder() + "/" + std::to_string(getpid()) + "." + std::to_string(++serial) + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return nullptr;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    HWND result = nullptr;
    // link fails with EEXIST when an id is already taken, so the first free id is claimed
    // atomically. Any other error ends the search.
    for (unsigned id = 1; ok && id <= kMaxForeign; ++id) {
        std::string file = windows_folder() + "/" + std::to_string(id) + ".win";
        if (link(tmp.c_str(), file.c_str()) == 0) {
            result = handle_of(id);
            break;
        }
        if (errno != EEXIST) break;
    }
    // The temporary name is removed in every case; on success the data stays reachable under its
    // id.
    unlink(tmp.c_str());
    return result;
}

// Returns false for handles outside the foreign range or when the file is already gone.
bool close_foreign_window(HWND hwnd) {
    unsigned id = id_of(hwnd);
    if (!id) return false;
    std::string file = windows_folder() + "/" + std::to_string(id) + ".win";
    return unlink(file.c_str()) == 0;
}

unsigned long long find_window_calls() { return g_find_calls.load(); }

}  // namespace prt

PRT_EXTERN_C HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
    ++prt::g_find_calls;
    bool any_class = class_name == nullptr;
    // With a null class, any class matches.
    if (!any_class && prt::is_atom(class_name)) return nullptr;  // no class atoms among foreign windows
    for (auto& w : prt::list_windows()) {
        // Names are compared with prt::iequals. A null title matches any title.
        if (!any_class && !prt::iequals(w.class_name, class_name)) continue;
        if (window_name && !prt::iequals(w.title, window_name)) continue;
        return prt::handle_of(w.id);
    }
    return nullptr;
}
