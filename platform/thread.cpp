// Suspended-start threads on std::thread with a start gate.
#include "thread.h"

#include <atomic>
#include <chrono>

namespace pralix {

namespace {

// Ids count up from 1 and skip 0 when they wrap, since 0 means "no thread" to callers.
uint32_t newThreadId() {
    static std::atomic<uint32_t> next{1};
    uint32_t id = 0;
    while (id == 0) id = next.fetch_add(1);
    return id;
}

}  // namespace

Thread::Thread(Routine routine)
    : id_(newThreadId()), routine_(std::move(routine)), thread_([this] { run(); }) {}

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!resumed_) cancelled_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Thread::resume() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        resumed_ = true;
    }
    changed_.notify_all();
}

bool Thread::waitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return ended_; });
}

bool Thread::hasEnded() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ended_;
}

void Thread::run() {
    bool runRoutine = false;
    {
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return resumed_ || cancelled_; });
        runRoutine = resumed_;
    }
    if (runRoutine && routine_) routine_();
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

}  // namespace pralix
