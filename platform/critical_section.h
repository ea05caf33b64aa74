// Recursive critical sections with a scoped guard.
#pragma once

#ifndef _WIN32
#include <mutex>
#endif

namespace pralix {

// A recursive lock, a Windows critical section: the owning thread may enter it again and must
// leave it as often as it entered. On Windows it is the system's CRITICAL_SECTION; elsewhere a
// recursive mutex. Objects with identity: neither copied nor moved.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    void leave();
    // Enters when that is possible without waiting; true when entered.
    bool tryEnter();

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
#ifdef _WIN32
    // Room for the system's CRITICAL_SECTION (24 bytes on 32-bit, 40 on 64-bit Windows; the
    // source checks the size), so that this header needs no system header.
    alignas(void*) unsigned char section_[sizeof(void*) == 8 ? 40 : 24];
#else
    std::recursive_mutex mutex_;
#endif
};

}  // namespace pralix
