// CreateProcessW over posix_spawn, process handles and exit codes.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/handles.h"
#include "common/internal.h"
#include "common/paths.h"
#include "process/process_internal.h"
#include "sandbox.h"
#include "win/process.h"

// Starts child processes with posix_spawn and gives them back as process and thread handles.
// CreateProcessW finds the program, either from the application name or by trying growing prefixes
// of the command line against the current, system and Windows folders. It then maps the program to
// a native path, builds argv and the environment, and spawns; rundll32.exe in the system folder
// runs a separate native program instead. Each child gets a ProcessObject that reaps it with
// waitpid and caches its exit code, and is kept in a process-wide list so wait_started_processes
// can wait for all of them. The thread handle only forwards waits to the same ProcessObject.
extern char** environ;

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

namespace prt {
namespace {

// The limit counts the NUL, so CreateProcessW accepts a command line of 32766 characters and
// rejects one of 32767 with ERROR_INVALID_PARAMETER.
constexpr size_t kMaxCommandLine = 32767;  // characters, including the terminating NUL

// Owns one child's pid and, where the kernel call works, a pidfd that becomes readable when the
// child exits. lock_ guards done_, the termination fields and code_, and reap sets code_ exactly
// once.
class ProcessObject : public HandleObject {
public:
    explicit ProcessObject(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
        // On failure the syscall returns -1, so pidfd_ stays negative and wait uses its sleeping
        // fallback.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    }
    ~ProcessObject() override {
        // Only the pidfd is released here; the child is neither killed nor reaped by destruction.
        if (pidfd_ >= 0) close(pidfd_);
    }

    pid_t pid() const { return pid_; }

    // Calls reap in a loop until it succeeds or the deadline passes. Each pause is at most 50 ms
    // and is shortened to the time left; for ms = 120 the pauses are about 50, 50, then 21. A
    // timeout of 0 checks once and returns WAIT_TIMEOUT if the child still runs.
    DWORD wait(DWORD ms) override {
        using clock = std::chrono::steady_clock;
        const bool forever = ms == INFINITE;
        // When waiting forever the deadline is never read, so the zero added to it does not
        // matter.
        const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
        for (;;) {
            if (reap()) return WAIT_OBJECT_0;
            auto now = clock::now();
            if (!forever && now >= deadline) return WAIT_TIMEOUT;
            int slice = 50;
            if (!forever) {
                // The +1 rounds the truncated milliseconds up, so the last pause reaches the
                // deadline instead of ending just short of it and spinning.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
                if (left < slice) slice = static_cast<int>(left);
            }
            if (pidfd_ >= 0) {
                pollfd p{pidfd_, POLLIN, 0};
                // poll returns early when the child exits; its result is ignored because the next
                // reap decides.
                poll(&p, 1, slice);
            } else {
                // Without a pidfd the loop sleeps at most 5 ms per turn, so an exit is noticed
                // within about 5 ms at the cost of more wake-ups.
                std::this_thread::sleep_for(std::chrono::milliseconds(slice < 5 ? slice : 5));
            }
        }
    }

    // True once the process has ended; collects its status the first time.
    bool reap() {
        // Holding lock_ means concurrent waiters never both call waitpid; once done_ is set, later
        // calls return true without touching the pid.
        std::lock_guard<std::mutex> g(lock_);
        if (done_) return true;
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        // With WNOHANG, 0 means the child is still running.
        if (r == 0) return false;
        if (r == pid_) {
            // After TerminateProcess(h, 7) has sent SIGKILL, the signal death reports 7 rather
            // than 3.
            if (WIFEXITED(status))
                code_ = static_cast<DWORD>(WEXITSTATUS(status));
            else
                code_ = terminated_ ? terminate_code_ : 3;  // killed by a signal: as an abort
        } else {
            // Any other waitpid result, including -1, is taken to mean the child has ended.
            code_ = terminated_ ? terminate_code_ : 3;  // reaped elsewhere; status unknown
        }
        done_ = true;
        // handle_notify runs while lock_ is still held, after done_ and code_ are final.
        handle_notify();
        return true;
    }

    DWORD exit_code() {
        // reap is called before taking lock_ because reap locks it itself and std::mutex is not
        // recursive.
        if (!reap()) return STILL_ACTIVE;
        std::lock_guard<std::mutex> g(lock_);
        return code_;
    }

    // Returns false for a child that has already been reaped. The code is stored before the kill
    // so that the reap which sees the signal death reports it. If the child exits normally in
    // between, its own exit status wins.
    bool terminate(UINT code) {
        if (reap()) return false;
        {
            std::lock_guard<std::mutex> g(lock_);
            terminated_ = true;
            terminate_code_ = code;
        }
        // A true result means the signal was sent; the child is collected by a later reap.
        return kill(pid_, SIGKILL) == 0;
    }

private:
    pid_t pid_;
    int pidfd_ = -1;
    std::mutex lock_;
    bool done_ = false;
    bool terminated_ = false;
    DWORD terminate_code_ = 0;
    // Stays STILL_ACTIVE until done_ is set.
    DWORD code_ = STILL_ACTIVE;
};

// The first thread of a started process: it ends with the process.
class ThreadObject : public HandleObject {
public:
    // Shared ownership keeps the ProcessObject alive as long as either handle exists.
    explicit ThreadObject(std::shared_ptr<ProcessObject> p) : process_(std::move(p)) {}
    DWORD wait(DWORD ms) override { return process_->wait(ms); }

private:
    std::shared_ptr<ProcessObject> process_;
};

struct Started {
    std::mutex lock;
    std::vector<std::shared_ptr<ProcessObject>> list;
};

Started& started() {
    // Created once and never deleted, so the list stays usable while static objects are destroyed
    // at exit.
    static Started* s = new Started;
    return *s;
}

void remember(const std::shared_ptr<ProcessObject>& p) {
    Started& s = started();
    std::lock_guard<std::mutex> g(s.lock);
    // Finished processes are dropped here, so none stays a zombie for long.
    std::erase_if(s.list, [](const std::shared_ptr<ProcessObject>& q) { return q->reap(); });
    s.list.push_back(p);
}

bool has_sep(std::u16string_view s) {
    // A colon counts as a separator, so "C:prog.exe" is taken as a path and not searched for in
    // the folders.
    return s.find_first_of(u"\\/:") != std::u16string_view::npos;
}

std::u16string base_name(std::u16string_view s) {
    size_t p = s.find_last_of(u"\\/:");
    // For example, "C:\Windows\System32\rundll32.exe" gives "rundll32.exe", and a name with no
    // separator is returned whole.
    return std::u16string(p == std::u16string_view::npos ? s : s.substr(p + 1));
}

std::u16string windows_dir() {
    std::u16string w = to_utf16(sandbox::profile_get("drives", "Windows", "C:\\Windows"));
    while (!w.empty() && (w.back() == u'\\' || w.back() == u'/')) w.pop_back();
    return w;
}

std::u16string system_dir() { return windows_dir() + u"\\System32"; }

// SearchPath's extension rule: a name without one gets ".exe"; a trailing dot means none.
std::u16string with_default_extension(std::u16string name) {
    // Only the last component is checked: "notepad" becomes "notepad.exe", "notepad." becomes
    // "notepad", and "dir\my.app\tool" becomes "dir\my.app\tool.exe".
    std::u16string base = base_name(name);
    if (!base.empty() && base.back() == u'.') {
        name.pop_back();
        return name;
    }
    if (base.find(u'.') == std::u16string::npos) name += u".exe";
    return name;
}

bool native_file_exists(const std::string& native) {
    struct stat st {};
    // Only regular files count, so a directory or a name that could not be mapped (empty) fails.
    return !native.empty() && stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::u16string full_windows_path(const std::u16string& p) {
    // Goes to the native path and back, so the result is in the form unmap_path produces; if
    // either step gives an empty string, the input is returned unchanged.
    std::string native = map_path(p);
    if (native.empty()) return p;
    std::u16string back = unmap_path(native);
    return back.empty() ? p : back;
}

bool is_rundll32(const std::u16string& full) {
    // Case-insensitive, and true only for rundll32.exe placed directly in system_dir, such as
    // "C:\Windows\System32\rundll32.exe" with the default profile. It does not require the file to
    // exist.
    return iequals(base_name(full), u"rundll32.exe") &&
           iequals(full.substr(0, full.size() - base_name(full).size()), system_dir() + u"\\");
}

// Resolves one candidate program name to a full Windows path: names without a folder are
// looked for in the current folder, the system folder and the Windows folder.
bool resolve(const std::u16string& name, bool add_extension, std::u16string& full) {
    // An explicit application name passes false, so it gets no ".exe" appended.
    std::u16string n = add_extension ? with_default_extension(name) : name;
    if (n.empty()) return false;
    std::vector<std::u16string> candidates;
    if (has_sep(n)) {
        candidates.push_back(n);
    } else {
        candidates.push_back(n);  // relative to the current folder
        candidates.push_back(system_dir() + u"\\" + n);
        candidates.push_back(windows_dir() + u"\\" + n);
    }
    // The first candidate that exists wins, so a file in the current folder shadows one in
    // System32. The system rundll32 path is accepted even when no such file exists.
    for (auto& c : candidates) {
        std::u16string f = full_windows_path(c);
        if (native_file_exists(map_path(f)) || is_rundll32(f)) {
            full = f;
            return true;
        }
    }
    return false;
}

// The program named by the command line: the quoted first token, or the unquoted text
// up to a blank, extended blank by blank until it names a file.
bool program_from_command_line(std::u16string_view cmd, std::u16string& full) {
    size_t i = 0;
    while (i < cmd.size() && is_blank(cmd[i])) ++i;
    cmd = cmd.substr(i);
    if (!cmd.empty() && cmd[0] == u'"') {
        std::u16string name;
        skip_program_token(cmd, &name);
        return resolve(name, true, full);
    }
    // For the text `C:\Program Files\App\run.exe -x`, this first tries "C:\Program.exe", then
    // "C:\Program Files\App\run.exe". The blanks between words are kept exactly as written.
    size_t end = 0;
    for (;;) {
        while (end < cmd.size() && !is_blank(cmd[end])) ++end;
        if (resolve(std::u16string(cmd.substr(0, end)), true, full)) return true;
        // Fails only after the whole remaining text has been tried as one name.
        if (end >= cmd.size()) return false;
        while (end < cmd.size() && is_blank(cmd[end])) ++end;
    }
}

std::string rundll32_program() {
    // The profile setting wins; otherwise the program is "rundll32" next to the library that holds
    // CreateProcessW, or the bare name when that location is unknown.
    std::string p = sandbox::profile_get("process", "Rundll32");
    if (!p.empty()) return p;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CreateProcessW), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        size_t slash = lib.rfind('/');
        if (slash != std::string::npos) return lib.substr(0, slash + 1) + "rundll32";
    }
    return "rundll32";
}

// The environment block of the original: "name=value\0...\0\0", wide or ANSI.
bool environment_from_block(LPVOID block, bool wide, std::vector<std::string>& out) {
    // A null block adds nothing, not even PRT_SANDBOX; CreateProcessW only calls this with a
    // non-null block.
    if (!block) return true;
    if (wide) {
        auto* p = static_cast<const char16_t*>(block);
        // Each entry runs up to its NUL, and an empty entry ends the block, so "A=1\0B=2\0\0"
        // gives two entries.
        while (*p) {
            std::u16string_view s(p);
            out.push_back(to_utf8(s));
            p += s.size() + 1;
        }
    } else {
        auto* p = static_cast<const char*>(block);
        // ANSI entries are copied byte for byte without conversion.
        while (*p) {
            std::string_view s(p);
            out.emplace_back(s);
            p += s.size() + 1;
        }
    }
    // The stand-in world must stay the same for the child.
    std::string sandbox = "PRT_SANDBOX=" + sandbox::root();
    // A PRT_SANDBOX entry already supplied by the caller is kept, and the root is added only when
    // none is present. The prefix check is case-sensitive.
    bool have = false;
    for (auto& e : out)
        if (e.rfind("PRT_SANDBOX=", 0) == 0) have = true;
    if (!have) out.push_back(sandbox);
    return true;
}

DWORD spawn_error(int err) {
    // Maps the error number returned by posix_spawn; any value not listed becomes
    // ERROR_INVALID_PARAMETER.
    switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_INVALID_PARAMETER;
    }
}

}  // namespace

