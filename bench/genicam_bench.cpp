// GenICamDriver on loopback: images per second and the latency from the camera's frame to the
// completion callback, against a GigE Vision camera simulator in a private network.
//
// Figures: "images_per_s" (announced images per second of wall time), "latency_median_us" and
// "latency_p99_us" (from the frame's timestamp, which the simulator takes from the host's clock
// when it starts sending the frame, to the completion callback), and "arrival_median_us" (from
// Aravis' host timestamp of the frame to the callback).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "dynamic_library.h"
#include "fake_gv_camera.h"
#include "paths.h"

namespace {

using namespace pralix;

// Measures a camera driver end to end: setUp starts a simulator and opens the driver's port 0 on
// it once, configure sets the image format before each run, and the benchmarks then wait for
// images. The driver reports each image to onImage, which stores its delays in the global record
// and wakes the waiting benchmark thread. The record's mutex guards everything the two sides
// share. Each run resets the record before it asks for images and turns it into counters in
// report.
int64_t realTimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The driver's entry points, bound once.
struct Driver {
    std::unique_ptr<DynamicLibrary> library;
    InitializeFn initialize = nullptr;
    FinalizeFn finalize = nullptr;
    OpenZeqPortFn openZeqPort = nullptr;
    CloseZeqPortFn closeZeqPort = nullptr;
    DoZeqGrabFn doZeqGrab = nullptr;
    SetCompleteCallbackFn setCompleteCallback = nullptr;
    SetPropertyFn setProperty = nullptr;
    GetPropertyRangeFn getPropertyRange = nullptr;
    ExecCmdFn execCmd = nullptr;

    bool load() {
        library = DynamicLibrary::load(joinPath(PRALIX_LIB_DIR, "GenICamDriver.so"));
        if (!library) return false;
        initialize = reinterpret_cast<InitializeFn>(library->symbol("initialize"));
        finalize = reinterpret_cast<FinalizeFn>(library->symbol("finalize"));
        openZeqPort = reinterpret_cast<OpenZeqPortFn>(library->symbol("openZeqPort"));
        closeZeqPort = reinterpret_cast<CloseZeqPortFn>(library->symbol("closeZeqPort"));
        doZeqGrab = reinterpret_cast<DoZeqGrabFn>(library->symbol("doZeqGrab"));
        setCompleteCallback =
            reinterpret_cast<SetCompleteCallbackFn>(library->symbol("setCompleteCallback"));
        setProperty = reinterpret_cast<SetPropertyFn>(library->symbol("setProperty"));
        getPropertyRange =
            reinterpret_cast<GetPropertyRangeFn>(library->symbol("getPropertyRange"));
        execCmd = reinterpret_cast<ExecCmdFn>(library->symbol("execCmd"));
        return initialize != nullptr && initialize("/nonexistent", nullptr) == 1;
    }
};

// Global because the completion callback receives just a grabber and a port, with no pointer
// through which to pass state.
Driver driver;

// What the completion callback measured.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t images = 0;
    std::vector<double> latencyUs;  // frame timestamp -> callback
    std::vector<double> arrivalUs;  // Aravis' host timestamp of the frame -> callback

    // Called before images are requested, so that one run's samples don't enter the next run's
    // percentiles.
    void reset() {
        std::lock_guard<std::mutex> hold(mutex);
        images = 0;
        latencyUs.clear();
        arrivalUs.clear();
    }
};

Record record;

void onImage(int grabber, int port) {
    // Taken first, so that neither the frameinfo query nor waiting for the mutex adds to the
    // measured delay.
    const int64_t now = realTimeNs();
    char info[256] = {0};
    unsigned long long frame = 0, timestamp = 0, arrival = 0;
    long long announced = 0;
    if (driver.execCmd(grabber, port, "frameinfo", "", info, sizeof info) == 1)
        std::sscanf(info, "frameId=%llu;timestamp=%llu;arrival=%llu;announced=%lld", &frame,
                    &timestamp, &arrival, &announced);
    {
        std::lock_guard<std::mutex> hold(record.mutex);
        ++record.images;
        // Nanoseconds to microseconds: a frame stamped 1,500,000 ns before now gives 1500. The
        // subtraction is signed, so a timestamp slightly ahead of now gives a small negative value
        // instead of a huge unsigned one.
        record.latencyUs.push_back(static_cast<double>(now - static_cast<int64_t>(timestamp)) /
                                   1e3);
        record.arrivalUs.push_back(static_cast<double>(now - static_cast<int64_t>(arrival)) / 1e3);
    }
    // Notified after the mutex is released, so the woken thread doesn't immediately block on it.
    record.changed.notify_all();
}

