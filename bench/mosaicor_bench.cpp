// Mosaicor grabbing with SimCam in the same process: a scanner of 4 member cameras of
// 2048 x 1024 at 8 bits, 8 scans per assembled image, (a) without prefilter and resampling and
// (b) with the flat-field prefilter and the resampler (reference image and calibration written
// by the benchmark into a temporary folder), each with member images processed on SimCam's
// thread (unthreaded) or on a worker per image (threaded).
//
// Figures per benchmark:
//   assembled_per_s      assembled images per second (wall time)
//   allocs_per_image     heap allocations (malloc, calloc, realloc, so also operator new) per
//                        member image made by Mosaicor: those of the grabs less those that the
//                        same number of SimCam images cost on a port no scanner uses
// and for (a) unthreaded, where everything runs on the benchmark's thread:
//   cost_us, memcpy_us   Mosaicor's own time per member image (collect + copy + place: a
//                        scanner grab less the same SimCam images on a port no scanner uses)
//                        and one memcpy of a member image, medians of thread CPU time
//   cost_in_memcpys      their quotient
//   rows_us, place_us    for comparison, outside Mosaicor: an image read row by row through
//                        SimCam's getZeqGrabRow (as a collect reads it), and an image copied
//                        row by row with memcpy into a cell of a buffer of the assembled image's
//                        size (a plain placement: Mosaicor's own writes images of 16 MiB and
//                        more past the caches)
//
//   mosaicor_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "camera_driver.h"
#include "dynamic_library.h"
#include "paths.h"

// Every heap allocation of the process goes through these (the libraries loaded at run time
// bind to the program's definitions); counted while counting is on.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {
std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};
void countAllocation() {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, size_t size) {
    countAllocation();
    return __libc_realloc(block, size);
}

namespace {

using namespace pralix;

constexpr int kWidth = 2048;
constexpr int kHeight = 1024;
constexpr size_t kImageBytes = static_cast<size_t>(kWidth) * kHeight;
constexpr int kCameras = 4;
constexpr int kScans = 8;
constexpr int kScannerPort = 9;
constexpr int kIdlePort = 5;  // a member camera's twin that no scanner uses
constexpr int kMemberImages = kCameras * kScans;

// An order-3 calibration of a 2048 x 1024 camera, 0.1 object units per pixel, barrel
// distortion; object coordinates centred on the image.
const char* const kCalibration =
    "[Calib]\n"
    "Model=3\n"
    "PixDin=1;0;0;0;1;0;-1024;-512;1\n"
    "Order=3\n"
    "Polynomial=0;0;0;0;0;0;0;-1e-8;0;0;0;0;-1e-8;0;0;0;0;-1e-8;-1e-8;0\n"
    "DinBox=-1024;-512;1024;512\n"
    "[Pin]\n"
    "PinObj=0.1;0;0;0;0.1;0;0;0;1\n";

void fail(const std::string& what) {
    std::fprintf(stderr, "mosaicor_bench: %s\n", what.c_str());
    std::exit(1);
}

double threadCpuMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Page faults of the process so far (pages first touched, or touched again after the system
// took them back).
long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The completion calls of the scanner port.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;

    static void callback(int, int port) {
        if (port != kScannerPort) return;
        Completions& c = instance();
        {
            std::lock_guard<std::mutex> hold(c.mutex);
            ++c.count;
        }
        c.changed.notify_all();
    }
    static Completions& instance() {
        static Completions completions;
        return completions;
    }
    uint64_t now() {
        std::lock_guard<std::mutex> hold(mutex);
        return count;
    }
    void waitFor(uint64_t n) {
        std::unique_lock<std::mutex> hold(mutex);
        if (!changed.wait_for(hold, std::chrono::seconds(60), [&] { return count >= n; }))
            fail("no assembled image within a minute");
    }
};

// Mosaicor over SimCam in a temporary system folder, member ports 1 to 4 and the idle port 5
// open, the scanner open on port 9.
class Rig {
public:
    // centres > 0: each member camera cycles through that many region centres (Centers key).
    Rig(bool processed, bool threaded, int centres = 0) {
        folder_ = std::filesystem::temp_directory_path() /
                  ("mosaicor_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        write("SimCam.ini",
              "[SimCam]\nCameras=1\nPorts=16\nLogRows=0\n[Camera1]\nName=M\nWidth=2048\n"
              "Height=1024\nPattern=flat\nValue=160\nSynchronous=1\n");
        std::string config =
            "[Config]\nCameraDriver=SimCam.dll\nFilterDLL=PralixImageFilter.dll\n"
            "ResampleDLL=" +
            std::string(processed ? "PralixResample.dll" : "NoResampler.dll") +
            "\n[Scanner0001]\nCameras=4\nScans=8\nPassThru=-\nActiveGrabTimeout=10000\n"
            "Pitch_x=0.1\nPitch_y=0.1\nThreaded=" +
            (threaded ? "1" : "0") + "\n";
        for (int c = 1; c <= kCameras; ++c) {
            config += "[Scanner0001.Camera" + std::to_string(c) + "]\nPort=" + std::to_string(c) +
                      "\nTopLeft_x=-51.2\nTopLeft_y=-102.4\nSize_x=102.4\nSize_y=204.8\n";
            if (processed)
                config += "Prefilter=flat.pgm\nPrefilterOptions=-t200\nCalibFile=camera.cal\n";
            const char* const centreList[] = {"(0.5,0.5)", "(0.5,-1)", "(-1,0.5)", "(-1,-1)"};
            for (int k = 0; k < centres && k < 4; ++k)
                config += std::string(k == 0 ? "Centers=" : ",") + centreList[k] + (k + 1 == centres ? "\n" : "");
        }
        write("Mosaicor.ini", config);
        if (processed) {
            write("camera.cal", kCalibration);
            // A reference darker towards the right: every pixel is corrected differently.
            std::string flat = "P5\n2048 1024\n255\n";
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) flat.push_back(static_cast<char>(250 - x / 16));
            write("flat.pgm", flat);
        }

