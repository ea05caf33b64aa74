// Child processes that a program starts and ends again by their own process ids.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pralix {

// One started program. The child is tied to the thread that started it: when that thread or the
// whole process ends, however it ends (also killed), the system kills the child, so none is left
// behind. Start children from a thread that lives as long as they should (the main thread).
// The destructor kills the child (if it still runs) and reaps it. Not copied or moved; not
// thread-safe (one owner).
class ChildProcess {
public:
    // Starts arguments[0], searched in PATH, with the other arguments. Its standard input is
    // empty and its output goes to outputFile (appended; empty: discarded). Returns null when
    // the program could not be started; error then tells why.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments,
                                               std::string* error = nullptr,
                                               const std::string& outputFile = {});

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The child's process id.
    int id() const { return id_; }

    // True while the child has not exited.
    bool isRunning();

    // Waits at most limit for the child to exit; its exit status (128 + signal number when a
    // signal ended it), or nothing when it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    // Kills the child (SIGKILL to its id) and reaps it. Does nothing once it has exited.
    void kill();

private:
    explicit ChildProcess(int id) : id_(id) {}
    bool reap(bool wait);

    int id_;
    std::optional<int> status_;
};

}  // namespace pralix
