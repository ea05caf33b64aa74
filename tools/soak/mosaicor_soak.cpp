// The soak run: Mosaicor over SimCam with every fault of SimCam and of a misbehaving filter and
// resampler switched on, driven for a number of minutes as a busy host drives it.
//
//   mosaicor_soak MINUTES LIBRARY_FOLDER
//
// One thread grabs assembled images of a scanner of three threaded cameras as fast as they come
// and switches its calibration set from inside the completion callback now and then; another
// opens and closes a second scanner on the same ports (and a pass-through port whose open may
// fail); a third reads and sets properties and sends commands. Every assembled image is read
// inside its completion call and checked cell by cell: a cell holds one whole SimCam image (all
// its bytes depend on the image number), or zeros in an image that a grab timeout delivered
// partially. Resident memory, threads and open file descriptors are sampled every 10 seconds.
//
// Fails (exit code 1) on a torn or mixed cell, a zero cell in an image no timeout delivered, a
// round of grabs that was neither delivered nor reported by a timeout within 2 s, a call that
// took longer than 2 s, or growth after the first minute (of a run of two minutes or less:
// after its first half) of more than 32 MiB resident memory, 16 threads or 8 descriptors (the
// two scanners' six cameras may run two workers each, and ports and scanners come and go). A call
// that does not return within 20 s ends the run at once (exit code 2). A crash ends it too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "camera_driver.h"
#include "dynamic_library.h"
#include "simcam_pattern.h"

namespace {

using Clock = std::chrono::steady_clock;
using pralix::DynamicLibrary;

constexpr int kCameras = 3;
constexpr int kWidth = 32;  // of each camera
constexpr int kHeight = 8;
constexpr int kGrabbedPort = 9;    // Scanner0001, two scans
constexpr int kChurnedPort = 10;   // Scanner0002, one scan, opened and closed all the while
constexpr int kChurnedMember = 6;  // a pass-through port opened and closed with it
constexpr auto kBlockLimit = std::chrono::seconds(2);
constexpr auto kHangLimit = std::chrono::seconds(20);

// ---- The exports of Mosaicor, and SimCam's fault counts. ----

struct Exports {
    std::unique_ptr<DynamicLibrary> library;
    InitializeFn initialize = nullptr;
    FinalizeFn finalize = nullptr;
    OpenZeqPortFn openZeqPort = nullptr;
    CloseZeqPortFn closeZeqPort = nullptr;
    DoZeqGrabFn doZeqGrab = nullptr;
    GetZeqGrabRowFn getZeqGrabRow = nullptr;
    SetCompleteCallbackFn setCompleteCallback = nullptr;
    GetPropertyFn getProperty = nullptr;
    SetPropertyFn setProperty = nullptr;
    ExecCmdFn execCmd = nullptr;

