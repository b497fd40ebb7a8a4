// CPmcSemaphore and CPmcThread over the C++ thread library.
#include <chrono>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

#include "pmc_runtime.h"

struct CPmcSemaphore::State {
    std::mutex lock;
    std::condition_variable changed;
    int32_t count;
    int32_t maximum;
};

// Invalid counts leave handle_ null; wait then returns -1 and release returns false.
CPmcSemaphore::CPmcSemaphore(int32_t initial, int32_t maximum) : handle_(nullptr) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return;
    handle_ = new (std::nothrow) State{{}, {}, initial, maximum};
}

CPmcSemaphore::~CPmcSemaphore() { delete handle_; }

// A negative timeout waits without limit. Returns 1 when the time ran out with no count taken, and
// 0 when one count was taken.
int32_t CPmcSemaphore::wait(int32_t milliseconds) {
    if (!handle_) return -1;
    std::unique_lock<std::mutex> lock(handle_->lock);
    auto ready = [this] { return handle_->count > 0; };
    if (milliseconds < 0) {
        handle_->changed.wait(lock, ready);
    } else if (!handle_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
        return 1;
    }
    --handle_->count;
    return 0;
}

bool CPmcSemaphore::release(int32_t count) {
    if (!handle_ || count <= 0) return false;
    {
        std::lock_guard<std::mutex> lock(handle_->lock);
        // Written as a subtraction so the check cannot overflow. A release that would pass the
        // maximum changes nothing and returns false.
        if (count > handle_->maximum - handle_->count) return false;
        handle_->count += count;
    }
    handle_->changed.notify_all();
    return true;
}

CPmcThread::CPmcThread() = default;

// A thread that was created but never started is marked abandoned and woken so the join can
// finish. The task handed to create is released here.
CPmcThread::~CPmcThread() {
    if (handle_.joinable()) {
        {
            // A thread that was never started leaves without running its body.
            std::lock_guard<std::mutex> lock(lock_);
            if (state_ == PMC_THREAD_CREATED) abandoned_ = true;
        }
        wake_.notify_all();
        handle_.join();
        thread_id_ = 0;
    }
    if (task_) task_->release();
}

void CPmcThread::release() { delete this; }

int32_t CPmcThread::run() { return 0; }

// Fails with -3 while an earlier thread is still joinable. The new thread waits in the created
// state until start. create returns only after the body has published its system thread id, so
// thread_id_ is set on success.
int32_t CPmcThread::create(IPmcRunnable* task, uintptr_t value) {
    if (handle_.joinable()) return -3;
    {
        std::lock_guard<std::mutex> lock(lock_);
        state_ = PMC_THREAD_CREATED;
        stop_flag_ = false;
        ended_ = false;
        abandoned_ = false;
        thread_id_ = 0;
        task_ = task;
        value_ = value;
    }
    try {
        handle_ = std::thread(&CPmcThread::body, this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(lock_);
        state_ = PMC_THREAD_IDLE;
        ended_ = true;
        task_ = nullptr;
        value_ = 0;
        return -3;
    }
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return thread_id_ != 0; });
    return 0;
}

void CPmcThread::wait_while_held(std::unique_lock<std::mutex>& lock) {
    wake_.wait(lock, [this] { return abandoned_ || (state_ != PMC_THREAD_CREATED && state_ != PMC_THREAD_SUSPENDED); });
}

// The lock is held except while the task runs, so start, suspend and the other calls can proceed
// in the meantime. Runs the given task if there is one, otherwise the virtual run().
void CPmcThread::body() {
    std::unique_lock<std::mutex> lock(lock_);
    thread_id_ = static_cast<uint32_t>(syscall(SYS_gettid));
    wake_.notify_all();
    wait_while_held(lock);
    if (!abandoned_) {
        IPmcRunnable* task = task_;
        lock.unlock();
        if (task)
            task->run();
        else
            run();
        lock.lock();
    }
    // Set on every exit, abandoned or not, so join can return.
    state_ = PMC_THREAD_IDLE;
    ended_ = true;
    wake_.notify_all();
}

void CPmcThread::start() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (state_ != PMC_THREAD_CREATED) return;
        state_ = PMC_THREAD_RUNNING;
    }
    wake_.notify_all();
}

void CPmcThread::suspend() {
    std::unique_lock<std::mutex> lock(lock_);
    if (state_ != PMC_THREAD_RUNNING) return;
    state_ = PMC_THREAD_SUSPENDED;
    // Another thread's execution is held at its next poll; our own is held here.
    if (handle_.joinable() && std::this_thread::get_id() == handle_.get_id()) wait_while_held(lock);
}

void CPmcThread::resume() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (state_ != PMC_THREAD_SUSPENDED) return;
        state_ = PMC_THREAD_RUNNING;
    }
    wake_.notify_all();
}

// Only the first request counts. Leaving the created or suspended state also releases a thread
// held in wait_while_held, so a thread that was never started then runs its body with the stop
// flag already set.
void CPmcThread::request_stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (stop_flag_) return;
        state_ = PMC_THREAD_STOPPING;
        stop_flag_ = true;
    }
    wake_.notify_all();
}

// Waits only until the body has ended; the destructor does the actual join. Called on the thread
// itself, it returns at once.
void CPmcThread::join() {
    if (!handle_.joinable() || std::this_thread::get_id() == handle_.get_id()) return;
    std::unique_lock<std::mutex> lock(lock_);
    wake_.wait(lock, [this] { return ended_; });
}

int32_t CPmcThread::get_state() {
    std::lock_guard<std::mutex> lock(lock_);
    return state_;
}

// Read without the lock; it holds the task given to create.
IPmcRunnable* CPmcThread::get_task() { return task_; }

uintptr_t CPmcThread::get_user_value() { return value_; }

// On the thread itself, this is the poll point where a suspend from another thread holds it.
bool CPmcThread::is_stop_requested() {
    std::unique_lock<std::mutex> lock(lock_);
    if (handle_.joinable() && std::this_thread::get_id() == handle_.get_id()) wait_while_held(lock);
    return stop_flag_;
}
