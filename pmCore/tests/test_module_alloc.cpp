/*
 * Checks loading and unloading modules by name and the small-block allocator. Blocks are allocated
 * and filled on one thread and freed on another, while OID values are created and released in bulk
 * there as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "pmc_runtime.h"
#include "pmc_small_alloc.h"
#include "pms_value.h"
#include "sandbox.h"

namespace {

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = prt::sandbox::make_temp(); }
    void TearDown() override { prt::sandbox::remove_temp(dir_); }
    std::string dir_;
};

}  // namespace

// Null and unknown names give nullptr with modes 0 and 2. Unload mode 7 returns 0 and leaves the
// module alone. Modes 1 and 0 both return 1.
TEST_F(ModuleTest, LoadAndUnloadByName) {
    EXPECT_EQ(load_module(nullptr, 0), nullptr);
    EXPECT_EQ(load_module("no-such-library.dll", 0), nullptr);
    EXPECT_EQ(load_module("no-such-library.dll", 2), nullptr);
    HMODULE k = load_module("kernel32.dll", 0);
    ASSERT_NE(k, nullptr) << "the platform serves kernel32 as a pseudo-module";
    EXPECT_EQ(unload_module(k, 7), 0) << "unknown modes do nothing";
    EXPECT_EQ(unload_module(k, 1), 1) << "NT family: unloaded";
    HMODULE again = load_module("kernel32.dll", 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(unload_module(again, 0), 1);
}

TEST(SmallAlloc, BlocksKeepTheirContentsAcrossThreads) {
    // Blocks of every class, freed on another thread than the one that made them.
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    // Sizes 1, 8, 15 … 295 make 43 blocks. Each is filled with the low byte of its own size, so
    // any overlap between blocks would show up in the check below.
    for (size_t size = 1; size <= 300; size += 7) {
        auto* p = static_cast<unsigned char*>(pmc_alloc_small(size));
        ASSERT_NE(p, nullptr);
        std::memset(p, static_cast<int>(size & 0xFF), size);
        blocks.emplace_back(p, size);
    }
    for (auto& [p, size] : blocks)
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(size & 0xFF));
    std::thread([&] {
        for (auto& [p, size] : blocks) pmc_free_small(p, size);
        // Values made and dropped in bulk on this thread.
        for (int round = 0; round < 3; ++round) {
            std::vector<IPmsValue*> values;
            // Three rounds of 500 OID values are created and then released, all on the worker
            // thread.
            for (int i = 0; i < 500; ++i) values.push_back(create_value_from_text("1.3.6.1.4.1.99", PMS_OID, nullptr));
            for (IPmsValue* v : values) v->release();
        }
    }).join();
    // Freeing a null pointer has to return without touching memory.
    pmc_free_small(nullptr, 16);
}
