// Per-image times of the deliverables' hot paths through their C exports, for every target
// (Linux, 32-bit and 64-bit Windows) and without Google Benchmark, so that the 32-bit build can
// be compared with the 64-bit one on the same machine: the flat-field filter, the resampler
// (rotation and order-3 calibration, grey and colour) and Mosaicor's own copies of a member
// image (rows into the ring, placement into the assembled image). Each path runs once untimed
// and then --repeat times (15 unless told); the median and the shortest wall time are printed.
//   pralix_timing [--repeat N] [--lib-dir FOLDER]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <string>
#include <vector>

#include "dynamic_library.h"
#include "flat_field_kernels.h"
#include "image_filter.h"
#include "paths.h"
#include "performance_counter.h"
#include "resampler.h"
#include "row_copy.h"

namespace {

using pralix::DynamicLibrary;

constexpr int kSize = 2048;  // filter and resampler images: kSize x kSize
const char* const kFilterOptions = "-t180 -g1.25 -o-3";

// Mosaicor's scanner of bench/mosaicor_bench.cpp: 4 member cameras of 2048 x 1024 at 8 bits,
// 8 scans per assembled image (8192 x 8192, so placed past the caches).
constexpr int kMemberWidth = 2048;
constexpr int kMemberHeight = 1024;
constexpr int kCameras = 4;
constexpr int kScans = 8;

// The order-3 calibration of the resampler benchmark (bench/order3_camera.cal): a 2048 x 2048
// camera, 0.1 object units per pixel, barrel distortion.
const char* const kCalibration = PRALIX_BENCH_CALIBRATION;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "pralix_timing: %s\n", what.c_str());
    std::exit(1);
}

#if defined(_WIN32)
const char* const kSuffix = ".dll";
#else
const char* const kSuffix = ".so";
#endif

// A deliverable's export, looked up by name; a missing one ends the program.
template <typename Function>
Function exported(const DynamicLibrary& library, const char* name) {
    void* address = library.symbol(name);
    if (address == nullptr) fail(std::string("no export ") + name + " in " + library.path());
    return reinterpret_cast<Function>(address);
}

std::unique_ptr<DynamicLibrary> loadDeliverable(const std::string& name, const std::string& dir) {
    auto library = DynamicLibrary::load(name + kSuffix, dir);
    if (!library) fail("cannot load " + name + kSuffix + ": " + DynamicLibrary::lastError());
    return library;
}

std::vector<uint8_t> noise(size_t bytes, int low, int high, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(low, high);
    std::vector<uint8_t> data(bytes);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(value(random));
    return data;
}

// Writes a binary PGM (1 byte per pixel) or PPM (3) image, which the filter reads as it reads
// any image file.
std::string writeReference(const std::vector<uint8_t>& pixels, int channels) {
    const auto path =
        std::filesystem::temp_directory_path() /
        ("pralix_timing_reference_" + std::to_string(channels) + (channels == 1 ? ".pgm" : ".ppm"));
    std::ofstream file(path, std::ios::binary);
    file << (channels == 1 ? "P5\n" : "P6\n") << kSize << ' ' << kSize << "\n255\n";
    file.write(reinterpret_cast<const char*>(pixels.data()),
               static_cast<std::streamsize>(pixels.size()));
    if (!file) fail("cannot write " + path.string());
    return path.string();
}

struct Timing {
    double medianMs;
    double shortestMs;
};

// Runs work once untimed (first-use allocations, maps, page faults), then repeat times.
Timing timeOf(int repeat, const std::function<void()>& work) {
    work();
    std::vector<double> ms;
    for (int i = 0; i < repeat; ++i) {
        const int64_t start = pralix::performanceCounter();
        work();
        const int64_t ticks = pralix::performanceCounter() - start;
        ms.push_back(1e3 * static_cast<double>(ticks) /
                     static_cast<double>(pralix::performanceFrequency()));
    }
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    return {n % 2 == 1 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2, ms.front()};
}

void report(const char* name, const Timing& t, int width, int height, int bytesPerPixel) {
    std::printf("%s: median %.2f ms, min %.2f ms per image (%dx%d, %d bpp)\n", name, t.medianMs,
                t.shortestMs, width, height, 8 * bytesPerPixel);
    std::fflush(stdout);
}

