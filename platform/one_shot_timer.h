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

// Removes a pending timer so that it never fires, without ever waiting: a callback that has
// already started runs on. For a caller that holds a lock which the callback takes, where
// killTimer could wait forever. Returns true when a pending timer was removed; false for a
// timer whose callback has started (it may still be running), or one that fired, was killed or
// never existed. Thread-safe.
bool cancelTimer(TimerId id);

// True when called on the timer thread.
bool isTimerThread();

// Owns at most one timer at a time; the destructor kills it (with killTimer's waiting rule).
// Not copied or moved. Not thread-safe itself: the owner serialises start, cancel, kill and id.
class OneShotTimer {
public:
    OneShotTimer() = default;
    ~OneShotTimer() { kill(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Kills the running timer, if any (waiting as killTimer does; none after cancel()), and
    // starts a new one. A callback of a timer cancelled earlier is not waited for here.
    void start(uint32_t delayMs, TimerCallback callback) {
        if (id_ != 0) killTimer(id_);
        id_ = startTimer(delayMs, std::move(callback));
    }
    // Stops the timer without waiting (cancelTimer): a pending timer never fires, a callback
    // that has started runs on. id() becomes 0. kill() and the destructor still wait for such a
    // callback, so an owner may cancel under a lock the callback takes and kill without it.
    void cancel() {
        // Callbacks run one at a time on the timer thread, and a timer started after this one
        // was cancelled fires only after this one's callback has started. So when a later
        // cancel finds its timer started too, this callback has returned: remembering the
        // latest started one is enough.
        if (id_ != 0 && !cancelTimer(id_)) started_ = id_;
        id_ = 0;
    }
    // Kills the timer, if any, and waits for a callback of a timer cancelled earlier that may
    // still run (with killTimer's waiting rule); id() becomes 0.
    void kill() {
        if (id_ != 0) killTimer(id_);
        if (started_ != 0) killTimer(started_);
        id_ = 0;
        started_ = 0;
    }
    // Id of the timer last started and not killed since, or 0.
    TimerId id() const { return id_; }

private:
    TimerId id_ = 0;
    TimerId started_ = 0;  // cancelled after its callback had started, 0 when none
};

}  // namespace pralix
