// SimCam: a simulated underlying camera driver with deterministic images, a call log and
// injectable faults, exported through the camera-driver interface.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "camera_driver.h"
#include "ini_file.h"
#include "paths.h"
#include "simcam_camera.h"
#include "text_compare.h"

namespace pralix::simcam {

namespace {

using Clock = std::chrono::steady_clock;

// Faults injected so far, by kind, over every port (command "faults").
struct FaultCounts {
    // Atomic because the counters have no common lock: rows change under a port's lock and opens
    // under the driver's, while initialize resets them and "faults" reads them.
    std::atomic<uint32_t> rows{0};
    std::atomic<uint32_t> lost{0};
    std::atomic<uint32_t> twice{0};
    std::atomic<uint32_t> delayed{0};
    std::atomic<uint32_t> opens{0};
};
FaultCounts faults;

// True with the given probability (never for 0).
bool chance(std::mt19937& random, double probability) {
    // A rate of 0 returns before drawing, so a fault that is switched off does not advance the
    // generator and leaves the sequence of the other faults unchanged.
    if (probability <= 0.0) return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(random) < probability;
}

// One open port: its camera settings (faults adjustable per port), its images and the thread
// that reports them.
struct Port {
    // Takes its own copy of the camera, so setProperty changes this port and not the configured
    // camera. The seed mixes in the port number: with faultSeed 1, port 0 starts from 7919 and
    // port 2 from 7921, so two ports of one camera draw different faults, and each repeats them
    // from run to run.
    Port(int grabber_, int index_, const CameraConfig& camera_)
        : grabber(grabber_),
          index(index_),
          camera(camera_),
          front(camera_.imageBytes()),
          back(camera_.imageBytes()),
          random(camera_.faultSeed * 7919u + static_cast<uint32_t>(index_)) {}

