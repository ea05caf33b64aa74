// The timer thread: a deadline queue served by one thread that starts with the first timer.
#include "one_shot_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace pralix {

namespace {

using Clock = std::chrono::steady_clock;

class TimerService {
public:
    TimerService() {
        spareQueueNodes_.reserve(kSpareNodes);
        sparePendingNodes_.reserve(kSpareNodes);
    }
    ~TimerService() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    TimerId start(uint32_t delayMs, TimerCallback callback) {
        std::lock_guard<std::mutex> hold(mutex_);
        TimerId id = 0;
        while (id == 0 || pending_.count(id) != 0 || id == runningId_) id = nextId_++;
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(delayMs);
        // A timer restarted over and over (a grab timeout per round of images) reuses the
        // nodes of timers that are gone instead of allocating two per start.
        std::multimap<Clock::time_point, TimerId>::iterator position;
        if (!spareQueueNodes_.empty()) {
            auto node = std::move(spareQueueNodes_.back());
            spareQueueNodes_.pop_back();
            node.key() = due;
            node.mapped() = id;
            position = queue_.insert(std::move(node));
        } else {
            position = queue_.emplace(due, id);
        }
        if (!sparePendingNodes_.empty()) {
            auto node = std::move(sparePendingNodes_.back());
            sparePendingNodes_.pop_back();
            node.key() = id;
            node.mapped() = Pending{position, std::move(callback)};
            pending_.insert(std::move(node));
        } else {
            pending_.emplace(id, Pending{position, std::move(callback)});
        }
        if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
        changed_.notify_all();
        return id;
    }

    bool kill(TimerId id) {
        std::unique_lock<std::mutex> hold(mutex_);
        auto found = pending_.find(id);
        if (found != pending_.end()) {
            remove(found);
            changed_.notify_all();
            return true;
        }
        if (std::this_thread::get_id() != thread_.get_id()) {
            callbackDone_.wait(hold, [&] { return runningId_ != id; });
        }
        return false;
    }

    bool cancel(TimerId id) {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = pending_.find(id);
        if (found == pending_.end()) return false;
        remove(found);
        changed_.notify_all();
        return true;
    }

    bool isServingThread() {
        std::lock_guard<std::mutex> hold(mutex_);
        return thread_.joinable() && std::this_thread::get_id() == thread_.get_id();
    }

private:
    struct Pending {
        std::multimap<Clock::time_point, TimerId>::iterator position;
        TimerCallback callback;
    };
    using PendingMap = std::unordered_map<TimerId, Pending>;

    // Takes a pending timer out of the queue and the map, keeping their nodes for the next
    // starts (up to kSpareNodes of each; the callback is released at once). Lock held.
    void remove(PendingMap::iterator found) {
        auto queued = queue_.extract(found->second.position);
        auto pending = pending_.extract(found);
        pending.mapped().callback = nullptr;
        if (spareQueueNodes_.size() < kSpareNodes) spareQueueNodes_.push_back(std::move(queued));
        if (sparePendingNodes_.size() < kSpareNodes)
            sparePendingNodes_.push_back(std::move(pending));
    }

    static constexpr size_t kSpareNodes = 64;

    void serve() {
        std::unique_lock<std::mutex> hold(mutex_);
        while (!stopping_) {
            if (queue_.empty()) {
                changed_.wait(hold);
                continue;
            }
            auto due = queue_.begin()->first;
            if (Clock::now() < due) {
                changed_.wait_until(hold, due);
                continue;
            }
            TimerId id = queue_.begin()->second;
            auto found = pending_.find(id);
            TimerCallback callback = std::move(found->second.callback);
            remove(found);
            runningId_ = id;
            hold.unlock();
            if (callback) callback();
            callback = nullptr;  // anything the callback captured goes before kill() returns
            hold.lock();
            runningId_ = 0;
            callbackDone_.notify_all();
        }
    }

    // Guards every member below. The timer thread leaves it while a callback runs.
    std::mutex mutex_;
    std::condition_variable changed_;       // queue or stopping_ changed
    std::condition_variable callbackDone_;  // runningId_ went back to 0
    std::multimap<Clock::time_point, TimerId> queue_;
    PendingMap pending_;
    std::vector<std::multimap<Clock::time_point, TimerId>::node_type> spareQueueNodes_;
    std::vector<PendingMap::node_type> sparePendingNodes_;
    TimerId nextId_ = 1;
    TimerId runningId_ = 0;  // timer whose callback runs now, 0 when none
    bool stopping_ = false;
    std::thread thread_;
};

TimerService& service() {
    static TimerService instance;
    return instance;
}

}  // namespace

TimerId startTimer(uint32_t delayMs, TimerCallback callback) {
    return service().start(delayMs, std::move(callback));
}

bool killTimer(TimerId id) { return id != 0 && service().kill(id); }

bool cancelTimer(TimerId id) { return id != 0 && service().cancel(id); }

bool isTimerThread() { return service().isServingThread(); }

}  // namespace pralix
