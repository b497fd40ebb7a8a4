// Mutexes and events. A named mutex is a pair of lock files under <sandbox>/objects/:
// every process with a handle open keeps a shared flock on the name file (so the name
// exists exactly while some live process holds it), and the owning process holds an
// exclusive flock on the ownership file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/handles.h"
#include "common/internal.h"
#include "sandbox.h"
#include "sync/sync_internal.h"
#include "win/sync.h"

#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif

namespace {

using clock_type = std::chrono::steady_clock;
// Interval between non-blocking tries at the exclusive flock on the ownership file, since flock
// gives no wake-up when another process lets go.
constexpr auto kPoll = std::chrono::milliseconds(5);

// Turns a timeout into an absolute steady-clock point once, so repeated waits within one call
// share the same limit. With INFINITE, forever is set and passed() is never true.
struct Deadline {
    bool forever;
    clock_type::time_point at;
    explicit Deadline(DWORD ms)
        : forever(ms == INFINITE), at(clock_type::now() + std::chrono::milliseconds(forever ? 0 : ms)) {}
    bool passed() const { return !forever && clock_type::now() >= at; }
};

// Serialises the check-and-join of names between processes.
class GuardLock {
public:
    // The exclusive flock lasts until the destructor closes the descriptor, so everything in the
    // guard's scope runs under one lock shared by all processes. If open fails, ok() is false and
    // nothing is locked.
    GuardLock() {
        mkdir(prt::sandbox::native_path("objects").c_str(), 0700);  // a sandbox laid out by hand may lack it
        fd_ = open(prt::sandbox::native_path("objects/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~GuardLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

class Mutex : public prt::HandleObject {
public:
    ~Mutex() override {
        if (name_fd_ >= 0 && pid_ != getpid()) {
            // Inherited through fork: the locks belong to the parent's open files.
            close(name_fd_);
            if (own_fd_ >= 0) close(own_fd_);
            return;
        }
        // The check and the unlinks happen under the guard, so no other process can join the name
        // between them.
        if (name_fd_ >= 0) {
            GuardLock guard;
            // Last holder anywhere: take the files away with the name.
            if (flock(name_fd_, LOCK_EX | LOCK_NB) == 0) {
                unlink(path_.c_str());
                unlink((path_ + ".own").c_str());
            }
            close(name_fd_);
        }
        if (own_fd_ >= 0) close(own_fd_);
    }

    // Joins or creates the named object; false when the files cannot be used.
    bool attach(const std::string& path, bool create, bool& existed) {
        // The guard stops another process from joining or removing the name between the exclusive
        // probe below and the switch to a shared lock.
        GuardLock guard;
        if (!guard.ok()) return false;
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
        if (fd < 0) return false;
        // The exclusive non-blocking lock fails only while another process holds its shared lock
        // on this file. Failure therefore means the name is live elsewhere; success means this
        // process is the only holder.
        existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!existed && !create) {
            // A file left behind by processes that died: the name is free.
            unlink(path.c_str());
            unlink((path + ".own").c_str());
            close(fd);
            return false;
        }
        // On the create path this converts the exclusive lock just taken into the shared one that
        // every holder keeps.
        if (flock(fd, LOCK_SH) != 0) {
            close(fd);
            return false;
        }
        // O_CREAT here gives a newly created name its ownership file.
        int own = open((path + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (own < 0) {
            close(fd);
            return false;
        }
        path_ = path;
        name_fd_ = fd;
        own_fd_ = own;
        // Records the opening process so own_process and the destructor can tell a forked copy
        // apart.
        pid_ = getpid();
        return true;
    }

    // Works in two stages. First it wins owner_ among this process's threads through the condition
    // variable, then it takes the exclusive flock on the ownership file against other processes. A
    // thread that already owns the mutex only raises recursion_.
    DWORD wait(DWORD ms) override {
        const DWORD self = GetCurrentThreadId();
        Deadline dl(ms);
        std::unique_lock<std::mutex> lk(m_);
        // Fails when a forked child cannot reopen the files; own_process has then set
        // ERROR_INVALID_HANDLE.
        if (!own_process()) return WAIT_FAILED;
        if (owner_ == self) {
            ++recursion_;
            return WAIT_OBJECT_0;
        }
        // A timed wake that finds owner_ already cleared leaves the loop instead of timing out.
        while (owner_ != 0) {
            if (dl.forever) cv_.wait(lk);
            else if (cv_.wait_until(lk, dl.at) == std::cv_status::timeout && owner_ != 0) return WAIT_TIMEOUT;
        }
        owner_ = self;  // claimed inside this process; now the other processes
        if (own_fd_ >= 0) {
            // m_ is dropped while sleeping so release and other local waiters can run. owner_
            // stays set to this thread, which keeps the other local threads in the loop above.
            // With ms 0 the deadline has already passed, so one failed try returns WAIT_TIMEOUT.
            while (flock(own_fd_, LOCK_EX | LOCK_NB) != 0) {
                if (dl.passed()) {
                    // Gives up the in-process claim and wakes one local waiter so it can try
                    // instead.
                    owner_ = 0;
                    cv_.notify_one();
                    return WAIT_TIMEOUT;
                }
                lk.unlock();
                std::this_thread::sleep_for(kPoll);
                lk.lock();
            }
        }
        recursion_ = 1;
        // An unnamed mutex has no file and never reports WAIT_ABANDONED.
        return own_fd_ >= 0 && took_over_from_dead_owner() ? WAIT_ABANDONED : WAIT_OBJECT_0;
    }

    // WaitForMultipleObjects calls this to back out of a wait-all after taking this mutex.
    void unwait() override { release(); }

    bool release() {
        {
            std::lock_guard<std::mutex> g(m_);
            // Only the owning thread with a nonzero count may release. Any other caller fails,
            // which ReleaseMutex reports as ERROR_NOT_OWNER.
            if (!own_process() || owner_ != GetCurrentThreadId() || recursion_ == 0) return false;
            if (--recursion_ > 0) return true;
            owner_ = 0;
            if (own_fd_ >= 0) {
                // Emptying the file before unlocking is what marks a clean release for
                // took_over_from_dead_owner.
                if (ftruncate(own_fd_, 0) != 0) { /* the next owner reports an abandoned mutex */ }
                flock(own_fd_, LOCK_UN);
            }
        }
        // Notified after m_ is released, so the woken thread does not block on it at once.
        cv_.notify_one();
        prt::handle_notify();
        return true;
    }

private:
    // A process made by fork shares the parent's open files and so its locks: it opens
    // the files anew before it touches a lock. Caller holds m_.
    bool own_process() {
        // An unnamed mutex, or the process that opened the files, needs nothing more. A forked
        // child reopens both files and joins the name with a shared lock of its own.
        if (name_fd_ < 0 || pid_ == getpid()) return true;
        GuardLock guard;
        int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        int own = open((path_ + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || own < 0 || flock(fd, LOCK_SH) != 0) {
            if (fd >= 0) close(fd);
            if (own >= 0) close(own);
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        close(name_fd_);
        close(own_fd_);
        name_fd_ = fd;
        own_fd_ = own;
        pid_ = getpid();
        // The child starts owning nothing, whatever the parent's threads held.
        owner_ = 0;
        recursion_ = 0;
        return true;
    }

    // The ownership file names the owning process while it owns the mutex; finding a
    // name there on taking it means its owner died holding it.
    bool took_over_from_dead_owner() {
        struct stat st {};
        // Release empties the file, so a nonzero size means the last owner's process ended while
        // holding it; its flock went away with its descriptors.
        bool abandoned = fstat(own_fd_, &st) == 0 && st.st_size > 0;
        std::string pid = std::to_string(getpid());
        if (ftruncate(own_fd_, 0) != 0 || pwrite(own_fd_, pid.data(), pid.size(), 0) < 0) {
            // Without the mark a later owner cannot see us die; the lock still holds.
        }
        return abandoned;
    }

    std::mutex m_;
    std::condition_variable cv_;
    // Thread id of the owner inside this process, 0 when free; recursion_ counts that thread's
    // nested waits.
    DWORD owner_ = 0;
    unsigned recursion_ = 0;
    std::string path_;
    // Stays -1 for an unnamed mutex, which then works only inside this process.
    int name_fd_ = -1;
    int own_fd_ = -1;
    pid_t pid_ = 0;
};

class Event : public prt::HandleObject {
public:
    // With manual_, a wait leaves the signal set. Otherwise each successful wait clears it, so one
    // waiter passes per set.
    Event(bool manual, bool initial) : manual_(manual), signaled_(initial) {}

    DWORD wait(DWORD ms) override {
        Deadline dl(ms);
        std::unique_lock<std::mutex> lk(m_);
        while (!signaled_) {
            if (dl.forever) cv_.wait(lk);
            else if (cv_.wait_until(lk, dl.at) == std::cv_status::timeout && !signaled_) return WAIT_TIMEOUT;
        }
        if (!manual_) signaled_ = false;
        return WAIT_OBJECT_0;
    }

    // Restores an auto-reset signal that a wait-all consumed and then backed out of. A wait on a
    // manual event consumed nothing, so there is nothing to restore.
    void unwait() override {
        if (!manual_) set();
    }

    void set() {
        {
            std::lock_guard<std::mutex> g(m_);
            signaled_ = true;
        }
        // notify_all because a manual event can release every waiter. Auto-reset waiters that lose
        // the race find signaled_ false and wait again.
        cv_.notify_all();
        prt::handle_notify();
    }

    // No notify: clearing the signal wakes nobody.
    void reset() {
        std::lock_guard<std::mutex> g(m_);
        signaled_ = false;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool manual_;
    bool signaled_;
};

// Named objects of this process (mutexes and events share one namespace).
struct Names {
    std::mutex lock;
    // Maps each name to its handle kind and a weak pointer, so the map keeps no object alive. An
    // expired entry is treated as absent and replaced.
    std::map<std::u16string, std::pair<int, std::weak_ptr<prt::HandleObject>>> objects;
};

Names& names() {
    // Allocated once and never freed; the sandbox reset hook empties the map.
    static Names* n = [] {
        auto* p = new Names;
        prt::sandbox::on_reset([p] {
            std::lock_guard<std::mutex> g(p->lock);
            p->objects.clear();
        });
        return p;
    }();
    return *n;
}

// Object names are case-sensitive; the file name carries a readable part and a hash.
std::string object_path(const std::u16string& name) {
    std::string utf8 = prt::to_utf8(name);
    // A 64-bit multiply-xor hash over the UTF-8 bytes separates names whose readable parts match.
    // For example, "a.b" and "a b" both give the readable part "a_b".
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : utf8) h = (h ^ c) * 1099511628211ull;
    std::string readable;
    for (char c : utf8) {
        // Keeps at most 40 characters. Each byte that is not a letter, digit, '_' or '-' becomes
        // '_', so a non-ASCII character gives one '_' per UTF-8 byte.
        if (readable.size() >= 40) break;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        readable += plain ? c : '_';
    }
    // Sixteen hex digits plus the terminator.
    char hex[17];
    snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return prt::sandbox::native_path("objects/mutex-" + readable + "-" + hex);
}

bool name_ok(LPCWSTR name) {
    if (prt::wview(name).size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// For a named mutex, a live local object of the same name is reused first; otherwise the files are
// joined or created. Without a name, only creation is allowed, and the mutex lives only in this
// process.
HANDLE open_mutex(LPCWSTR name, bool create, BOOL initial_owner) {
    if (name && *name) {
        if (!name_ok(name)) return nullptr;
        std::u16string key(name);
        Names& n = names();
        // n.lock is held through attach, so two threads of this process cannot make two Mutex
        // objects for one name.
        std::lock_guard<std::mutex> g(n.lock);
        auto it = n.objects.find(key);
        if (it != n.objects.end()) {
            if (auto obj = it->second.second.lock()) {
                // Mutexes and events share names, so a live event under this name makes the mutex
                // call fail.
                if (it->second.first != prt::kMutex) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                HANDLE h = prt::handle_new(prt::kMutex, obj);
                // Reusing a local object ignores initial_owner.
                if (h) SetLastError(create ? ERROR_ALREADY_EXISTS : 0);
                return h;
            }
        }
        auto m = std::make_shared<Mutex>();
        bool existed = false;
        if (!m->attach(object_path(key), create, existed)) {
            // attach gives no reason for failing, so the error is chosen by the kind of call.
            SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // Only the process that created the name takes initial ownership; wait(0) tries once
        // without blocking.
        if (create && initial_owner && !existed) m->wait(0);
        HANDLE h = prt::handle_new(prt::kMutex, m);
        if (!h) return nullptr;
        // Replaces any expired entry for the same key.
        n.objects[key] = {prt::kMutex, m};
        // For OpenMutexW, where create is false, this clears the last error on success.
        SetLastError(existed && create ? ERROR_ALREADY_EXISTS : 0);
        return h;
    }
    if (!create) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto m = std::make_shared<Mutex>();
    if (initial_owner) m->wait(0);
    HANDLE h = prt::handle_new(prt::kMutex, m);
    if (h) SetLastError(0);
    return h;
}

}  // namespace

PRT_EXTERN_C HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCWSTR name) {
    return open_mutex(name, true, initial_owner);
}

PRT_EXTERN_C HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name) {
    // A null name passes through as an unnamed mutex; otherwise the name is converted with
    // prt::to_utf16.
    if (!name) return CreateMutexW(sa, initial_owner, nullptr);
    std::u16string w = prt::to_utf16(name);
    return CreateMutexW(sa, initial_owner, w.c_str());
}

PRT_EXTERN_C HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
    // Opening needs a name; without one, open_mutex would try to create.
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return open_mutex(name, false, FALSE);
}

PRT_EXTERN_C BOOL ReleaseMutex(HANDLE mutex) {
    auto m = prt::handle_get_as<Mutex>(mutex, prt::kMutex);
    if (!m) return FALSE;
    if (!m->release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

PRT_EXTERN_C HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
    // Events live only in this process's name map and have no files, so another process using the
    // same name gets a separate event.
    if (name && *name) {
        if (!name_ok(name)) return nullptr;
        Names& n = names();
        std::lock_guard<std::mutex> g(n.lock);
        auto it = n.objects.find(name);
        if (it != n.objects.end()) {
            if (auto obj = it->second.second.lock()) {
                if (it->second.first != prt::kEvent) {
                    SetLastError(ERROR_INVALID_HANDLE);
                    return nullptr;
                }
                HANDLE h = prt::handle_new(prt::kEvent, obj);
                // For an existing event, this call's manual_reset and initial_state are ignored.
                if (h) SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
        }
        auto e = std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE);
        HANDLE h = prt::handle_new(prt::kEvent, e);
        if (!h) return nullptr;
        n.objects[name] = {prt::kEvent, e};
        SetLastError(0);
        return h;
    }
    HANDLE h = prt::handle_new(prt::kEvent, std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
    if (h) SetLastError(0);
    return h;
}

PRT_EXTERN_C BOOL SetEvent(HANDLE event) {
    auto e = prt::handle_get_as<Event>(event, prt::kEvent);
    if (!e) return FALSE;
    e->set();
    return TRUE;
}

PRT_EXTERN_C BOOL ResetEvent(HANDLE event) {
    auto e = prt::handle_get_as<Event>(event, prt::kEvent);
    if (!e) return FALSE;
    e->reset();
    return TRUE;
}
