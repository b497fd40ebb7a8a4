// The module table: pseudo-modules, shared objects, resource containers and the executable.
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/internal.h"
#include "common/paths.h"
#include "module/acp.h"
#include "module/module_internal.h"
#include "module/pseudo.h"
#include "sandbox.h"
#include "win/module.h"

namespace prt {

namespace {

// ---- pseudo-module registry ----

struct PseudoModule {
    // Lower-case, with ".dll" added when the first registration had no dot. It is fixed by that
    // first registration.
    std::string display;  // "kernel32.dll"
    std::vector<PseudoExport> exports;
    // One string table per register_pseudo_strings call. They are turned into res when res_dirty
    // is set.
    std::vector<std::pair<WORD, std::vector<std::pair<UINT, std::u16string>>>> strings;
    std::shared_ptr<res::Container> res;
    bool res_dirty = false;
};

// The loader's state lives as long as the process: other libraries free their modules from
// their own exit-time destructors, which may run after this library's.
std::recursive_mutex& pseudo_mutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::map<std::string, PseudoModule>& pseudo_table() {
    static auto* t = new std::map<std::string, PseudoModule>;
    return *t;
}

std::string lower_ascii(std::string_view name) {
    std::string s(name);
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "KERNEL32", "kernel32.dll", "x.so" -> "kernel32", "kernel32", "x": one key per module.
std::string norm_name(std::string_view name) {
    std::string s = lower_ascii(name);
    for (std::string_view ext : {".dll", ".so"})
        if (s.size() > ext.size() && s.compare(s.size() - ext.size(), ext.size(), ext) == 0) {
            s.resize(s.size() - ext.size());
            break;
        }
    // A trailing dot is also dropped, so "kernel32." and "kernel32" share a key. Only one
    // extension is stripped: "x.dll.so" gives "x.dll".
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

std::string norm_name16(std::u16string_view name) { return norm_name(to_utf8(name)); }

// ---- the module table ----

// Data: a shared object opened for its resources only; Resource: a resource container.
enum class Kind { Main, Pseudo, Elf, Data, Resource, External };

struct Module {
    Kind kind = Kind::Data;
    std::u16string win_path;
    std::string real;  // canonical native path, empty for pseudo-modules
    std::string key;   // norm_name of the file name
    void* dl = nullptr;
    // Counts LoadLibrary and GetModuleHandleEx references. Pinned modules are neither counted nor
    // freed.
    int refs = 0;
    bool pinned = false;
    bool attached = false;  // DllMain(DLL_PROCESS_ATTACH) ran
    std::shared_ptr<res::Container> res;
    // Files of a sandbox belong to it: after a switch or reset they are not found by name or
    // path any more (their handles stay valid).
    bool in_sandbox = false;
    // The value of g_epoch when the module was loaded. current() hides sandbox modules whose epoch
    // is behind.
    int epoch = 0;
};

// Incremented by each sandbox reset through the hook below.
std::atomic<int> g_epoch{0};

const bool g_epoch_hook = [] {
    sandbox::on_reset([] { ++g_epoch; });
    return true;
}();

bool current(const Module& m) { return !m.in_sandbox || m.epoch == g_epoch.load(); }

// A slot index and its generation together make a handle. Slot 0 holds the main module, which
// callers create before any insert.
struct Table {
    std::vector<std::unique_ptr<Module>> slots;
    std::vector<WORD> gens;
};

Table& table() {
    static auto* t = new Table;
    return *t;
}

// Handles carry slot+1 in 14 bits, so 0x3FFE slots keep slot+1 within 0x3FFF.
constexpr size_t kMaxSlots = 0x3FFE;

// Handle bits: tag 0x40000000, the low 14 bits of the generation in bits 16 to 29, and slot+1 in
// bits 2 to 15, with the low two bits zero. Slot 0 with generation 1 gives 0x40010004.
HMODULE make_handle(size_t slot) {
    uintptr_t v = 0x40000000u | (static_cast<uintptr_t>(table().gens[slot] & 0x3FFF) << 16) |
                  (static_cast<uintptr_t>(slot + 1) << 2);
    return reinterpret_cast<HMODULE>(v);
}

Module* main_module();

// A null handle means the main module. A value is refused when it has bits outside 0x7FFFFFFC,
// lacks the tag, has a slot field of 0, names an empty slot or has a stale generation.
Module* lookup(HMODULE h, size_t* slot_out = nullptr) {
    if (!h) {
        if (slot_out) *slot_out = 0;
        return main_module();
    }
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if ((v & ~uintptr_t(0x7FFFFFFC)) != 0 || (v & 0x40000000u) == 0) return nullptr;
    size_t slot = ((v >> 2) & 0x3FFF);
    if (slot == 0) return nullptr;
    --slot;
    Table& t = table();
    if (slot >= t.slots.size() || !t.slots[slot] || (t.gens[slot] & 0x3FFF) != ((v >> 16) & 0x3FFF)) return nullptr;
    if (slot_out) *slot_out = slot;
    return t.slots[slot].get();
}

// Linear search of the slots. The handle carries the slot's current generation.
HMODULE handle_of(const Module* m) {
    Table& t = table();
    for (size_t i = 0; i < t.slots.size(); ++i)
        if (t.slots[i].get() == m) return make_handle(i);
    return nullptr;
}

// Reuses the first empty slot from 1 up, keeping the generation that erase bumped, so old handles
// to that slot stay invalid. Returns null once kMaxSlots is reached.
HMODULE insert(std::unique_ptr<Module> m) {
    Table& t = table();
    for (size_t i = 1; i < t.slots.size(); ++i)
        if (!t.slots[i]) {
            t.slots[i] = std::move(m);
            return make_handle(i);
        }
    if (t.slots.size() >= kMaxSlots) return nullptr;
    t.slots.push_back(std::move(m));
    t.gens.push_back(1);
    return make_handle(t.slots.size() - 1);
}

// The slot stays in the vector for reuse. Only its occupant is freed and its generation advanced.
void erase(size_t slot) {
    Table& t = table();
    t.slots[slot].reset();
    ++t.gens[slot];
}

// Falls back to the path as given when realpath fails, for example for a missing file.
std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    if (!realpath(p.c_str(), buf)) return p;
    return buf;
}

bool is_regular(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the whole file and hands it to Container::open. Files larger than 0xFFFFFFFF bytes are
// refused before any reading.
std::shared_ptr<res::Container> open_container_file(const std::string& path, DWORD& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0 || size > 0xFFFFFFFFll) {
        error = ERROR_BAD_EXE_FORMAT;
        return nullptr;
    }
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        error = ERROR_BAD_EXE_FORMAT;
        return nullptr;
    }
    return res::Container::open(std::move(bytes), error);
}

// "<file>.res" beside a shared object or the executable; no file means no resources.
bool attach_sidecar(Module& m, const std::string& native, DWORD& error) {
    std::string side = native + ".res";
    // A missing sidecar is not an error. A sidecar that exists but fails to open fails the caller.
    if (!is_regular(side)) return true;
    m.res = open_container_file(side, error);
    return m.res != nullptr;
}

// Creates slot 0 on the first call: the executable found through /proc/self/exe, pinned, with a
// dlopen(nullptr) handle. A bad sidecar only leaves it without resources.
Module* main_module() {
    Table& t = table();
    if (t.slots.empty()) {
        auto m = std::make_unique<Module>();
        m->kind = Kind::Main;
        m->real = real_path("/proc/self/exe");
        m->win_path = unmap_path(m->real);
        if (m->win_path.empty()) m->win_path = to_utf16(m->real);
        size_t slash = m->real.rfind('/');
        m->key = norm_name(m->real.substr(slash == std::string::npos ? 0 : slash + 1));
        m->dl = dlopen(nullptr, RTLD_NOW);
        m->pinned = true;
        DWORD err = 0;
        if (!attach_sidecar(*m, m->real, err)) m->res.reset();
        t.slots.push_back(std::move(m));
        t.gens.push_back(1);
    }
    return t.slots[0].get();
}

// ---- hiding through the profile ----

struct HideList {
    std::vector<std::string> modules;
    std::vector<std::pair<std::string, std::string>> exports;  // module key, export ("#191" for ordinals)
};

// Reads the Hide value of the modules profile section as a comma list. "name" hides a module and
// "name!export" hides one of its exports. Items are trimmed and blank ones skipped, so " Foo.dll ,
// bar!Baz" hides module foo and export Baz of bar.
HideList hide_list() {
    HideList h;
    std::string v = sandbox::profile_get("modules", "Hide");
    size_t i = 0;
    // With <=, a value ending in a comma yields a final empty item, which the trim then skips.
    while (i <= v.size()) {
        size_t j = v.find(',', i);
        if (j == std::string::npos) j = v.size();
        std::string item = v.substr(i, j - i);
        i = j + 1;
        size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        if (a == std::string::npos) continue;
        item = item.substr(a, b - a + 1);
        size_t bang = item.find('!');
        if (bang == std::string::npos) h.modules.push_back(norm_name(item));
        else h.exports.emplace_back(norm_name(item.substr(0, bang)), item.substr(bang + 1));
    }
    return h;
}

// The profile is reread on every call, so a change applies to the next lookup.
bool module_hidden(const std::string& key) {
    auto h = hide_list();
    return std::find(h.modules.begin(), h.modules.end(), key) != h.modules.end();
}

bool export_hidden(const std::string& key, LPCSTR proc) {
    auto h = hide_list();
    if (std::find(h.modules.begin(), h.modules.end(), key) != h.modules.end()) return true;
    // Ordinals are matched as "#" plus the decimal value, so ordinal 5 is "#5". Names compare
    // case-sensitively.
    std::string want = IS_INTRESOURCE(proc) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(proc)) : std::string(proc);
    for (const auto& [m, e] : h.exports)
        if (m == key && e == want) return true;
    return false;
}

// ---- pseudo-module handles ----

HMODULE pseudo_handle(const std::string& key) {
    {
        // The registry lock is held only to test for the key and to read the display name. The
        // pseudo slot is created once and then found by the loop below; the table itself is
        // guarded by the callers' table_mutex.
        std::lock_guard<std::recursive_mutex> lk(pseudo_mutex());
        if (!pseudo_table().count(key)) return nullptr;
    }
    Table& t = table();
    main_module();
    for (size_t i = 0; i < t.slots.size(); ++i)
        if (t.slots[i] && t.slots[i]->kind == Kind::Pseudo && t.slots[i]->key == key) return make_handle(i);
    auto m = std::make_unique<Module>();
    m->kind = Kind::Pseudo;
    m->key = key;
    {
        std::lock_guard<std::recursive_mutex> lk(pseudo_mutex());
        m->win_path = u"C:\\Windows\\System32\\" + to_utf16(pseudo_table()[key].display);
    }
    m->pinned = true;
    return insert(std::move(m));
}

// The container is built on first use after any change to the string tables. Holders of the
// previous shared pointer keep the old container.
std::shared_ptr<res::Container> pseudo_container(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lk(pseudo_mutex());
    auto it = pseudo_table().find(key);
    if (it == pseudo_table().end()) return nullptr;
    PseudoModule& p = it->second;
    if (p.res_dirty) {
        res::Writer w;
        for (const auto& [lang, strings] : p.strings) res::add_string_table(w, lang, strings);
        DWORD err = 0;
        p.res = res::Container::open(w.build(), err);
        p.res_dirty = false;
    }
    return p.res;
}

// ---- finding files ----

const std::u16string kSystemFolder = u"C:\\Windows\\System32";

// PRT_MODULE_PATH is a colon-separated list that replaces the default, and empty parts are
// skipped, so "a::b" gives a and b. Without it, the directory of the object that defines
// LoadLibraryExW is used.
std::vector<std::string> module_path_dirs() {
    std::vector<std::string> dirs;
    const char* env = std::getenv("PRT_MODULE_PATH");
    if (env && *env) {
        std::string s(env);
        size_t i = 0;
        while (i <= s.size()) {
            size_t j = s.find(':', i);
            if (j == std::string::npos) j = s.size();
            if (j > i) dirs.push_back(s.substr(i, j - i));
            i = j + 1;
        }
        return dirs;
    }
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&LoadLibraryExW), &info) && info.dli_fname) {
        std::string self = real_path(info.dli_fname);
        size_t slash = self.rfind('/');
        if (slash != std::string::npos) dirs.push_back(self.substr(0, slash));
    }
    return dirs;
}

