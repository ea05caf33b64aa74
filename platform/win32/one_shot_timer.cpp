// One-shot timers on the multimedia timers timeSetEvent and timeKillEvent. The system calls
// every timer back on its one timer thread; this layer adds what the system leaves to the
// caller: a killed timer never calls back, and kill waits for a callback that is running.
#include "one_shot_timer.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>

namespace pralix {

namespace {

class TimerService {
public:
    TimerId start(uint32_t delayMs, TimerCallback callback) {
        std::lock_guard<std::mutex> hold(mutex_);
        TimerId id = 0;
        while (id == 0 || find(id) != pending_.end() || id == runningId_) id = nextId_++;
        // A timer restarted over and over (a grab timeout per round of images) reuses the
        // records of timers that are gone instead of allocating one per start.
        if (!spare_.empty()) {
            pending_.splice(pending_.end(), spare_, spare_.begin());
        } else {
            pending_.emplace_back();
        }
        Pending& timer = pending_.back();
        timer.id = id;
        timer.callback = std::move(callback);
        // The system may call back before timeSetEvent returns; the callback waits for this
        // lock and then finds the record complete.
        // Not TIME_KILL_SYNCHRONOUS: timeKillEvent then waits for a running callback, which may
        // itself wait for this lock. The lookup in run() makes a killed timer silent instead.
        timer.systemId = timeSetEvent(delayMs == 0 ? 1 : delayMs, 1, &TimerService::fire,
                                      static_cast<DWORD_PTR>(id),
                                      TIME_ONESHOT | TIME_CALLBACK_FUNCTION);
        if (timer.systemId == 0) {
            // No system timer left: the timer never fires, like one killed at once.
            timer.callback = nullptr;
            spare_.splice(spare_.end(), pending_, std::prev(pending_.end()));
        }
        return id;
    }

    bool kill(TimerId id) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (remove(id)) return true;
        if (!isServingThread()) callbackDone_.wait(hold, [&] { return runningId_ != id; });
        return false;
    }

    bool cancel(TimerId id) {
        std::lock_guard<std::mutex> hold(mutex_);
        return remove(id);
    }

    bool isServingThread() const { return GetCurrentThreadId() == servingThread_.load(); }

private:
    struct Pending {
        TimerId id = 0;
        UINT systemId = 0;
        TimerCallback callback;
    };

    std::list<Pending>::iterator find(TimerId id) {
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->id == id) return it;
        return pending_.end();
    }

    // Takes a pending timer off the system and out of the list. Lock held.
    bool remove(TimerId id) {
        auto found = find(id);
        if (found == pending_.end()) return false;
        // A callback of this timer that the system has begun finds no record and returns.
        timeKillEvent(found->systemId);
        found->callback = nullptr;
        spare_.splice(spare_.end(), pending_, found);
        return true;
    }

    static void CALLBACK fire(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        instance().run(static_cast<TimerId>(user));
    }

    void run(TimerId id) {
        servingThread_ = GetCurrentThreadId();
        std::unique_lock<std::mutex> hold(mutex_);
        auto found = find(id);
        if (found == pending_.end()) return;  // killed or cancelled meanwhile
        TimerCallback callback = std::move(found->callback);
        found->callback = nullptr;
        spare_.splice(spare_.end(), pending_, found);
        runningId_ = id;
        hold.unlock();
        if (callback) callback();
        callback = nullptr;  // anything the callback captured goes before kill() returns
        hold.lock();
        runningId_ = 0;
        callbackDone_.notify_all();
    }

public:
    static TimerService& instance() {
        static TimerService service;
        return service;
    }

private:
    // Guards every member below but servingThread_. Left while a callback runs.
    std::mutex mutex_;
    std::condition_variable callbackDone_;  // runningId_ went back to 0
    std::list<Pending> pending_;
    std::list<Pending> spare_;
    TimerId nextId_ = 1;
    TimerId runningId_ = 0;  // timer whose callback runs now, 0 when none
    std::atomic<DWORD> servingThread_{0};  // the system's timer thread, once it has called back
};

}  // namespace

TimerId startTimer(uint32_t delayMs, TimerCallback callback) {
    return TimerService::instance().start(delayMs, std::move(callback));
}

bool killTimer(TimerId id) { return id != 0 && TimerService::instance().kill(id); }

bool cancelTimer(TimerId id) { return id != 0 && TimerService::instance().cancel(id); }

bool isTimerThread() { return TimerService::instance().isServingThread(); }

}  // namespace pralix
