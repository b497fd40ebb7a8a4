// Pieces of the sync area other areas and the waits use.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "win/types.h"

namespace prt {

// Closes a mutex or event handle; false (ERROR_INVALID_HANDLE) for any other handle.
bool sync_close(HANDLE h);

// The wake-up that handle_notify() sends to waits on several objects.
std::mutex& notify_lock();
std::condition_variable& notify_cv();
uint64_t& notify_generation();

}  // namespace prt
