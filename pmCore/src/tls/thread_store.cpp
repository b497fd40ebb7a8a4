// Per-thread store of prtstatus's thread-bound state.
#include <cstdlib>
#include <cstring>
#include <pthread.h>

#include "pmc_thread_store.h"

namespace {

struct Lock {
    explicit Lock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~Lock() { LeaveCriticalSection(cs_); }
    CRITICAL_SECTION* cs_;
};

void copy_initial(const PmcThreadVariable& v) {
    CPmcThreadLocalStore* store = CPmcThreadLocalStore::get_store();
    if (!store || v.offset < 0 || v.initial.empty()) return;
    void* slot = store->address_of(v.offset);
    if (slot) std::memcpy(slot, v.initial.data(), v.initial.size());
}

}  // namespace

CPmcThreadLocalStore* CPmcThreadLocalStore::get_store() {
    // Destroyed at unload, after the registry (made later), freeing the unloading thread's block.
    static CPmcThreadLocalStore store(kBlockSize);
    return store.ok() ? &store : nullptr;
}

// A thread that ends without shutting its state down still gives its block back. The key is
// ours rather than the platform's slot table so that it outlives the platform's statics at exit.
CPmcThreadLocalStore::CPmcThreadLocalStore(size_t block_size) : block_size_(block_size) {
    ok_ = pthread_key_create(&key_, std::free) == 0;
    InitializeCriticalSection(&lock_);
}

CPmcThreadLocalStore::~CPmcThreadLocalStore() {
    free_thread_block();
    if (ok()) pthread_key_delete(key_);
    DeleteCriticalSection(&lock_);
}

long CPmcThreadLocalStore::allocate(size_t size) {
    Lock hold(&lock_);
    // The last byte of the block is never handed out.
    // Slots keep their natural alignment (up to 8) so any scalar can live in one.
    size_t align = 1;
    while (align < 8 && align * 2 <= size) align *= 2;
    const size_t start = (next_free_ + align - 1) / align * align;
    if (size >= block_size_ || start + size >= block_size_) return -1;
    long offset = static_cast<long>(start);
    next_free_ = start + size;
    return offset;
}

void* CPmcThreadLocalStore::thread_block() {
    Lock hold(&lock_);
    if (!ok()) return nullptr;
    void* block = pthread_getspecific(key_);
    if (!block) {
        block = std::calloc(1, block_size_);
        if (block && pthread_setspecific(key_, block) != 0) {
            std::free(block);
            block = nullptr;
        }
    }
    return block;
}

void* CPmcThreadLocalStore::address_of(long offset) {
    if (offset < 0 || static_cast<size_t>(offset) >= block_size_) return nullptr;
    auto* block = static_cast<uint8_t*>(thread_block());
    return block ? block + offset : nullptr;
}

void CPmcThreadLocalStore::free_thread_block() {
    if (!ok()) return;
    void* block = pthread_getspecific(key_);
    if (!block) return;
    pthread_setspecific(key_, nullptr);
    std::free(block);
}

CPmcThreadInitRegistry* CPmcThreadInitRegistry::get_init_registry() {
    static CPmcThreadInitRegistry registry;
    return &registry;
}

CPmcThreadInitRegistry::CPmcThreadInitRegistry() { InitializeCriticalSection(&lock_); }
CPmcThreadInitRegistry::~CPmcThreadInitRegistry() { DeleteCriticalSection(&lock_); }

void CPmcThreadInitRegistry::register_variable(const PmcThreadVariable& descriptor) {
    Lock hold(&lock_);
    variables_.push_back(descriptor);
}

void CPmcThreadInitRegistry::run_initialisers() {
    for (const PmcThreadVariable& v : variables_)
        if (v.init) v.init(v);
}

void CPmcThreadInitRegistry::run_cleanups() {
    for (const PmcThreadVariable& v : variables_)
        if (v.cleanup) v.cleanup(v);
    if (CPmcThreadLocalStore* store = CPmcThreadLocalStore::get_store()) store->free_thread_block();
}

long pmc_declare_thread_variable(const void* initial, size_t size) {
    CPmcThreadLocalStore* store = CPmcThreadLocalStore::get_store();
    if (!store || size == 0) return -1;
    long offset = store->allocate(size);
    if (offset < 0) return -1;
    const auto* bytes = static_cast<const uint8_t*>(initial);
    bool zero = true;
    for (size_t i = 0; bytes && i < size; ++i) zero = zero && bytes[i] == 0;
    if (zero) return offset;
    if (void* slot = store->address_of(offset)) std::memcpy(slot, bytes, size);
    PmcThreadVariable v;
    v.init = copy_initial;
    v.offset = offset;
    v.initial.assign(bytes, bytes + size);
    if (CPmcThreadInitRegistry* registry = CPmcThreadInitRegistry::get_init_registry()) registry->register_variable(v);
    return offset;
}