        library_ = DynamicLibrary::load(joinPath(PRALIX_LIB_DIR, "Mosaicor.so"));
        if (!library_) fail("cannot load Mosaicor.so: " + DynamicLibrary::lastError());
        bind(initialize_, "initialize");
        bind(finalize_, "finalize");
        bind(openZeqPort_, "openZeqPort");
        bind(doZeqGrab_, "doZeqGrab");
        bind(setCompleteCallback_, "setCompleteCallback");
        if (initialize_(folder_.string().c_str(), nullptr) != 1) fail("initialize failed");
        int info[2] = {0, 0};
        for (int port = 1; port <= kIdlePort; ++port)
            if (openZeqPort_(0, port, "M", info) != 1) fail("cannot open a member port");
        if (openZeqPort_(0, kScannerPort, "Scanner0001", info) != 1)
            fail("cannot open the scanner");
        width_ = info[0];
        height_ = info[1];
        setCompleteCallback_(0, kScannerPort, &Completions::callback);
        // The driver Mosaicor loaded (the same library), for reading an image as Mosaicor does.
        simCam_ = DynamicLibrary::load(joinPath(PRALIX_LIB_DIR, "SimCam.so"));
        if (!simCam_) fail("cannot load SimCam.so");
        driverRow_ = reinterpret_cast<GetZeqGrabRowFn>(simCam_->symbol("getZeqGrabRow"));
        if (driverRow_ == nullptr) fail("SimCam.so lacks getZeqGrabRow");
    }
    ~Rig() {
        finalize_();
        std::filesystem::remove_all(folder_);
    }

    // One assembled image: a trigger per scan, then its completion.
    void assemble() {
        const uint64_t target = Completions::instance().now() + 1;
        for (int scan = 0; scan < kScans; ++scan)
            if (doZeqGrab_(0, kScannerPort) != 1) fail("grab failed");
        Completions::instance().waitFor(target);
    }
    // One SimCam image on the port that no scanner uses.
    void idleImage() {
        if (doZeqGrab_(0, kIdlePort) != 1) fail("grab failed");
    }

