// The host's run over the camera-driver interface, in the calling order a driver expects:
// initialize; the member cameras' ports; the scanner port; completion callbacks; grabs and row
// reads; closing every port (the scanner first); finalize.
#include "host_run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include "capture.h"
#include "console.h"
#include "driver_library.h"
#include "flat_reference.h"
#include "host_options.h"
#include "image_file.h"
#include "paths.h"
#include "process_memory.h"
#include "replace_file.h"
#include "live/live_server.h"
#include "live/live_view.h"

namespace pralix::host {

namespace {

// A port that the host grabs, with what it learnt about its images.
struct GrabbedPort {
    // Takes the size that the driver reported when the port was opened. bytesPerPixel stays 1
    // until runHost has asked for the pixel size.
    GrabbedPort(std::string name_, int port_, int width_, int height_)
        : name(std::move(name_)), port(port_), width(width_), height(height_) {}

    std::string name;
    int port = 0;
    int width = 0;
    int height = 0;
    int bytesPerPixel = 1;
    // Results.
    int images = 0;
    // timeouts counts images without a completion in time. failures counts refused grabs, images
    // too large to read, refused rows and files that could not be written, so an image falls under
    // one of the two at most.
    int timeouts = 0;
    int failures = 0;
    // This list and the two after it grow together: entry k of each belongs to the same image. An
    // image whose file cannot be written keeps its entries, although it no longer counts in
    // images.
    std::vector<int> arrived;          // numbers of the images that arrived, from 1
    std::vector<double> completionMs;  // trigger to completion, per image that arrived
    std::vector<double> readMs;        // reading the rows, per image that arrived
};

// The pattern must hold exactly one conversion for a double; integers passed to it are converted
// first. Text beyond 63 characters is cut off by snprintf, not written past the buffer.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// A file name part from a camera configuration name: letters, digits, '-', '_' and '.' stay.
std::string fileNamePart(const std::string& name) {
    // Works byte by byte, so a letter outside ASCII in UTF-8 becomes one underscore for each of
    // its bytes. "Cam 1/left" becomes "Cam_1_left".
    std::string part = name;
    for (char& c : part) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!keep) c = '_';
    }
    // The leading underscore keeps an empty name from giving an empty part and keeps names such as
    // ".." from having a special meaning in a path.
    return part.empty() || part[0] == '.' ? "_" + part : part;
}

// Open ports and the driver's initialization, undone in reverse order: the ports closed last
// opened first (so the scanner before its member cameras), then finalize.
class Session {
public:
    // Holds only a reference, so the driver library must outlive the session. Copying is deleted
    // because a copy would close the same ports and finalize the driver a second time.
    explicit Session(DriverLibrary& driver) : driver_(driver) {}
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int initialize(const std::string& systemPath) {
        // Set before the call and whatever it returns, so finalize also follows an initialize that
        // failed.
        initialized_ = true;
        return driver_.initialize(systemPath.c_str(), &Console::debugMessage);
    }

    // openZeqPort; info receives width and height. The port is recorded when it opened.
    int open(int port, const std::string& name, int info[2]) {
        // Cleared first, so a driver that opens the port without filling in a size leaves 0 x 0,
        // which runHost reports as a port without an image, instead of leftover values.
        info[0] = info[1] = 0;
        const int result = driver_.openZeqPort(0, port, name.c_str(), info);
        // Only a result of 1 means the port is open. Others are not recorded, so close does not
        // close a port that never opened.
        if (result == 1) openPorts_.push_back(port);
        return result;
    }

    // May be called more than once: the port list is emptied and the flag cleared on the way, so
    // the destructor does nothing to the driver after an explicit close.
    void close() {
        while (!openPorts_.empty()) {
            driver_.closeZeqPort(0, openPorts_.back());
            openPorts_.pop_back();
        }
        if (initialized_) driver_.finalize();
        initialized_ = false;
        // Comes after the last call into the driver, so the board keeps the driver's row function
        // while ports are still closing and gives it up before the library object goes away.
        CaptureBoard::instance().reset(nullptr);
    }

private:
    DriverLibrary& driver_;
    bool initialized_ = false;
    std::vector<int> openPorts_;
};

