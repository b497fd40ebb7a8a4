// Per-thread store: fixed offsets handed out once, each thread its own zero-filled block of
// them, initial values copied in on demand and the block freed when the thread's state ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <vector>

#include "win/sync.h"
#include "win/types.h"

class CPmcThreadLocalStore {
public:
    static constexpr size_t kBlockSize = 0x40000;

    // The process's store, made on first call; null when memory runs out.
    static CPmcThreadLocalStore* get_store();

    explicit CPmcThreadLocalStore(size_t block_size);
    ~CPmcThreadLocalStore();
    CPmcThreadLocalStore(const CPmcThreadLocalStore&) = delete;
    CPmcThreadLocalStore& operator=(const CPmcThreadLocalStore&) = delete;

    bool ok() const { return ok_; }
    // Offset of size fresh bytes, aligned to their size up to 8, or -1 when the block would be full.
    long allocate(size_t size);
    // The calling thread's block plus offset (the block is made on first use); null on failure.
    void* address_of(long offset);
    void* thread_block();
    void free_thread_block();

    size_t block_size() const { return block_size_; }
    size_t next_free() const { return next_free_; }

private:
    CRITICAL_SECTION lock_;
    pthread_key_t key_{};
    bool ok_ = false;
    size_t block_size_;
    size_t next_free_ = 0;
};

// Descriptor of one variable with an initial value. init copies it into the calling
// thread's slot; cleanup runs when the thread's state ends.
struct PmcThreadVariable {
    void (*init)(const PmcThreadVariable& self) = nullptr;
    void (*cleanup)(const PmcThreadVariable& self) = nullptr;
    long offset = -1;
    std::vector<uint8_t> initial;
};

class CPmcThreadInitRegistry {
public:
    static CPmcThreadInitRegistry* get_init_registry();

    CPmcThreadInitRegistry();
    ~CPmcThreadInitRegistry();
    CPmcThreadInitRegistry(const CPmcThreadInitRegistry&) = delete;
    CPmcThreadInitRegistry& operator=(const CPmcThreadInitRegistry&) = delete;

    void register_variable(const PmcThreadVariable& descriptor);
    void run_initialisers();
    // Cleanups in order, then the calling thread's block of the process's store is freed.
    void run_cleanups();
    size_t count() const { return variables_.size(); }

private:
    CRITICAL_SECTION lock_;
    std::vector<PmcThreadVariable> variables_;
};

// Declares one variable in the process's store: allocates its slot, gives the calling
// thread's slot the initial value and, when that is not all zero, registers it so every
// thread's initialisation copies it. Returns the offset, or -1 when the store is full
// (the offset must then not be used).
long pmc_declare_thread_variable(const void* initial, size_t size);

// Typed access to a declared slot in the calling thread's block.
template <typename T>
T* pmc_thread_variable(long offset) {
    if (offset < 0) return nullptr;
    CPmcThreadLocalStore* store = CPmcThreadLocalStore::get_store();
    return store ? static_cast<T*>(store->address_of(offset)) : nullptr;
}
