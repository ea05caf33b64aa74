// Records the completion calls that a driver makes, for tests that wait for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace pralix::test {

// One process-wide record, since a completion callback is a plain function. The callback
// is CompletionRecorder::callback.
class CompletionRecorder {
public:
    struct Call {
        int grabber;
        int port;
        std::thread::id thread;
    };

    static CompletionRecorder& instance() {
        static CompletionRecorder recorder;
        return recorder;
    }

    static void callback(int grabber, int port) { instance().record(grabber, port); }

    void reset() {
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.clear();
    }

    std::vector<Call> calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }

    // Waits at most limit for at least count calls; true when they came.
    bool waitForCalls(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return calls_.size() >= count; });
    }

private:
    void record(int grabber, int port) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            calls_.push_back({grabber, port, std::this_thread::get_id()});
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

}  // namespace pralix::test
