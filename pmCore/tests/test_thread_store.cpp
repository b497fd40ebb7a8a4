// Per-thread store: own blocks per thread, initial values, freeing, the full-block limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "pmc_thread_store.h"

namespace {

// The declaring thread sees the initial value at once, but each new thread runs run_initialisers
// before use and run_cleanups before it ends.
TEST(ThreadStore, EachThreadSeesItsOwnValue) {
    const int32_t initial = 7;
    long offset = pmc_declare_thread_variable(&initial, sizeof initial);
    ASSERT_GE(offset, 0);
    EXPECT_EQ(*pmc_thread_variable<int32_t>(offset), 7);
    int32_t seen[2] = {};
    // Each thread writes its own value and yields so the other can run; if the two shared a block,
    // one of them would read the other's value.
    auto body = [offset, &seen](int i) {
        CPmcThreadInitRegistry::get_init_registry()->run_initialisers();
        int32_t* v = pmc_thread_variable<int32_t>(offset);
        *v = 100 + i;
        std::this_thread::yield();
        seen[i] = *pmc_thread_variable<int32_t>(offset);
        CPmcThreadInitRegistry::get_init_registry()->run_cleanups();
    };
    std::thread a(body, 0), b(body, 1);
    a.join();
    b.join();
    EXPECT_EQ(seen[0], 100);
    EXPECT_EQ(seen[1], 101);
    // The threads' writes went to their own blocks, not to the declaring thread's.
    EXPECT_EQ(*pmc_thread_variable<int32_t>(offset), 7) << "the declaring thread keeps its own value";
}

// A block touched before run_initialisers is all zero; run_cleanups frees it, and the next access
// starts a fresh zeroed block that needs run_initialisers again.
TEST(ThreadStore, ShutdownStartsTheThreadOverFromZero) {
    const int64_t initial = 42;
    long with_value = pmc_declare_thread_variable(&initial, sizeof initial);
    const int64_t zero = 0;
    long zeroed = pmc_declare_thread_variable(&zero, sizeof zero);
    ASSERT_GE(with_value, 0);
    ASSERT_GE(zeroed, 0);
    std::thread([&] {
        *pmc_thread_variable<int64_t>(zeroed) = 5;
        EXPECT_EQ(*pmc_thread_variable<int64_t>(with_value), 0) << "a fresh block is zero";
        CPmcThreadInitRegistry::get_init_registry()->run_initialisers();
        EXPECT_EQ(*pmc_thread_variable<int64_t>(with_value), 42);
        *pmc_thread_variable<int64_t>(with_value) = 9;
        CPmcThreadInitRegistry::get_init_registry()->run_cleanups();
        // After run_cleanups both variables read 0, so the earlier writes of 9 and 5 did not
        // survive.
        EXPECT_EQ(*pmc_thread_variable<int64_t>(with_value), 0);
        EXPECT_EQ(*pmc_thread_variable<int64_t>(zeroed), 0);
        CPmcThreadInitRegistry::get_init_registry()->run_initialisers();
        EXPECT_EQ(*pmc_thread_variable<int64_t>(with_value), 42);
        CPmcThreadInitRegistry::get_init_registry()->run_cleanups();
    }).join();
}

// The block is 262144 bytes, as address_of shows: 262143 is valid and 262144 is not, and one
// allocation may never end exactly at the block's end.
TEST(ThreadStore, AllocateNeverHandsOutTheLastByte) {
    CPmcThreadLocalStore store(CPmcThreadLocalStore::kBlockSize);
    ASSERT_TRUE(store.ok());
    EXPECT_EQ(store.allocate(262128), 0);
    // 262128 + 16 = 262144 would reach the end of the block, so it is refused with -1.
    EXPECT_EQ(store.allocate(16), -1);
    long other = -2;
    // Offsets are shared by all threads, so an allocation from another thread continues at 262128;
    // 262128 + 15 = 262143 stays inside.
    std::thread([&] { other = store.allocate(15); }).join();
    EXPECT_EQ(other, 262128);
    // Only the last byte is left, and it is never handed out.
    EXPECT_EQ(store.allocate(1), -1);
    EXPECT_EQ(store.address_of(-1), nullptr);
    EXPECT_EQ(store.address_of(262144), nullptr);
    EXPECT_NE(store.address_of(262143), nullptr);
    // Frees this thread's block, because no run_cleanups runs in this test.
    store.free_thread_block();
}

}  // namespace
