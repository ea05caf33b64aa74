// Records the lines that a driver passes to its debug-message procedure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace pralix::test {

// One process-wide record, since a debug-message procedure is a plain function. The procedure
// is MessageRecorder::procedure.
class MessageRecorder {
public:
    static MessageRecorder& instance() {
        static MessageRecorder recorder;
        return recorder;
    }

    static void procedure(const char* text) { instance().record(text); }

    void reset() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }

    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_;
    }

    // The lines that begin with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string& prefix) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> found;
        for (const std::string& line : lines_) {
            if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
        }
        return found;
    }

    // Waits at most limit for a line that begins with prefix; true when there is one.
    bool waitForLineStartingWith(const std::string& prefix, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] {
            for (const std::string& line : lines_) {
                if (line.compare(0, prefix.size(), prefix) == 0) return true;
            }
            return false;
        });
    }

private:
    void record(const char* text) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_.emplace_back(text != nullptr ? text : "");
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

}  // namespace pralix::test
