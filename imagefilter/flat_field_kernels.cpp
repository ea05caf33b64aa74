// The choice among the flat-field kernels: what the processor supports and runs fastest, and what
// tests force.
#include "flat_field_kernels.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

namespace pralix::imagefilter {
namespace {

// Read once: __builtin_cpu_supports also checks that the operating system saves the wider
// registers.
bool hasAvx2AndFma() {
    static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
}

bool hasAvx512() {
    static const bool supported = __builtin_cpu_supports("avx512f") && hasAvx2AndFma();
    return supported;
}

// Shortest of a few runs of kernel over the test block, in nanoseconds.
int64_t shortestRun(void (*kernel)(const FlatFieldRun&), const FlatFieldRun& run) {
    int64_t shortest = INT64_MAX;
    for (int k = 0; k < 5; ++k) {
        const auto start = std::chrono::steady_clock::now();
        kernel(run);
        const auto end = std::chrono::steady_clock::now();
        shortest = std::min<int64_t>(
            shortest, std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
    return shortest;
}

// AVX-512 where it is faster than AVX2 on this processor. Its wider registers are not always
// faster: the pass is bound by its divisions, and on some processors a 512-bit division takes
// as long as two 256-bit ones while the 512-bit operations also give up a port (measured on a
// Xeon with AVX-512: AVX2 a tenth faster). Both kernels give the same bytes, so the choice is
// made by timing them once on a block of 32768 elements that stays in the caches.
bool avx512IsFaster() {
    constexpr size_t kElements = 32768;
    std::vector<uint8_t> source(kElements), reference(kElements), destination(kElements);
    for (size_t i = 0; i < kElements; ++i) {
        source[i] = uint8_t(i * 7);
        reference[i] = uint8_t(1 + (i * 13) % 255);
    }
    FlatFieldRun run;
    run.source = source.data();
    run.reference = reference.data();
    run.destination = destination.data();
    run.count = kElements;
    run.inverse = 1.0f / 200.0f;
    run.gain = 1.0f;
    run.fused = true;
    correctRunAvx512(run);  // the first runs pay for the processor's wider units waking up
    correctRunAvx2(run);
    const int64_t wide = shortestRun(correctRunAvx512, run);
    const int64_t narrow = shortestRun(correctRunAvx2, run);
    return wide <= narrow;
}

FlatFieldPath fastestPath() {
    static const FlatFieldPath fastest = hasAvx512() && avx512IsFaster() ? FlatFieldPath::Avx512
                                         : hasAvx2AndFma()               ? FlatFieldPath::Avx2
                                                                         : FlatFieldPath::Sse2;
    return fastest;
}

// -1 while nothing is forced, else the forced FlatFieldPath.
std::atomic<int> forcedPath{-1};
std::atomic<bool> forcedStream{false};

}  // namespace

bool isFlatFieldPathSupported(FlatFieldPath path) {
    switch (path) {
        case FlatFieldPath::Sequence:
        case FlatFieldPath::Sse2:
            return true;
        case FlatFieldPath::Avx2:
            return hasAvx2AndFma();
        case FlatFieldPath::Avx512:
            return hasAvx512();
    }
    return false;
}

FlatFieldPath chosenFlatFieldPath() {
    const int forced = forcedPath.load(std::memory_order_relaxed);
    if (forced < 0) return fastestPath();
    FlatFieldPath path = FlatFieldPath(forced);
    // A forced path this processor lacks falls back to the next narrower one.
    while (!isFlatFieldPathSupported(path)) path = FlatFieldPath(int(path) - 1);
    return path;
}

void forceFlatFieldPath(FlatFieldPath path, bool streamFlat) {
    forcedStream.store(streamFlat, std::memory_order_relaxed);
    forcedPath.store(int(path), std::memory_order_relaxed);
}

void clearForcedFlatFieldPath() {
    forcedPath.store(-1, std::memory_order_relaxed);
    forcedStream.store(false, std::memory_order_relaxed);
}

bool isFlatStreamForced() { return forcedStream.load(std::memory_order_relaxed); }

}  // namespace pralix::imagefilter
