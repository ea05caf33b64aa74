// The live view's shared state.
#include "live_view.h"

#include <cstdio>

namespace pralix::host {

namespace {

// Images per second are counted over the images of the last seconds.
constexpr auto kRateWindow = std::chrono::seconds(5);
// The host reads member images while a viewer asked for one this recently.
constexpr auto kMembersWanted = std::chrono::seconds(3);
// Counts only requests that nextControl has not taken yet; with 16 waiting, control() turns the
// next one away at once.
constexpr size_t kQueuedControls = 16;

}  // namespace

// For "m: image port 3 [2/4] 1.5 | 0.2 | 3.0 | 4.9 ms" this gives port 3, scan 2 and the four
// times. The scan total, 4 here, is parsed only to get past it.
std::optional<CameraTiming> readCameraTiming(const std::string& line) {
    const size_t at = line.find(": image port ");
    if (at == std::string::npos) return std::nullopt;
    CameraTiming timing;
    int scans = 0;
    int consumed = 0;
    // sscanf does not count %n in its result, so a line ending in "4.9 us" still returns 7. Only
    // consumed, left at 0, shows that the closing "ms" did not match.
    if (std::sscanf(line.c_str() + at, ": image port %d [%d/%d] %lf | %lf | %lf | %lf ms%n",
                    &timing.port, &timing.scan, &scans, &timing.collectMs, &timing.prefilterMs,
                    &timing.resampleMs, &timing.processMs, &consumed) != 7 ||
        consumed == 0)
        return std::nullopt;
    return timing;
}

// controls_ is const, so controlsEnabled reads it without the lock; the copy in status_ travels to
// the page with the other numbers.
LiveView::LiveView(bool controls) : controls_(controls) { status_.controls = controls; }

void LiveView::describe(const LivePort& grabbed, const std::vector<LivePort>& members, bool scanner,
                        int scans) {
    std::lock_guard<std::mutex> hold(mutex_);
    status_.grabbed = grabbed;
    status_.members = members;
    status_.scanner = scanner;
    status_.scans = scans;
}

// The frame moves into shared ownership before the lock is taken, so the pixels are not copied and
// viewers do not wait for the allocation.
void LiveView::publish(LiveFrame frame, double completionMs, double readMs) {
    auto shared = std::make_shared<const LiveFrame>(std::move(frame));
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ImageTiming timing{shared->number, completionMs, readMs, std::move(pendingCameras_)};
        // A moved-from vector has no guaranteed content; clearing it makes the next image start
        // without these member timings.
        pendingCameras_.clear();
        timings_.push_back(std::move(timing));
        if (timings_.size() > kKeptTimings) timings_.pop_front();
        status_.latestNumber = shared->number;
        // The grabbed port's size changes with the calibration set or the scan count.
        status_.grabbed.width = shared->width;
        status_.grabbed.height = shared->height;
        // Must stay after the other uses of shared, which is null from here on. A viewer still
        // encoding the previous frame keeps that one alive through its own pointer.
        latest_ = std::move(shared);
        const Clock::time_point now = Clock::now();
        arrivals_.push_back(now);
        while (arrivals_.size() > 1 && now - arrivals_.front() > kRateWindow) arrivals_.pop_front();
        ++imageSequence_;
    }
    changed_.notify_all();
}

// Does not signal changed_, so a member image alone never ends waitForNews; viewers get it by
// asking latest() for its port.
void LiveView::publishMember(LiveFrame frame) {
    auto shared = std::make_shared<const LiveFrame>(std::move(frame));
    std::lock_guard<std::mutex> hold(mutex_);
    status_.memberNumbers[shared->port] = shared->number;
    members_[shared->port] = std::move(shared);
}

void LiveView::count(uint64_t images, uint64_t timeouts, uint64_t failures) {
    std::lock_guard<std::mutex> hold(mutex_);
    status_.images = images;
    status_.timeouts = timeouts;
    status_.failures = failures;
}

void LiveView::setStatus(std::string imageStatus, std::vector<std::string> statLines) {
    std::lock_guard<std::mutex> hold(mutex_);
    status_.imageStatus = std::move(imageStatus);
    status_.statLines = std::move(statLines);
}

void LiveView::message(const std::string& line) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (std::optional<CameraTiming> timing = readCameraTiming(line)) {
            // Bounded: a scanner that never completes an image must not grow the list.
            if (pendingCameras_.size() < 256) pendingCameras_.push_back(*timing);
            // Leaves before the sequence number moves, so a hidden timing line wakes nobody and
            // leaves no gap in the message numbers.
            if (!timingLinesShown_) return;
        }
        messages_.push_back(line);
        if (messages_.size() > kKeptMessages) messages_.pop_front();
        ++messageSequence_;
    }
    changed_.notify_all();
}

void LiveView::showTimingLines(bool shown) {
    std::lock_guard<std::mutex> hold(mutex_);
    timingLinesShown_ = shown;
}

bool LiveView::wantsMembers() {
    std::lock_guard<std::mutex> hold(mutex_);
    return Clock::now() - membersAskedAt_ < kMembersWanted;
}

void LiveView::askedForMembers() {
    std::lock_guard<std::mutex> hold(mutex_);
    membersAskedAt_ = Clock::now();
}

void LiveView::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard<std::mutex> hold(mutex_);
    wakeUp_ = std::move(wakeUp);
}