// The file "name" in native folder dir, matched case-insensitively; "x.dll" also finds "x.so".
std::string find_in_dir(const std::string& dir, const std::string& name) {
    std::vector<std::string> wanted{name};
    std::string folded = lower_ascii(name);
    if (folded.size() > 4 && folded.compare(folded.size() - 4, 4, ".dll") == 0)
        wanted.push_back(name.substr(0, name.size() - 4) + ".so");
    for (const auto& w : wanted) {
        std::string exact = dir + "/" + w;
        if (is_regular(exact)) return exact;
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        std::string hit;
        while (dirent* e = readdir(d)) {
            if (iequals(to_utf16(e->d_name), to_utf16(w)) && is_regular(dir + "/" + e->d_name)) {
                hit = dir + "/" + e->d_name;
                break;
            }
        }
        closedir(d);
        if (!hit.empty()) return hit;
    }
    return {};
}

struct Request {
    bool has_folder = false;
    std::u16string path;  // with ".dll" added when the name has no extension
    std::u16string folder;
    std::u16string base;
    std::string key;
};

// Splits at the last slash or backslash, and a drive prefix alone such as "C:x" gives folder "C"
// and base "x". A trailing dot means no extension and is removed; a base with no dot gets ".dll".
// "lib\Foo" gives folder "lib", base "Foo.dll" and key "foo".
Request parse_request(std::u16string_view name) {
    Request r;
    r.path = std::u16string(name);
    size_t sep = r.path.find_last_of(u"\\/");
    r.has_folder = sep != std::u16string::npos || (r.path.size() >= 2 && r.path[1] == u':');
    if (sep == std::u16string::npos && r.has_folder) sep = 1;
    r.base = sep == std::u16string::npos ? r.path : r.path.substr(sep + 1);
    r.folder = sep == std::u16string::npos ? std::u16string() : r.path.substr(0, sep);
    if (!r.base.empty() && r.base.back() == u'.') {
        r.base.pop_back();
        r.path.pop_back();
    } else if (r.base.find(u'.') == std::u16string::npos) {
        r.base += u".dll";
        r.path += u".dll";
    }
    r.key = norm_name16(r.base);
    return r;
}

