// Per-thread caches of small blocks for the objects a message decode makes by the dozen.
#pragma once

#include <cstddef>
#include <new>

// Null when memory runs out.
void* pmc_alloc_small(size_t size) noexcept;
void pmc_free_small(void* block, size_t size) noexcept;

// Class-level operators that route a class's objects through the caches.
#define PMC_SMALL_OBJECT_OPERATORS                                                            \
    static void* operator new(size_t n) {                                                     \
        void* p = pmc_alloc_small(n);                                                         \
        if (!p) throw std::bad_alloc();                                                       \
        return p;                                                                             \
    }                                                                                         \
    static void* operator new(size_t n, const std::nothrow_t&) noexcept { return pmc_alloc_small(n); } \
    static void operator delete(void* p, size_t n) noexcept { pmc_free_small(p, n); }
