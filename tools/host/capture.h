// The host's completion callback and the images it captures for the ports being grabbed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "camera_driver.h"

namespace pralix::host {

using Clock = std::chrono::steady_clock;

// What one armed grab of a port gave.
struct Capture {
    bool completed = false;  // the completion callback came
    int failedRow = -1;      // the first row getZeqGrabRow refused, -1 when all were read
    Clock::time_point completedAt;
    double readMilliseconds = 0;  // time spent reading the rows
    std::vector<uint8_t> pixels;
};

// One process-wide board, since a completion callback is a plain function: the callback
// (onCompletion) counts every completion and, for a port that is armed, reads all its rows at
// once, on the driver's thread, before the driver may reuse the image (a scanner moves its
// overlap into place when the callback returns).
//
// Thread-safe: one lock guards everything; the callback reads the rows under it. The host
// thread never calls the driver while it holds the lock, so a driver that reports on the
// caller's thread inside doZeqGrab cannot deadlock.
class CaptureBoard {
public:
    static CaptureBoard& instance();

    // The completion callback given to setCompleteCallback.
    static void onCompletion(int grabber, int port);

    // Forgets every port and sets the row reader for the ports added next.
    void reset(GetZeqGrabRowFn getZeqGrabRow);

    // Adds a port whose images are width x height x bytesPerPixel.
    void addPort(int port, int width, int height, int bytesPerPixel);

    // Prepares the port for the next completion.
    void arm(int port);

    // Waits until every armed port has completed or the deadline has passed.
    void waitUntil(Clock::time_point deadline);

    // The result of the port's armed grab; disarms the port, so that a late completion of a
    // grab that timed out is only counted.
    Capture take(int port);

    // Completion calls seen for the port since it was added.
    uint32_t completions(int port);

private:
    struct PortState {
        int width = 0;
        int height = 0;
        int bytesPerPixel = 1;
        bool armed = false;
        uint32_t completions = 0;
        Capture capture;
    };

    void complete(int grabber, int port);

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    GetZeqGrabRowFn getZeqGrabRow_ = nullptr;
    std::map<int, PortState> ports_;
};

}  // namespace pralix::host
