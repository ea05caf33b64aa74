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
    bool tooLarge = false;   // the image's size is more than the host reads (nothing was read)
    Clock::time_point completedAt;
    double readMilliseconds = 0;  // time spent reading the rows
    std::vector<uint8_t> pixels;
};

// The largest image the host reads: its byte count must fit in 31 bits, as the interface's
// sizes do. Counted in 64 bits, so that an absurd size cannot wrap on a 32-bit target.
constexpr uint64_t kMaxImageBytes = 0x7FFFFFFF;
inline bool imageFits(int width, int height, int bytesPerPixel) {
    return width > 0 && height > 0 && bytesPerPixel > 0 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                   static_cast<uint64_t>(bytesPerPixel) <=
               kMaxImageBytes;
}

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

    // Waits until every armed port has completed, the deadline has passed or interrupt was
    // called. True when it returned for an interrupt (which it then clears).
    bool waitUntil(Clock::time_point deadline);

    // True when every armed port has completed.
    bool armedComplete();

    // Ends the current waitUntil (or the next one) early.
    void interrupt();

    // A watched port that is not armed has each completion's rows read too, and its latest
    // image kept for takeLatest (the live view shows a scanner's member images this way).
    void watch(int port, bool watched);

    // The latest image of a watched port since the last call, if one came; number is its
    // completion count.
    bool takeLatest(int port, Capture& capture, uint32_t& number);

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
        bool watched = false;
        uint32_t completions = 0;
        Capture capture;
        bool latestNew = false;
        Capture latest;
    };

    void complete(int grabber, int port);
    // Reads the port's rows into capture; with mutex_ held.
    void readRows(int port, const PortState& state, Capture& capture);

    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    GetZeqGrabRowFn getZeqGrabRow_ = nullptr;
    std::map<int, PortState> ports_;
    bool interrupted_ = false;
};

}  // namespace pralix::host