    // The idle port's image read row by row from the driver, as a collect reads it.
    void readRows(uint8_t* destination) {
        for (int row = 0; row < kHeight; ++row)
            if (driverRow_(0, kIdlePort, destination + static_cast<size_t>(row) * kWidth, row, 0,
                           kWidth - 1) != 1)
                fail("row read failed");
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    template <typename Fn>
    void bind(Fn& entry, const char* name) {
        entry = reinterpret_cast<Fn>(library_->symbol(name));
        if (entry == nullptr) fail(std::string("Mosaicor.so lacks ") + name);
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream((folder_ / name).string(), std::ios::binary) << text;
    }

    std::filesystem::path folder_;
    std::unique_ptr<DynamicLibrary> library_;
    std::unique_ptr<DynamicLibrary> simCam_;
    GetZeqGrabRowFn driverRow_ = nullptr;
    InitializeFn initialize_ = nullptr;
    FinalizeFn finalize_ = nullptr;
    OpenZeqPortFn openZeqPort_ = nullptr;
    DoZeqGrabFn doZeqGrab_ = nullptr;
    SetCompleteCallbackFn setCompleteCallback_ = nullptr;
    int width_ = 0;
    int height_ = 0;
};

// Allocations per member image that Mosaicor makes: n assembled images counted against the
// same number of SimCam images on the idle port.
double mosaicorAllocationsPerImage(Rig& rig, int n) {
    allocations = 0;
    counting = true;
    for (int i = 0; i < n; ++i) rig.assemble();
    counting = false;
    const double grabbing = static_cast<double>(allocations.load());
    allocations = 0;
    counting = true;
    for (int i = 0; i < n * kMemberImages; ++i) rig.idleImage();
    counting = false;
    const double driverOnly = static_cast<double>(allocations.load());
    return (grabbing - driverOnly) / (n * kMemberImages);
}

void BM_Assemble(benchmark::State& state) {
    const bool processed = state.range(0) != 0;
    const bool threaded = state.range(1) != 0;
    Rig rig(processed, threaded);
    rig.assemble();  // the first image allocates what is allocated at first use
    state.counters["allocs_per_image"] = mosaicorAllocationsPerImage(rig, 4);

    const bool measureCost = !processed && !threaded;
    std::vector<uint8_t> from(kImageBytes, 7);
    std::vector<uint8_t> to(kImageBytes);
    std::vector<double> perImage, idle, copies, rows, places;
    // A buffer of the assembled image's size, for placing rows as Mosaicor does.
    std::vector<uint8_t> assembled(measureCost ? kImageBytes * kMemberImages : 0);
    size_t cell = 0;
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        const double start = threadCpuMicroseconds();
        rig.assemble();
        perImage.push_back((threadCpuMicroseconds() - start) / kMemberImages);
        if (measureCost) {
            state.PauseTiming();
            for (int i = 0; i < kCameras; ++i) {
                double t = threadCpuMicroseconds();
                rig.idleImage();
                idle.push_back(threadCpuMicroseconds() - t);
                t = threadCpuMicroseconds();
                std::memcpy(to.data(), from.data(), kImageBytes);
                benchmark::ClobberMemory();
                copies.push_back(threadCpuMicroseconds() - t);
                t = threadCpuMicroseconds();
                rig.readRows(to.data());
                rows.push_back(threadCpuMicroseconds() - t);
                // One image into the next cell, row by row at the assembled row stride.
                const size_t stride = static_cast<size_t>(kWidth) * kCameras;
                uint8_t* target = assembled.data() + (cell / kCameras) * stride * kHeight +
                                  (cell % kCameras) * kWidth;
                cell = (cell + 1) % kMemberImages;
                t = threadCpuMicroseconds();
                for (int r = 0; r < kHeight; ++r)
                    std::memcpy(target + r * stride, from.data() + r * kWidth, kWidth);
                benchmark::ClobberMemory();
                places.push_back(threadCpuMicroseconds() - t);
            }
            state.ResumeTiming();
        }
    }
    state.counters["faults_per_image"] =
        static_cast<double>(minorFaults() - faultsBefore) /
        static_cast<double>(state.iterations() * kMemberImages);
    state.counters["assembled_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Wall time per member image, in seconds; for (b) unthreaded also as a multiple of one
    // memcpy of a member image (the median of a few, measured after the grabs).
    state.counters["member_image_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kMemberImages),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (processed && !threaded) {
        std::vector<double> memcpys;
        for (int i = 0; i < 21; ++i) {
            const double t = threadCpuMicroseconds();
            std::memcpy(to.data(), from.data(), kImageBytes);
            benchmark::ClobberMemory();
            memcpys.push_back(threadCpuMicroseconds() - t);
        }
        state.counters["memcpy_us"] = median(memcpys);
    }
    if (measureCost) {
        const double cost = median(perImage) - median(idle);
        state.counters["cost_us"] = cost;
        state.counters["memcpy_us"] = median(copies);
        state.counters["cost_in_memcpys"] = cost / median(copies);
        state.counters["rows_us"] = median(rows);
        state.counters["place_us"] = median(places);
    }
    state.SetLabel(std::string(processed ? "prefilter+resampler" : "plain") +
                   (threaded ? ", threaded" : ", unthreaded") + ", " + std::to_string(rig.width()) +
                   " x " + std::to_string(rig.height()));
}

BENCHMARK(BM_Assemble)
    ->ArgNames({"processed", "threaded"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The processed scanner whose member cameras cycle through 4 region centres, image after image,
// against the same scanner with a single centre: assembled images per second. The resampler
// keeps the maps of each centre after the first cycle, which the first assembled image (untimed)
// runs through.
void BM_AssembleCentres(benchmark::State& state) {
    const int centres = static_cast<int>(state.range(0));
    Rig rig(true, state.range(1) != 0, centres);
    rig.assemble();
    for (auto _ : state) rig.assemble();
    state.counters["assembled_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(std::to_string(centres) + (centres == 1 ? " centre" : " centres") +
                   " per camera, prefilter+resampler, " +
                   (state.range(1) != 0 ? "threaded" : "unthreaded"));
}

BENCHMARK(BM_AssembleCentres)
    ->ArgNames({"centres", "threaded"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({1, 1})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