    bool load(const std::string& path) {
        library = DynamicLibrary::load(path);
        if (!library) return false;
        bind(initialize, "initialize");
        bind(finalize, "finalize");
        bind(openZeqPort, "openZeqPort");
        bind(closeZeqPort, "closeZeqPort");
        bind(doZeqGrab, "doZeqGrab");
        bind(getZeqGrabRow, "getZeqGrabRow");
        bind(setCompleteCallback, "setCompleteCallback");
        bind(getProperty, "getProperty");
        bind(setProperty, "setProperty");
        bind(execCmd, "execCmd");
        return initialize && finalize && openZeqPort && closeZeqPort && doZeqGrab &&
               getZeqGrabRow && setCompleteCallback && getProperty && setProperty && execCmd;
    }
    template <typename Fn>
    void bind(Fn& entry, const char* name) {
        entry = reinterpret_cast<Fn>(library->symbol(name));
    }
};

Exports mosaicor;

// ---- What the run found. ----

std::mutex findingsMutex;
std::vector<std::string> failures;  // the first 20
uint32_t failureCount = 0;

void fail(const std::string& what) {
    std::lock_guard<std::mutex> hold(findingsMutex);
    ++failureCount;
    if (failures.size() < 20) failures.push_back(what);
    std::fprintf(stderr, "soak: FAILURE %s\n", what.c_str());
}

// Lines of the debug-message procedure by kind, and the timeouts per scanner.
std::mutex messagesMutex;
std::map<std::string, uint64_t> messageCounts;
std::atomic<uint64_t> timeouts[2];  // Scanner0001, Scanner0002

void onMessage(const char* text) {
    const std::string line = text != nullptr ? text : "";
    std::string kind = "other";
    const struct {
        const char* part;
        const char* kind;
    } kinds[] = {{"image timeout", "image timeout"},
                 {"ring overrun", "ring overrun"},
                 {"prefilter error", "prefilter error"},
                 {"Waited", "waited for a worker"},
                 {"still running", "worker still running"},
                 {"reset required", "reset required"},
                 {"---", "stat"},
                 {"last scan", "stat"},
                 {"Image count", "stat"},
                 {"Cam[", "stat"}};
    for (const auto& k : kinds) {
        if (line.find(k.part) != std::string::npos) {
            kind = k.kind;
            break;
        }
    }
    if (kind == "image timeout") {
        if (line.rfind("Scanner0001:", 0) == 0) ++timeouts[0];
        if (line.rfind("Scanner0002:", 0) == 0) ++timeouts[1];
    }
    if (kind == "other" && std::getenv("SOAK_SHOW_MESSAGES") != nullptr)
        std::fprintf(stderr, "soak: message %s", line.c_str());
    std::lock_guard<std::mutex> hold(messagesMutex);
    ++messageCounts[kind];
}

// ---- Calls timed against the 2 s limit, and the watchdog for calls that never return. ----

struct InFlight {
    std::atomic<int64_t> since{0};  // nanoseconds on the steady clock, 0 when idle
    std::atomic<const char*> what{""};
};
InFlight inFlight[8];  // one slot per thread of the run that makes calls
thread_local int slot = -1;

int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

template <typename Fn>
auto timed(const char* what, Fn&& call) {
    // A nested timed call (from inside a callback) is timed by its own clock only.
    const bool outermost = slot >= 0 && inFlight[slot].since.load() == 0;
    if (outermost) {
        inFlight[slot].what = what;
        inFlight[slot].since = nowNanoseconds();
    }
    const auto start = Clock::now();
    struct Done {
        bool outermost;
        const char* what;
        Clock::time_point start;
        ~Done() {
            if (outermost) inFlight[slot].since = 0;
            const auto took = Clock::now() - start;
            if (took > kBlockLimit)
                fail(std::string(what) + " took " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took)
                                        .count()) +
                     " ms");
        }
    } done{outermost, what, start};
    return call();
}

void watchdog(std::atomic<bool>& running) {
    while (running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const InFlight& call : inFlight) {
            const int64_t since = call.since.load();
            if (since != 0 &&
                nowNanoseconds() - since >
                    std::chrono::duration_cast<std::chrono::nanoseconds>(kHangLimit).count()) {
                std::fprintf(stderr, "soak: HANG %s has not returned for 20 s\n",
                             call.what.load());
                std::fflush(stderr);
                std::_Exit(2);
            }
        }
    }
}

// ---- Checking assembled images. ----

struct ScannerRecord {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t completions = 0;
    uint64_t partial = 0;        // images with zero cells, delivered by a timeout
    uint64_t timeoutsSeen = 0;   // the scanner's timeouts when its last completion came
    // Per camera, the scanner's opens count when the camera last placed a whole image: until
    // then its output may still be the zeroed buffer of the open (a resampler that refused
    // every image so far leaves it as it is).
    uint64_t wholeInOpen[kCameras] = {0, 0, 0};
};
ScannerRecord records[2];
std::atomic<uint64_t> calibSwitches{0};
// Scans the host discarded itself ("reset", or a calibration switch from the command thread):
// a round of grabs during which this grew needs neither a delivery nor a timeout.
std::atomic<uint64_t> hostResets{0};
// Opens of each scanner port: its first image after an open may hold zero cells, since a camera
// whose resampler refused its first image (SoakPlugin) leaves its fresh, zeroed output as it is.
std::atomic<uint64_t> opens[2];

// SimCam's image number modulo 256 of a cell whose first byte is first (5 is odd).
uint32_t imageNumber(uint32_t seed, uint8_t first) {
    for (uint32_t n = 0; n < 256; ++n)
        if (pralix::simcam::rampByte(seed, n, 0, 0, 0) == first) return n;
    return 0;
}

