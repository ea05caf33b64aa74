// Critical sections, suspended threads and one-shot timers, with real threads and bounded waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "critical_section.h"
#include "one_shot_timer.h"
#include "performance_counter.h"
#include "thread.h"

namespace pralix::test {
namespace {

using namespace std::chrono_literals;

// A flag that one thread raises and another waits for, at most a bounded time.
class Signal {
public:
    // Notifies under the lock: a waiter that returns may destroy the signal at once.
    void raise() {
        std::lock_guard<std::mutex> hold(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [this] { return raised_; });
    }
    bool isRaised() {
        std::lock_guard<std::mutex> hold(mutex_);
        return raised_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

constexpr auto kLimit = 10s;  // bound of every wait for something that must happen

TEST(Platform_CriticalSection, OwnerEntersAgainOthersWait) {
    CriticalSection section;
    CriticalSection::Guard outer(section);
    {
        CriticalSection::Guard inner(section);  // recursive: no deadlock
        EXPECT_FALSE(std::async(std::launch::async, [&] { return section.tryEnter(); }).get());
    }
    EXPECT_FALSE(std::async(std::launch::async, [&] { return section.tryEnter(); }).get());
}

TEST(Platform_CriticalSection, LeftWhenTheLastGuardEnds) {
    CriticalSection section;
    { CriticalSection::Guard hold(section); }
    auto other = std::async(std::launch::async, [&] {
        const bool entered = section.tryEnter();
        if (entered) section.leave();
        return entered;
    });
    EXPECT_TRUE(other.get());
}

TEST(Platform_Thread, RunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    Thread thread([&] { ran = true; });
    EXPECT_NE(thread.id(), 0u);
    EXPECT_FALSE(thread.waitFor(20));
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(thread.hasEnded());
    thread.resume();
    EXPECT_TRUE(thread.waitFor(10000));
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(thread.hasEnded());
    EXPECT_TRUE(thread.waitFor(0));
}

TEST(Platform_Thread, WaitEndsAtItsLimitWhileTheRoutineRuns) {
    Signal release;
    Thread thread([&] { release.waitFor(kLimit); });
    thread.resume();
    const int64_t start = performanceCounter();
    EXPECT_FALSE(thread.waitFor(30));
    EXPECT_GE(elapsedSince(TimeUnit::Milliseconds, start), 29);
    release.raise();
    EXPECT_TRUE(thread.waitFor(10000));
}

TEST(Platform_Thread, NeverResumedThreadEndsWithoutRunning) {
    std::atomic<bool> ran{false};
    {
        Thread thread([&] { ran = true; });
    }
    EXPECT_FALSE(ran.load());
}

TEST(Platform_Thread, IdsDiffer) {
    Thread a([] {});
    Thread b([] {});
    EXPECT_NE(a.id(), b.id());
}

TEST(Platform_Timer, FiresOnceAfterItsDelayOnTheTimerThread) {
    Signal fired;
    std::atomic<int> calls{0};
    std::atomic<bool> onTimerThread{false};
    const int64_t start = performanceCounter();
    std::atomic<int64_t> firedAfter{-1};
    const TimerId id = startTimer(30, [&] {
        firedAfter = elapsedSince(TimeUnit::Milliseconds, start);
        onTimerThread = isTimerThread();
        ++calls;
        fired.raise();
    });
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(isTimerThread());
    ASSERT_TRUE(fired.waitFor(kLimit));
    EXPECT_GE(firedAfter.load(), 29);
    EXPECT_TRUE(onTimerThread.load());
    EXPECT_FALSE(killTimer(id));  // already fired: ignored
    EXPECT_EQ(calls.load(), 1);
}

TEST(Platform_Timer, FireInDeadlineOrder) {
    // Deadlines far apart compared with scheduling delays on a loaded machine; the state is
    // shared with the callbacks so that a failure cannot leave a timer writing into a finished
    // test.
    struct State {
        std::mutex mutex;
        std::vector<int> order;
        Signal last;
    };
    auto state = std::make_shared<State>();
    auto record = [state](int n) {
        std::lock_guard<std::mutex> hold(state->mutex);
        state->order.push_back(n);
        if (n == 3) state->last.raise();
    };
    startTimer(500, [record] { record(3); });
    startTimer(20, [record] { record(1); });
    startTimer(60, [record] { record(2); });
    ASSERT_TRUE(state->last.waitFor(kLimit));
    std::lock_guard<std::mutex> hold(state->mutex);
    EXPECT_EQ(state->order, (std::vector<int>{1, 2, 3}));
}

TEST(Platform_Timer, KilledBeforeFiringNeverFires) {
    std::atomic<bool> killedFired{false};
    Signal later;
    // The delay leaves ample time for the kill even on a loaded machine.
    const TimerId killed = startTimer(500, [&] { killedFired = true; });
    EXPECT_TRUE(killTimer(killed));
    EXPECT_FALSE(killTimer(killed));
    // A timer due later than the killed one: once it fired, the killed one would have too.
    startTimer(600, [&] { later.raise(); });
    ASSERT_TRUE(later.waitFor(kLimit));
    EXPECT_FALSE(killedFired.load());
}

TEST(Platform_Timer, KillFromOutsideWaitsForTheRunningCallback) {
    Signal entered;
    Signal release;
    std::atomic<bool> finished{false};
    const TimerId id = startTimer(0, [&] {
        entered.raise();
        release.waitFor(kLimit);
        finished = true;
    });
    ASSERT_TRUE(entered.waitFor(kLimit));
    std::atomic<bool> killReturned{false};
    std::atomic<bool> finishedWhenKillReturned{false};
    std::thread killer([&] {
        killTimer(id);
        finishedWhenKillReturned = finished.load();
        killReturned = true;
    });
    // Give the killer time to reach its wait; the check below holds however long this takes.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(killReturned.load());
    release.raise();
    killer.join();
    EXPECT_TRUE(finishedWhenKillReturned.load());
}

TEST(Platform_Timer, KillFromInsideItsOwnCallbackReturnsAtOnce) {
    Signal done;
    std::atomic<bool> killResult{true};
    TimerId id = 0;
    std::mutex idMutex;
    {
        std::lock_guard<std::mutex> hold(idMutex);
        id = startTimer(0, [&] {
            TimerId self = 0;
            {
                std::lock_guard<std::mutex> hold2(idMutex);
                self = id;
            }
            killResult = killTimer(self);  // would wait for itself forever if it waited
            done.raise();
        });
    }
    ASSERT_TRUE(done.waitFor(kLimit));
    EXPECT_FALSE(killResult.load());
}

TEST(Platform_Timer, CallbackCanKillAndStartOtherTimers) {
    Signal second;
    std::atomic<bool> otherFired{false};
    const TimerId other = startTimer(500, [&] { otherFired = true; });
    startTimer(0, [&] {
        killTimer(other);
        startTimer(0, [&] { second.raise(); });
    });
    ASSERT_TRUE(second.waitFor(kLimit));
    Signal after;
    startTimer(600, [&] { after.raise(); });
    ASSERT_TRUE(after.waitFor(kLimit));
    EXPECT_FALSE(otherFired.load());
}

TEST(Platform_Timer, CancelNeverWaitsForTheRunningCallback) {
    Signal entered;
    Signal release;
    Signal finished;
    const TimerId running = startTimer(0, [&] {
        entered.raise();
        release.waitFor(kLimit);
        finished.raise();
    });
    ASSERT_TRUE(entered.waitFor(kLimit));
    // The callback waits for this thread, so a waiting cancel would hang until kLimit.
    EXPECT_FALSE(cancelTimer(running));
    std::atomic<bool> pendingFired{false};
    const TimerId pending = startTimer(500, [&] { pendingFired = true; });
    EXPECT_TRUE(cancelTimer(pending));
    EXPECT_FALSE(cancelTimer(pending));
    release.raise();
    ASSERT_TRUE(finished.waitFor(kLimit));
    killTimer(running);  // the callback has returned: nothing of this test is touched later
    // Shared with the callback, which may still be leaving raise() when the wait returns.
    auto later = std::make_shared<Signal>();
    startTimer(600, [later] { later->raise(); });
    ASSERT_TRUE(later->waitFor(kLimit));
    EXPECT_FALSE(pendingFired.load());
}

TEST(Platform_Timer, OneShotTimerKillWaitsForACancelledCallback) {
    Signal entered;
    Signal release;
    std::atomic<bool> finished{false};
    OneShotTimer timer;
    timer.start(0, [&] {
        entered.raise();
        release.waitFor(kLimit);
        finished = true;
    });
    ASSERT_TRUE(entered.waitFor(kLimit));
    timer.cancel();  // returns at once although the callback still runs
    EXPECT_EQ(timer.id(), 0u);
    std::atomic<bool> finishedWhenKillReturned{false};
    std::thread killer([&] {
        timer.kill();
        finishedWhenKillReturned = finished.load();
    });
    // Give the killer time to reach its wait; the check below holds however long this takes.
    std::this_thread::sleep_for(20ms);
    release.raise();
    killer.join();
    EXPECT_TRUE(finishedWhenKillReturned.load());
}

TEST(Platform_Timer, OneShotTimerKillsOnDestruction) {
    std::atomic<bool> fired{false};
    Signal later;
    {
        OneShotTimer timer;
        timer.start(500, [&] { fired = true; });
        EXPECT_NE(timer.id(), 0u);
    }
    startTimer(600, [&] { later.raise(); });
    ASSERT_TRUE(later.waitFor(kLimit));
    EXPECT_FALSE(fired.load());
}

}  // namespace
}  // namespace pralix::test
