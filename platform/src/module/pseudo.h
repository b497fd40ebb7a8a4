// Pseudo-modules: system libraries served from inside the platform. An area registers the
// exports it implements, usually from a static initialiser:
//
//   static const bool registered = prt::register_pseudo_module("ws2_32.dll", {
//       {"socket", 23, reinterpret_cast<void*>(&socket)},
//       {"WSAStartup", 115, reinterpret_cast<void*>(&WSAStartup)},
//   });
//
// Registering the same module again adds to its exports (a later entry with the same name or
// ordinal replaces the earlier one). Module names compare case-insensitively; "x", "x.dll"
// and "X.DLL" are one module. An export with an empty name is reachable by ordinal only;
// ordinal 0 means "by name only".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win/types.h"

namespace prt {

struct PseudoExport {
    std::string name;
    WORD ordinal = 0;
    void* fn = nullptr;
};

PRT_API bool register_pseudo_module(const std::string& name, const std::vector<PseudoExport>& exports);

// Gives a pseudo-module a string table (LoadStringW on its handle), e.g. printui's texts.
PRT_API bool register_pseudo_strings(const std::string& name, WORD language,
                                     const std::vector<std::pair<UINT, std::u16string>>& strings);

}  // namespace prt