    // Constant, so deliver can pass grabber and index to the callback while the lock is released.
    const int grabber;
    const int index;
    // Guards everything below. Held while an image is rendered, released while the completion
    // callback runs.
    std::mutex mutex;
    // Signalled for a new grab, a changed property and a stop. The waits in serve and deliver test
    // their own condition again after waking.
    std::condition_variable changed;
    CameraConfig camera;
    CompleteCallback callback = nullptr;
    void* commandCallback = nullptr;
    std::vector<uint8_t> front;  // the image the host reads
    // Same size as front, since the two are swapped after every image.
    std::vector<uint8_t> back;   // the image being rendered
    bool hasImage = false;
    // -1 until the first image. It is 64 bits wide so that it can hold both -1 and any uint32_t
    // image number.
    int64_t frontImage = -1;  // number of the image in front
    uint32_t nextImage = 0;   // number of the next image produced
    // Grabs accepted but not yet started. A counter rather than a flag, so grabs that arrive while
    // the thread is busy are served one by one afterwards.
    int pendingGrabs = 0;
    uint32_t grabCount = 0;
    uint32_t reportedCount = 0;  // completion callbacks that have returned
    // Set by stop and not cleared again; a port opened later under the same number is a new Port.
    bool stopping = false;
    std::mt19937 random;  // draws the injected faults
    std::thread thread;
};

// Produces image n, swaps it to the front and reports it. Called with the port's lock held;
// releases it around the callback.
void deliver(Port& port, std::unique_lock<std::mutex>& hold) {
    // The number is taken before the delay, so ImageCount already includes an image that is still
    // waiting, or that is given up because the port stops.
    const uint32_t n = port.nextImage++;
    int delay = port.camera.delay;
    if (port.camera.faultDelayMax > 0) {
        // Both ends are included, so with faultDelayMax 20 the extra time is 0 to 20 ms. A draw of
        // 0 is not counted as a delayed report.
        const int extra = std::uniform_int_distribution<int>(0, port.camera.faultDelayMax)(port.random);
        if (extra > 0) ++faults.delayed;
        delay += extra;
    }
    if (delay > 0) {
        // The wait releases the lock, so other calls on the port go on meanwhile. Its condition is
        // the stop flag alone: a new grab or a changed property wakes it but does not shorten the
        // delay, while closing the port ends it at once.
        port.changed.wait_for(hold, std::chrono::milliseconds(delay),
                              [&] { return port.stopping; });
        if (port.stopping) return;
    }
    // Rendered into back and then swapped, so front holds the previous image until the new one is
    // complete. The swap exchanges the buffers without copying pixels, so a pointer into front
    // must not be kept once the lock is released.
    renderImage(port.camera, n, port.back.data());
    port.front.swap(port.back);
    port.frontImage = n;
    port.hasImage = true;
    // The image is already in front, so its rows can be read and ImageNumber shows it; just the
    // callback is left out. The cast matters for the default of -1: compared as unsigned, -1 would
    // equal image number 4294967295.
    if (static_cast<int64_t>(n) == port.camera.dropImage) return;
    if (chance(port.random, port.camera.faultLoseRate)) {
        ++faults.lost;
        return;
    }
    // A second report is for the same image: nothing is rendered again and the image number stays.
    const int reports = chance(port.random, port.camera.faultTwiceRate) ? 2 : 1;
    if (reports == 2) ++faults.twice;
    for (int k = 0; k < reports; ++k) {
        // Copied under the lock for each report, so a callback replaced between two reports is
        // used for the second one.
        const CompleteCallback callback = port.callback;
        // The callback may read rows, grab again or close the port, and those calls lock this same
        // non-recursive mutex. Keeping it locked here would deadlock them.
        hold.unlock();
        if (callback != nullptr) callback(port.grabber, port.index);
        hold.lock();
        // Counted after the callback has returned, and also when no callback is set.
        ++port.reportedCount;
        port.changed.notify_all();
    }
}

// Body of the thread of a port that is not synchronous. Each pass does one thing, in this order:
// serve a waiting grab, sleep if there is no frame period, sleep until the next periodic image is
// due, or produce that image. After every sleep the loop decides afresh, so a wakeup without cause
// does no harm.
void serve(Port& port) {
    std::unique_lock<std::mutex> hold(port.mutex);
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(port.camera.framePeriod);
    while (!port.stopping) {
        if (port.pendingGrabs > 0) {
            // One grab per pass, so the stop flag is tested between images: a stop with three
            // grabs waiting does not have to produce them all.
            --port.pendingGrabs;
            deliver(port, hold);
            continue;
        }
        if (port.camera.framePeriod <= 0) {
            // Without a period there is no time limit; a grab, setProperty or stop wakes the
            // thread. due is then set anew because a period may just have been switched on: after
            // 5000 ms of idling, a new period of 100 gives the first image at 5100, not at once
            // from an outdated time.
            port.changed.wait(hold);
            due = Clock::now() + std::chrono::milliseconds(port.camera.framePeriod);
            continue;
        }
        if (Clock::now() < due) {
            // May end early for a grab or a changed property. A new period above 0 does not move
            // the time already set; it counts from the image after that.
            port.changed.wait_until(hold, due);
            continue;
        }
        // Advances from the planned time and not from now, so the time spent on rendering and in
        // callbacks does not add up to a drift.
        due += std::chrono::milliseconds(port.camera.framePeriod);
        // When the thread is a whole period or more behind, the missed images are skipped instead
        // of being produced in a burst. With period 100 and due 100, a pass at 130 plans 200, but
        // a pass at 250 finds 200 already past and plans 350.
        if (due < Clock::now())
            due = Clock::now() + std::chrono::milliseconds(port.camera.framePeriod);
        deliver(port, hold);
    }
}

// Stops the port's thread and joins it; a thread that stops itself (a callback closing its
// own port) is handed to retired and joined later.
void stop(Port& port, std::vector<std::thread>& retired) {
    {
        // The flag is set under the lock so that the thread cannot miss it between testing it and
        // going to sleep. The caller must hold neither this lock nor the driver's: a callback
        // still running may need either, and the join below would wait for it forever.
        std::lock_guard<std::mutex> hold(port.mutex);
        port.stopping = true;
    }
    port.changed.notify_all();
    // A synchronous port has no thread; its images are produced inside doZeqGrab.
    if (!port.thread.joinable()) return;
    if (port.thread.get_id() == std::this_thread::get_id()) {
        retired.push_back(std::move(port.thread));
    } else {
        port.thread.join();
    }
}

// The state shared by the exported functions. The driver's lock covers finding, adding and
// removing ports and is released before a port's own lock is taken, so the two are not held
// together.
class Driver {
public:
    // Destroying a std::thread that is still joinable ends the program, so ports left open are
    // closed here.
    ~Driver() { shutDown(); }

