// What the live view shows, shared between the host's grab loop and the viewers: the latest image
// of each port, the counters, the timings of the last images, the driver's messages and the
// controls that the page sends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pralix::host {

// One image as the host read it. Immutable once published: viewers keep it alive while they
// encode it, so the grab loop never waits for a viewer.
struct LiveFrame {
    int port = 0;
    uint32_t number = 0;  // the host's image number, from 1 (as in the file names)
    int width = 0;
    int height = 0;
    int bytesPerPixel = 1;
    std::vector<uint8_t> pixels;
};

// Mosaicor's timings of one member image (its Verbose line "image port P [S/N] ... ms").
struct CameraTiming {
    int port = 0;
    int scan = 0;
    double collectMs = 0;
    double prefilterMs = 0;
    double resampleMs = 0;
    double processMs = 0;
};

// The timings of one image of the grabbed port.
struct ImageTiming {
    uint32_t number = 0;
    double completionMs = 0;  // trigger to completion
    double readMs = 0;        // reading the rows
    std::vector<CameraTiming> cameras;
};

// A port the host has open.
struct LivePort {
    std::string name;
    int port = 0;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 8;
};

// What the page sends: a command word with parameters, or a property to set.
struct ControlRequest {
    enum class Kind { Trigger, Reset, Calibration, Property };
    Kind kind = Kind::Trigger;
    std::string name;        // Property: the property's name
    int value = 0;           // Calibration: the set; Property: the value
    std::string parameters;  // Trigger, Reset: the command's parameter text
};

// A copy of the numbers for /status.json.
struct LiveStatus {
    bool running = true;
    bool scanner = false;
    bool controls = false;
    LivePort grabbed;
    std::vector<LivePort> members;  // a scanner's member cameras; otherwise the other cameras
    int scans = 1;
    uint32_t latestNumber = 0;  // 0: no image yet
    uint64_t images = 0;
    uint64_t timeouts = 0;
    uint64_t failures = 0;
    double imagesPerSecond = 0;  // over the last images
    double seconds = 0;          // since grabbing began
    std::string imageStatus;
    std::vector<std::string> statLines;
    std::vector<ImageTiming> timings;       // the last kKeptTimings images, oldest first
    std::map<int, uint32_t> memberNumbers;  // port: number of its latest image
};

// Thread-safe: one lock guards everything (the last lock taken: nothing is called under it).
class LiveView {
public:
    static constexpr size_t kKeptTimings = 300;
    static constexpr size_t kKeptMessages = 500;

    explicit LiveView(bool controls);
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // The grab loop's side.
    void describe(const LivePort& grabbed, const std::vector<LivePort>& members, bool scanner,
                  int scans);
    // A new image of the grabbed port, with its timings; the member timings that came since the
    // last image go with it.
    void publish(LiveFrame frame, double completionMs, double readMs);
    // A member camera's image (a scanner's pass-through image, or another grabbed camera).
    void publishMember(LiveFrame frame);
    void count(uint64_t images, uint64_t timeouts, uint64_t failures);
    void setStatus(std::string imageStatus, std::vector<std::string> statLines);
    // A debug message of the driver (without line feed); Mosaicor's Verbose image lines also
    // give the member timings.
    void message(const std::string& line);
    // Whether Mosaicor's Verbose image lines also appear among the messages (default), or only
    // as timings (when the host turned Verbose on for the live view).
    void showTimingLines(bool shown);
    // True when a viewer asked for a member image in the last seconds: only then the host reads
    // the member images.
    bool wantsMembers();
    // Called (without the lock) when a control request arrives, to wake the grab loop.
    void setWakeUp(std::function<void()> wakeUp);
    // The next control request and its id, if one waits.
    std::optional<std::pair<uint64_t, ControlRequest>> nextControl();
    void answerControl(uint64_t id, std::string reply);
    // The run is over: viewers get no further images, waits end.
    void finish();

    // The viewers' side.
    bool controlsEnabled() const { return controls_; }
    LiveStatus status();
    int grabbedPort();
    // The latest image of a port; the grabbed port when port is -1. Null when there is none.
    std::shared_ptr<const LiveFrame> latest(int port);
    void askedForMembers();
    // Waits until an image newer than seen or a message newer than messageSeen arrives, the run
    // ends, or the time is up. Returns the images' sequence (see imageSequence).
    void waitForNews(uint64_t imageSeen, uint64_t messageSeen, std::chrono::milliseconds limit);
    uint64_t imageSequence();
    // The kept timings of the images after number, oldest first.
    std::vector<ImageTiming> timingsAfter(uint32_t number);
    // The messages after sequence number since (at most kKeptMessages), and the number of the
    // last one.
    std::vector<std::string> messagesAfter(uint64_t since, uint64_t& last);
    bool finished();
    // Queues a control request and waits up to limit for the grab loop's reply. Empty optional
    // when the loop did not answer in time (or the run ended).
    std::optional<std::string> control(const ControlRequest& request,
                                       std::chrono::milliseconds limit);

private:
    using Clock = std::chrono::steady_clock;

    const bool controls_;
    std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::function<void()> wakeUp_;
    LiveStatus status_;
    Clock::time_point start_ = Clock::now();
    std::deque<Clock::time_point> arrivals_;  // of the last images, for images per second
    std::shared_ptr<const LiveFrame> latest_;
    std::map<int, std::shared_ptr<const LiveFrame>> members_;
    std::deque<ImageTiming> timings_;
    std::vector<CameraTiming> pendingCameras_;
    uint64_t imageSequence_ = 0;
    std::deque<std::string> messages_;
    uint64_t messageSequence_ = 0;  // number of the newest message
    Clock::time_point membersAskedAt_{};
    uint64_t nextControlId_ = 1;
    std::deque<std::pair<uint64_t, ControlRequest>> controlQueue_;
    std::map<uint64_t, std::string> replies_;
    std::map<uint64_t, bool> waiting_;  // ids whose requester still waits for the reply
    bool finished_ = false;
    bool timingLinesShown_ = true;
};

// Reads Mosaicor's Verbose line "<scanner>: image port P [S/N] C | F | R | P ms".
std::optional<CameraTiming> readCameraTiming(const std::string& line);

}  // namespace pralix::host
