/*
 * Tests for the runtime helpers: CPmcString's block sizes, copies from its own data, searches that
 * respect double-byte characters, erasing and comparison; CPmcSemaphore's count limits; and
 * CPmcThread's states. A thread moves from IDLE to CREATED on create, to RUNNING on start, to
 * SUSPENDED on suspend, to STOPPING on request_stop and back to IDLE on join. Lead-byte handling
 * is switched on only inside a DbcsScope, so the other string tests see single-byte text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pmc_runtime.h"

namespace {

// Shift-JIS lead bytes.
bool sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Installs the lead-byte test for its lifetime and removes it on exit, so a failing assertion
// cannot leave double-byte mode on for later tests.
struct DbcsScope {
    DbcsScope() { pmc_set_lead_byte_test(&sjis_lead); }
    ~DbcsScope() { pmc_set_lead_byte_test(nullptr); }
};

}  // namespace

// An empty string has no block yet still gives a readable c_str.
TEST(PmcString, CapacityClasses) {
    CPmcString s;
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_NE(s.c_str(), nullptr);
    // 63 characters plus the terminator fill a 64-byte block exactly.
    s.assign(std::string(63, 'a').c_str());
    EXPECT_EQ(s.capacity(), 64u);
    // The 65th byte needed moves the block from 64 to 128.
    s.append('b');
    EXPECT_EQ(s.capacity(), 128u);
    EXPECT_EQ(s.length(), 64u);
    // At this size the block is the length plus the terminator: 2000 + 1 = 2001.
    s.assign(std::string(2000, 'x').c_str());
    EXPECT_EQ(s.capacity(), 2001u);
    s.assign("short");
    EXPECT_EQ(s.capacity(), 2001u) << "a shrinking string keeps its block";
    // Assigning an empty string frees the block, back to capacity 0.
    s.assign("", 0);
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_STREQ(s.c_str(), "");
}

// Each call takes its source from the string's own buffer, so assign, append and substring must
// read the source before they overwrite or move that buffer.
TEST(PmcString, AssignFromOwnData) {
    CPmcString s("hello world");
    s.assign(s.c_str());
    EXPECT_EQ(s, "hello world");
    s.assign(s.c_str() + 6, 5);
    EXPECT_EQ(s, "world");
    s.append(s);
    EXPECT_EQ(s, "worldworld");
    s.substring(s, 5, 3);
    EXPECT_EQ(s, "wor");
}

TEST(PmcString, Searches) {
    CPmcString s("a.b.c.b");
    EXPECT_EQ(s.find("b"), 2u);
    EXPECT_EQ(s.find("b", 3), 6u);
    // A start at the length leaves no room for a match and gives npos.
    EXPECT_EQ(s.find("b", s.length()), CPmcString::npos);
    EXPECT_EQ(s.find_char('c'), 4u);
    // The terminator is never found as a character.
    EXPECT_EQ(s.find_char(0), CPmcString::npos);
    EXPECT_EQ(s.rfind("b"), 6u);
    // The start is the last position a match may begin at: from 5 the match at 6 is out of reach,
    // so the one at 2 is found.
    EXPECT_EQ(s.rfind("b", 5), 2u);
    // A start past the end is not clamped; it gives npos.
    EXPECT_EQ(s.rfind("b", 100), CPmcString::npos);
    EXPECT_EQ(s.rfind_char('.'), 5u);
    EXPECT_EQ(s.rfind_char('z'), CPmcString::npos);
}

TEST(PmcString, DoubleByteCharacters) {
    DbcsScope dbcs;
    // 0x83 0x5C is one character whose second byte is a backslash.
    const char text[] = {'a', '\x83', '\x5C', 'b', 0};
    CPmcString s(text);
    // The backslash is the second byte of a double-byte character, so neither search may stop on
    // it.
    EXPECT_EQ(s.rfind_char('\\'), CPmcString::npos);
    EXPECT_EQ(s.find_char('\\'), CPmcString::npos);
    EXPECT_TRUE(s.is_lead_byte_at(1));
    EXPECT_FALSE(s.is_lead_byte_at(2));
    // A position past the end counts as no lead byte.
    EXPECT_FALSE(s.is_lead_byte_at(10));
    EXPECT_EQ(s.rfind("\x83\x5C", 2), 1u) << "a candidate on a second byte moves to its first";
    const char both[] = {'\\', '\x83', '\x5C', 0};
    CPmcString t(both);
    // The real backslash at 0 is still found, although the search passes the double-byte one on
    // its way down.
    EXPECT_EQ(t.rfind_char('\\'), 0u);
}

TEST(PmcString, EraseAndSubstring) {
    CPmcString s("abcdef");
    s.erase(1, 2);
    EXPECT_EQ(s, "adef");
    // An erase that starts past the end leaves the string as it is.
    s.erase(10, 1);
    EXPECT_EQ(s, "adef");
    s.erase(2);
    EXPECT_EQ(s, "ad");
    // Erasing everything frees the block, so capacity drops to 0.
    s.erase(0, CPmcString::npos);
    EXPECT_TRUE(s.is_empty());
    EXPECT_EQ(s.capacity(), 0u);
    CPmcString src("1.3.6.1"), dst("old");
    // substring overwrites the destination's old text with 3 characters from offset 2.
    src.substring(dst, 2, 3);
    EXPECT_EQ(dst, "3.6");
    // A start equal to the length gives an empty result.
    src.substring(dst, 7);
    EXPECT_TRUE(dst.is_empty());
}

TEST(PmcString, ComparisonIsUnsignedBytewise) {
    CPmcString a("abc"), b("abd"), hi("\xE0");
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > "abc");
    EXPECT_TRUE("abc" == a);
    // 0xE0 compared as unsigned is above 'a', so the longer-looking "abc" sorts first.
    EXPECT_TRUE(a < hi) << "bytes above 0x7F sort after ASCII";
    EXPECT_TRUE(a <= "abc" && a >= "abc" && a != b);
}

TEST(PmcSemaphore, WaitAndRelease) {
    // Starts with a count of 0 and a maximum of 2.
    CPmcSemaphore sem(0, 2);
    // wait returns 1 when no count is available before the timeout.
    EXPECT_EQ(sem.wait(0), 1);
    EXPECT_FALSE(sem.release(0));
    // Releasing 2 brings the count to its maximum of 2.
    EXPECT_TRUE(sem.release(2));
    EXPECT_FALSE(sem.release(1)) << "beyond the maximum";
    EXPECT_EQ(sem.wait(0), 0);
    // The count is still 1, so a wait with -1 returns 0 at once.
    EXPECT_EQ(sem.wait(-1), 0);
    EXPECT_EQ(sem.wait(0), 1);
    // An initial count above the maximum leaves the semaphore unusable, and wait reports -1.
    CPmcSemaphore broken(5, 1);
    EXPECT_EQ(broken.wait(0), -1);
}

namespace {

// Loops until a stop is requested, counting one loop per millisecond; ran and loops are atomic
// because the test thread reads them while run writes them.
class CountingThread final : public CPmcThread {
public:
    int32_t run() override {
        ran = true;
        while (!is_stop_requested()) {
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    std::atomic<bool> ran{false};
    std::atomic<int> loops{0};
};

// Counts its releases through the shared counter before deleting itself, so a test can check that
// the thread released its task once.
class Task final : public IPmcRunnable {
public:
    explicit Task(std::atomic<int>* released) : released_(released) {}
    void release() override {
        ++*released_;
        delete this;
    }
    int32_t run() override {
        ran = true;
        return 0;
    }
    std::atomic<bool> ran{false};

private:
    std::atomic<int>* released_;
};

}  // namespace

TEST(PmcThread, CreatedSuspendedStartsOnStart) {
    auto* t = new CountingThread;
    EXPECT_EQ(t->get_state(), PMC_THREAD_IDLE);
    ASSERT_EQ(t->create(nullptr, 0), 0);
    EXPECT_EQ(t->get_state(), PMC_THREAD_CREATED);
    // The pause gives a wrongly started thread time to run before ran is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(t->ran) << "a created thread waits for start";
    t->resume();
    EXPECT_EQ(t->get_state(), PMC_THREAD_CREATED) << "resume works on suspended threads only";
    t->start();
    EXPECT_EQ(t->get_state(), PMC_THREAD_RUNNING);
    // A second start and a resume while running leave the state unchanged.
    t->start();
    t->resume();
    EXPECT_EQ(t->get_state(), PMC_THREAD_RUNNING);
    while (t->loops < 2) std::this_thread::yield();

    t->suspend();
    EXPECT_EQ(t->get_state(), PMC_THREAD_SUSPENDED);
    // The first pause lets the thread reach its next poll; the counter must then stay still for
    // the next 30 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int held = t->loops;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(t->loops, held) << "a suspended thread stops at its next poll";
    t->resume();
    while (t->loops == held) std::this_thread::yield();

    t->request_stop();
    EXPECT_EQ(t->get_state(), PMC_THREAD_STOPPING);
    // A second stop request does no harm.
    t->request_stop();
    t->join();
    EXPECT_EQ(t->get_state(), PMC_THREAD_IDLE);
    t->release();
}

TEST(PmcThread, StopReleasesASuspendedThread) {
    auto* t = new CountingThread;
    // The user value passed to create comes back from get_user_value.
    ASSERT_EQ(t->create(nullptr, 7), 0);
    EXPECT_EQ(t->get_user_value(), 7u);
    t->start();
    t->suspend();
    // A stop request must wake a suspended thread, or join would never return.
    t->request_stop();
    t->join();
    EXPECT_EQ(t->get_state(), PMC_THREAD_IDLE);
    t->release();
}

TEST(PmcThread, RunsTaskAndReleasesIt) {
    std::atomic<int> released{0};
    auto* task = new Task(&released);
    auto* t = new CPmcThread;
    ASSERT_EQ(t->create(task, 0), 0);
    EXPECT_EQ(t->get_task(), task);
    t->start();
    t->join();
    EXPECT_TRUE(task->ran);
    t->release();
    // The thread released its task once by the time the thread itself was released.
    EXPECT_EQ(released, 1);
}

TEST(PmcThread, NeverStartedThreadCanBeDestroyed) {
    std::atomic<int> released{0};
    auto* task = new Task(&released);
    auto* t = new CPmcThread;
    ASSERT_EQ(t->create(task, 0), 0);
    // A thread that was never started still releases its task when released.
    t->release();
    EXPECT_EQ(released, 1);
}
