// Records the lines that a driver passes to its debug-message procedure.
#pragma once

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

private:
    void record(const char* text) {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.emplace_back(text != nullptr ? text : "");
    }

    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace pralix::test