// Skips pseudo-modules, data-only loads unless datafile_ok is set, and sandbox modules from an
// older epoch.
Module* find_loaded_by_key(const std::string& key, bool datafile_ok) {
    for (auto& m : table().slots)
        if (m && m->kind != Kind::Pseudo && m->key == key && (datafile_ok || m->kind != Kind::Data) && current(*m))
            return m.get();
    return nullptr;
}

Module* find_loaded_by_real(const std::string& real, bool datafile_ok) {
    for (auto& m : table().slots)
        if (m && !m->real.empty() && m->real == real && (datafile_ok || m->kind != Kind::Data) && current(*m))
            return m.get();
    return nullptr;
}

// The native file a request names, or empty.
std::string locate(const Request& r) {
    // With a folder, the mapped path is tried as is and then matched case-insensitively in its
    // native directory. A bare name searches the mapped system folder first, then module_path_dirs
    // in order.
    if (r.has_folder) {
        std::string native = map_path(r.path);
        if (native.empty()) return {};
        if (is_regular(native)) return native;
        size_t slash = native.rfind('/');
        if (slash == std::string::npos) return {};
        return find_in_dir(native.substr(0, slash), native.substr(slash + 1));
    }
    std::string base = to_utf8(r.base);
    std::string sys = map_path(kSystemFolder);
    if (!sys.empty()) {
        std::string hit = find_in_dir(sys, base);
        if (!hit.empty()) return hit;
    }
    for (const auto& dir : module_path_dirs()) {
        std::string hit = find_in_dir(dir, base);
        if (!hit.empty()) return hit;
    }
    return {};
}