void checkImage(int scannerIndex, int port, int scans) {
    const int width = kWidth * kCameras;
    std::vector<uint8_t> image(static_cast<size_t>(width) * kHeight * static_cast<size_t>(scans));
    for (int r = 0; r < kHeight * scans; ++r) {
        if (mosaicor.getZeqGrabRow(0, port, image.data() + static_cast<size_t>(r) * width, r, 0,
                                   width - 1) != 1) {
            fail("row " + std::to_string(r) + " of port " + std::to_string(port) +
                 " could not be read in its completion call");
            return;
        }
    }
    bool zeros = false;
    bool freshZeros = true;  // every zero cell is of a camera with no whole image since the open
    const uint64_t opensNow = opens[scannerIndex].load();
    bool whole[kCameras] = {false, false, false};
    for (int band = 0; band < scans; ++band) {
        for (int camera = 0; camera < kCameras; ++camera) {
            const uint8_t* cell = image.data() + static_cast<size_t>(band) * kHeight * width +
                                  static_cast<size_t>(camera) * kWidth;
            const auto seed = static_cast<uint32_t>(camera + 1);
            bool allZero = true;
            for (int y = 0; y < kHeight && allZero; ++y)
                for (int x = 0; x < kWidth && allZero; ++x) allZero = cell[y * width + x] == 0;
            if (allZero) {
                zeros = true;
                std::lock_guard<std::mutex> hold(records[scannerIndex].mutex);
                if (records[scannerIndex].wholeInOpen[camera] == opensNow) freshZeros = false;
                continue;
            }
            whole[camera] = true;
            const uint32_t n = imageNumber(seed, cell[0]);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    if (cell[y * width + x] !=
                        pralix::simcam::rampByte(seed, n, static_cast<uint32_t>(x),
                                                 static_cast<uint32_t>(y), 0)) {
                        fail("torn or mixed cell: port " + std::to_string(port) + " band " +
                             std::to_string(band) + " camera " + std::to_string(camera));
                        y = kHeight;
                        break;
                    }
                }
            }
        }
    }
    ScannerRecord& record = records[scannerIndex];
    std::lock_guard<std::mutex> hold(record.mutex);
    const uint64_t timeoutsNow = timeouts[scannerIndex].load();
    if (zeros) {
        // Zero cells come only with a partial image, which a timeout reports first, or from a
        // camera that has not placed a whole image since the scanner opened.
        if (timeoutsNow != record.timeoutsSeen) {
            ++record.partial;
        } else if (!freshZeros) {
            fail("zero cell in an image of port " + std::to_string(port) +
                 " that no timeout delivered");
        }
    }
    for (int camera = 0; camera < kCameras; ++camera)
        if (whole[camera]) record.wholeInOpen[camera] = opensNow;
    record.timeoutsSeen = timeoutsNow;
    ++record.completions;
    record.changed.notify_all();
}

void onGrabbedImage(int grabber, int port) {
    if (grabber != 0 || port != kGrabbedPort) {
        fail("unexpected completion call " + std::to_string(grabber) + "/" + std::to_string(port));
        return;
    }
    checkImage(0, port, 2);
    uint64_t completions = 0;
    {
        std::lock_guard<std::mutex> hold(records[0].mutex);
        completions = records[0].completions;
    }
    // "After this image, switch to the other calibration set", from inside the callback.
    if (completions % 10 == 0) {
        const int set = static_cast<int>((completions / 10) % 2);
        if (timed("Calib from the completion callback",
                  [&] { return mosaicor.setProperty(0, port, "Calib", set); }) != 1)
            fail("Calib from the completion callback returned 0");
        ++calibSwitches;
    }
}

void onChurnedImage(int grabber, int port) {
    if (grabber != 0 || port != kChurnedPort) return;
    checkImage(1, port, 1);
}

// ---- Process figures. ----

struct Sample {
    double seconds = 0;
    int64_t rssKiB = 0;
    int threads = 0;
    int descriptors = 0;
};

Sample sampleProcess(Clock::time_point start) {
    Sample sample;
    sample.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) sample.rssKiB = std::atoll(line.c_str() + 6);
        if (line.rfind("Threads:", 0) == 0) sample.threads = std::atoi(line.c_str() + 8);
    }
    std::error_code ignored;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd", ignored))
        ++sample.descriptors;
    return sample;
}