// Hands requests out in order of arrival. Once taken, a request can no longer be withdrawn: if its
// requester gives up, the caller may still carry it out, and answerControl then drops the reply.
std::optional<std::pair<uint64_t, ControlRequest>> LiveView::nextControl() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (controlQueue_.empty()) return std::nullopt;
    auto next = std::move(controlQueue_.front());
    controlQueue_.pop_front();
    return next;
}

void LiveView::answerControl(uint64_t id, std::string reply) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A reply that comes after its requester gave up is dropped.
        if (waiting_.count(id) != 0) replies_[id] = std::move(reply);
    }
    changed_.notify_all();
}

void LiveView::finish() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        finished_ = true;
        status_.running = false;
        // Requests not yet taken are never handed out after the end; their requesters wake and get
        // an empty optional, while a reply already stored is still delivered.
        controlQueue_.clear();
    }
    changed_.notify_all();
}

LiveStatus LiveView::status() {
    std::lock_guard<std::mutex> hold(mutex_);
    LiveStatus copy = status_;
    copy.timings.assign(timings_.begin(), timings_.end());
    const Clock::time_point now = Clock::now();
    copy.seconds = std::chrono::duration<double>(now - start_).count();
    if (arrivals_.size() >= 2) {
        // n arrivals enclose n - 1 intervals: 11 images whose first and last are 5 s apart give 10
        // / 5 = 2 per second. Arrivals at the same instant leave the rate at 0 rather than
        // dividing by zero.
        const double span =
            std::chrono::duration<double>(arrivals_.back() - arrivals_.front()).count();
        if (span > 0) copy.imagesPerSecond = static_cast<double>(arrivals_.size() - 1) / span;
    }
    return copy;
}

int LiveView::grabbedPort() {
    std::lock_guard<std::mutex> hold(mutex_);
    return status_.grabbed.port;
}

// The shared pointer lets the caller use the pixels after the lock is released, even when a newer
// image has replaced this one. Before the first publish the grabbed port gives null.
std::shared_ptr<const LiveFrame> LiveView::latest(int port) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (port < 0 || (latest_ && port == latest_->port) || port == status_.grabbed.port)
        return latest_;
    auto found = members_.find(port);
    return found == members_.end() ? nullptr : found->second;
}

void LiveView::waitForNews(uint64_t imageSeen, uint64_t messageSeen,
                           std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested before sleeping, so news that came between the caller's last look
    // and this call returns at once. It also absorbs the wake-ups meant for control replies.
    changed_.wait_for(hold, limit, [&] {
        return finished_ || imageSequence_ != imageSeen || messageSequence_ != messageSeen;
    });
}

uint64_t LiveView::imageSequence() {
    std::lock_guard<std::mutex> hold(mutex_);
    return imageSequence_;
}

std::vector<ImageTiming> LiveView::timingsAfter(uint32_t number) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<ImageTiming> after;
    for (const ImageTiming& timing : timings_)
        if (timing.number > number) after.push_back(timing);
    return after;
}

std::vector<std::string> LiveView::messagesAfter(uint64_t since, uint64_t& last) {
    std::lock_guard<std::mutex> hold(mutex_);
    last = messageSequence_;
    const uint64_t kept = messages_.size();
    // With 600 messages so far and 500 kept, the front one is number 101. since 598 then returns
    // 599 and 600; since 50 starts at 101, as older ones are gone. With no messages, first is 1
    // and the loop does not run.
    const uint64_t first = messageSequence_ - kept + 1;  // number of messages_.front()
    const uint64_t from = since + 1 < first ? first : since + 1;
    std::vector<std::string> lines;
    for (uint64_t n = from; n <= messageSequence_; ++n)
        lines.push_back(messages_[static_cast<size_t>(n - first)]);
    return lines;
}

bool LiveView::finished() {
    std::lock_guard<std::mutex> hold(mutex_);
    return finished_;
}

std::optional<std::string> LiveView::control(const ControlRequest& request,
                                             std::chrono::milliseconds limit) {
    uint64_t id = 0;
    std::function<void()> wakeUp;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!controls_ || finished_ || controlQueue_.size() >= kQueuedControls) return std::nullopt;
        id = nextControlId_++;
        controlQueue_.emplace_back(id, request);
        // Registered under the same lock as the queue entry, so a reply that arrives before the
        // wait below begins is stored and not dropped.
        waiting_[id] = true;
        wakeUp = wakeUp_;
    }
    // Runs on a copy and without the lock, because the mutex is not recursive and the callback may
    // call back into this view.
    if (wakeUp) wakeUp();
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, limit, [&] { return finished_ || replies_.count(id) != 0; });
    // From here answerControl drops a reply for this id, so replies_ cannot collect entries that
    // nobody will fetch.
    waiting_.erase(id);
    auto found = replies_.find(id);
    if (found == replies_.end()) {
        // Not answered in time: the request is dropped if still queued, a late reply forgotten.
        for (auto it = controlQueue_.begin(); it != controlQueue_.end(); ++it) {
            if (it->first == id) {
                controlQueue_.erase(it);
                break;
            }
        }
        return std::nullopt;
    }
    std::string reply = std::move(found->second);
    replies_.erase(found);
    return reply;
}

}  // namespace pralix::host
