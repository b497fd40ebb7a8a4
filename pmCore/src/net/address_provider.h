// The process-wide address provider: address syntax and numeric name resolution.
#pragma once

#include <cstdint>

#include "pms_value.h"

namespace pmc {

// Kind of a text (1 IPv4, 2 IPX, 4 IPv6); -7 for a text that is no address the provider knows,
// -1 when the platform's numeric lookup refuses it.
int32_t address_classify(const char* text, int32_t* kind);
// The canonical numeric text, a new buffer owned by the caller.
int32_t address_canonical_text(const char* text, IPmsBuffer** out);
// Canonical texts of a and b compared byte for byte.
int32_t address_compare_texts(const char* a, const char* b, bool* equal);
// True when the IPv6-capable provider is in use.
bool address_provider_resolves_names();

bool is_ipv4_text(const char* text);
bool is_ipx_text(const char* text);

int32_t kind_of_family(int32_t family);
int32_t family_of_kind(int32_t kind);

}  // namespace pmc
