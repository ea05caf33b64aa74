// PralixResample against OpenCV's remap on 2048 x 2048 images, single thread: ResampleBuffer
// through the export (which interpolates straight from the caller's pixels into its buffer)
// versus cv::remap with INTER_LINEAR and
// BORDER_REPLICATE on the same sample positions, with float maps and with the fixed-point maps
// of cv::convertMaps; the map build; a camera cycling through 4 centres against one centre (the
// map cache); and the largest difference from exact bilinear interpolation. Prints the ratios
// at the end.
//
// Each benchmark runs in a process of its own (forked before anything is allocated): on this
// machine cv::remap on three-byte images ran about twice as slow in a process where the
// resampler had run before, with the same addresses of its input, maps and output, the same
// MXCSR and with or without vzeroupper; which memory a process is handed decides it, not the
// order. In its own process each side gets the memory a program running it alone would get,
// and the printed ratios match those of separate runs. RESAMPLE_BENCH_ONE_PROCESS=1 runs
// everything in one process instead.
//   resample_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "resampler.h"
#include "resampler_instance.h"
#include "veclune.h"

namespace {

namespace vl = pralix::veclune;

constexpr int kSize = 2048;


struct Setup {
    const char* name;
    bool calibrated;
    float center0, center1, size0, size1, angle;
};
const Setup kRotation{"rotation", false, 1024, 1024, kSize * 0.9f, kSize * 0.9f, 3};
const Setup kCalibrated{"calibrated", true, 0, 0, 195, 195, 0};

// An order-3 calibration of a 2048 x 2048 camera, 0.1 object units per pixel, barrel
// distortion (bench/order3_camera.cal, shared by the memory and timing runs).
std::string calibrationPath() { return PRALIX_BENCH_CALIBRATION; }

ResamplerHandle create(const Setup& s) {
    return CreateResampler(s.calibrated ? calibrationPath().c_str() : nullptr, kSize, kSize,
                           s.center0, s.center1, s.size0, s.size1, s.angle, kSize, kSize);
}

// The sample positions of the resampler, built with the same array library steps.
struct Maps {
    cv::Mat rows, cols;
};
Maps samplePositions(const Setup& s) {
    vl::ArrState* state = vl::newArrState(std::malloc, std::realloc, std::free);
    vl::CalibHandle calib = nullptr;
    vl::Mat33f pose = vl::xlat2f(vl::vec2f(0, 0));
    if (s.calibrated) vl::_loadPose2D(state, calibrationPath().c_str(), &calib, &pose);
    vl::Mat33f m = vl::scal2f(vl::vec2f(1.0f / kSize, 1.0f / kSize));
    m = vl::mul33f(m, vl::xlat2f(vl::vec2f(-0.5f, -0.5f)));
    m = vl::mul33f(m, vl::scal2f(vl::vec2f(s.size0, s.size1)));
    m = vl::mul33f(m, vl::rot2f(float(s.angle * 0.017453292519943295)));
    m = vl::mul33f(m, vl::xlat2f(vl::vec2f(s.center0, s.center1)));
    vl::Matr grid = vl::_gridPoints(state, kSize, kSize, 1);
    vl::Matr pixels = vl::_objToPix(state, calib, vl::_arrMul33f(state, grid, m), pose);
    Maps maps{cv::Mat(kSize, kSize, CV_32F), cv::Mat(kSize, kSize, CV_32F)};
    for (int i = 0; i < kSize; ++i) {
        const auto* q = reinterpret_cast<const vl::Vec2f*>(pixels[i]);
        for (int j = 0; j < kSize; ++j) {
            maps.rows.at<float>(i, j) = std::clamp(q[j].x, 0.0f, float(kSize - 1));
            maps.cols.at<float>(i, j) = std::clamp(q[j].y, 0.0f, float(kSize - 1));
        }
    }
    vl::delArrState(state, 0);
    return maps;
}

const Maps& mapsOf(const Setup& s) {
    static std::map<std::string, Maps> cache;
    auto it = cache.find(s.name);
    if (it == cache.end()) it = cache.emplace(s.name, samplePositions(s)).first;
    return it->second;
}

const cv::Mat& image(int channels) {
    static std::map<int, cv::Mat> cache;
    auto it = cache.find(channels);
    if (it == cache.end()) {
        cv::Mat m(kSize, kSize, CV_8UC(channels));
        // Uniform noise: no kernel's time depends on the pixel values, and noise makes the
        // largest difference from exact interpolation show.
        cv::randu(m, 0, 256);
        it = cache.emplace(channels, m).first;
    }
    return it->second;
}

// Largest difference of the export's result from exact bilinear interpolation at the positions.
double maxDifference(const Setup& s, int channels) {
    const cv::Mat& in = image(channels);
    const Maps& maps = mapsOf(s);
    ResamplerHandle h = create(s);
    std::vector<uint8_t> out(size_t(kSize) * kSize * channels);
    uint32_t length = uint32_t(out.size());
    ResampleBuffer(h, in.data, kSize, kSize, channels, out.data(), &length);
    ReleaseResampler(h);
    double worst = 0;
    for (int i = 0; i < kSize; ++i) {
        for (int j = 0; j < kSize; ++j) {
            const double r = maps.rows.at<float>(i, j), c = maps.cols.at<float>(i, j);
            const int r0 = std::min(int(r), kSize - 2), c0 = std::min(int(c), kSize - 2);
            const double fr = r - r0, fc = c - c0;
            for (int k = 0; k < channels; ++k) {
                auto at = [&](int y, int x) { return double(in.data[(size_t(y) * kSize + x) * channels + k]); };
                const double exact = (1 - fr) * ((1 - fc) * at(r0, c0) + fc * at(r0, c0 + 1)) +
                                     fr * ((1 - fc) * at(r0 + 1, c0) + fc * at(r0 + 1, c0 + 1));
                worst = std::max(worst, std::fabs(exact - out[(size_t(i) * kSize + j) * channels + k]));
            }
        }
    }
    return worst;
}

void BM_ResampleBuffer(benchmark::State& state, Setup s, int channels) {
    const cv::Mat& in = image(channels);
    ResamplerHandle h = create(s);
    std::vector<uint8_t> out(size_t(kSize) * kSize * channels);
    for (auto _ : state) {
        uint32_t length = uint32_t(out.size());
        benchmark::DoNotOptimize(ResampleBuffer(h, in.data, kSize, kSize, channels, out.data(), &length));
    }
    ReleaseResampler(h);
    state.counters["max_diff"] = maxDifference(s, channels);
}

void BM_RemapFloat(benchmark::State& state, Setup s, int channels) {
    const Maps& maps = mapsOf(s);
    cv::Mat out;
    // cv::remap takes x (column) and y (row) maps.
    for (auto _ : state) cv::remap(image(channels), out, maps.cols, maps.rows, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

void BM_RemapFixed(benchmark::State& state, Setup s, int channels) {
    const Maps& maps = mapsOf(s);
    cv::Mat xy, fraction, out;
    cv::convertMaps(maps.cols, maps.rows, xy, fraction, CV_16SC2);
    for (auto _ : state) cv::remap(image(channels), out, xy, fraction, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
}

// Each SetROI moves the centre to one never used before and so builds the maps. The map cache
// is off (limit 0): each build reuses the memory of the maps it replaces, as a miss does once the
// cache is full. Maps in memory never touched before cost several times more on this machine
// (page faults), which only the first cycle of a camera pays.
void BM_BuildMap(benchmark::State& state, Setup s) {
    ResamplerHandle h = create(s);
    static_cast<pralix::resample::CResampler*>(h)->setMapCacheLimit(0);
    float shift = 0;
    for (auto _ : state) {
        shift += 0.25f;
        SetROI(h, s.center0 + shift, s.center1, s.angle);
    }
    ReleaseResampler(h);
}

// A new centre and the first grey image through the new maps: a scan whose region is not in the
// cache, the taps of the new maps included (cache off, as in BM_BuildMap).
void BM_NewCentreAndImage(benchmark::State& state, Setup s) {
    const cv::Mat& in = image(1);
    ResamplerHandle h = create(s);
    static_cast<pralix::resample::CResampler*>(h)->setMapCacheLimit(0);
    std::vector<uint8_t> out(size_t(kSize) * kSize);
    float shift = 0;
    for (auto _ : state) {
        shift += 0.25f;
        SetROI(h, s.center0 + shift, s.center1, s.angle);
        uint32_t length = uint32_t(out.size());
        benchmark::DoNotOptimize(ResampleBuffer(h, in.data, kSize, kSize, 1, out.data(), &length));
    }
    ReleaseResampler(h);
}

// A camera with k centres: SetROI to the next centre, then one grey image, image after image,
// on one instance; k = 1 is the same instance with a single centre. Timed after one untimed
// cycle (the builds of the first cycle). Counters: the regions and bytes the map cache holds.
void BM_CycleCentres(benchmark::State& state, Setup s, int k) {
    const float offsets[4][2] = {{0, 0}, {6, -4}, {-5, 7}, {3, 9}};
    const float scale = s.calibrated ? 1.0f : 10.0f;  // object units: 0.1 / pixel calibrated
    const cv::Mat& in = image(1);
    // Created at a centre of its own, as Mosaicor creates it at the computed centre and then
    // moves it to the entries of the camera's Centers list.
    ResamplerHandle h = create(s);
    std::vector<uint8_t> out(size_t(kSize) * kSize);
    auto scan = [&](int index) {
        const float* o = offsets[index % k];
        SetROI(h, s.center0 + 1 + o[0] * scale, s.center1 + o[1] * scale, s.angle);
        uint32_t length = uint32_t(out.size());
        benchmark::DoNotOptimize(ResampleBuffer(h, in.data, kSize, kSize, 1, out.data(), &length));
    };
    for (int i = 0; i < k; ++i) scan(i);
    int index = 0;
    for (auto _ : state) scan(index++);
    const auto stats = static_cast<pralix::resample::CResampler*>(h)->mapCacheStats();
    state.counters["regions"] = double(stats.regions);
    state.counters["cache_MiB"] = double(stats.bytes) / (1 << 20);
    state.counters["builds"] = double(stats.builds);
    ReleaseResampler(h);
}

// Keeps each benchmark's CPU time per iteration (the median when repeated) for the ratios
// printed at the end. CPU time, since everything runs on one thread and the machine may be
// shared.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !medians.count(run.run_name.str())) {
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[run.run_name.str()] = run.GetAdjustedCPUTime();
                medians.insert(run.run_name.str());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

std::vector<std::string> registerAll() {
    std::vector<std::string> names;
    for (const Setup* s : {&kRotation, &kCalibrated}) {
        for (int channels : {1, 3}) {
            const std::string suffix = std::string(s->name) + "/" + std::to_string(channels) + "B";
            names.push_back("A_ResampleBuffer/" + suffix);
            benchmark::RegisterBenchmark(names.back().c_str(), BM_ResampleBuffer, *s, channels)
                ->Unit(benchmark::kMillisecond);
            names.push_back("B_RemapFloat/" + suffix);
            benchmark::RegisterBenchmark(names.back().c_str(), BM_RemapFloat, *s, channels)
                ->Unit(benchmark::kMillisecond);
            names.push_back("B_RemapFixed/" + suffix);
            benchmark::RegisterBenchmark(names.back().c_str(), BM_RemapFixed, *s, channels)
                ->Unit(benchmark::kMillisecond);
        }
        names.push_back(std::string("BuildMap/") + s->name);
        benchmark::RegisterBenchmark(names.back().c_str(), BM_BuildMap, *s)
            ->Unit(benchmark::kMillisecond);
        names.push_back(std::string("NewCentreAndImage/") + s->name);
        benchmark::RegisterBenchmark(names.back().c_str(), BM_NewCentreAndImage, *s)
            ->Unit(benchmark::kMillisecond);
        for (int k : {1, 4}) {
            names.push_back(std::string("CycleCentres/") + s->name + "/k" + std::to_string(k));
            benchmark::RegisterBenchmark(names.back().c_str(), BM_CycleCentres, *s, k)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return names;
}

// Runs the benchmark called name in a child process and adds its time to times.
void runInChild(const std::string& name, std::map<std::string, double>& times) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter, "^" + name + "$");
        std::fflush(stdout);
        const auto found = reporter.times.find(name);
        const double value = found != reporter.times.end() ? found->second : -1.0;
        if (write(fds[1], &value, sizeof(value)) != sizeof(value)) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double value = -1.0;
    if (child > 0) {
        if (read(fds[0], &value, sizeof(value)) != sizeof(value)) value = -1.0;
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    if (value >= 0) times[name] = value;
}

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    const std::vector<std::string> names = registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::map<std::string, double> times;
    if (std::getenv("RESAMPLE_BENCH_ONE_PROCESS") != nullptr) {
        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        times = reporter.times;
    } else {
        const std::string filter = benchmark::GetBenchmarkFilter();
        const std::regex selected(filter.empty() || filter == "all" ? "." : filter);
        for (const std::string& name : names) {
            if (std::regex_search(name, selected)) runInChild(name, times);
        }
    }
    std::printf("\nSpeed-up of ResampleBuffer over the faster cv::remap, CPU time (targets: at least 5 for 1B, at least 4 for 3B):\n");
    for (const Setup* s : {&kRotation, &kCalibrated}) {
        for (int channels : {1, 3}) {
            const std::string suffix = std::string(s->name) + "/" + std::to_string(channels) + "B";
            auto a = times.find("A_ResampleBuffer/" + suffix);
            auto f = times.find("B_RemapFloat/" + suffix);
            auto x = times.find("B_RemapFixed/" + suffix);
            if (a == times.end() || f == times.end() || x == times.end()) continue;
            const double fasterB = std::min(f->second, x->second);
            std::printf("  %-16s A %7.2f ms  B %7.2f ms  ratio %.2f\n", suffix.c_str(), a->second, fasterB,
                        fasterB / a->second);
        }
    }
    std::printf("\nMap builds, CPU time (targets: uncalibrated at most 8 ms, calibrated at most 40 ms):\n");
    for (const Setup* s : {&kRotation, &kCalibrated}) {
        auto b = times.find(std::string("BuildMap/") + s->name);
        if (b != times.end()) std::printf("  %-16s %7.2f ms\n", s->name, b->second);
    }
    std::printf("\nPer image with 4 centres cycled against a single centre, CPU time (target: at most 1.25):\n");
    for (const Setup* s : {&kRotation, &kCalibrated}) {
        auto one = times.find(std::string("CycleCentres/") + s->name + "/k1");
        auto four = times.find(std::string("CycleCentres/") + s->name + "/k4");
        if (one == times.end() || four == times.end()) continue;
        std::printf("  %-16s k=4 %7.2f ms  k=1 %7.2f ms  ratio %.2f\n", s->name, four->second,
                    one->second, four->second / one->second);
    }
    return 0;
}
