// The process-wide handle table every area registers its kernel objects in.
// Handles are small tagged integers (0x100, 0x104, ...) so they fit 32-bit fields;
// a closed handle stays invalid for the life of the process.
#pragma once

#include <memory>

#include "win/sync.h"
#include "win/types.h"

namespace prt {

enum HandleKind : int {
    kAnyKind = -1,
    kFile = 1,
    kFind = 2,
    kMutex = 3,
    kEvent = 4,
    kProcess = 5,
    kThread = 6,
    kPrinter = 7,
    kSocket = 8,
    kOther = 9,
};

// An object behind a handle. It lives as long as a handle or a caller holds it: put the
// release of native resources in the destructor.
struct PRT_API HandleObject {
    virtual ~HandleObject();
    // Waits until the object is signalled (taking ownership or consuming the signal
    // where the object has such), returning WAIT_OBJECT_0, WAIT_TIMEOUT, WAIT_ABANDONED
    // or WAIT_FAILED. Objects that cannot be waited on keep the default.
    virtual DWORD wait(DWORD ms) { (void)ms; return WAIT_FAILED; }
    // Gives back what a successful wait(0) took; used when a wait for all objects
    // has to back out.
    virtual void unwait() {}
};

// Registers obj and returns its new handle (never NULL nor INVALID_HANDLE_VALUE);
// NULL with ERROR_NOT_ENOUGH_MEMORY when the table is full.
PRT_API HANDLE handle_new(int kind, std::shared_ptr<HandleObject> obj);

// The object behind h when its kind matches (kAnyKind matches all); otherwise null
// with ERROR_INVALID_HANDLE set.
PRT_API std::shared_ptr<HandleObject> handle_get(HANDLE h, int kind = kAnyKind);

// Typed form of handle_get.
template <class T>
std::shared_ptr<T> handle_get_as(HANDLE h, int kind) {
    return std::static_pointer_cast<T>(handle_get(h, kind));
}

// The kind of h, or 0 when h is not an open handle (no last error set).
PRT_API int handle_kind(HANDLE h);

// Removes h from the table; false with ERROR_INVALID_HANDLE when it is not open.
PRT_API bool handle_close(HANDLE h);

// Objects call this whenever they become signalled, so waits on several objects wake.
PRT_API void handle_notify();

}  // namespace prt
