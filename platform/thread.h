// Threads that are created suspended, resumed, and waited for with a time limit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace pralix {

// One thread of execution. It is created suspended: the start routine runs only after
// resume(). The owner always joins it: the destructor waits for a resumed routine to return,
// and a thread that was never resumed ends without running its routine. Not copied or moved.
// On Windows: CreateThread (suspended), ResumeThread, WaitForSingleObject, CloseHandle.
class Thread {
public:
    using Routine = std::function<void()>;

    // Creates the thread suspended. Throws std::system_error when the system has no thread left.
    explicit Thread(Routine routine);
    // Joins: waits without limit for a resumed routine to return.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Lets the routine run. Further calls do nothing. Thread-safe.
    void resume();

    // Waits at most timeoutMs milliseconds for the routine to return; true when it has returned
    // (also at once for a routine that already returned). A thread that is never resumed never
    // returns. Thread-safe; must not be called from the thread itself with a non-zero limit
    // (it would only wait out the limit).
    bool waitFor(uint32_t timeoutMs);

    // True once the routine has returned. Thread-safe.
    bool hasEnded();

    // A process-unique id, never 0. Thread-safe.
    uint32_t id() const { return id_; }

    // True when called on this thread. Thread-safe.
    bool isCurrent() const;

    // The system's part of the thread, defined per platform.
    struct State;

private:
    const uint32_t id_;
    std::unique_ptr<State> state_;
};

// Ids count up from 1 and skip 0 when they wrap, since 0 means "no thread" to callers.
uint32_t newThreadId();

}  // namespace pralix
