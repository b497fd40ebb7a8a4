// Small-block caches: one free list per 16-byte size class and thread.
#include <cstdlib>
#include <pthread.h>

#include "pmc_small_alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define PMC_NO_CACHE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PMC_NO_CACHE 1
#endif
#endif

namespace {

#ifndef PMC_NO_CACHE
constexpr size_t kGranule = 16;
constexpr size_t kClasses = 16;  // blocks up to 256 bytes
constexpr unsigned kKeep = 128;  // blocks kept per class

struct FreeBlock {
    FreeBlock* next;
};

// Plain data, so that reaching it costs no call: the blocks go back to the C heap
// when the thread ends, through a thread-specific key.
struct Cache {
    FreeBlock* head[kClasses];
    unsigned count[kClasses];
    bool registered;
};

__thread Cache t_cache __attribute__((tls_model("initial-exec")));

pthread_key_t g_key;
pthread_once_t g_key_once = PTHREAD_ONCE_INIT;

void drain(void* p) {
    auto* cache = static_cast<Cache*>(p);
    for (size_t c = 0; c < kClasses; ++c) {
        while (FreeBlock* b = cache->head[c]) {
            cache->head[c] = b->next;
            std::free(b);
        }
        cache->count[c] = 0;
    }
}

void make_key() { pthread_key_create(&g_key, &drain); }
#endif

}  // namespace

void* pmc_alloc_small(size_t size) noexcept {
#ifndef PMC_NO_CACHE
    size_t c = (size + kGranule - 1) / kGranule;
    if (c - 1 < kClasses) {
        Cache& cache = t_cache;
        if (FreeBlock* b = cache.head[c - 1]) {
            cache.head[c - 1] = b->next;
            --cache.count[c - 1];
            return b;
        }
        return std::malloc(c * kGranule);
    }
#endif
    return std::malloc(size ? size : 1);
}

void pmc_free_small(void* block, size_t size) noexcept {
    if (!block) return;
#ifndef PMC_NO_CACHE
    size_t c = (size + kGranule - 1) / kGranule;
    if (c - 1 < kClasses) {
        Cache& cache = t_cache;
        if (!cache.registered) {
            pthread_once(&g_key_once, &make_key);
            pthread_setspecific(g_key, &cache);
            cache.registered = true;
        }
        if (cache.count[c - 1] < kKeep) {
            auto* b = static_cast<FreeBlock*>(block);
            b->next = cache.head[c - 1];
            cache.head[c - 1] = b;
            ++cache.count[c - 1];
            return;
        }
    }
#endif
    (void)size;
    std::free(block);
}
