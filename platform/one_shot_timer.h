// One-shot timers with millisecond resolution, all called back on one timer thread.
#pragma once

#include <cstdint>
#include <functional>

namespace pralix {

using TimerId = uint32_t;
using TimerCallback = std::function<void()>;

// Starts a timer that calls callback once, on the process's timer thread, delayMs milliseconds
// from now (0: as soon as possible). Timers due at the same moment fire in the order they were
// started. Returns the timer's id, never 0. Thread-safe; may be called from a callback.
TimerId startTimer(uint32_t delayMs, TimerCallback callback);

// Kills a timer. A timer that has not fired yet never fires. When its callback is running,
// killTimer waits until the callback has returned, except when it is called on the timer
// thread itself (from a callback), where it returns at once. Ids of timers that already fired,
// were killed, or never existed are ignored. Returns true when a pending timer was removed
// before its callback started. Thread-safe. Never call it while holding a lock that the
// callback takes, from outside the callback: that would wait forever.
bool killTimer(TimerId id);

// True when called on the timer thread.
bool isTimerThread();

// Owns at most one timer at a time; the destructor kills it (with killTimer's waiting rule).
// Not copied or moved. Not thread-safe itself: the owner serialises start, kill and id.
class OneShotTimer {
public:
    OneShotTimer() = default;
    ~OneShotTimer() { kill(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Kills the running timer, if any, and starts a new one.
    void start(uint32_t delayMs, TimerCallback callback) {
        kill();
        id_ = startTimer(delayMs, std::move(callback));
    }
    // Kills the timer, if any; id() becomes 0.
    void kill() {
        if (id_ != 0) killTimer(id_);
        id_ = 0;
    }
    // Id of the timer last started and not killed since, or 0.
    TimerId id() const { return id_; }

private:
    TimerId id_ = 0;
};

}  // namespace pralix
