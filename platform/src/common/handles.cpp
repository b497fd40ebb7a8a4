// The process-wide handle table.
#include "common/handles.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace prt {

HandleObject::~HandleObject() = default;

namespace {

struct Entry {
    int kind;
    std::shared_ptr<HandleObject> obj;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uint32_t, Entry> entries;
    // The first handle is 0x100 and each new one is 4 higher, so every value is a non-zero
    // multiple of four.
    uint32_t next = 0x100;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: handles may be closed from static destructors
    return *t;
}

// Lossless, because plausible() has already required the value to fit in 32 bits.
uint32_t key_of(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

bool plausible(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // Rejects NULL, values wider than 32 bits and any value that is not a multiple of four before
    // the lock is taken.
    return v != 0 && v <= 0xFFFFFFFFu && (v & 3) == 0;
}

}  // namespace

HANDLE handle_new(int kind, std::shared_ptr<HandleObject> obj) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    // Stopping at 0xFFFFFFF0 keeps next from wrapping, so handle numbers are never reused; a null
    // obj fails the same way.
    if (t.next > 0xFFFFFFF0u || !obj) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    uint32_t v = t.next;
    t.next += 4;
    t.entries.emplace(v, Entry{kind, std::move(obj)});
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

std::shared_ptr<HandleObject> handle_get(HANDLE h, int kind) {
    if (plausible(h)) {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(key_of(h));
        // Returns a copy of the shared_ptr, so the object outlives a concurrent close while the
        // caller holds it.
        if (it != t.entries.end() && (kind == kAnyKind || it->second.kind == kind)) return it->second.obj;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

int handle_kind(HANDLE h) {
    if (!plausible(h)) return 0;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(key_of(h));
    return it == t.entries.end() ? 0 : it->second.kind;
}

bool handle_close(HANDLE h) {
    std::shared_ptr<HandleObject> doomed;  // destroyed outside the table lock
    if (plausible(h)) {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.entries.find(key_of(h));
        if (it != t.entries.end()) {
            // Moving the object out under the lock, and letting doomed die after the lock is
            // released, lets a destructor call back into the table without deadlocking on this
            // non-recursive mutex.
            doomed = std::move(it->second.obj);
            t.entries.erase(it);
        }
    }
    if (!doomed) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

// Shared with the waits in the sync area.
std::mutex& notify_lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::condition_variable& notify_cv() {
    static std::condition_variable* cv = new std::condition_variable;
    return *cv;
}
uint64_t& notify_generation() {
    // Waiters can compare this counter before and after sleeping to catch a notification that
    // arrived before they began waiting.
    static uint64_t g = 0;
    return g;
}

void handle_notify() {
    {
        std::lock_guard<std::mutex> g(notify_lock());
        ++notify_generation();
    }
    // notify_all runs after the lock is dropped; what a waiter checks is the increment made under
    // the lock.
    notify_cv().notify_all();
}

}  // namespace prt
