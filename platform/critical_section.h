// Recursive critical sections with a scoped guard.
#pragma once

#include <mutex>

namespace pralix {

// A recursive lock, as a Windows critical section: the owning thread may enter it again and
// must leave it as often as it entered. Objects with identity: neither copied nor moved.
class CriticalSection {
public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }
    // Enters when that is possible without waiting; true when entered.
    bool tryEnter() { return mutex_.try_lock(); }

    // The BasicLockable names, so that std::lock_guard and std::unique_lock work as well.
    void lock() { enter(); }
    void unlock() { leave(); }
    bool try_lock() { return tryEnter(); }

    // Holds the critical section for the life of the guard.
    class Guard {
    public:
        explicit Guard(CriticalSection& section) : section_(section) { section_.enter(); }
        ~Guard() { section_.leave(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        CriticalSection& section_;
    };

private:
    std::recursive_mutex mutex_;
};

}  // namespace pralix
