// Suspended-start threads on std::thread with a start gate.
#include "thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pralix {

// Holds a new thread at a gate until its owner lets it go. run() waits for resumed or cancelled,
// calls the routine only if resumed, then sets ended, which waitFor() and hasEnded() read. One
// condition variable carries both the gate and the end, so each wait tests its own flags. The
// destructor cancels a thread still at the gate and then joins.
struct Thread::State {
    explicit State(Routine start) : routine(std::move(start)) {}
    void run();

    Routine routine;
    // Guards the three state flags below; the condition signals their changes.
    std::mutex mutex;
    std::condition_variable changed;
    bool resumed = false;
    bool cancelled = false;
    bool ended = false;
    std::thread thread;  // started after every other member exists
};

void Thread::State::run() {
    bool runRoutine = false;
    {
        std::unique_lock<std::mutex> hold(mutex);
        // The predicate also catches a resume() that came before this wait began.
        changed.wait(hold, [this] { return resumed || cancelled; });
        runRoutine = resumed;
    }
    // Runs without the mutex, so other threads can call waitFor() or hasEnded() meanwhile.
    if (runRoutine && routine) routine();
    {
        std::lock_guard<std::mutex> hold(mutex);
        ended = true;
    }
    changed.notify_all();
}

Thread::Thread(Routine routine)
    : id_(newThreadId()), state_(std::make_unique<State>(std::move(routine))) {
    // The raw pointer stays valid because the destructor joins before state_ is freed.
    State* state = state_.get();
    state->thread = std::thread([state] { state->run(); });
}

Thread::~Thread() {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        if (!state_->resumed) state_->cancelled = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

void Thread::resume() {
    {
        std::lock_guard<std::mutex> hold(state_->mutex);
        state_->resumed = true;
    }
    state_->changed.notify_all();
}

bool Thread::waitFor(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(state_->mutex);
    return state_->changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                    [this] { return state_->ended; });
}

bool Thread::hasEnded() {
    std::lock_guard<std::mutex> hold(state_->mutex);
    return state_->ended;
}

bool Thread::isCurrent() const { return std::this_thread::get_id() == state_->thread.get_id(); }

}  // namespace pralix