const char* filterPathName(pralix::imagefilter::FlatFieldPath path) {
    using pralix::imagefilter::FlatFieldPath;
    switch (path) {
        case FlatFieldPath::Sequence:
            return "OpenCV in bands";
        case FlatFieldPath::Sse2:
            return "SSE2";
        case FlatFieldPath::Avx2:
            return "AVX2+FMA";
        case FlatFieldPath::Avx512:
            return "AVX-512";
    }
    return "?";
}

// Whether OpenCV's scaled conversion rounds x * 1.25 - 3 once (a fused multiply-add, as its
// AVX2 code does), which the filter's kernels follow: the probe of the filter core, where the two
// roundings give different bytes (2 rounded twice, 1 fused).
const char* openCvRounding() {
    float quotients[64];
    std::fill(quotients, quotients + 64, 0x1.ccccccp+1f);
    uchar bytes[64];
    cv::Mat byteRun(1, 64, CV_8U, bytes);
    cv::Mat(1, 64, CV_32F, quotients).convertTo(byteRun, CV_8U, 1.25, -3.0);
    return bytes[0] == 1 ? "fused multiply-add" : "product and sum rounded apart";
}

// The build and the processor paths. The filter's choice comes from this program's copy of the
// filter core, which makes it by the same rule as the DLL (the same sources and flags); the
// resampler's interpolation takes AVX2 where the processor has it, else SSE2 (colour) or the
// portable code (grey); the placement streams with SSE2 stores in every x86 build.
void printBuild() {
#if defined(__x86_64__) || defined(__i386__)
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool ssse3 = __builtin_cpu_supports("ssse3");
#else
    const bool avx2 = false, ssse3 = false;
#endif
    std::printf(
        "build: %d-bit (sizeof(void*) = %d), target %s, compiler %s; paths: filter %s (%s), "
        "resampler interpolation %s, 3-byte expand/pack %s, placement %s\n",
        int(8 * sizeof(void*)), int(sizeof(void*)), PRALIX_COMPILER_TARGET, __VERSION__,
        filterPathName(pralix::imagefilter::chosenFlatFieldPath()), openCvRounding(),
        avx2 ? "AVX2" : "SSE2 / portable", ssse3 ? "SSSE3" : "portable",
#if defined(__x86_64__) || defined(__i386__)
        "SSE2 streaming stores"
#else
        "memcpy"
#endif
    );
    std::fflush(stdout);
}

void timeFilter(const std::string& libDir, int repeat) {
    const auto library = loadDeliverable("PralixImageFilter", libDir);
    const auto create =
        exported<FilterHandle (*)(const char*, const char*, const char*)>(*library, "CreateFilter");
    const auto execute =
        exported<int32_t (*)(FilterHandle, const FilterImage*, const FilterImage*, const char*)>(
            *library, "ExecuteFilter");
    const auto release = exported<int32_t (*)(FilterHandle)>(*library, "ReleaseFilter");
    for (int channels : {1, 3}) {
        const size_t bytes = size_t(kSize) * kSize * channels;
        const std::string path = writeReference(noise(bytes, 60, 250, 7 + channels), channels);
        std::vector<uint8_t> source = noise(bytes, 0, 255, 17 + channels);
        std::vector<uint8_t> destination(bytes);
        FilterHandle filter = create("f", path.c_str(), kFilterOptions);
        if (filter == nullptr) fail("CreateFilter failed");
        const FilterImage in{kSize, kSize, uint8_t(channels), source.data()};
        const FilterImage out{kSize, kSize, uint8_t(channels), destination.data()};
        const Timing t = timeOf(repeat, [&] {
            if (execute(filter, &in, &out, kFilterOptions) != FILTER_OK)
                fail("ExecuteFilter failed");
        });
        release(filter);
        std::filesystem::remove(path);
        report(channels == 1 ? "filter grey" : "filter colour", t, kSize, kSize, channels);
    }
}

