// Completion handling of the host: counting, and reading the rows of armed ports.
#include "capture.h"

#include <new>

namespace pralix::host {

// Records completions per port and copies the finished image's rows out of the driver. The order
// of calls is reset, addPort, arm, waitUntil, take; reset drops the ports, so it has to precede
// addPort. The driver enters through onCompletion, and complete then reads the rows into capture
// for an armed port or into latest for a port that is only watched. Both sides share ports_ under
// mutex_, and changed_ wakes the waiting thread.
CaptureBoard& CaptureBoard::instance() {
    static CaptureBoard board;
    return board;
}

void CaptureBoard::onCompletion(int grabber, int port) { instance().complete(grabber, port); }

void CaptureBoard::reset(GetZeqGrabRowFn getZeqGrabRow) {
    std::lock_guard<std::mutex> hold(mutex_);
    getZeqGrabRow_ = getZeqGrabRow;
    ports_.clear();
}

void CaptureBoard::addPort(int port, int width, int height, int bytesPerPixel) {
    std::lock_guard<std::mutex> hold(mutex_);
    PortState& state = ports_[port];
    // Adding a port again starts it afresh: count 0, disarmed, unwatched and without images.
    state = {};
    state.width = width;
    state.height = height;
    state.bytesPerPixel = bytesPerPixel;
}

// Has to come before the grab is started, since a completion that finds the port unarmed does not
// end a wait. Clearing the capture also drops the completed flag of the previous grab, which would
// otherwise satisfy waitUntil at once.
void CaptureBoard::arm(int port) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = ports_.find(port);
    if (found == ports_.end()) return;
    found->second.armed = true;
    found->second.capture = {};
}

bool CaptureBoard::waitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(mutex_);
    // The condition is tested before the first sleep, so a completion or interrupt that came
    // earlier is not missed. With no port armed it returns at once.
    changed_.wait_until(hold, deadline, [&] {
        if (interrupted_) return true;
        for (const auto& [port, state] : ports_) {
            if (state.armed && !state.capture.completed) return false;
        }
        return true;
    });
    // False covers both completion and a passed deadline; armedComplete tells them apart.
    const bool interrupted = interrupted_;
    interrupted_ = false;
    return interrupted;
}

bool CaptureBoard::armedComplete() {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& [port, state] : ports_) {
        if (state.armed && !state.capture.completed) return false;
    }
    return true;
}

void CaptureBoard::interrupt() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

void CaptureBoard::watch(int port, bool watched) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = ports_.find(port);
    if (found != ports_.end()) found->second.watched = watched;
}

bool CaptureBoard::takeLatest(int port, Capture& capture, uint32_t& number) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = ports_.find(port);
    if (found == ports_.end() || !found->second.latestNew) return false;
    found->second.latestNew = false;
    capture = std::move(found->second.latest);
    found->second.latest = {};
    number = found->second.completions;
    return true;
}

Capture CaptureBoard::take(int port) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = ports_.find(port);
    // An unknown port gives a default Capture, whose completed is false, just as after a grab that
    // timed out.
    if (found == ports_.end()) return {};
    found->second.armed = false;
    return std::move(found->second.capture);
}

uint32_t CaptureBoard::completions(int port) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = ports_.find(port);
    return found == ports_.end() ? 0 : found->second.completions;
}

void CaptureBoard::complete(int grabber, int port) {
    // The host opens every port on grabber 0.
    if (grabber != 0) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = ports_.find(port);
        if (found == ports_.end()) return;
        PortState& state = found->second;
        // The count stays at its maximum instead of wrapping to 0.
        if (state.completions != UINT32_MAX) ++state.completions;
        if (!state.armed && state.watched) {
            readRows(port, state, state.latest);
            // A failed read has already overwritten the image kept before, so the port then has
            // nothing to offer takeLatest.
            state.latestNew = state.latest.failedRow < 0 && !state.latest.tooLarge;
            return;
        }
        // A second completion of the same grab is counted but must not replace the image that take
        // will return.
        if (!state.armed || state.capture.completed) return;
        readRows(port, state, state.capture);
    }
    changed_.notify_all();
}

void CaptureBoard::readRows(int port, const PortState& state, Capture& capture) {
    // Set even when the read fails below, so that the wait ends; the caller has to check tooLarge
    // and failedRow as well.
    capture.completed = true;
    capture.failedRow = -1;
    capture.tooLarge = false;
    capture.completedAt = Clock::now();
    // A size the driver changed to (a scanner after a calibration switch) is checked here too;
    // this runs on the driver's thread, where nothing may throw.
    capture.pixels.clear();
    if (!imageFits(state.width, state.height, state.bytesPerPixel)) {
        capture.tooLarge = true;
        return;
    }
    const size_t rowBytes =
        static_cast<size_t>(state.width) * static_cast<size_t>(state.bytesPerPixel);
    try {
        capture.pixels.assign(rowBytes * static_cast<size_t>(state.height), 0);
    } catch (const std::bad_alloc&) {
        capture.tooLarge = true;
        return;
    }
    for (int row = 0; row < state.height; ++row) {
        // The last column is inclusive: a width of 640 asks for 0 to 639. Only a return of 1
        // counts as success; after a refusal the rows not reached keep the zeros from assign.
        if (getZeqGrabRow_(0, port, capture.pixels.data() + rowBytes * static_cast<size_t>(row),
                           row, 0, state.width - 1) != 1) {
            capture.failedRow = row;
            break;
        }
    }
    capture.readMilliseconds =
        std::chrono::duration<double, std::milli>(Clock::now() - capture.completedAt).count();
}

}  // namespace pralix::host
