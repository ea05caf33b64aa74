// Points per second of __pixToObj and __objToPix for the order-3 example calibration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "calib.h"

namespace {

// Builds the input for both benchmarks once and owns it. The constructor loads the calibration and
// pose, lays a pixel grid over 1280 x 1024 and converts each pixel with __pixToObj, so the inverse
// benchmark later starts from object points that match real pixels. A step of 16 gives 80 x 64 =
// 5120 points in each vector.
struct Example {
    Calib calib;
    CalibMatrix pose;
    std::vector<CalibPoint> pixels;
    std::vector<CalibPoint> objects;
    Example() {
        __initCalib(&calib);
        if (__loadPose2D(PRALIX_SOURCE_DIR "/examples/calib/example.cal", &calib, &pose) != 1) {
            std::fprintf(stderr, "cannot load the example calibration\n");
            std::exit(1);
        }
        for (int y = 0; y < 1024; y += 16) {
            for (int x = 0; x < 1280; x += 16) {
                pixels.push_back({float(x), float(y)});
                objects.push_back(__pixToObj(&calib, pixels.back(), pose));
            }
        }
    }
    ~Example() { __freeCalib(&calib); }
};

// Built on the first call and shared afterwards. Both benchmarks call this before their timing
// loop, so loading stays out of the measured time.
Example& example() {
    static Example instance;
    return instance;
}

void BM_PixToObj_Order3(benchmark::State& state) {
    Example& e = example();
    for (auto _ : state) {
        for (const CalibPoint& p : e.pixels) benchmark::DoNotOptimize(__pixToObj(&e.calib, p, e.pose));
    }
    // One iteration converts the whole grid, so iterations times 5120 is the number of points;
    // kIsRate divides it by the measured time.
    state.counters["points/s"] = benchmark::Counter(
        double(state.iterations()) * double(e.pixels.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PixToObj_Order3);

void BM_ObjToPix_Order3(benchmark::State& state) {
    Example& e = example();
    for (auto _ : state) {
        for (const CalibPoint& p : e.objects) benchmark::DoNotOptimize(__objToPix(&e.calib, p, e.pose));
    }
    state.counters["points/s"] = benchmark::Counter(
        double(state.iterations()) * double(e.objects.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ObjToPix_Order3);

}  // namespace

BENCHMARK_MAIN();