// The link map of the object an address lies in, or null.
link_map* object_of(const void* addr) {
    Dl_info info;
    link_map* lm = nullptr;
    if (!dladdr1(addr, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP)) return nullptr;
    return lm;
}

link_map* map_of(void* dl) {
    link_map* lm = nullptr;
    if (!dl || dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0) return nullptr;
    return lm;
}

// Exported symbol of this object itself, not of a library it depends on.
void* own_symbol(void* dl, const char* name) {
    void* p = dlsym(dl, name);
    if (!p) return nullptr;
    link_map* lm = map_of(dl);
    // dlsym also searches the object's dependencies. Comparing the link map of the found address
    // keeps only symbols defined in this object.
    if (!lm || object_of(p) != lm) return nullptr;
    return p;
}

enum class FileKind { Container, Elf, Bad };

// Reads up to 64 bytes, which covers an Elf64_Ehdr. The result is a container by its magic, or a
// 64-bit little-endian ET_DYN object whose machine matches the build on x86-64 or AArch64.
// Anything else, short files included, is Bad.
FileKind sniff(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[64] = {};
    in.read(reinterpret_cast<char*>(head), sizeof(head));
    size_t got = static_cast<size_t>(in.gcount());
    if (res::is_container(head, got)) return FileKind::Container;
    if (got >= sizeof(Elf64_Ehdr) && std::memcmp(head, ELFMAG, SELFMAG) == 0) {
        Elf64_Ehdr eh;
        std::memcpy(&eh, head, sizeof(eh));
        if (head[EI_CLASS] != ELFCLASS64 || head[EI_DATA] != ELFDATA2LSB || eh.e_type != ET_DYN) return FileKind::Bad;
#if defined(__x86_64__)
        if (eh.e_machine != EM_X86_64) return FileKind::Bad;
#elif defined(__aarch64__)
        if (eh.e_machine != EM_AARCH64) return FileKind::Bad;
#endif
        return FileKind::Elf;
    }
    return FileKind::Bad;
}