// The driver's camera configuration names, for error messages; empty when it does not list
// them.
std::vector<std::string> driverCameraNames(const DriverLibrary& driver) {
    std::vector<std::string> names;
    // The function is optional in a driver. Without it the list is empty, which callers treat as
    // names not known rather than as an error.
    if (driver.getZeqCameraConfigNames == nullptr) return names;
    const char** list = driver.getZeqCameraConfigNames();
    // The list ends with a null entry. The limit of 1024 keeps a list that lacks it from being
    // followed without end.
    for (int i = 0; list != nullptr && i < 1024 && list[i] != nullptr; ++i)
        names.push_back(list[i]);
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Bits per pixel from the property "PixelSize", or nothing when the port does not tell.
std::optional<int> pixelSize(const DriverLibrary& driver, int port) {
    // Only sizes of whole bytes that the host can store are taken, since the caller divides by 8.
    // Any other answer, say 12, counts as not told and sends runHost to its next source.
    int bits = 0;
    if (driver.getProperty == nullptr || driver.getProperty(0, port, "PixelSize", &bits) != 1)
        return std::nullopt;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
    return bits;
}

// Reads the scanner's "Width" and "Height" into port; true when they changed.
bool scannerSize(const DriverLibrary& driver, GrabbedPort& port) {
    // Reads both values into locals, so port keeps its old size unless both answers are usable. A
    // false result therefore means either unchanged or not answered, and in both cases the board
    // needs no new size.
    int width = 0;
    int height = 0;
    if (driver.getProperty == nullptr || driver.getProperty(0, port.port, "Width", &width) != 1 ||
        driver.getProperty(0, port.port, "Height", &height) != 1 || width <= 0 || height <= 0)
        return false;
    // Has to be worked out before the two assignments, which overwrite the old size.
    const bool changed = width != port.width || height != port.height;
    port.width = width;
    port.height = height;
    return changed;
}

std::string timingLine(const std::vector<double>& values) {
    // Without values there is no smallest or largest to read and the mean would divide by zero.
    // Otherwise 10, 20 and 60 give "min 10.0 / mean 30.0 / max 60.0 ms".
    if (values.empty()) return "none";
    double sum = 0;
    for (double v : values) sum += v;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return format("min %.1f", *low) +
           format(" / mean %.1f", sum / static_cast<double>(values.size())) +
           format(" / max %.1f ms", *high);
}

// Set by Ctrl-C (SIGINT) or SIGTERM while the host serves the live view: the grab loop ends at
// once (an image still coming is dropped), and the host reports and closes as after the last
// image.
// A lock-free atomic: a signal handler may store it, and stopServing stores it from another
// thread.
std::atomic<bool> stopRequested{false};
// Stops the build where an atomic bool needs a lock: a signal handler could then wait for a lock
// held by the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Has C linkage because it is handed to std::signal, and does nothing but store the flag, as
// little else is allowed inside a signal handler. It wakes nobody, so the grab loop has to look at
// the flag from time to time.
extern "C" void requestStop(int) { stopRequested = true; }

// Ctrl-C and SIGTERM stop the grabbing while it lives; the previous handlers come back after.
class StopOnSignal {
public:
    StopOnSignal() {
        // Clears a request left from an earlier run, which would end this one before its first
        // image. A stopServing call made before this point is therefore lost.
        stopRequested = false;
        previousInterrupt_ = std::signal(SIGINT, requestStop);
        previousTerminate_ = std::signal(SIGTERM, requestStop);
    }
    ~StopOnSignal() {
        // std::signal returns SIG_ERR when it could not install the handler. That value is no
        // handler and must not be passed back, so the default action is restored in its place.
        std::signal(SIGINT, previousInterrupt_ == SIG_ERR ? SIG_DFL : previousInterrupt_);
        std::signal(SIGTERM, previousTerminate_ == SIG_ERR ? SIG_DFL : previousTerminate_);
    }
    StopOnSignal(const StopOnSignal&) = delete;
    StopOnSignal& operator=(const StopOnSignal&) = delete;

private:
    void (*previousInterrupt_)(int) = SIG_DFL;
    void (*previousTerminate_)(int) = SIG_DFL;
};

}  // namespace

// Has the same effect as Ctrl-C. The grab loop notices it only while serving, within about 50 ms
// when it is pacing and 200 ms when it is waiting for an image.
void stopServing() { stopRequested = true; }