std::u16string current_program_path() {
    char buf[4096];
    // readlink does not add a NUL, so the returned length builds the string; an empty result means
    // failure.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return u"";
    return unmap_path(std::string(buf, static_cast<size_t>(n)));
}

// A size of 0 is raised to 1 so that malloc does not return null on success. Callers hand the
// result to LocalFree.
void* local_alloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

// The list is copied under the lock and waited on without it, so remember can run meanwhile. All
// waits share one deadline: with ms = 100 and a first child that ends after 70 ms, the second gets
// about 30 ms. Past the deadline each gets 0, a single check. Returns false at the first child
// still running.
bool wait_started_processes(DWORD ms) {
    using clock = std::chrono::steady_clock;
    const bool forever = ms == INFINITE;
    const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : ms);
    std::vector<std::shared_ptr<ProcessObject>> list;
    {
        std::lock_guard<std::mutex> g(started().lock);
        list = started().list;
    }
    for (auto& p : list) {
        DWORD left = INFINITE;
        if (!forever) {
            auto now = clock::now();
            left = now >= deadline
                       ? 0
                       : static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        }
        if (p->wait(left) != WAIT_OBJECT_0) return false;
    }
    return true;
}

}  // namespace prt

// The security attributes and inherit flag are ignored. Steps run in this order: validate, reject
// unsupported flags, choose the text, find the program, check the folder, build argv and the
// environment, spawn, then create the handles. Any failure before the spawn leaves no child.
PRT_EXTERN_C BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line, LPSECURITY_ATTRIBUTES,
                                 LPSECURITY_ATTRIBUTES, BOOL, DWORD creation_flags, LPVOID environment,
                                 LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                 LPPROCESS_INFORMATION process_information) {
    using namespace prt;
    if ((!application_name && !command_line) || !startup_info || !process_information) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (creation_flags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Without a command line, the application name itself is split to form argv.
    std::u16string cmd = command_line ? std::u16string(command_line) : std::u16string(application_name);
    if (cmd.size() + 1 > kMaxCommandLine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::u16string program;
    // An explicit application name is used as given but is still searched in the three folders
    // when it has no separator.
    bool found = application_name ? resolve(application_name, false, program) : program_from_command_line(cmd, program);
    if (!found) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    std::string cwd;
    if (current_directory) {
        cwd = map_path(current_directory);
        struct stat st {};
        // The folder must map to a native path and exist as a directory; otherwise the call fails
        // with ERROR_DIRECTORY before anything is spawned.
        if (cwd.empty() || stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }

    std::string path;
    std::vector<std::string> args;
    if (is_rundll32(program)) {
        path = rundll32_program();
        // The native program gets "rundll32" as argv[0] and the whole Windows command line,
        // unsplit, as its single argument.
        args = {"rundll32", to_utf8(cmd)};
    } else {
        path = map_path(program);
        // argv[0] is the program token as written on the command line, not the resolved path; the
        // file actually run is path.
        for (auto& a : split_command_line(cmd)) args.push_back(to_utf8(a));
        if (args.empty()) args.push_back(to_utf8(program));
    }
    std::vector<char*> argv;
    // The pointers point into args, which must outlive the posix_spawn call below.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings;
    // Without a block, the child inherits this process's current environment.
    char** envp = environ;
    std::vector<char*> env_ptrs;
    if (environment) {
        environment_from_block(environment, (creation_flags & CREATE_UNICODE_ENVIRONMENT) != 0, env_strings);
        for (auto& e : env_strings) env_ptrs.push_back(e.data());
        env_ptrs.push_back(nullptr);
        envp = env_ptrs.data();
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The chdir happens in the child before exec, so this process's current directory is
    // unchanged.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    // posix_spawn does no PATH search, and it returns the error number instead of setting errno.
    int err = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        SetLastError(spawn_error(err));
        return FALSE;
    }

    // Only successful spawns are recorded.
    sandbox::record_call("CreateProcess \"" + to_utf8(program) + "\" " + to_utf8(cmd));

    auto proc = std::make_shared<ProcessObject>(pid);
    // Registering before any handle exists keeps the ProcessObject in the list even if handle
    // creation fails below.
    remember(proc);
    HANDLE hp = handle_new(kProcess, proc);
    // The thread handle is created only if the process handle was.
    HANDLE ht = hp ? handle_new(kThread, std::make_shared<ThreadObject>(proc)) : nullptr;
    if (!hp || !ht) {
        if (hp) handle_close(hp);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;  // the child runs on and is reaped with the others
    }
    process_information->hProcess = hp;
    process_information->hThread = ht;
    process_information->dwProcessId = static_cast<DWORD>(pid);
    // No separate thread id exists, so the pid also serves as the thread id.
    process_information->dwThreadId = static_cast<DWORD>(pid);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PRT_EXTERN_C void GetStartupInfoW(LPSTARTUPINFOW si) {
    if (!si) return;
    // These statics are built once, so the pointers handed out stay valid for the life of the
    // process and must not be freed.
    static std::u16string desktop = u"WinSta0\\Default";
    static std::u16string title = prt::current_program_path();
    // Every other field is zero, so no standard handles or flags are reported.
    std::memset(si, 0, sizeof(*si));
    si->cb = sizeof(*si);
    si->lpDesktop = desktop.data();
    si->lpTitle = title.data();
}

PRT_EXTERN_C BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
    auto p = prt::handle_get_as<prt::ProcessObject>(process, prt::kProcess);
    if (!p) return FALSE;
    if (!exit_code) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exit_code = p->exit_code();
    return TRUE;
}

PRT_EXTERN_C BOOL TerminateProcess(HANDLE process, UINT exit_code) {
    auto p = prt::handle_get_as<prt::ProcessObject>(process, prt::kProcess);
    if (!p) return FALSE;
    // Both an already finished child and a failed kill are reported as ERROR_ACCESS_DENIED.
    if (!p->terminate(exit_code)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}