HMODULE fail(DWORD code) {
    SetLastError(code);
    return nullptr;
}

// attached is set before DllMain runs, so a nested load of the same module from inside DllMain
// does not call it again. A module with no DllMain of its own counts as attached.
bool call_attach(Module& m, HMODULE h) {
    m.attached = true;
    auto entry = reinterpret_cast<DLLMAIN_PROC>(own_symbol(m.dl, "DllMain"));
    if (!entry) return true;
    if (entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_ATTACH, nullptr)) return true;
    // A failed attach is followed by the detach, as the loader of the original does.
    entry(reinterpret_cast<HINSTANCE>(h), DLL_PROCESS_DETACH, nullptr);
    m.attached = false;
    return false;
}

// Order: hidden check, then a pseudo-module for bare or system-folder names, then a loaded module
// by key (bare names only) or by real path, and only then a new load. All of it runs under the
// recursive table lock.
HMODULE load(LPCWSTR name, DWORD flags) {
    if (!name) return fail(ERROR_INVALID_PARAMETER);
    if (!*name) return fail(ERROR_MOD_NOT_FOUND);
    // Any of the data or image-resource flags loads the file for its resources only.
    const bool datafile =
        (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE)) != 0;
    const bool no_init = (flags & DONT_RESOLVE_DLL_REFERENCES) != 0;
    Request r = parse_request(name);
    if (module_hidden(r.key)) return fail(ERROR_MOD_NOT_FOUND);

    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    main_module();
    // Pseudo-modules take precedence over files of the same name, both for bare names and for
    // paths in the system folder, which is compared case-insensitively.
    if (!r.has_folder || iequals(r.folder, kSystemFolder)) {
        if (HMODULE h = pseudo_handle(r.key)) return h;
    }
    Module* found = nullptr;
    std::string native;
    if (!r.has_folder) found = find_loaded_by_key(r.key, datafile);
    if (!found) {
        native = locate(r);
        if (native.empty()) return fail(ERROR_MOD_NOT_FOUND);
        // Data-only modules match only data requests. A full load of a file already open as data
        // therefore loads it again as a separate module.
        found = find_loaded_by_real(real_path(native), datafile);
    }
    if (found) {
        HMODULE h = handle_of(found);
        // A module loaded earlier without init runs DllMain now, unless this request also skips it
        // or asks for data.
        if (found->kind == Kind::Elf && !found->attached && !datafile && !no_init) {
            if (!call_attach(*found, h)) return fail(ERROR_DLL_INIT_FAILED);
        }
        // Pinned modules keep no count.
        if (!found->pinned) ++found->refs;
        return h;
    }

    std::string real = real_path(native);
    size_t slash = real.rfind('/');
    auto m = std::make_unique<Module>();
    m->real = real;
    m->key = norm_name(real.substr(slash == std::string::npos ? 0 : slash + 1));
    m->win_path = unmap_path(real);
    if (m->win_path.empty()) m->win_path = r.path;
    m->refs = 1;
    // A module is sandboxed when its real path lies under the sandbox root. It is stamped with the
    // current epoch so a later reset hides it.
    std::string box = real_path(sandbox::root()) + "/";
    m->in_sandbox = real.compare(0, box.size(), box) == 0;
    m->epoch = g_epoch.load();
    DWORD err = 0;
    // The file's content decides the kind, not its extension.
    switch (sniff(native)) {
    case FileKind::Container:
        m->kind = Kind::Resource;
        m->res = open_container_file(native, err);
        if (!m->res) return fail(ERROR_BAD_EXE_FORMAT);
        break;
    case FileKind::Elf:
        if (!attach_sidecar(*m, native, err)) return fail(ERROR_BAD_EXE_FORMAT);
        // Data loads never dlopen, so no code of the file runs and only its sidecar resources are
        // reachable.
        if (datafile) {
            m->kind = Kind::Data;
            break;
        }
        m->kind = Kind::Elf;
        // With no_init the object is bound lazily and DllMain is skipped. The module still counts
        // as Elf, so a later plain load attaches it.
        m->dl = dlopen(native.c_str(), (no_init ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
        if (!m->dl) return fail(ERROR_MOD_NOT_FOUND);
        break;
    case FileKind::Bad:
        return fail(ERROR_BAD_EXE_FORMAT);
    }
    Module* raw = m.get();
    HMODULE h = insert(std::move(m));
    if (!h) {
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    // The module is inserted before DllMain so DllMain gets its real handle. On failure it is
    // closed and its slot erased, and the bumped generation makes that handle stop resolving.
    if (raw->kind == Kind::Elf && !no_init && !call_attach(*raw, h)) {
        size_t slot = 0;
        lookup(h, &slot);
        dlclose(raw->dl);
        erase(slot);
        return fail(ERROR_DLL_INIT_FAILED);
    }
    return h;
}

// Finds without loading or counting. Data-only modules are not returned, and folder paths are only
// mapped, never searched case-insensitively.
Module* find_for_handle_query(LPCWSTR name) {
    Request r = parse_request(name);
    if (module_hidden(r.key)) return nullptr;
    main_module();
    if (!r.has_folder || iequals(r.folder, kSystemFolder)) {
        if (HMODULE h = pseudo_handle(r.key)) return lookup(h);
    }
    if (!r.has_folder) {
        if (Module* m = find_loaded_by_key(r.key, false)) return m;
        return nullptr;
    }
    std::string native = map_path(r.path);
    if (native.empty()) return nullptr;
    return find_loaded_by_real(real_path(native), false);
}

// When the text does not fit, n-1 characters and a NUL are written and n is returned with
// ERROR_INSUFFICIENT_BUFFER. Otherwise the length without the NUL is returned. A 10-character path
// with n = 8 copies 7 characters and returns 8.
DWORD copy_out(const std::u16string& s, LPWSTR buf, DWORD n) {
    if (!buf || n == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (s.size() + 1 > n) {
        std::memcpy(buf, s.data(), (n - 1) * sizeof(WCHAR));
        buf[n - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return n;
    }
    std::memcpy(buf, s.data(), s.size() * sizeof(WCHAR));
    buf[s.size()] = 0;
    return static_cast<DWORD>(s.size());
}

}  // namespace

// Registers or extends a pseudo-module. Each export replaces any earlier one with the same
// non-empty name or the same non-zero ordinal, so later registrations override.
bool register_pseudo_module(const std::string& name, const std::vector<PseudoExport>& exports) {
    std::string key = norm_name(name);
    if (key.empty()) return false;
    std::lock_guard<std::recursive_mutex> lk(pseudo_mutex());
    PseudoModule& p = pseudo_table()[key];
    if (p.display.empty()) p.display = name.find('.') == std::string::npos ? lower_ascii(name) + ".dll" : lower_ascii(name);
    for (const auto& e : exports) {
        auto same = [&](const PseudoExport& o) {
            return (!e.name.empty() && o.name == e.name) || (e.ordinal && o.ordinal == e.ordinal);
        };
        p.exports.erase(std::remove_if(p.exports.begin(), p.exports.end(), same), p.exports.end());
        p.exports.push_back(e);
    }
    return true;
}

// Each call adds another table for the language and marks the container for rebuilding at its next
// use.
bool register_pseudo_strings(const std::string& name, WORD language,
                             const std::vector<std::pair<UINT, std::u16string>>& strings) {
    if (!register_pseudo_module(name, {})) return false;
    std::lock_guard<std::recursive_mutex> lk(pseudo_mutex());
    PseudoModule& p = pseudo_table()[norm_name(name)];
    p.strings.emplace_back(language, strings);
    p.res_dirty = true;
    return true;
}

namespace mod {

// Held by the exported functions below while they use the module table. Like the registry lock, it
// is never destroyed.
std::recursive_mutex& table_mutex() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

// Pseudo-modules get their lazily built string container; other modules get their own container or
// their sidecar's. This function takes no lock itself, and error is left as it was on success.
std::shared_ptr<res::Container> container_of(HMODULE h, DWORD& error) {
    Module* m = lookup(h);
    std::shared_ptr<res::Container> c;
    if (m) c = m->kind == Kind::Pseudo ? pseudo_container(m->key) : m->res;
    if (!c) error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return c;
}

}  // namespace mod

}  // namespace prt

using namespace prt;

// Only loading by path is supported, so a non-null file handle is refused.
PRT_EXTERN_C HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (hFile) return fail(ERROR_INVALID_PARAMETER);
    return load(lpLibFileName, dwFlags);
}

PRT_EXTERN_C HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return load(lpLibFileName, 0); }

