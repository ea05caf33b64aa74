// The choice among the flat-field kernels: what the processor supports, and what tests force.
#include "flat_field_kernels.h"

#include <atomic>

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

FlatFieldPath widestPath() {
    if (hasAvx512()) return FlatFieldPath::Avx512;
    if (hasAvx2AndFma()) return FlatFieldPath::Avx2;
    return FlatFieldPath::Sse2;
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
    if (forced < 0) return widestPath();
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
