// Time per 2048 x 2048 image of ExecuteFilter (A) against the plain whole-image OpenCV sequence
// (B: float conversion, division, scaled conversion), single thread, for 1 and 3 bytes per
// pixel; prints the ratio B/A and whether both give the same bytes. A runs the path the
// processor chooses; C runs the same filter with each code path forced (0 the OpenCV operations
// in bands, 1 SSE2, 2 AVX2, 3 AVX-512; a path the processor lacks is left out), with m_flat made
// in registers from the 8-bit reference (stream 0) or read from memory (stream 1).
//
// The ratio uses CPU time (the median when run with --benchmark_repetitions), since the machine
// may be shared and the wall time of a single thread then counts the time it waited:
//   imagefilter_bench --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "flat_field_filter.h"
#include "flat_field_kernels.h"
#include "image_filter.h"

namespace {

constexpr int kSize = 2048;
const char* const kOptions = "-t180 -g1.25 -o-3";  // target 180, gain 1.25, offset -3
constexpr double kGain = 1.25;
constexpr double kOffset = -3.0;
constexpr int kTarget = 180;

// One case: a reference written to a file, a source, a filter over the reference, and the
// whole-image working images of the plain sequence.
struct Case {
    cv::Mat reference;
    cv::Mat source;
    cv::Mat flat;  // reference / target value, float, as the filter normalises it
    cv::Mat work, quotient;
    std::string path;
    FilterHandle filter = nullptr;
    // The same filter through the core library, whose code paths can be forced.
    std::unique_ptr<pralix::imagefilter::CFlatFieldFilter> core;

    explicit Case(int channels) {
        cv::RNG rng(7 + channels);
        reference.create(kSize, kSize, CV_8UC(channels));
        rng.fill(reference, cv::RNG::UNIFORM, 60, 250);
        source.create(kSize, kSize, CV_8UC(channels));
        rng.fill(source, cv::RNG::UNIFORM, 0, 256);
        path = (std::filesystem::temp_directory_path() /
                ("imagefilter_bench_" + std::to_string(channels) + ".png"))
                   .string();
        if (!cv::imwrite(path, reference)) fail("cannot write the reference image");
        filter = CreateFilter("f", path.c_str(), kOptions);
        if (filter == nullptr) fail("CreateFilter failed");
        reference.convertTo(flat, CV_32F);
        flat.convertTo(flat, -1, 1.0 / kTarget);
        core = std::make_unique<pralix::imagefilter::CFlatFieldFilter>(path.c_str(), kOptions);
    }
    ~Case() {
        ReleaseFilter(filter);
        std::filesystem::remove(path);
    }

    static void fail(const char* what) {
        std::fprintf(stderr, "imagefilter_bench: %s\n", what);
        std::exit(1);
    }

    int execute(cv::Mat& destination) const {
        const FilterImage in{source.rows, source.cols, uint8_t(source.channels()), source.data};
        const FilterImage out{destination.rows, destination.cols, uint8_t(source.channels()),
                              destination.data};
        return ExecuteFilter(filter, &in, &out, kOptions);
    }

