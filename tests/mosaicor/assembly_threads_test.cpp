// The grab timer on its own thread: partial delivery from there, placements racing with
// timeouts, a timeout that fired while its timer was restarted, and destruction while a
// timeout is due or running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "assembly_fixture.h"
#include "completion_recorder.h"
#include "one_shot_timer.h"

namespace pralix::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kLimit = 10s;  // bound of every wait for something that must happen

// A flag that one thread raises and others wait for, with a bound.
class Signal {
public:
    void raise() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            raised_ = true;
        }
        changed_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return raised_; });
    }
    void reset() {
        std::lock_guard<std::mutex> hold(mutex_);
        raised_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

class AssemblyThreads : public AssemblyFixture {
protected:
    void SetUp() override {
        AssemblyFixture::SetUp();
        CompletionRecorder::instance().reset();
        scanner_->completeCallback = &CompletionRecorder::callback;
    }
};

TEST_F(AssemblyThreads, TimeoutOnTheTimerThreadDeliversThePartialImage) {
    addCamera(1, 2, 2);
    addCamera(2, 2, 2);
    setScans(2);
    scanner_->minScans = 2;  // any number of scans may be missing
    scanner_->activeGrabTimeout = 30;
    ASSERT_TRUE(deliver(0));
    ASSERT_TRUE(CompletionRecorder::instance().waitForCalls(1, kLimit));
    const auto call = CompletionRecorder::instance().calls().at(0);
    EXPECT_EQ(call.port, 9);
    EXPECT_NE(call.thread, std::this_thread::get_id());
    // The timeout has returned once its line is in and the scan is reset.
    CriticalSection::Guard hold(scanner_->lock);
    EXPECT_EQ(
        MessageRecorder::instance().linesStartingWith("Scanner0001: image timeout"),
        std::vector<std::string>{"Scanner0001: image timeout - count/lost 1/1 - receivemask 01\n"});
    EXPECT_EQ(scanner_->activeGrabTimeoutCount, 1u);
    EXPECT_EQ(scanner_->cameras[1]->timeoutCount, 1u);
    EXPECT_EQ(scanIndices(), (std::vector<int>{0, 0}));
    EXPECT_EQ(scanner_->timerId(), 0u);
}

TEST_F(AssemblyThreads, TimeoutThatFiredDuringARestartDoesNothing) {
    addCamera(1, 2, 2);
    addCamera(2, 2, 2);
    setScans(2);
    ASSERT_TRUE(deliver(0));
    {
        // Holding the lock as handleImage does: the timer fires and its callback waits for the
        // lock; restarting must not wait for that callback, or neither would go on.
        CriticalSection::Guard hold(scanner_->lock);
        scanner_->restartTimer(1);
        std::this_thread::sleep_for(50ms);  // lets the timer fire; any duration is correct
        scanner_->restartTimer(600000);
    }
    // A timer due after the stale callback: once it fired, the stale one has run. Shared with
    // the callback, which may still be leaving raise() when the wait returns.
    auto later = std::make_shared<Signal>();
    startTimer(100, [later] { later->raise(); });
    ASSERT_TRUE(later->waitFor(kLimit));
    EXPECT_TRUE(MessageRecorder::instance().lines().empty());
    EXPECT_EQ(scanIndices(), (std::vector<int>{1, 0}));
    EXPECT_NE(scanner_->timerId(), 0u);
}

// The host's callback that blocks inside a timeout until released.
Signal callbackEntered;
Signal callbackRelease;
std::atomic<bool> callbackFinished{false};
void blockingCallback(int, int) {
    callbackEntered.raise();
    callbackRelease.waitFor(kLimit);
    callbackFinished = true;
}

TEST_F(AssemblyThreads, DestructionWaitsForARunningTimeout) {
    addCamera(1, 2, 2);
    setScans(3);
    scanner_->minScans = 3;
    scanner_->activeGrabTimeout = 1;
    callbackEntered.reset();
    callbackRelease.reset();
    callbackFinished = false;
    scanner_->completeCallback = &blockingCallback;
    ASSERT_TRUE(deliver(0));
    ASSERT_TRUE(callbackEntered.waitFor(kLimit));
    std::atomic<bool> destroyed{false};
    std::atomic<bool> finishedWhenDestroyed{false};
    std::thread closer([&] {
        scanner_.reset();
        finishedWhenDestroyed = callbackFinished.load();
        destroyed = true;
    });
    // Give the closer time to reach its wait; the checks hold however long this takes.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(destroyed.load());
    callbackRelease.raise();
    closer.join();
    EXPECT_TRUE(finishedWhenDestroyed.load());
}

TEST_F(AssemblyThreads, DestructionWhileTimeoutsAreDue) {
    // Timeouts of 1 to 3 ms against destruction at once: some are pending, some fire while
    // the scanner goes. Nothing may touch it afterwards (the sanitizers watch).
    for (int round = 0; round < 60; ++round) {
        scanner_ = std::make_unique<Scanner>(&driver_, "Scanner0001", 0, 9);
        scanner_->completeCallback = &CompletionRecorder::callback;
        imagesOf_.clear();
        addCamera(1, 2, 2);
        addCamera(2, 2, 2);
        setScans(2);
        scanner_->minScans = round % 2 * 2;
        scanner_->activeGrabTimeout = 1 + round % 3;
        ASSERT_TRUE(deliver(0));
        if (round % 4 == 3) std::this_thread::yield();
        scanner_.reset();
    }
}

TEST_F(AssemblyThreads, PlacementsAndTimeoutsRace) {
    // One thread per camera places images while timeouts discard or deliver partial images
    // and the host's thread fills and moves the image.
    constexpr int kImages = 400;
    for (int port = 1; port <= 3; ++port) addCamera(port, 8, 4 + port);
    setScans(4);
    scanner_->overlap = 1;
    scanner_->minScans = 1;
    scanner_->activeGrabTimeout = 1;
    driver_.verbose = 1;  // the report line's path as well
    std::atomic<int> placed{0};
    std::vector<std::thread> workers;
    for (size_t i = 0; i < 3; ++i) {
        workers.emplace_back([&, i] {
            for (int k = 0; k < kImages; ++k) {
                if (deliver(i)) ++placed;
                if (k % 16 == 0) std::this_thread::yield();
            }
        });
    }
    std::thread host([&] {
        for (int k = 0; k < 200; ++k) {
            scanner_->fillRemaining(k);
            if (k % 50 == 0) scanner_->setCount(static_cast<unsigned>(k));
        }
    });
    // Timeouts as the timer thread runs them, beside the real 1 ms timer: the timer is
    // restarted by nearly every placement and may seldom fire.
    std::thread timeouts([&] {
        for (int k = 0; k < 300; ++k) {
            scanner_->onTimeout();
            std::this_thread::yield();
        }
    });
    for (auto& worker : workers) worker.join();
    host.join();
    timeouts.join();
    scanner_->restartTimer(0);
    CriticalSection::Guard hold(scanner_->lock);
    EXPECT_EQ(placed.load(), 3 * kImages);
    for (const auto& camera : scanner_->cameras) {
        EXPECT_EQ(camera->imageCount, static_cast<uint32_t>(kImages));
        EXPECT_LE(camera->scanIndex, scanner_->scans);
    }
    // Each completion or delivered timeout reached the host once.
    EXPECT_EQ(CompletionRecorder::instance().calls().size(),
              static_cast<size_t>(scanner_->imageCount) + scanner_->activeGrabTimeoutCount);
}

}  // namespace
}  // namespace pralix::test