// ---- The configuration. ----

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void writeConfiguration(const std::filesystem::path& folder) {
    std::string simCam = "[SimCam]\nCameras=4\nPorts=16\nLogRows=0\n";
    for (int c = 1; c <= 4; ++c) {
        simCam += "[Camera" + std::to_string(c) + "]\nName=" + (c == 4 ? "D" : std::string(1, 'A' + c - 1)) +
                  "\nWidth=32\nHeight=8\nSeed=" + std::to_string(c) +
                  "\nFaultRowRate=0.002\nFaultLoseRate=0.01\nFaultTwiceRate=0.01\n"
                  "FaultDelayMax=5\nFaultOpenRate=0.2\nFaultSeed=" +
                  std::to_string(c * 17) + "\n";
    }
    writeFile(folder / "SimCam.ini", simCam);
    std::string scanners =
        "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=SoakPlugin.dll\nFilterDLL=SoakPlugin.dll\n"
        "[Scanner0001]\nCameras=3\nScans=2\nMinScans=-1\nActiveGrabTimeout=300\nPassThru=-\n"
        "Threaded=1\nPitch_x=1\nPitch_y=1\n"
        "[Scanner0002]\nCameras=3\nScans=1\nActiveGrabTimeout=100\nPassThru=-\nThreaded=1\n"
        "Pitch_x=1\nPitch_y=1\n";
    for (int c = 1; c <= 3; ++c) {
        const std::string port = std::to_string(c);
        scanners += "[Scanner0001.Camera" + port + "]\nPort=" + port +
                    "\nCalibFile=soak0.cal\nSize_x=8\nSize_y=32\nPrefilter=ref.pgm\n"
                    "[Scanner0001.Camera" + port + ".Calib1]\nCalibFile=soak1.cal\nSize_x=8\n"
                    "Size_y=32\nPrefilter=ref.pgm\n"
                    "[Scanner0002.Camera" + port + "]\nPort=" + port +
                    "\nCalibFile=soak0.cal\nSize_x=8\nSize_y=32\n";
    }
    writeFile(folder / "Mosaicor.ini", scanners);
    writeFile(folder / "soak0.cal", "");
    writeFile(folder / "soak1.cal", "");
    writeFile(folder / "ref.pgm", "P5\n32 8\n255\n" + std::string(32 * 8, '\x64'));
}