    void plain(cv::Mat& destination) {
        source.convertTo(work, CV_32F);
        cv::divide(work, flat, quotient);
        quotient.convertTo(destination, source.type(), kGain, kOffset);
    }
};

Case& caseFor(int channels) {
    static std::map<int, Case> cases;
    auto found = cases.find(channels);
    if (found == cases.end()) found = cases.try_emplace(channels, channels).first;
    return found->second;
}

void BM_A_ExecuteFilter(benchmark::State& state) {
    Case& c = caseFor(int(state.range(0)));
    cv::Mat destination(c.source.size(), c.source.type());
    for (auto _ : state) {
        if (c.execute(destination) != FILTER_OK) state.SkipWithError("ExecuteFilter failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_A_ExecuteFilter)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_C_ForcedPath(benchmark::State& state) {
    using pralix::imagefilter::FlatFieldPath;
    Case& c = caseFor(int(state.range(0)));
    const auto path = FlatFieldPath(state.range(1));
    if (!pralix::imagefilter::isFlatFieldPathSupported(path)) {
        state.SkipWithError("not supported by this processor");
        return;
    }
    pralix::imagefilter::forceFlatFieldPath(path, state.range(2) != 0);
    cv::Mat destination(c.source.size(), c.source.type());
    for (auto _ : state) {
        if (c.core->execute(c.source, destination, kOptions) != FILTER_OK)
            state.SkipWithError("execute failed");
        benchmark::ClobberMemory();
    }
    pralix::imagefilter::clearForcedFlatFieldPath();
}
BENCHMARK(BM_C_ForcedPath)
    ->ArgNames({"bytes", "path", "stream"})
    ->ArgsProduct({{1, 3}, {0, 1, 2, 3}, {0}})
    ->Args({1, 3, 1})
    ->Args({3, 3, 1})
    ->Unit(benchmark::kMillisecond);

void BM_B_PlainSequence(benchmark::State& state) {
    Case& c = caseFor(int(state.range(0)));
    cv::Mat destination(c.source.size(), c.source.type());
    for (auto _ : state) {
        c.plain(destination);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_B_PlainSequence)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// Keeps the CPU time per iteration of every benchmark (the median when repeated), by name, for
// the ratio printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    std::set<std::string> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians.count(name)) {
                seconds[name] = run.cpu_accumulated_time / double(run.iterations);
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                seconds[name] = run.GetAdjustedCPUTime() / 1e3;  // reported in milliseconds
                medians.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    for (int channels : {1, 3}) {
        const std::string arg = "/" + std::to_string(channels);
        const auto a = reporter.seconds.find("BM_A_ExecuteFilter" + arg);
        const auto b = reporter.seconds.find("BM_B_PlainSequence" + arg);
        if (a == reporter.seconds.end() || b == reporter.seconds.end()) continue;
        Case& c = caseFor(channels);
        cv::Mat fromFilter(c.source.size(), c.source.type());
        cv::Mat fromPlain(c.source.size(), c.source.type());
        const bool same = c.execute(fromFilter) == FILTER_OK &&
                          (c.plain(fromPlain), cv::norm(fromFilter, fromPlain, cv::NORM_INF) == 0);
        std::printf("%d byte(s) per pixel, %d x %d: A %.2f ms, B %.2f ms, B/A = %.2f, output %s\n",
                    channels, kSize, kSize, a->second * 1e3, b->second * 1e3, b->second / a->second,
                    same ? "bit-identical" : "DIFFERS");
        // The forced paths, each against the same plain sequence.
        static const char* const kPathNames[] = {"OpenCV in bands", "SSE2", "AVX2", "AVX-512"};
        std::printf("  A's path on this processor: %s\n",
                    kPathNames[int(pralix::imagefilter::chosenFlatFieldPath())]);
        for (int path = 0; path < 4; ++path) {
            for (int stream = 0; stream < 2; ++stream) {
                const std::string name = "BM_C_ForcedPath/bytes:" + std::to_string(channels) +
                                         "/path:" + std::to_string(path) +
                                         "/stream:" + std::to_string(stream);
                const auto forced = reporter.seconds.find(name);
                if (forced == reporter.seconds.end()) continue;
                pralix::imagefilter::forceFlatFieldPath(pralix::imagefilter::FlatFieldPath(path),
                                                        stream != 0);
                const bool forcedSame =
                    c.core->execute(c.source, fromFilter, kOptions) == FILTER_OK &&
                    cv::norm(fromFilter, fromPlain, cv::NORM_INF) == 0;
                pralix::imagefilter::clearForcedFlatFieldPath();
                std::printf("  forced %s%s: %.2f ms, B/C = %.2f, output %s\n", kPathNames[path],
                            stream != 0 ? " (m_flat from memory)" : "", forced->second * 1e3,
                            b->second / forced->second, forcedSame ? "bit-identical" : "DIFFERS");
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