void timeResampler(const std::string& libDir, int repeat) {
    const auto library = loadDeliverable("PralixResample", libDir);
    const auto create =
        exported<ResamplerHandle (*)(const char*, int32_t, int32_t, float, float, float, float,
                                     float, int32_t, int32_t)>(*library, "CreateResampler");
    const auto resample =
        exported<uint8_t* (*)(ResamplerHandle, const uint8_t*, int32_t, int32_t, int32_t, uint8_t*,
                              uint32_t*)>(*library, "ResampleBuffer");
    const auto release = exported<int32_t (*)(ResamplerHandle)>(*library, "ReleaseResampler");

    const std::string calibration = kCalibration;
    struct Setup {
        const char* name;
        bool calibrated;
        float center0, center1, size0, size1, angle;
    };
    // A 5-degree rotation of 0.9 of the image about its centre; the calibrated region of 195 x
    // 195 object units about the origin (the whole camera).
    const Setup setups[] = {{"rotation", false, 1024, 1024, kSize * 0.9f, kSize * 0.9f, 5},
                            {"calibrated", true, 0, 0, 195, 195, 0}};
    for (int channels : {1, 3}) {
        const std::vector<uint8_t> in = noise(size_t(kSize) * kSize * channels, 0, 255, 3);
        std::vector<uint8_t> out(size_t(kSize) * kSize * channels);
        for (const Setup& s : setups) {
            ResamplerHandle h =
                create(s.calibrated ? calibration.c_str() : nullptr, kSize, kSize, s.center0, s.center1,
                       s.size0, s.size1, s.angle, kSize, kSize);
            if (h == nullptr) fail("CreateResampler failed");
            const Timing t = timeOf(repeat, [&] {
                uint32_t length = uint32_t(out.size());
                if (resample(h, in.data(), kSize, kSize, channels, out.data(), &length) == nullptr)
                    fail("ResampleBuffer failed");
            });
            release(h);
            const std::string name =
                std::string("resample ") + (channels == 1 ? "grey " : "colour ") + s.name;
            report(name.c_str(), t, kSize, kSize, channels);
        }
    }
}

// Mosaicor's own copies of a member image without a calibration: the rows read into a ring slot
// (a collect reads row by row through the driver's getZeqGrabRow, which copies each row from
// the driver's image) and the slot placed into its cell of the assembled image with copyRows,
// streamed as Mosaicor streams assembled images of kStreamingImageBytes and more. The member
// images cycle through the cells, as scans fill an assembled image.
void timeMosaicorCopies(int repeat) {
    const size_t memberBytes = size_t(kMemberWidth) * kMemberHeight;
    const size_t stride = size_t(kMemberWidth) * kCameras;
    const size_t assembledBytes = memberBytes * kCameras * kScans;
    const bool streaming = int64_t(assembledBytes) >= pralix::mosaicor::kStreamingImageBytes;
    const std::vector<uint8_t> driverImage = noise(memberBytes, 0, 255, 5);
    std::vector<uint8_t> slot(memberBytes);
    std::vector<uint8_t> assembled(assembledBytes);
    int cell = 0;
    const auto readRows = [&] {
        for (int r = 0; r < kMemberHeight; ++r)
            std::memcpy(slot.data() + size_t(r) * kMemberWidth,
                        driverImage.data() + size_t(r) * kMemberWidth, kMemberWidth);
    };
    const auto place = [&] {
        uint8_t* target = assembled.data() + size_t(cell / kCameras) * stride * kMemberHeight +
                          size_t(cell % kCameras) * kMemberWidth;
        cell = (cell + 1) % (kCameras * kScans);
        pralix::mosaicor::copyRows(target, stride, slot.data(), kMemberWidth, kMemberWidth,
                                   kMemberHeight, streaming);
    };
    // Every cell touched once before timing, so no placement pays for first-touch page faults.
    for (int i = 0; i < kCameras * kScans; ++i) place();
    report("mosaicor rows into ring", timeOf(repeat, readRows), kMemberWidth, kMemberHeight, 1);
    report("mosaicor placement", timeOf(repeat, place), kMemberWidth, kMemberHeight, 1);
    report("mosaicor own copies",
           timeOf(repeat,
                  [&] {
                      readRows();
                      place();
                  }),
           kMemberWidth, kMemberHeight, 1);
}

}  // namespace

int main(int argc, char** argv) {
    int repeat = 15;
#if defined(_WIN32)
    // The DLLs sit beside the program.
    std::string libDir = pralix::moduleDirectory();
#else
    std::string libDir = PRALIX_LIB_DIR;
#endif
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (arg == "--lib-dir" && i + 1 < argc) {
            libDir = argv[++i];
        } else {
            std::fprintf(stderr, "usage: pralix_timing [--repeat N] [--lib-dir FOLDER]\n");
            return 2;
        }
    }
    if (repeat < 1) fail("--repeat needs a count of 1 or more");
    printBuild();
    timeFilter(libDir, repeat);
    timeResampler(libDir, repeat);
    timeMosaicorCopies(repeat);
    return 0;
}