// Every step that can fail returns an exit status at once and leaves the undoing to Session's
// destructor. The order in which the locals are declared is therefore part of the design: driver
// before session, and live before server, so that each object is destroyed before the one it uses.
int runHost(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            bool terminal) {
    HostOptions options;
    std::string problem = parseOptions(arguments, options);
    // Looked at before the error text, so "--help" followed by a mistake still prints the usage
    // text and returns success.
    if (options.help) {
        out << usageText();
        return kExitOk;
    }
    if (!problem.empty()) {
        err << "host: " << problem << "\n(host --help lists the options)\n";
        return kExitUsage;
    }
    // The process before any driver is loaded, for --memory; the peak address space is
    // sampled after each image as well (Windows keeps no peak of it).
    const PeakMemory memoryAtStart = peakMemory();
    uint64_t peakAddressSpace = memoryAtStart.virtualBytes;
    // Passed to is_directory to pick the overload that does not throw. A path that cannot be
    // examined simply counts as no folder.
    std::error_code ignored;
    if (!std::filesystem::is_directory(options.systemPath, ignored)) {
        err << "host: the system folder " << options.systemPath << " does not exist\n";
        return kExitUsage;
    }
    problem = resolvePorts(options);
    if (!problem.empty()) {
        err << "host: " << problem << "\n";
        return kExitUsage;
    }

    Console console(out, err, terminal && options.progress, options.debug);
    std::unique_ptr<DriverLibrary> driver = DriverLibrary::load(options.driver, problem);
    if (!driver) {
        console.error(problem);
        return kExitSetup;
    }
    CaptureBoard& board = CaptureBoard::instance();
    // The row function is in place before initialize and before any port opens, so it is there for
    // the first completion.
    board.reset(driver->getZeqGrabRow);
    // Declared after the console and the driver, so on each early return below the ports are
    // closed and the driver finalized while both still exist; the driver may send debug messages
    // during that.
    Session session(*driver);

    const std::string configuration = joinPath(options.systemPath, "Mosaicor.ini");
    // Noted before initialize, because some drivers write a default file during that call. Asking
    // only afterwards could not tell such a file from the user's own.
    const bool hadConfiguration = fileExists(configuration);
    const int initialized = session.initialize(options.systemPath);
    if (initialized != 1) {
        console.error("initialize(" + options.systemPath + ") of " + driver->path() + " returned " +
                      std::to_string(initialized));
        if (!hadConfiguration && fileExists(configuration))
            console.error("the driver wrote a default " + configuration +
                          " on its first start: enter the underlying camera driver in "
                          "CameraDriver and the scanner's member cameras, then run again");
        console.explainWithDriverMessages();
        return kExitSetup;
    }
    console.print("driver " + driver->path() + ", system folder " + options.systemPath);
    if (options.list) {
        // The count first: a driver may build its list of names when asked for the count.
        const int count =
            driver->getZeqNoOfSupportedCameras ? driver->getZeqNoOfSupportedCameras() : -1;
        // The null-terminated list decides what is printed. The driver's count, -1 when it has no
        // such function, is mentioned only when it differs from the list.
        const std::vector<std::string> names = driverCameraNames(*driver);
        console.print(std::to_string(names.size()) + (names.size() == 1 ? " camera" : " cameras") +
                      (count >= 0 && static_cast<size_t>(count) != names.size()
                           ? " (the driver counts " + std::to_string(count) + ")"
                           : std::string()) +
                      (names.empty() ? "" : ":"));
        for (const std::string& name : names) console.print("  " + name);
        return kExitOk;
    }

    // Member cameras first, then the scanner that combines them.
    std::vector<GrabbedPort> grabbed;
    for (const PortRequest& camera : options.cameras) {
        int info[2];
        const int opened = session.open(camera.port, camera.name, info);
        if (opened != 1) {
            console.error("cannot open camera " + camera.name + " on port " +
                          std::to_string(camera.port) + " (openZeqPort returned " +
                          std::to_string(opened) + ")");
            const std::vector<std::string> names = driverCameraNames(*driver);
            // The names help only when the one asked for is not among them. If it is, the cause
            // lies elsewhere and the driver's messages have to tell it.
            if (!names.empty() && std::find(names.begin(), names.end(), camera.name) == names.end())
                console.error("the driver's cameras are: " + joined(names));
            console.explainWithDriverMessages();
            return kExitSetup;
        }
        GrabbedPort port(camera.name, camera.port, info[0], info[1]);
        const int registered =
            driver->setCompleteCallback(0, camera.port, &CaptureBoard::onCompletion);
        // With a scanner the cameras only feed it and are not waited for, so a refused callback is
        // harmless there. Without one the camera itself is grabbed, and each image would end in a
        // timeout.
        if (registered != 1 && !options.scanner) {
            console.error("the driver refused the completion callback of camera " + camera.name +
                          " on port " + std::to_string(camera.port));
            console.explainWithDriverMessages();
            return kExitSetup;
        }
        grabbed.push_back(port);
    }
    std::vector<GrabbedPort> members;
    if (options.scanner) {
        // From here on grabbed holds the ports the host triggers and reads, and members those that
        // only feed the scanner. With a scanner, grabbed has that single entry, which is why
        // grabbed.back() means the scanner further down. The clear gives the moved-from vector a
        // defined state.
        members = std::move(grabbed);
        grabbed.clear();
        const PortRequest& scanner = *options.scanner;
        int info[2];
        const int opened = session.open(scanner.port, scanner.name, info);
        if (opened != 1) {
            std::string ports;
            for (const GrabbedPort& member : members)
                ports += (ports.empty() ? "" : ", ") + std::to_string(member.port);
            console.error("cannot open scanner " + scanner.name + " on port " +
                          std::to_string(scanner.port) + " (openZeqPort returned " +
                          std::to_string(opened) + "); its member cameras are open on port" +
                          (members.size() == 1 ? " " : "s ") + (ports.empty() ? "(none)" : ports) +
                          ", which must be the Port keys of its camera sections");
            if (!console.explainWithDriverMessages())
                console.error(
                    "(Mosaicor tells its reasons with Verbose=1 in [Config] of "
                    "Mosaicor.ini; --debug shows them as they come)");
            return kExitSetup;
        }
        if (driver->setCompleteCallback(0, scanner.port, &CaptureBoard::onCompletion) != 1) {
            console.error("the driver refused the completion callback of scanner " + scanner.name);
            console.explainWithDriverMessages();
            return kExitSetup;
        }
        grabbed.emplace_back(scanner.name, scanner.port, info[0], info[1]);
    }

    // Properties and commands go to the scanner, or to the first camera without one.
    const int controlPort = options.scanner ? options.scanner->port : options.cameras.front().port;
    const bool serving = !options.serveAddress.empty();
    // The live view plots each member image's timings, which Mosaicor writes with Verbose.
    const bool verboseForTimings =
        serving && options.scanner && driver->setProperty != nullptr &&
        std::none_of(options.sets.begin(), options.sets.end(), [](const PropertySetting& s) {
            // The length is compared first, because std::equal reads as many characters of the
            // literal as the name has. Upper and lower case count as the same, so "--set
            // verbose=0" also keeps the host from setting the property itself.
            return s.name.size() == 7 &&
                   std::equal(s.name.begin(), s.name.end(), "Verbose", [](char a, char b) {
                       // tolower is undefined for negative values, which a plain char may hold,
                       // hence the casts.
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                   });
        });
    if (verboseForTimings) driver->setProperty(0, controlPort, "Verbose", 1);
    // Sent in the order given. A refused property is reported but does not end the run or change
    // the exit status, and a driver without setProperty counts as refusing.
    for (const PropertySetting& setting : options.sets) {
        const int result =
            driver->setProperty != nullptr
                ? driver->setProperty(0, controlPort, setting.name.c_str(), setting.value)
                : 0;
        const std::string what = "set " + setting.name + "=" + std::to_string(setting.value);
        if (result == 1) {
            console.print(what + ": done");
        } else {
            console.error(what + ": refused (setProperty returned " + std::to_string(result) + ")");
        }
    }
    for (const CommandRequest& request : options.commands) {
        // Zeroed so that a command without an answer leaves an empty text, which the line below
        // then omits.
        char reply[4096] = {};
        const int result =
            driver->execCmd != nullptr
                ? driver->execCmd(0, controlPort, request.word.c_str(), request.parameters.c_str(),
                                  reply, static_cast<int>(sizeof reply))
                : 0;
        console.print("command " + request.word +
                      (request.parameters.empty() ? "" : " " + request.parameters) + ": result " +
                      std::to_string(result) +
                      (reply[0] != '\0' ? ", reply " + std::string(reply) : std::string()));
    }
    // Properties and calibration sets may change the scanner's image size.
    if (options.scanner && !options.sets.empty()) scannerSize(*driver, grabbed.back());

    for (GrabbedPort& port : grabbed) {
        if (port.width <= 0 || port.height <= 0) {
            console.error(port.name + " on port " + std::to_string(port.port) +
                          " has no image to read (" + std::to_string(port.width) + "x" +
                          std::to_string(port.height) + ")");
            return kExitSetup;
        }
        // The pixel size is looked for in three places: the port itself, then for a scanner its
        // first member camera, and last an assumed 8 bits, which is reported. For example, 24 bits
        // end up as 3 bytes per pixel.
        std::optional<int> bits = pixelSize(*driver, port.port);
        // A scanner's pixels are those of its first member camera.
        if (!bits && options.scanner && !members.empty())
            bits = pixelSize(*driver, members[0].port);
        if (!bits) {
            console.error("the driver does not tell the pixel size of " + port.name +
                          " (property PixelSize); reading 8 bits per pixel");
            bits = 8;
        }
        port.bytesPerPixel = *bits / 8;
        // Checked before anything is grabbed, so an image too large to read ends the run with a
        // message at the start instead of failing each time.
        if (!imageFits(port.width, port.height, port.bytesPerPixel)) {
            console.error(port.name + " on port " + std::to_string(port.port) + ": an image of " +
                          std::to_string(port.width) + "x" + std::to_string(port.height) +
                          " pixels of " + std::to_string(*bits) +
                          " bits is larger than 2 GiB, more than the host reads");
            return kExitSetup;
        }
    }
    int triggers = options.triggers;
    // Automatic means the scanner's ScanCount: with 4 scans to an image, doZeqGrab is called four
    // times before the host waits. An answer outside 1 to 10000, or none, leaves a single trigger.
    if (triggers == 0) {
        triggers = 1;
        int scans = 0;
        if (options.scanner && driver->getProperty != nullptr &&
            driver->getProperty(0, options.scanner->port, "ScanCount", &scans) == 1 && scans >= 1 &&
            scans <= 10000)
            triggers = scans;
    }
    for (const GrabbedPort& port : grabbed)
        console.print(port.name + " on port " + std::to_string(port.port) + ": " +
                      std::to_string(port.width) + "x" + std::to_string(port.height) + ", " +
                      std::to_string(port.bytesPerPixel * 8) + " bit, " + std::to_string(triggers) +
                      (triggers == 1 ? " trigger" : " triggers") + " per image");

    if (!options.outputFolder.empty()) {
        // An existing folder is no error to create_directories; the is_directory test settles
        // whether there is one to write into. All this happens before the first grab, so a bad
        // path costs no images.
        std::error_code error;
        std::filesystem::create_directories(options.outputFolder, error);
        if (error || !std::filesystem::is_directory(options.outputFolder, ignored)) {
            console.error("cannot create the output folder " + options.outputFolder +
                          (error ? ": " + error.message() : std::string()));
            return kExitSetup;
        }
    }

    for (const GrabbedPort& member : members)
        board.addPort(member.port, member.width, member.height, 1);
    for (const GrabbedPort& port : grabbed)
        board.addPort(port.port, port.width, port.height, port.bytesPerPixel);

    // With --flat-reference the images of each camera are summed instead of written.
    std::vector<FlatReference> references;
    // One reference is added for each entry of grabbed and in the same order, because the loops
    // below use the same index for both.
    if (options.flatReference > 0) {
        references.reserve(grabbed.size());
        for (const GrabbedPort& port : grabbed) {
            try {
                references.emplace_back(port.width, port.height, port.bytesPerPixel,
                                        uint64_t(options.flatReference));
            } catch (const std::bad_alloc&) {
                const uint64_t bytes = FlatReference::sumBytes(
                    port.width, port.height, port.bytesPerPixel, uint64_t(options.flatReference));
                // Both sizes are rounded up to whole units of 2^20 bytes, so a small need does not
                // show as 0. For instance 640 x 480 grey samples with sums of 4 bytes take 1228800
                // bytes, shown as 2 MB.
                console.error(port.name + ": not enough memory for a flat-field reference of " +
                              std::to_string(port.width) + " x " + std::to_string(port.height) +
                              " pixels: its sums need " +
                              std::to_string((bytes + (1u << 20) - 1) >> 20) +
                              " MB, and each image " +
                              std::to_string((uint64_t(port.width) * uint64_t(port.height) *
                                                  uint64_t(port.bytesPerPixel) +
                                              (1u << 20) - 1) >>
                                             20) +
                              " MB more");
                return kExitSetup;
            }
        }
    }

    // With --serve the host grabs until stopped, unless --grabs limits it.
    const bool endless = serving && !options.grabsGiven;
    // Installed only for serving; otherwise Ctrl-C keeps its usual effect and ends the process.
    // Being an optional, it puts the earlier handlers back on each way out of runHost.
    std::optional<StopOnSignal> stopOnSignal;
    if (serving) stopOnSignal.emplace();
    std::unique_ptr<LiveView> live;
    std::unique_ptr<LiveServer> server;
    if (serving) {
        live = std::make_unique<LiveView>(options.serveControls);
        live->showTimingLines(!verboseForTimings);
        const auto livePort = [](const GrabbedPort& port) {
            return LivePort{port.name, port.port, port.width, port.height, port.bytesPerPixel * 8};
        };
        std::vector<LivePort> others;
        // With a scanner the further ports are its member cameras; without one they are the
        // grabbed cameras after the first. One of these two loops thus finds nothing to add, and
        // grabbed.front() is the main image either way.
        for (const GrabbedPort& member : members) others.push_back(livePort(member));
        for (size_t i = 1; i < grabbed.size(); ++i) others.push_back(livePort(grabbed[i]));
        live->describe(livePort(grabbed.front()), others, options.scanner.has_value(), triggers);
        // A request from a viewer interrupts the wait for an image, so its control runs at once
        // instead of at the end of the 200 ms slice.
        live->setWakeUp([&board] { board.interrupt(); });
        // The listener keeps a bare pointer to the live view, and the console outlives that view.
        // It therefore has to be removed before runHost returns, which the failure branch below
        // and the end of the run both do; a message sent while the driver closes would otherwise
        // reach a destroyed object.
        console.setListener([view = live.get()](const std::string& line) { view->message(line); });
        std::string host;
        int port = 0;
        splitServeAddress(options.serveAddress, host, port);
        server = LiveServer::start(*live, host, port, options.serveAllowedHosts, problem);
        if (!server) {
            console.setListener(nullptr);
            console.error("--serve: " + problem);
            return kExitSetup;
        }
        // splitServeAddress took the brackets off an IPv6 address, and a URL needs them back. The
        // port printed is the server's own, since the one asked for may be 0.
        const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        console.print("live view on http://" + shown + ":" + std::to_string(server->port()) +
                      "/ (controls " + (options.serveControls ? "on" : "off") + "; " +
                      (endless ? "Ctrl-C stops" : "stops after the last image") + ")");
        if (!isLoopbackHost(host))
            console.error("live view: " + shown +
                          " is not a loopback address: other machines may reach the page, "
                          "which has no password" +
                          (options.serveControls ? " (and the controls are on)" : "") +
                          "; requests must name " + shown +
                          " or a --serve-allow-host name as their host");
    }
    // Runs the controls that the live view sent, on this thread: the driver sees them between
    // its other calls, as if they came from the command line.
    const auto runControls = [&]() {
        if (!live) return;
        // Empties the queue, so several requests that came in during one image are run in their
        // order. next->first identifies the request, and the reply goes back under it.
        while (auto next = live->nextControl()) {
            const ControlRequest& request = next->second;
            std::string what;
            std::string reply;
            if (request.kind == ControlRequest::Kind::Trigger ||
                request.kind == ControlRequest::Kind::Reset) {
                const char* word = request.kind == ControlRequest::Kind::Trigger ? "trig" : "reset";
                char text[4096] = {};
                const int result =
                    driver->execCmd != nullptr
                        ? driver->execCmd(0, controlPort, word, request.parameters.c_str(), text,
                                          static_cast<int>(sizeof text))
                        : 0;
                what = std::string("command ") + word +
                       (request.parameters.empty() ? "" : " " + request.parameters);
                reply = "result " + std::to_string(result) +
                        (text[0] != '\0' ? ", reply " + std::string(text) : std::string());
            } else {
                const std::string name =
                    request.kind == ControlRequest::Kind::Calibration ? "Calib" : request.name;
                const int result =
                    driver->setProperty != nullptr
                        ? driver->setProperty(0, controlPort, name.c_str(), request.value)
                        : 0;
                what = "set " + name + "=" + std::to_string(request.value);
                reply = result == 1
                            ? "done"
                            : "refused (setProperty returned " + std::to_string(result) + ")";
                // A calibration set or the scan count may change the assembled image's size;
                // the scan restarts, so the image being waited for comes in the new size.
                if (result == 1 && options.scanner && scannerSize(*driver, grabbed.back())) {
                    const GrabbedPort& scanner = grabbed.back();
                    // The board must learn the new size before the port is armed again, or the
                    // rows would be read with the old one. When this runs between two images the
                    // extra arming does no harm, as the grab loop arms the ports again before it
                    // triggers.
                    board.addPort(scanner.port, scanner.width, scanner.height,
                                  scanner.bytesPerPixel);
                    board.arm(scanner.port);
                }
            }
            console.print("live view: " + what + ": " + reply);
            live->answerControl(next->first, reply);
        }
    };
    // The scanner's own counters and statistics for the live view, once a second.
    Clock::time_point statusAt{};
    // The image counts and the members' latest images are passed on at each call. The status
    // questions come last, behind an early return, because they cost the driver two commands and
    // are limited to one round a second.
    const auto refreshStatus = [&]() {
        if (!live) return;
        uint64_t images = 0, timeouts = 0, failed = 0;
        for (const GrabbedPort& port : grabbed) {
            images += static_cast<uint64_t>(port.images);
            timeouts += static_cast<uint64_t>(port.timeouts);
            failed += static_cast<uint64_t>(port.failures);
        }
        live->count(images, timeouts, failed);
        // Member images are watched only while the live view wants them, so that nothing is read
        // from the member ports for nobody.
        const bool watchMembers = live->wantsMembers();
        for (const GrabbedPort& member : members) board.watch(member.port, watchMembers);
        for (const GrabbedPort& member : members) {
            Capture capture;
            uint32_t number = 0;
            if (board.takeLatest(member.port, capture, number))
                live->publishMember({member.port, number, member.width, member.height, 1,
                                     std::move(capture.pixels)});
        }
        if (!options.scanner || driver->execCmd == nullptr ||
            Clock::now() - statusAt < std::chrono::seconds(1))
            return;
        statusAt = Clock::now();
        char reply[4096] = {};
        const int answered = driver->execCmd(0, options.scanner->port, "get", "value=imageStatus",
                                             reply, static_cast<int>(sizeof reply));
        // The statistics come through the debug message callback and not in the reply, so
        // collecting has to start before the command is sent.
        console.startCollecting();
        char ignoredReply[256] = {};
        const int stated = driver->execCmd(0, options.scanner->port, "stat", "", ignoredReply,
                                           static_cast<int>(sizeof ignoredReply));
        std::vector<std::string> lines = console.stopCollecting();
        // If the command was refused, whatever was collected are other messages that came by
        // chance, not statistics.
        if (stated != 1) lines.clear();
        live->setStatus(answered == 1 ? reply : "", std::move(lines));
    };

    // Counts images over all grabbed ports: 10 grabs of 3 cameras make 30. 0 means that the end is
    // not known.
    const int total = endless ? 0 : options.grabs * static_cast<int>(grabbed.size());
    int done = 0;
    int failures = 0;
    double writeSeconds = 0;
    const Clock::time_point loopStart = Clock::now();
    console.progress(0, total, 0);
    // The number of images started, which the summary prints as "of N". It falls short of --grabs
    // when the run is stopped early.
    int attempted = 0;
    for (int image = 1; endless || image <= options.grabs; ++image) {
        if (options.rate > 0 && image > 1) {
            // Paced: image n no earlier than (n - 1) / rate seconds after the first, in slices
            // that keep Ctrl-C and the live view's controls answered.
            const Clock::time_point due =
                loopStart + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>((image - 1) / options.rate));
            // The flag counts only while serving, as only StopOnSignal clears it; without serving
            // it could still be set from an earlier run.
            while (Clock::now() < due && !(serving && stopRequested)) {
                std::this_thread::sleep_until(
                    std::min(due, Clock::now() + std::chrono::milliseconds(50)));
                runControls();
            }
        }
        if (serving && stopRequested) break;
        attempted = image;
        if (!options.calibrations.empty()) {
            // Image 1 takes entry 0, so "--calib 0,1" uses set 0 for images 1, 3, 5 and set 1 for
            // 2, 4, 6. A refused switch is reported and the image is grabbed anyway with the set
            // that is in force.
            const int set =
                options.calibrations[static_cast<size_t>(image - 1) % options.calibrations.size()];
            const int switched = driver->setProperty != nullptr
                                     ? driver->setProperty(0, controlPort, "Calib", set)
                                     : 0;
            if (switched != 1) {
                console.error("image " + std::to_string(image) + ": calibration set " +
                              std::to_string(set) + " refused");
            } else if (options.scanner && scannerSize(*driver, grabbed.back())) {
                const GrabbedPort& scanner = grabbed.back();
                board.addPort(scanner.port, scanner.width, scanner.height, scanner.bytesPerPixel);
            }
        }
        // All ports are armed before the first trigger, because a fast driver may announce
        // completion before doZeqGrab has even returned.
        for (const GrabbedPort& port : grabbed) board.arm(port.port);
        const Clock::time_point start = Clock::now();
        // Triggers go round the ports, the first to each of them, then the second, so cameras
        // grabbed together stay close in time. A port that refuses once is left out for the rest
        // of this image.
        std::vector<bool> refused(grabbed.size(), false);
        for (int trigger = 0; trigger < triggers; ++trigger) {
            for (size_t i = 0; i < grabbed.size(); ++i) {
                if (!refused[i] && driver->doZeqGrab(0, grabbed[i].port) != 1) refused[i] = true;
            }
        }
        // A refused grab gives no completion: no need to wait for it.
        for (size_t i = 0; i < grabbed.size(); ++i) {
            if (refused[i]) board.take(grabbed[i].port);
        }
        // The time limit runs from just before the first trigger, so it includes the time spent
        // triggering.
        const Clock::time_point deadline = start + std::chrono::milliseconds(options.timeoutMs);
        if (!serving) {
            board.waitUntil(deadline);
        } else {
            // Awake now and then for Ctrl-C, and at once for the live view's controls.
            while (!stopRequested) {
                // The wait is cut into slices of at most 200 ms because the signal handler cannot
                // wake the board; the flag is looked at between slices.
                const Clock::time_point slice =
                    std::min(deadline, Clock::now() + std::chrono::milliseconds(200));
                // True means that the wait was interrupted for a control. The wait then goes on
                // with the same deadline, so controls do not lengthen the time limit.
                if (board.waitUntil(slice)) {
                    runControls();
                    continue;
                }
                // A false result can also mean that just the slice ran out, hence the question
                // whether the image is complete or the whole limit has passed.
                if (board.armedComplete() || Clock::now() >= deadline) break;
            }
            // Stopped while an image was still coming: that image is dropped, not counted as
            // a timeout, and the run ends with the images before it.
            if (stopRequested && !board.armedComplete()) {
                for (const GrabbedPort& port : grabbed) board.take(port.port);
                // This image was counted when it began and is taken out again. The break below is
                // outside the waiting loop, so it ends the grab loop itself.
                attempted = image - 1;
                break;
            }
        }
        // Each port's image goes through the same sequence: refused, timed out, too large, row
        // refused. The first that applies is counted and reported, and only an image that passes
        // them all reaches the lists, the file and the viewers.
        for (size_t i = 0; i < grabbed.size(); ++i) {
            GrabbedPort& port = grabbed[i];
            const std::string which = port.name + " image " + std::to_string(image);
            Capture capture = board.take(port.port);
            // Counts lost images as well, so that the progress reaches its total even when some
            // fail.
            ++done;
            if (refused[i] && !capture.completed) {
                ++port.failures;
                console.error(which + ": doZeqGrab refused the grab");
                continue;
            }
            if (!capture.completed) {
                ++port.timeouts;
                console.error(which + ": no completion within " +
                              std::to_string(options.timeoutMs) + " ms");
                continue;
            }
            if (capture.tooLarge) {
                ++port.failures;
                console.error(which + ": the image of " + std::to_string(port.width) + "x" +
                              std::to_string(port.height) + " pixels does not fit in memory or "
                              "is larger than 2 GiB; not read");
                continue;
            }
            if (capture.failedRow >= 0) {
                ++port.failures;
                console.error(which + ": getZeqGrabRow refused row " +
                              std::to_string(capture.failedRow));
                continue;
            }
            port.arrived.push_back(image);
            port.completionMs.push_back(
                std::chrono::duration<double, std::milli>(capture.completedAt - start).count());
            port.readMs.push_back(capture.readMilliseconds);
            ++port.images;
            if (options.memory) peakAddressSpace = std::max(peakAddressSpace, peakMemory().virtualBytes);
            if (!references.empty()) {
                // An image that the reference refuses is not reported here; it shows after the
                // loop, when the reference holds fewer images than were asked for.
                references[i].add(capture.pixels);
                continue;
            }
            if (!options.outputFolder.empty()) {
                char number[16];
                // Numbers are padded to four digits, "_0007" for image 7, and simply grow longer
                // from 10000 on. The longest int with the underscore and the terminating zero fits
                // into the 16 bytes.
                std::snprintf(number, sizeof number, "_%04d", image);
                const std::string file = joinPath(
                    options.outputFolder, fileNamePart(port.name) + number +
                                              imageExtension(options.format, port.bytesPerPixel));
                // Writing is timed on its own, so the summary can give the grab rate without it.
                const Clock::time_point writeStart = Clock::now();
                const std::string written = writeImage(
                    file, {port.width, port.height, port.bytesPerPixel, capture.pixels.data()},
                    options.format);
                writeSeconds += std::chrono::duration<double>(Clock::now() - writeStart).count();
                if (!written.empty()) {
                    // The image was counted as arrived above. As its file is missing it moves over
                    // to the failures, which also makes the exit status report it.
                    --port.images;
                    ++port.failures;
                    console.error(which + ": " + written);
                }
            }
            // The image goes to the viewers after its file is written: a viewer that reads
            // image N finds NAME_000N.png complete.
            if (live) {
                // Moves the pixels away, so this has to stay the last use of capture. The first
                // grabbed port goes to the main view with its timings, the others to the member
                // views.
                LiveFrame frame{port.port,          static_cast<uint32_t>(image),
                                port.width,         port.height,
                                port.bytesPerPixel, std::move(capture.pixels)};
                if (i == 0)
                    live->publish(std::move(frame), port.completionMs.back(), port.readMs.back());
                else
                    live->publishMember(std::move(frame));
            }
        }
        if (serving) {
            // Done after each image too, because a driver that delivers at once may leave the
            // waiting loop no chance to handle controls.
            runControls();
            refreshStatus();
        }
        // Summed afresh from the ports each time instead of counted along, so it stays right when
        // an image is moved from arrived to failed. Timeouts are included.
        failures = 0;
        for (const GrabbedPort& port : grabbed) failures += port.timeouts + port.failures;
        console.progress(done, total, failures);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - loopStart).count();
    console.finishProgress();
    if (live) {
        // Hands the viewers the final counts while they are still connected. The server goes next,
        // because it uses the live view, and the console's listener is removed before the view
        // itself is destroyed.
        refreshStatus();
        server.reset();  // the viewers are told that the run is over
        console.setListener(nullptr);
        console.print("live view closed");
    }

    // Summary.
    if (options.memory) {
        const PeakMemory end = peakMemory();
        peakAddressSpace = std::max(peakAddressSpace, end.virtualBytes);
        const auto mib = [](uint64_t bytes) { return format("%.0f MiB", static_cast<double>(bytes) / 1048576.0); };
        console.print("memory: peak address space " + mib(peakAddressSpace) + ", peak private " +
                      mib(end.privateBytes) + "; before the driver was loaded " +
                      mib(memoryAtStart.virtualBytes) + " and " + mib(memoryAtStart.privateBytes));
    }
    int images = 0;
    int timeouts = 0;
    for (const GrabbedPort& port : grabbed) {
        images += port.images;
        timeouts += port.timeouts;
        console.print(port.name + ": " + std::to_string(port.images) + " of " +
                      std::to_string(attempted) + " images; timeouts " +
                      std::to_string(port.timeouts) + ", other failures " +
                      std::to_string(port.failures) +
                      (options.outputFolder.empty() || options.flatReference > 0
                           ? ""
                           : ", written to " + options.outputFolder));
        console.print("  trigger to completion: " + timingLine(port.completionMs));
        console.print("  reading the rows:      " + timingLine(port.readMs));
        constexpr size_t kListed = 20;
        // Lists at most 20 images per port. arrived gives the real number: if image 2 was lost,
        // the second line reads image 3.
        for (size_t n = 0; n < port.completionMs.size() && n < kListed; ++n)
            console.print(format("  image %2.0f:", port.arrived[n]) +
                          format(" %7.1f ms to completion,", port.completionMs[n]) +
                          format(" %5.1f ms reading", port.readMs[n]));
        if (port.completionMs.size() > kListed)
            console.print("  (" + std::to_string(port.completionMs.size() - kListed) +
                          " more images)");
    }
    // A scanner that ran without a calibration, a prefilter or a camera of its configuration
    // gives images that look plausible: the summary says so again.
    const std::vector<std::string> notices = console.notices();
    if (!notices.empty()) {
        console.print("not as configured (the driver's messages):");
        for (const std::string& notice : notices) console.print("  " + notice);
    }
    for (const GrabbedPort& member : members) {
        // Printed only for member ports whose completions came in, as a driver may refuse the
        // callback there or not announce member images at all.
        const uint32_t announced = board.completions(member.port);
        if (announced > 0)
            console.print(member.name + ": " + std::to_string(announced) +
                          " member images announced on port " + std::to_string(member.port));
    }
    bool referenceFailed = false;
    for (size_t i = 0; i < references.size(); ++i) {
        const GrabbedPort& port = grabbed[i];
        const std::string file =
            joinPath(options.outputFolder, fileNamePart(port.name) + "_flat.png");
        // A mean over fewer images would look like a complete reference, so none is written and an
        // existing file stays as it was.
        if (references[i].images() != options.flatReference) {
            console.error(port.name + ": no flat-field reference written: " +
                          std::to_string(references[i].images()) + " of " +
                          std::to_string(options.flatReference) + " images arrived");
            continue;
        }
        // Encoded in memory and written beside the file, then renamed over it: a failed write
        // leaves the previous reference as it was.
        std::vector<uint8_t> mean;
        std::string written;
        // One handler covers both the mean image and its PNG form, which take memory on top of the
        // sums. Running out is reported for this camera, and the loop goes on with the next.
        try {
            mean = references[i].mean();
            std::vector<uint8_t> png;
            written = encodePng({port.width, port.height, port.bytesPerPixel, mean.data()}, png);
            if (written.empty()) {
                const std::string failed = writeFileReplacing(file, png.data(), png.size());
                if (!failed.empty()) written = "cannot write " + file + ": " + failed;
            } else {
                written = "cannot write " + file + ": " + written;
            }
        } catch (const std::bad_alloc&) {
            written = "cannot write " + file + ": not enough memory to encode it";
        }
        if (!written.empty()) {
            referenceFailed = true;
            console.error(port.name + ": " + written);
            continue;
        }
        const FlatReference::Summary summary = references[i].summarize(mean);
        console.print(
            port.name + ": flat-field reference of " + std::to_string(references[i].images()) +
            " images written to " + file + ": smallest " + std::to_string(summary.smallest) +
            format(", mean %.2f", summary.mean) + ", largest " + std::to_string(summary.largest));
    }
    // Time spent waiting for --rate is still included. For example, 100 images in 10 s with 2 s of
    // writing give 12.5 images per second. The comparison with zero below avoids a division by
    // zero when nothing was grabbed.
    const double grabSeconds = seconds - writeSeconds;
    console.print(std::to_string(images) + (options.scanner ? " assembled images" : " images") +
                  format(" in %.2f s", seconds) +
                  format(" (%.2f s writing files): ", writeSeconds) +
                  format("%.1f images per second", grabSeconds > 0 ? images / grabSeconds : 0.0) +
                  " without the writing");
    if (options.scanner) {
        // The scanner's own counters, when the driver answers the status request.
        char reply[4096] = {};
        const int answered =
            driver->execCmd == nullptr
                ? 0
                : driver->execCmd(0, options.scanner->port, "get", "value=imageStatus", reply,
                                  static_cast<int>(sizeof reply));
        console.print(answered == 1 ? std::string("imageStatus: ") + reply
                                    : "imageStatus: not answered by the driver");
        // The statistics come as debug messages.
        console.startCollecting();
        const int stated = driver->execCmd == nullptr
                               ? 0
                               : driver->execCmd(0, options.scanner->port, "stat", "", reply,
                                                 static_cast<int>(sizeof reply));
        const std::vector<std::string> lines = console.stopCollecting();
        if (stated == 1) {
            console.print("stat:");
            for (const std::string& line : lines) console.print("  " + line);
        } else {
            console.print("stat: not answered by the driver");
        }
    }
    // Asked for while the ports are still open, so the values are those after the last image. A
    // property without an answer is reported and does not change the exit status.
    for (const std::string& name : options.gets) {
        int value = 0;
        const int answered = driver->getProperty != nullptr
                                 ? driver->getProperty(0, controlPort, name.c_str(), &value)
                                 : 0;
        console.print(answered == 1 ? name + " = " + std::to_string(value)
                                    : name + ": not answered by the driver");
    }
    // Closes the ports and finalizes the driver before the status is returned; the destructor then
    // finds nothing left to undo.
    session.close();
    return failures > 0 || timeouts > 0 || referenceFailed ? kExitGrabFailed : kExitOk;
}

}  // namespace pralix::host