// Opens a port, trying again while SimCam's injected open failures refuse it.
bool openWithRetries(int port, const char* name) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int info[2];
        if (timed("openZeqPort", [&] { return mosaicor.openZeqPort(0, port, name, info); }) == 1)
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MINUTES LIBRARY_FOLDER\n", argv[0]);
        return 64;
    }
    const double minutes = std::atof(argv[1]);
    const std::filesystem::path libraries = argv[2];
    const auto duration = std::chrono::milliseconds(static_cast<int64_t>(minutes * 60000.0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("mosaicor_soak_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    writeConfiguration(folder);

    if (!mosaicor.load((libraries / "Mosaicor.so").string())) {
        std::fprintf(stderr, "soak: cannot load Mosaicor.so from %s: %s\n",
                     libraries.string().c_str(), DynamicLibrary::lastError().c_str());
        return 1;
    }
    // The very SimCam that Mosaicor loads, for its fault counts.
    auto simCam = DynamicLibrary::load((libraries / "SimCam.so").string());
    auto simCamCommand =
        simCam ? reinterpret_cast<ExecCmdFn>(simCam->symbol("execCmd")) : nullptr;

    slot = 0;
    if (mosaicor.initialize(folder.string().c_str(), onMessage) != 1) {
        std::fprintf(stderr, "soak: initialize failed\n");
        return 1;
    }
    for (int port = 1; port <= 3; ++port) {
        const char name[2] = {static_cast<char>('A' + port - 1), '\0'};
        if (!openWithRetries(port, name)) {
            std::fprintf(stderr, "soak: member port %d does not open\n", port);
            return 1;
        }
    }
    int info[2];
    ++opens[0];
    if (mosaicor.openZeqPort(0, kGrabbedPort, "Scanner0001", info) != 1 ||
        mosaicor.setCompleteCallback(0, kGrabbedPort, onGrabbedImage) != 1) {
        std::fprintf(stderr, "soak: Scanner0001 does not open\n");
        return 1;
    }

    const auto start = Clock::now();
    const auto end = start + duration;
    std::atomic<bool> running{true};
    std::atomic<bool> watching{true};
    std::thread dog(watchdog, std::ref(watching));
    uint64_t rounds = 0;

    std::thread churner([&] {
        slot = 1;
        while (running.load()) {
            int size[2];
            ++opens[1];
            if (timed("openZeqPort Scanner0002",
                      [&] { return mosaicor.openZeqPort(0, kChurnedPort, "Scanner0002", size); }) ==
                1)
                timed("setCompleteCallback", [&] {
                    return mosaicor.setCompleteCallback(0, kChurnedPort, onChurnedImage);
                });
            timed("openZeqPort D", [&] { return mosaicor.openZeqPort(0, kChurnedMember, "D", size); });
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            timed("closeZeqPort Scanner0002", [&] {
                mosaicor.closeZeqPort(0, kChurnedPort);
                return 0;
            });
            timed("closeZeqPort D", [&] {
                mosaicor.closeZeqPort(0, kChurnedMember);
                return 0;
            });
        }
    });

    std::thread commander([&] {
        slot = 2;
        uint64_t k = 0;
        while (running.load()) {
            int value = 0;
            char reply[512];
            timed("getProperty Count",
                  [&] { return mosaicor.getProperty(0, kGrabbedPort, "Count", &value); });
            timed("getProperty DroppedCount",
                  [&] { return mosaicor.getProperty(0, kGrabbedPort, "DroppedCount", &value); });
            timed("setProperty prefilter", [&] {
                return mosaicor.setProperty(0, kGrabbedPort, "camera1.prefilter.gain", 3);
            });
            timed("getProperty prefilter", [&] {
                return mosaicor.getProperty(0, kGrabbedPort, "camera2.prefilter.gain", &value);
            });
            timed("execCmd imageStatus", [&] {
                return mosaicor.execCmd(0, kGrabbedPort, "get", "value=imageStatus", reply,
                                        sizeof reply);
            });
            timed("getProperty member", [&] { return mosaicor.getProperty(0, 2, "Width", &value); });
            if (k % 50 == 0)
                timed("execCmd stat", [&] {
                    return mosaicor.execCmd(0, kGrabbedPort, "stat", "", reply, sizeof reply);
                });
            if (k % 37 == 0) {
                ++hostResets;
                timed("setProperty Calib", [&] {
                    return mosaicor.setProperty(0, kGrabbedPort, "Calib", static_cast<int>(k % 2));
                });
                ++hostResets;
            }
            if (k % 101 == 0) {
                ++hostResets;
                timed("execCmd reset", [&] {
                    return mosaicor.execCmd(0, kGrabbedPort, "reset", "", reply, sizeof reply);
                });
                ++hostResets;
            }
            ++k;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::vector<Sample> samples;
    auto nextSample = start + std::chrono::seconds(10);
    samples.push_back(sampleProcess(start));
    while (Clock::now() < end) {
        const uint64_t completionsBefore = [] {
            std::lock_guard<std::mutex> hold(records[0].mutex);
            return records[0].completions;
        }();
        const uint64_t timeoutsBefore = timeouts[0].load();
        const uint64_t resetsBefore = hostResets.load();
        for (int scan = 0; scan < 2; ++scan)
            timed("doZeqGrab", [&] { return mosaicor.doZeqGrab(0, kGrabbedPort); });
        ++rounds;
        // Delivered, or reported by a timeout (which may deliver it partially), within 2 s;
        // unless the host discarded the scan itself meanwhile.
        {
            const auto deadline = Clock::now() + kBlockLimit;
            std::unique_lock<std::mutex> hold(records[0].mutex);
            bool answered = false;
            bool discarded = false;
            while (!answered && !discarded && Clock::now() < deadline) {
                records[0].changed.wait_for(hold, std::chrono::milliseconds(5));
                answered = records[0].completions > completionsBefore ||
                           timeouts[0].load() > timeoutsBefore;
                discarded = hostResets.load() != resetsBefore;
            }
            if (!answered && !discarded)
                fail("round " + std::to_string(rounds) +
                     " of grabs neither delivered nor reported within 2 s");
        }
        if (Clock::now() >= nextSample) {
            // SimCam records every call it gets (up to 100000 lines): emptied, so that the
            // figures show Mosaicor's memory, not the test driver's record.
            if (simCamCommand != nullptr) simCamCommand(0, 0, "clearlog", "", nullptr, 0);
            const Sample sample = sampleProcess(start);
            samples.push_back(sample);
            std::printf("soak: %5.0f s  rss %" PRId64 " KiB  threads %d  descriptors %d  images %" PRIu64
                        "\n",
                        sample.seconds, sample.rssKiB, sample.threads, sample.descriptors,
                        records[0].completions);
            std::fflush(stdout);
            nextSample += std::chrono::seconds(10);
        }
    }
    running = false;
    churner.join();
    commander.join();
    samples.push_back(sampleProcess(start));

    int dropped = 0;
    mosaicor.getProperty(0, kGrabbedPort, "DroppedCount", &dropped);
    mosaicor.closeZeqPort(0, kGrabbedPort);
    for (int port = 1; port <= 3; ++port) mosaicor.closeZeqPort(0, port);
    char faults[256] = "";
    if (simCamCommand != nullptr) simCamCommand(0, 0, "faults", "", faults, sizeof faults);
    mosaicor.finalize();
    watching = false;
    dog.join();

    // Growth after the first minute (or after the first half of a short run).
    const double settled = minutes > 2.0 ? 60.0 : minutes * 30.0;
    const Sample* base = nullptr;
    for (const Sample& s : samples) {
        if (s.seconds >= settled) {
            base = &s;
            break;
        }
    }
    Sample highest;
    if (base != nullptr) {
        highest = *base;
        for (const Sample& s : samples) {
            if (s.seconds < base->seconds) continue;
            highest.rssKiB = std::max(highest.rssKiB, s.rssKiB);
            highest.threads = std::max(highest.threads, s.threads);
            highest.descriptors = std::max(highest.descriptors, s.descriptors);
        }
        if (highest.rssKiB - base->rssKiB > 32 * 1024)
            fail("resident memory grew by " + std::to_string(highest.rssKiB - base->rssKiB) + " KiB");
        if (highest.threads - base->threads > 16)
            fail("threads grew by " + std::to_string(highest.threads - base->threads));
        if (highest.descriptors - base->descriptors > 8)
            fail("descriptors grew by " + std::to_string(highest.descriptors - base->descriptors));
    }

    std::printf("soak: %.1f minutes, %" PRIu64 " rounds of grabs\n", minutes, rounds);
    std::printf("soak: Scanner0001 images %" PRIu64 " (partial %" PRIu64 "), timeouts %" PRIu64
                ", dropped %d, calibration switches from the callback %" PRIu64 "\n",
                records[0].completions, records[0].partial, timeouts[0].load(), dropped,
                calibSwitches.load());
    std::printf("soak: Scanner0002 images %" PRIu64 " (partial %" PRIu64 "), timeouts %" PRIu64 "\n",
                records[1].completions, records[1].partial, timeouts[1].load());
    std::printf("soak: SimCam faults injected: %s\n", faults);
    {
        std::lock_guard<std::mutex> hold(messagesMutex);
        std::printf("soak: messages:");
        for (const auto& [kind, count] : messageCounts)
            std::printf(" %s %" PRIu64 ";", kind.c_str(), count);
        std::printf("\n");
    }
    if (base != nullptr) {
        std::printf("soak: at %.0f s rss %" PRId64 " KiB threads %d descriptors %d; highest after: "
                    "rss %" PRId64 " KiB threads %d descriptors %d; at the end rss %" PRId64
                    " KiB\n",
                    base->seconds, base->rssKiB, base->threads, base->descriptors,
                    highest.rssKiB, highest.threads, highest.descriptors, samples.back().rssKiB);
    }
    std::filesystem::remove_all(folder);
    if (records[0].completions == 0) fail("no assembled image at all");
    std::printf("soak: %u failures\n", failureCount);
    for (const std::string& f : failures) std::printf("soak:   %s\n", f.c_str());
    return failureCount == 0 ? 0 : 1;
}