// Converts the name from the ANSI code page and loads it with no flags.
PRT_EXTERN_C HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) return fail(ERROR_INVALID_PARAMETER);
    std::u16string w = mod::from_acp(lpLibFileName);
    return load(w.c_str(), 0);
}

// Main, pseudo, external and pinned modules report success and change nothing. When the last
// reference goes, an attached Elf module gets DLL_PROCESS_DETACH before dlclose, then its slot is
// erased so the handle goes stale.
PRT_EXTERN_C BOOL FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    size_t slot = 0;
    Module* m = hLibModule ? lookup(hLibModule, &slot) : nullptr;
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (m->pinned || m->kind == Kind::Main || m->kind == Kind::Pseudo || m->kind == Kind::External) return TRUE;
    if (--m->refs > 0) return TRUE;
    if (m->kind == Kind::Elf) {
        if (m->attached) {
            if (auto entry = reinterpret_cast<DLLMAIN_PROC>(own_symbol(m->dl, "DllMain")))
                entry(hLibModule, DLL_PROCESS_DETACH, nullptr);
        }
        dlclose(m->dl);
    }
    erase(slot);
    return TRUE;
}

// Pseudo-modules resolve names and ordinals from their export list. Other modules resolve names
// only through their own dynamic symbols, so for them ordinals fail, as does any module without a
// dl handle.
PRT_EXTERN_C FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    Module* m = lookup(hModule);
    if (!m) return reinterpret_cast<FARPROC>(fail(ERROR_MOD_NOT_FOUND));
    // A hidden export, or any export of a hidden module, fails as not found.
    if (!lpProcName || export_hidden(m->key, lpProcName))
        return reinterpret_cast<FARPROC>(fail(ERROR_PROC_NOT_FOUND));
    const bool by_ordinal = IS_INTRESOURCE(lpProcName);
    void* fn = nullptr;
    if (m->kind == Kind::Pseudo) {
        std::lock_guard<std::recursive_mutex> plk(pseudo_mutex());
        for (const auto& e : pseudo_table()[m->key].exports) {
            if (by_ordinal ? (e.ordinal && e.ordinal == reinterpret_cast<uintptr_t>(lpProcName))
                           : (!e.name.empty() && e.name == lpProcName)) {
                fn = e.fn;
                break;
            }
        }
    } else if (m->dl && !by_ordinal) {
        fn = own_symbol(m->dl, lpProcName);
    }
    if (!fn) return reinterpret_cast<FARPROC>(fail(ERROR_PROC_NOT_FOUND));
    return reinterpret_cast<FARPROC>(fn);
}