    // Guards the members below (not the ports' own state).
    std::mutex mutex;
    std::string systemPath;
    DebugMsgProc debugMsgProc = nullptr;
    std::vector<CameraConfig> cameras;
    // Points into the strings of cameras, so it must be rebuilt whenever cameras changes. The host
    // gets this very array from getZeqCameraConfigNames.
    std::vector<const char*> names;  // the cameras' names and a null
    int portCount = 4;
    bool logRows = true;
    // Keyed by port number alone; the grabber is not part of the key.
    std::map<int, std::shared_ptr<Port>> ports;
    std::vector<std::thread> retired;

    // Hands out shared ownership, so the port stays alive for the caller even if it is closed
    // meanwhile. Takes the driver's lock itself, so the caller must not hold it.
    std::shared_ptr<Port> port(int index) {
        std::lock_guard<std::mutex> hold(mutex);
        auto found = ports.find(index);
        return found == ports.end() ? nullptr : found->second;
    }

    // The caller holds the driver's lock, and the pointer is good until cameras is replaced. Names
    // must match in case, and the first of two equal names wins.
    const CameraConfig* camera(const char* name) {
        if (name == nullptr) return nullptr;
        for (const CameraConfig& c : cameras) {
            if (c.name == name) return &c;
        }
        return nullptr;
    }

    void message(const std::string& text) {
        if (debugMsgProc != nullptr) debugMsgProc((text + "\n").c_str());
    }

    // Closes every port and joins every thread of the driver.
    void shutDown() {
        std::map<int, std::shared_ptr<Port>> closing;
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(mutex);
            // Emptying the map first makes the ports unreachable for new calls, and stopping them
            // outside the lock lets callbacks that are still running finish calls that need it.
            closing.swap(ports);
        }
        for (auto& [index, port] : closing) stop(*port, threads);
        std::lock_guard<std::mutex> hold(mutex);
        for (std::thread& thread : retired) threads.push_back(std::move(thread));
        retired.clear();
        for (std::thread& thread : threads) {
            // shutDown can be called from a completion callback, and a thread cannot join itself.
            // Such a thread goes back to retired for a later call to join.
            if (thread.get_id() == std::this_thread::get_id()) {
                retired.push_back(std::move(thread));
            } else if (thread.joinable()) {
                thread.join();
            }
        }
    }
};

Driver simCam;

// The record of calls, read and cleared with the commands "log" and "clearlog".
class CallLog {
public:
    // The format arguments are numbers 2 and 3 because the hidden this pointer counts as the
    // first.
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char line[512];
        va_list args;
        va_start(args, format);
        // Cuts a line at 511 characters, so a long name or path from the host cannot overrun the
        // buffer.
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        std::lock_guard<std::mutex> hold(mutex_);
        // Tested before every append, so the size cannot pass the limit and one removal is enough.
        if (lines_.size() == kMaxLines) lines_.pop_front();
        lines_.emplace_back(line);
    }
    std::string text() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string all;
        for (const std::string& line : lines_) all += line + "\n";
        return all;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }

private:
    static constexpr size_t kMaxLines = 100000;  // the oldest lines go first
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

