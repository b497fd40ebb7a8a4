// Shared between the module, resource and version code.
#pragma once

#include <memory>
#include <mutex>

#include "module/container.h"
#include "win/types.h"

namespace prt::mod {

std::recursive_mutex& table_mutex();

// The resource container of a module (NULL = the executable), or null with error set to
// ERROR_RESOURCE_DATA_NOT_FOUND. The caller holds table_mutex().
std::shared_ptr<res::Container> container_of(HMODULE h, DWORD& error);

}  // namespace prt::mod