PRT_EXTERN_C DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    Module* m = lookup(hModule);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return copy_out(m->win_path, lpFilename, nSize);
}

// The path is copied under the lock and converted outside it. Truncation works as in the wide
// version but counts ANSI bytes.
PRT_EXTERN_C DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::u16string path;
    {
        std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
        Module* m = lookup(hModule);
        if (!m) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m->win_path;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::string narrow = mod::to_acp(path);
    if (narrow.size() + 1 > nSize) {
        std::memcpy(lpFilename, narrow.data(), nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, narrow.data(), narrow.size());
    lpFilename[narrow.size()] = 0;
    return static_cast<DWORD>(narrow.size());
}

// A null name gives the main module's handle. No reference is taken either way.
PRT_EXTERN_C HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    if (!lpModuleName) {
        main_module();
        return make_handle(0);
    }
    Module* m = find_for_handle_query(lpModuleName);
    if (!m) return fail(ERROR_MOD_NOT_FOUND);
    return handle_of(m);
}

// PIN combined with UNCHANGED_REFCOUNT is refused. With FROM_ADDRESS, lpModuleName is taken as an
// address inside a loaded object.
PRT_EXTERN_C BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    if ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    Module* m = nullptr;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        link_map* lm = lpModuleName ? object_of(lpModuleName) : nullptr;
        if (!lm) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        Module* mainm = main_module();
        // An object with no file name, or the main program's own link map, resolves to the main
        // module.
        std::string real = lm->l_name && *lm->l_name ? real_path(lm->l_name) : std::string();
        if (lm == map_of(mainm->dl) || real.empty()) m = mainm;
        else m = find_loaded_by_real(real, false);
        if (!m) {
            // A shared object loaded without us (linked in, or dlopen'ed directly).
            auto ext = std::make_unique<Module>();
            // Such an object is registered once, as a pinned External module that later queries
            // find by real path. RTLD_NOLOAD only looks up the object already loaded.
            ext->kind = Kind::External;
            ext->real = real;
            size_t slash = real.rfind('/');
            ext->key = norm_name(real.substr(slash == std::string::npos ? 0 : slash + 1));
            ext->win_path = unmap_path(real);
            if (ext->win_path.empty()) ext->win_path = to_utf16(real);
            ext->pinned = true;
            ext->dl = dlopen(real.c_str(), RTLD_NOW | RTLD_NOLOAD);
            DWORD err = 0;
            if (!attach_sidecar(*ext, real, err)) ext->res.reset();
            Module* raw = ext.get();
            if (!insert(std::move(ext))) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return FALSE;
            }
            m = raw;
        }
    } else if (!lpModuleName) {
        m = main_module();
    } else {
        m = find_for_handle_query(lpModuleName);
    }
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // PIN makes the module permanent. Otherwise a reference is added unless UNCHANGED_REFCOUNT is
    // given or the module is already pinned.
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) m->pinned = true;
    else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) && !m->pinned) ++m->refs;
    *phModule = handle_of(m);
    return TRUE;
}

// Only validates the handle. A null handle is refused here, although lookup treats null as the
// main module.
PRT_EXTERN_C BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
    std::lock_guard<std::recursive_mutex> lk(mod::table_mutex());
    if (!hLibModule || !lookup(hLibModule)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Thread attach/detach notifications are never sent here.
    return TRUE;
}
