// Mosaicor under more load than the host takes: a SimCam camera running free at a fixed rate,
// its images processed on workers, one scan per assembled image, and a host whose completion
// callback takes its time (or a prefilter that does). Each run lasts 3 s of images, then the
// camera stops and what is in the ring is delivered.
//
// Figures per benchmark:
//   images_in       images the camera produced
//   delivered       assembled images the host received (each checked whole, in order)
//   dropped         images dropped at ring overruns (property "DroppedCount")
//   out_of_order    delivered images whose number was not above the one before (must be 0)
//   threads_max     most threads of the process above those before the camera started
//   close_ms        time closeZeqPort of the scanner took afterwards
//
//   mosaicor_overload_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "camera_driver.h"
#include "dynamic_library.h"
#include "paths.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Exports {
    std::unique_ptr<pralix::DynamicLibrary> library;
    InitializeFn initialize = nullptr;
    FinalizeFn finalize = nullptr;
    OpenZeqPortFn openZeqPort = nullptr;
    CloseZeqPortFn closeZeqPort = nullptr;
    GetZeqGrabRowFn getZeqGrabRow = nullptr;
    SetCompleteCallbackFn setCompleteCallback = nullptr;
    GetPropertyFn getProperty = nullptr;
    SetPropertyFn setProperty = nullptr;

    explicit Exports(const std::string& path) : library(pralix::DynamicLibrary::load(path)) {
        if (!library) return;
        initialize = reinterpret_cast<InitializeFn>(library->symbol("initialize"));
        finalize = reinterpret_cast<FinalizeFn>(library->symbol("finalize"));
        openZeqPort = reinterpret_cast<OpenZeqPortFn>(library->symbol("openZeqPort"));
        closeZeqPort = reinterpret_cast<CloseZeqPortFn>(library->symbol("closeZeqPort"));
        getZeqGrabRow = reinterpret_cast<GetZeqGrabRowFn>(library->symbol("getZeqGrabRow"));
        setCompleteCallback =
            reinterpret_cast<SetCompleteCallbackFn>(library->symbol("setCompleteCallback"));
        getProperty = reinterpret_cast<GetPropertyFn>(library->symbol("getProperty"));
        setProperty = reinterpret_cast<SetPropertyFn>(library->symbol("setProperty"));
    }
};

Exports* mosaicor = nullptr;
int callbackMs = 0;
std::mutex hostMutex;
int lastNumber = -1;
int64_t delivered = 0;
int64_t outOfOrder = 0;
int64_t wraps = 0;

// Image n of SimCam's ramp camera with seed 1 starts with 5n + 11 (modulo 256).
void onImage(int grabber, int port) {
    uint8_t first[64];
    if (mosaicor->getZeqGrabRow(grabber, port, first, 0, 0, 63) == 1) {
        int number = 0;
        while (static_cast<uint8_t>(5 * number + 11) != first[0]) ++number;
        std::lock_guard<std::mutex> hold(hostMutex);
        int64_t full = wraps * 256 + number;
        if (lastNumber >= 0 && full <= lastNumber) {
            // The 8-bit pattern wraps every 256 images.
            if (lastNumber - full > 128) {
                ++wraps;
                full += 256;
            } else {
                ++outOfOrder;
            }
        }
        lastNumber = static_cast<int>(full);
        ++delivered;
    }
    if (callbackMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(callbackMs));
}

int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Arguments: frame period in ms, host callback in ms, prefilter sleep in ms.
void BM_Overload(benchmark::State& state) {
    const int period = static_cast<int>(state.range(0));
    callbackMs = static_cast<int>(state.range(1));
    const int filterMs = static_cast<int>(state.range(2));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("mosaicor_overload_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "SimCam.ini")
        << "[SimCam]\nCameras=1\nPorts=4\nLogRows=0\n[Camera1]\nName=A\nWidth=640\nHeight=480\n"
           "Seed=1\n";
    std::string ini =
        "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
        "FilterDLL=SoakPlugin.dll\n[Scanner0001]\nCameras=1\nScans=1\nPassThru=-\nThreaded=1\n"
        "[Scanner0001.Camera1]\nPort=1\n";
    if (filterMs > 0) ini += "Prefilter=ref.pgm\nPrefilterOptions=sleep=" + std::to_string(filterMs) + "\n";
    std::ofstream(folder / "Mosaicor.ini") << ini;
    std::ofstream(folder / "ref.pgm") << "P5\n1 1\n255\n" << '\x64';

    Exports exports(pralix::joinPath(PRALIX_LIB_DIR, "Mosaicor.so"));
    if (!exports.library) {
        state.SkipWithError("Mosaicor.so does not load");
        return;
    }
    mosaicor = &exports;
    int64_t produced = 0;
    int dropped = 0;
    int threadsMax = 0;
    double closeMs = 0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> hold(hostMutex);
            lastNumber = -1;
            delivered = outOfOrder = wraps = 0;
        }
        exports.initialize(folder.string().c_str(), nullptr);
        int info[2];
        exports.openZeqPort(0, 1, "A", info);
        if (exports.openZeqPort(0, 2, "Scanner0001", info) != 1) {
            state.SkipWithError("the scanner does not open");
            break;
        }
        exports.setCompleteCallback(0, 2, onImage);
        const int before = threadCount();
        exports.setProperty(0, 1, "FramePeriod", period);
        const auto end = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < end) {
            threadsMax = std::max(threadsMax, threadCount() - before);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        exports.setProperty(0, 1, "FramePeriod", 0);
        // The ring's images are still delivered: at most ten, each one callback long.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (callbackMs + filterMs) + 200));
        int value = 0;
        exports.getProperty(0, 1, "ImageCount", &value);
        produced = value;
        exports.getProperty(0, 2, "DroppedCount", &dropped);
        const auto closing = Clock::now();
        exports.closeZeqPort(0, 2);
        closeMs = std::chrono::duration<double, std::milli>(Clock::now() - closing).count();
        exports.closeZeqPort(0, 1);
        exports.finalize();
    }
    mosaicor = nullptr;
    std::filesystem::remove_all(folder);
    state.counters["images_in"] = static_cast<double>(produced);
    state.counters["delivered"] = static_cast<double>(delivered);
    state.counters["dropped"] = dropped;
    state.counters["out_of_order"] = static_cast<double>(outOfOrder);
    state.counters["threads_max"] = threadsMax;
    state.counters["close_ms"] = closeMs;
}

}  // namespace

// 100 images/s with a 15 ms callback; 500 images/s with a 20 ms callback; 100 images/s with a
// 30 ms prefilter (the slow-plug-in case); 50 images/s, 5 ms callback (no overload).
BENCHMARK(BM_Overload)
    ->ArgNames({"period_ms", "callback_ms", "filter_ms"})
    ->Args({10, 15, 0})
    ->Args({2, 20, 0})
    ->Args({10, 0, 30})
    ->Args({20, 5, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