// Takes the values by copy because it sorts them, leaving the record in arrival order. The index
// is rounded down without interpolation: for 300 values and p = 0.99 it is 0.99 * 299 = 296.01, so
// element 296. No values give 0.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// One simulator and the driver's port 0 on it, set up once for the whole program.
bool setUp(std::string& why) {
    static std::unique_ptr<test::FakeGvCamera> camera;
    static bool ready = false;
    // Set only after every step has succeeded, so later benchmarks reuse the open port and skip
    // the whole sequence.
    if (ready) return true;
    // An empty string means success; otherwise it holds the reason, which configure passes on as
    // the benchmark's error.
    why = test::enterLoopbackNetwork();
    if (!why.empty()) return false;
    camera = std::make_unique<test::FakeGvCamera>("127.0.0.1", "BENCH");
    if (!camera->start(&why)) return false;
    if (!driver.load()) {
        why = "cannot load GenICamDriver.so";
        return false;
    }
    int info[2];
    if (driver.openZeqPort(0, 0, camera->deviceId().c_str(), info) != 1) {
        why = "cannot open the simulator";
        return false;
    }
    driver.setCompleteCallback(0, 0, onImage);
    ready = true;
    return true;
}

// Sets the image size and the highest frame rate the simulator allows.
bool configure(benchmark::State& state, int width, int height, int bitsPerPixel) {
    std::string why;
    if (!setUp(why)) {
        state.SkipWithError(why.c_str());
        return false;
    }
    // Stops free running before the image format is changed.
    driver.setProperty(0, 0, "Continuous", 0);
    int low = 0, high = 0;
    // The order matters: the frame rate range is read after the pixel size, width and height are
    // set, so the limit belongs to this image format. The first call that fails ends the chain.
    if (driver.setProperty(0, 0, "PixelSize", bitsPerPixel) != 1 ||
        driver.setProperty(0, 0, "Width", width) != 1 ||
        driver.setProperty(0, 0, "Height", height) != 1 ||
        driver.getPropertyRange(0, 0, "AcquisitionFrameRate", &low, &high) != 1 ||
        driver.setProperty(0, 0, "AcquisitionFrameRate", high) != 1) {
        state.SkipWithError("the simulator refused the settings");
        return false;
    }
    state.counters["frame_rate_set"] = high;
    return true;
}

void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
    // The callback may still be adding an image while the figures are computed.
    std::lock_guard<std::mutex> hold(record.mutex);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.counters["images_per_s"] = static_cast<double>(record.images) / seconds;
    state.counters["latency_median_us"] = percentile(record.latencyUs, 0.5);
    state.counters["latency_p99_us"] = percentile(record.latencyUs, 0.99);
    state.counters["arrival_median_us"] = percentile(record.arrivalUs, 0.5);
    // The three arguments multiply to bits per image. For 640 x 480 at 24 bits that is 921,600
    // bytes, so 100 images per second give 92.16 MB/s.
    state.counters["MB_per_s"] =
        static_cast<double>(record.images) *
        static_cast<double>(state.range(0) * state.range(1) * state.range(2) / 8) / seconds / 1e6;
}

// Free-running: one iteration per announced image.
void BM_FreeRunning(benchmark::State& state) {
    if (!configure(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                   static_cast<int>(state.range(2))))
        return;
    record.reset();
    driver.setProperty(0, 0, "Continuous", 1);
    uint64_t seen = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::unique_lock<std::mutex> hold(record.mutex);
        // The predicate is tested before sleeping, so an image that arrived between two iterations
        // ends the wait at once.
        if (!record.changed.wait_for(hold, std::chrono::seconds(5),
                                     [&] { return record.images > seen; })) {
            hold.unlock();
            state.SkipWithError("no image for 5 s");
            break;
        }
        // Catches up with the current count. If it goes from 4 to 6 before this thread wakes, one
        // iteration covers both images and the next waits for the seventh; images_per_s still
        // includes both, since it uses the record's count and not the iterations.
        seen = record.images;
    }
    // Taken before free running is switched off, so the time needed to stop isn't included.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    driver.setProperty(0, 0, "Continuous", 0);
    report(state, elapsed);
}

// Software trigger: doZeqGrab, then wait for its image.
void BM_TriggeredGrab(benchmark::State& state) {
    if (!configure(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                   static_cast<int>(state.range(2))))
        return;
    record.reset();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint64_t before;
        {
            std::lock_guard<std::mutex> hold(record.mutex);
            // Read before the trigger: an image that completes before the wait begins then still
            // satisfies the predicate. Reading it afterwards could miss that image and run into
            // the timeout.
            before = record.images;
        }
        // Called without holding the mutex, because onImage needs it to record the image.
        if (driver.doZeqGrab(0, 0) != 1) {
            state.SkipWithError("grab failed");
            break;
        }
        std::unique_lock<std::mutex> hold(record.mutex);
        if (!record.changed.wait_for(hold, std::chrono::seconds(5),
                                     [&] { return record.images > before; })) {
            hold.unlock();
            state.SkipWithError("no image for 5 s");
            break;
        }
    }
    report(state, std::chrono::steady_clock::now() - start);
}

}  // namespace

// Width, height, bits per pixel.
BENCHMARK(BM_FreeRunning)
    ->Args({640, 480, 8})
    ->Args({1024, 1024, 8})
    ->Args({640, 480, 24})
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Real time is used because the benchmark thread mostly sleeps while it waits, which CPU time
// would not show. With 100 samples, the 99th percentile is element 98, the second largest.
BENCHMARK(BM_TriggeredGrab)
    ->Args({640, 480, 8})
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