CallLog callLog;

// Passing a null pointer for %s is undefined, and the host may pass null names.
const char* text(const char* s) { return s != nullptr ? s : "(null)"; }

// Just a, the host's string, is tested for null; callers give a literal or a name from a table as
// b.
bool same(const char* a, const char* b) { return a != nullptr && equalsIgnoringCase(a, b); }

// Copies reply into the host's buffer; false when it did not fit (the text is cut then).
bool writeReply(const std::string& reply, char* buffer, int capacity) {
    // With no room even for the terminator nothing is written, which counts as success just for an
    // empty reply.
    if (buffer == nullptr || capacity <= 0) return reply.empty();
    // One byte is kept for the terminator: "pong" fits a capacity of 5, while a capacity of 4
    // gives "pon" and false.
    const size_t room = static_cast<size_t>(capacity) - 1;
    const size_t n = std::min(room, reply.size());
    std::memcpy(buffer, reply.data(), n);
    buffer[n] = '\0';
    return n == reply.size();
}

}  // namespace

}  // namespace pralix::simcam

using namespace pralix;
using namespace pralix::simcam;

extern "C" {

PRALIX_EXPORT int setDebugMsgProc(DebugMsgProc debugMsgProc) {
    callLog.add("setDebugMsgProc");
    std::lock_guard<std::mutex> hold(simCam.mutex);
    simCam.debugMsgProc = debugMsgProc;
    return 1;
}

PRALIX_EXPORT int setSystemPath(const char* systemPath) {
    callLog.add("setSystemPath %s", text(systemPath));
    std::lock_guard<std::mutex> hold(simCam.mutex);
    simCam.systemPath = systemPath != nullptr ? systemPath : "";
    return 1;
}

PRALIX_EXPORT int initialize(const char* systemPath, DebugMsgProc debugMsgProc) {
    try {
        callLog.add("initialize %s", text(systemPath));
        // Must come before the lock is taken below, because shutDown locks the same mutex. It also
        // comes before the counters are reset, so that the ports of the previous run do not add to
        // the new counts.
        simCam.shutDown();
        faults.rows = 0;
        faults.lost = 0;
        faults.twice = 0;
        faults.delayed = 0;
        faults.opens = 0;
        std::lock_guard<std::mutex> hold(simCam.mutex);
        simCam.systemPath = systemPath != nullptr ? systemPath : "";
        // Set before the file is read, so that the messages below reach the new function.
        simCam.debugMsgProc = debugMsgProc;
        const IniFile ini(joinPath(simCam.systemPath, "SimCam.ini"));
        // A missing file is reported but is no failure; initialize goes on.
        if (!ini.exists()) simCam.message("SimCam: no SimCam.ini in " + simCam.systemPath);
        // Valid port numbers run from 0 to portCount - 1, so a setting of 0 makes every open fail,
        // and 2000 is cut to 1024.
        simCam.portCount = std::clamp(ini.readInt("SimCam", "Ports", 4), 0, 1024);
        simCam.logRows = ini.readInt("SimCam", "LogRows", 1) != 0;
        std::vector<std::string> problems;
        simCam.cameras = readCameras(
            simCam.systemPath, std::clamp(ini.readInt("SimCam", "Cameras", 0), 0, 1024), problems);
        for (const std::string& problem : problems) simCam.message(problem);
        // Rebuilt after cameras is replaced, since the old pointers led into the old strings. The
        // null at the end marks the end of the list for the host.
        simCam.names.clear();
        for (const CameraConfig& camera : simCam.cameras)
            simCam.names.push_back(camera.name.c_str());
        simCam.names.push_back(nullptr);
        return 1;
    } catch (...) {
        // Exceptions must not leave a function with a C interface, so they become the failure
        // result.
        return 0;
    }
}

// Closes the ports but keeps the cameras and their names, so the list the host was given stays
// usable until the next initialize.
PRALIX_EXPORT int finalize(void) {
    callLog.add("finalize");
    try {
        simCam.shutDown();
    } catch (...) {
    }
    return 1;
}

PRALIX_EXPORT int configureCamera(void* /*window*/, const char* name) {
    callLog.add("configureCamera %s", text(name));
    std::lock_guard<std::mutex> hold(simCam.mutex);
    return simCam.camera(name) != nullptr ? 1 : 0;
}

PRALIX_EXPORT int getZeqMaxNoOfGrabbers(void) { return 1; }

PRALIX_EXPORT int getZeqMaxNoOfPorts(int grabber) {
    callLog.add("getZeqMaxNoOfPorts %d", grabber);
    std::lock_guard<std::mutex> hold(simCam.mutex);
    return simCam.portCount;
}

PRALIX_EXPORT int getZeqNoOfSupportedCameras(void) {
    callLog.add("getZeqNoOfSupportedCameras");
    std::lock_guard<std::mutex> hold(simCam.mutex);
    return static_cast<int>(simCam.cameras.size());
}

PRALIX_EXPORT const char** getZeqCameraConfigNames(void) {
    callLog.add("getZeqCameraConfigNames");
    std::lock_guard<std::mutex> hold(simCam.mutex);
    // Before the first initialize the vector is empty and data() might be null; the added entry
    // makes the result a valid empty list.
    if (simCam.names.empty()) simCam.names.push_back(nullptr);
    return simCam.names.data();
}

PRALIX_EXPORT int openZeqPort(int grabber, int port, const char* name, int* info) {
    callLog.add("openZeqPort %d %d %s", grabber, port, text(name));
    try {
        std::lock_guard<std::mutex> hold(simCam.mutex);
        const CameraConfig* camera = simCam.camera(name);
        // info must have room for two ints, the width and the height. A port that is already open
        // is refused whatever the grabber.
        if (camera == nullptr || info == nullptr || port < 0 || port >= simCam.portCount ||
            simCam.ports.count(port) != 0)
            return 0;
        // Such a camera is still listed by name, but it has nothing to show. A pattern camera has
        // no frames either and passes, because its folder and target are empty.
        if ((!camera->folder.empty() || !camera->target.empty()) && camera->frames.empty())
            return 0;
        if (camera->faultOpenRate > 0.0) {
            // Static so that successive opens go on in one sequence; a generator made for each
            // call would repeat the same first draw. The first camera to get here supplies the
            // seed, and the driver's lock guards the draws.
            static std::mt19937 openRandom(camera->faultSeed);
            if (chance(openRandom, camera->faultOpenRate)) {
                ++faults.opens;
                return 0;
            }
        }
        auto opened = std::make_shared<Port>(grabber, port, *camera);
        // The thread holds the port too: a callback that closes its own port must not take the
        // port away from under the thread that runs it.
        if (!camera->synchronous) opened->thread = std::thread([opened] { serve(*opened); });
        simCam.ports.emplace(port, std::move(opened));
        // opened is empty after the move above, so the size is taken from the camera.
        info[0] = camera->width;
        info[1] = camera->height;
        return 1;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT void closeZeqPort(int grabber, int port) {
    callLog.add("closeZeqPort %d %d", grabber, port);
    try {
        std::shared_ptr<Port> closing;
        {
            std::lock_guard<std::mutex> hold(simCam.mutex);
            auto found = simCam.ports.find(port);
            if (found == simCam.ports.end()) return;
            closing = found->second;
            // Removed before the thread is stopped, so the number is free at once and later calls
            // no longer find the port. The stop follows outside the lock, since the port's
            // callback may be waiting for it.
            simCam.ports.erase(found);
        }
        std::vector<std::thread> retired;
        stop(*closing, retired);
        std::lock_guard<std::mutex> hold(simCam.mutex);
        // Filled when the port's own callback made this call. The thread ends after that callback
        // returns and is joined by a later shutDown.
        for (std::thread& thread : retired) simCam.retired.push_back(std::move(thread));
    } catch (...) {
    }
}

PRALIX_EXPORT int doZeqGrab(int grabber, int port) {
    callLog.add("doZeqGrab %d %d", grabber, port);
    try {
        auto open = simCam.port(port);
        if (!open) return 0;
        std::unique_lock<std::mutex> hold(open->mutex);
        ++open->grabCount;
        if (open->camera.synchronous) {
            // The callback runs inside this call, before doZeqGrab returns. On other ports a
            // result of 1 means just that the grab was accepted.
            deliver(*open, hold);
        } else {
            ++open->pendingGrabs;
            open->changed.notify_all();
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getZeqGrabRow(int grabber, int port, void* destination, int row, int firstColumn,
                                int lastColumn) {
    // Each row read is a log line: with 48 rows per image, about 2083 images fill the 100000 lines
    // and push out the earlier calls. LogRows=0 prevents that.
    if (simCam.logRows)
        callLog.add("getZeqGrabRow %d %d %d %d %d", grabber, port, row, firstColumn, lastColumn);
    auto open = simCam.port(port);
    if (!open || destination == nullptr) return 0;
    std::lock_guard<std::mutex> hold(open->mutex);
    const CameraConfig& camera = open->camera;
    // Both columns are included, so a full row of width 64 is 0 to 63. These tests come before the
    // random fault, so a refused read does not use up a draw.
    if (!open->hasImage || row < 0 || row >= camera.height || firstColumn < 0 ||
        firstColumn > lastColumn || lastColumn >= camera.width || row == camera.failRow)
        return 0;
    if (chance(open->random, camera.faultRowRate)) {
        ++faults.rows;
        return 0;
    }
    const size_t bpp = static_cast<size_t>(camera.bytesPerPixel());
    // Rows follow each other without padding. For width 64 at 24 bits, row 2 and columns 10 to 19
    // start at (2 * 64 + 10) * 3 = 414 and take 10 * 3 = 30 bytes.
    const size_t offset = (static_cast<size_t>(row) * static_cast<size_t>(camera.width) +
                           static_cast<size_t>(firstColumn)) *
                          bpp;
    std::memcpy(destination, open->front.data() + offset,
                static_cast<size_t>(lastColumn - firstColumn + 1) * bpp);
    return 1;
}

PRALIX_EXPORT int setCompleteCallback(int grabber, int port, CompleteCallback callback) {
    callLog.add("setCompleteCallback %d %d", grabber, port);
    auto open = simCam.port(port);
    if (!open) return 0;
    std::lock_guard<std::mutex> hold(open->mutex);
    if (open->camera.failCallback) return 0;
    // Applies from the next report on; a report already under way uses the pointer it copied. Null
    // ends the callbacks while images are still produced.
    open->callback = callback;
    return 1;
}

PRALIX_EXPORT int getPropertyRange(int grabber, int port, const char* name, int* low, int* high) {
    callLog.add("getPropertyRange %d %d %s", grabber, port, text(name));
    auto open = simCam.port(port);
    if (!open || low == nullptr || high == nullptr) return 0;
    std::lock_guard<std::mutex> hold(open->mutex);
    const CameraConfig& camera = open->camera;
    // Equal limits mark a value that cannot be changed.
    if (same(name, "PixelSize")) {
        *low = *high = camera.bitsPerPixel;
    } else if (same(name, "FramePeriod") || same(name, "Delay")) {
        *low = 0;
        *high = 60000;
    } else if (same(name, "FailRow")) {
        *low = -1;
        *high = camera.height - 1;
    } else if (same(name, "DropImage")) {
        *low = -1;
        *high = 0x7FFFFFFF;
    } else if (same(name, "Synchronous")) {
        *low = 0;
        *high = 1;
    } else {
        return 0;
    }
    return 1;
}

PRALIX_EXPORT int getProperty(int grabber, int port, const char* name, int* value) {
    callLog.add("getProperty %d %d %s", grabber, port, text(name));
    auto open = simCam.port(port);
    if (!open || value == nullptr) return 0;
    std::lock_guard<std::mutex> hold(open->mutex);
    const CameraConfig& camera = open->camera;
    // Built under the port's lock, so the values belong to one moment. int64_t takes the unsigned
    // counters as well as the -1 of ImageNumber, FailRow and DropImage.
    const struct {
        const char* name;
        int64_t value;
    } known[] = {
        {"PixelSize", camera.bitsPerPixel},
        {"Width", camera.width},
        {"Height", camera.height},
        {"FramePeriod", camera.framePeriod},
        {"Delay", camera.delay},
        {"FailRow", camera.failRow},
        {"DropImage", camera.dropImage},
        {"Synchronous", camera.synchronous ? 1 : 0},
        {"GrabCount", open->grabCount},
        {"ImageCount", open->nextImage},
        {"ReportedCount", open->reportedCount},
        {"ImageNumber", open->frontImage},
    };
    for (const auto& property : known) {
        if (same(name, property.name)) {
            *value = static_cast<int>(property.value);
            return 1;
        }
    }
    return 0;
}

PRALIX_EXPORT int setProperty(int grabber, int port, const char* name, int value) {
    callLog.add("setProperty %d %d %s %d", grabber, port, text(name), value);
    auto open = simCam.port(port);
    if (!open) return 0;
    std::lock_guard<std::mutex> hold(open->mutex);
    CameraConfig& camera = open->camera;
    // A synchronous port has no thread to produce periodic images, so a period is refused there.
    if (same(name, "FramePeriod") && value >= 0 && !camera.synchronous) {
        camera.framePeriod = value;
    } else if (same(name, "Delay") && value >= 0) {
        camera.delay = value;
    } else if (same(name, "FailRow")) {
        // -1 switches the fault off, as getZeqGrabRow refuses negative rows before it compares
        // them.
        camera.failRow = value;
    } else if (same(name, "DropImage")) {
        camera.dropImage = value;
    } else {
        return 0;
    }
    // The port's thread may be asleep without a time limit, and would not notice a new frame
    // period without this.
    open->changed.notify_all();
    return 1;
}

PRALIX_EXPORT int setCmdCallback(int grabber, int port, void* callback) {
    callLog.add("setCmdCallback %d %d", grabber, port);
    auto open = simCam.port(port);
    if (!open) return 0;
    std::lock_guard<std::mutex> hold(open->mutex);
    open->commandCallback = callback;
    return 1;
}

PRALIX_EXPORT int execCmd(int grabber, int port, const char* command, const char* parameters,
                          char* reply, int replyCapacity) {
    try {
        // The log commands answer on every port and are not recorded themselves.
        if (same(command, "log")) return writeReply(callLog.text(), reply, replyCapacity) ? 1 : 0;
        if (same(command, "clearlog")) {
            callLog.clear();
            return 1;
        }
        // The faults injected so far, over every port.
        if (same(command, "faults")) {
            // Gives text such as "rows=0;lost=2;twice=1;delayed=0;opens=0". The counters are read
            // one after another, so ports that are running may change some in between.
            const std::string counts =
                "rows=" + std::to_string(faults.rows.load()) +
                ";lost=" + std::to_string(faults.lost.load()) +
                ";twice=" + std::to_string(faults.twice.load()) +
                ";delayed=" + std::to_string(faults.delayed.load()) +
                ";opens=" + std::to_string(faults.opens.load());
            return writeReply(counts, reply, replyCapacity) ? 1 : 0;
        }
        callLog.add("execCmd %d %d %s %s", grabber, port, text(command), text(parameters));
        // From here on a command needs an open port, and an unknown one returns 0.
        auto open = simCam.port(port);
        if (!open) return 0;
        if (same(command, "ping")) return writeReply("pong", reply, replyCapacity) ? 1 : 0;
        return 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
