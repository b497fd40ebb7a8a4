// CloseHandle and the waits, over the shared handle table.
#include <chrono>
#include <vector>

#include "common/handles.h"
#include "sync/sync_internal.h"
#include "win/sync.h"

namespace {

// Objects that cannot wake us (other processes, lock files) are polled this often.
constexpr auto kPollSlice = std::chrono::milliseconds(10);

}  // namespace

PRT_EXTERN_C BOOL CloseHandle(HANDLE handle) { return prt::handle_close(handle) ? TRUE : FALSE; }

namespace {

// A wait leaves the last error alone unless it fails; objects that cannot be waited on
// fail with ERROR_INVALID_HANDLE.
DWORD wait_one(prt::HandleObject& obj, DWORD ms) {
    // Clears the error first so a WAIT_FAILED with no error of its own can be given
    // ERROR_INVALID_HANDLE. Any other result restores the caller's error.
    DWORD saved = GetLastError();
    SetLastError(0);
    DWORD r = obj.wait(ms);
    if (r == WAIT_FAILED) {
        if (GetLastError() == 0) SetLastError(ERROR_INVALID_HANDLE);
    } else {
        SetLastError(saved);
    }
    return r;
}

}  // namespace

PRT_EXTERN_C DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto obj = prt::handle_get(handle);
    if (!obj) return WAIT_FAILED;
    return wait_one(*obj, milliseconds);
}

PRT_EXTERN_C DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<prt::HandleObject>> objs;
    objs.reserve(count);
    // All handles are resolved before anything is taken, so a bad handle fails without side
    // effects.
    for (DWORD i = 0; i < count; ++i) {
        auto o = prt::handle_get(handles[i]);
        if (!o) return WAIT_FAILED;
        objs.push_back(std::move(o));
    }
    using clock = std::chrono::steady_clock;
    const bool forever = milliseconds == INFINITE;
    const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);
    for (;;) {
        uint64_t gen;
        {
            std::lock_guard<std::mutex> g(prt::notify_lock());
            gen = prt::notify_generation();
        }
        if (wait_all) {
            size_t taken = 0;
            bool abandoned = false, failed = false;
            // Takes each object with a zero timeout in order; an abandoned mutex still counts as
            // taken.
            for (; taken < objs.size(); ++taken) {
                DWORD r = wait_one(*objs[taken], 0);
                if (r == WAIT_ABANDONED) abandoned = true;
                else if (r == WAIT_FAILED) { failed = true; break; }
                else if (r != WAIT_OBJECT_0) break;
            }
            // When every object is taken, abandonment returns WAIT_ABANDONED_0 with no index
            // added.
            if (taken == objs.size()) return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
            // Example: with three handles where the third is unavailable, the first two are given
            // back through unwait, then the loop sleeps and retries all three.
            for (size_t k = 0; k < taken; ++k) objs[k]->unwait();
            if (failed) return WAIT_FAILED;
        } else {
            // When several objects are ready, the lowest ready index is taken and returned.
            for (DWORD i = 0; i < count; ++i) {
                DWORD r = wait_one(*objs[i], 0);
                if (r == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
                if (r == WAIT_ABANDONED) return WAIT_ABANDONED_0 + i;
                if (r == WAIT_FAILED) return WAIT_FAILED;
            }
        }
        auto now = clock::now();
        // The deadline is checked after a poll, so a zero timeout still tries each object once.
        if (!forever && now >= deadline) return WAIT_TIMEOUT;
        auto until = now + kPollSlice;
        // Sleeps at most one slice, so objects that never notify, such as a mutex held by another
        // process, are polled again.
        if (!forever && deadline < until) until = deadline;
        std::unique_lock<std::mutex> lk(prt::notify_lock());
        prt::notify_cv().wait_until(lk, until, [&] { return prt::notify_generation() != gen; });
    }
}

namespace prt {

bool sync_close(HANDLE h) {
    int kind = handle_kind(h);
    if (kind != kMutex && kind != kEvent) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return handle_close(h);
}

}  // namespace prt
