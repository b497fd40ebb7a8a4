// Runtime of the SNMP client library: text string, semaphore, thread and module loading.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "win/types.h"

// A growable byte string in the process's multibyte code page; data is never null.
class CPmcString {
public:
    static constexpr uint32_t npos = 0xFFFFFFFFu;

    CPmcString();
    CPmcString(const char* text);
    CPmcString(const char* bytes, uint32_t length);
    CPmcString(const CPmcString& other);
    CPmcString& operator=(const CPmcString& other);
    ~CPmcString();

    void assign(const char* text);
    void assign(const char* bytes, uint32_t length);
    void assign(const CPmcString& other);

    void append(const char* text);
    void append(const char* bytes, uint32_t length);
    void append(char c);
    void append(const CPmcString& other);

    uint32_t find(const char* text, uint32_t start = 0) const;
    uint32_t find_char(char c, uint32_t start = 0) const;
    uint32_t rfind(const char* text, uint32_t start = npos) const;
    uint32_t rfind_char(char c) const;

    void erase(uint32_t pos, uint32_t count = npos);
    void substring(CPmcString& target, uint32_t pos, uint32_t count = npos) const;

    uint32_t length() const { return length_; }
    bool is_empty() const { return length_ == 0; }
    const char* c_str() const { return data_; }
    // Bytes of the owned block including the terminator; 0 without a block.
    uint32_t capacity() const { return capacity_; }

    bool is_lead_byte_at(uint32_t pos) const;

private:
    void free_block();
    bool is_trail_byte_at(uint32_t pos) const;

    uint32_t length_ = 0;
    uint32_t capacity_ = 0;
    char* data_;
};

bool operator==(const CPmcString& a, const CPmcString& b);
bool operator!=(const CPmcString& a, const CPmcString& b);
bool operator<(const CPmcString& a, const CPmcString& b);
bool operator>(const CPmcString& a, const CPmcString& b);
bool operator<=(const CPmcString& a, const CPmcString& b);
bool operator>=(const CPmcString& a, const CPmcString& b);
bool operator==(const CPmcString& a, const char* b);
bool operator!=(const CPmcString& a, const char* b);
bool operator<(const CPmcString& a, const char* b);
bool operator>(const CPmcString& a, const char* b);
bool operator<=(const CPmcString& a, const char* b);
bool operator>=(const CPmcString& a, const char* b);
bool operator==(const char* a, const CPmcString& b);
bool operator!=(const char* a, const CPmcString& b);
bool operator<(const char* a, const CPmcString& b);
bool operator>(const char* a, const CPmcString& b);
bool operator<=(const char* a, const CPmcString& b);
bool operator>=(const char* a, const CPmcString& b);

// Lead-byte test of the multibyte code page the strings use: the process's ANSI code
// page unless another test is installed (null restores it).
using PmcLeadByteTest = bool (*)(unsigned char);
bool pmc_is_lead_byte(unsigned char c);
void pmc_set_lead_byte_test(PmcLeadByteTest test);

// A counting semaphore.
class CPmcSemaphore {
public:
    CPmcSemaphore(int32_t initial, int32_t maximum);
    ~CPmcSemaphore();
    CPmcSemaphore(const CPmcSemaphore&) = delete;
    CPmcSemaphore& operator=(const CPmcSemaphore&) = delete;

    // 0 obtained, 1 time-out, -1 failure; milliseconds -1 waits without limit.
    int32_t wait(int32_t milliseconds);
    bool release(int32_t count);

private:
    struct State;
    State* handle_;
};

// Something a thread can run: slot 0 release, slot 1 run.
class IPmcRunnable {
public:
    virtual void release() = 0;
    virtual int32_t run() = 0;

protected:
    ~IPmcRunnable() = default;
};

// Thread states.
enum : int32_t {
    PMC_THREAD_CREATED = 0,
    PMC_THREAD_IDLE = 1,
    PMC_THREAD_STOPPING = 2,
    PMC_THREAD_RUNNING = 3,
    PMC_THREAD_SUSPENDED = 4,
};

// Base of the library's threads. A new thread waits until start; suspension is
// cooperative: a running thread stops at its next is_stop_requested poll (or at once
// when it suspends itself) until it is resumed or asked to stop.
class CPmcThread : public IPmcRunnable {
public:
    CPmcThread();
    CPmcThread(const CPmcThread&) = delete;
    CPmcThread& operator=(const CPmcThread&) = delete;

    void release() override;                  // 0
    int32_t run() override;                   // 1
    virtual void start();                     // 2
    virtual void suspend();                   // 3
    virtual void resume();                    // 4
    virtual void request_stop();              // 5
    virtual void join();                      // 6
    virtual int32_t get_state();              // 7
    virtual IPmcRunnable* get_task();         // 8
    virtual uintptr_t get_user_value();       // 9
    virtual ~CPmcThread();

    // Starts the thread suspended; -3 when it cannot be created.
    int32_t create(IPmcRunnable* task, uintptr_t value);
    bool is_stop_requested();
    uint32_t thread_id() const { return thread_id_; }

private:
    void body();
    void wait_while_held(std::unique_lock<std::mutex>& lock);

    std::thread handle_;
    uint32_t thread_id_ = 0;
    IPmcRunnable* task_ = nullptr;
    uintptr_t value_ = 0;
    int32_t state_ = PMC_THREAD_IDLE;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_flag_ = false;
    bool ended_ = true;
    bool abandoned_ = false;
};

// Loads a platform library by name: mode 0 ordinary search then the altered search path,
// 1 ordinary only, 2 altered only.
HMODULE load_module(const char* name, int32_t mode);
// Mode 0 unloads; mode 1 unloads on the NT family only; other modes do nothing.
int32_t unload_module(HMODULE module, int32_t mode);
