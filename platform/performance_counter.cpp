// The performance counter on CLOCK_MONOTONIC, counted in 100 ns ticks.
#include "performance_counter.h"

#include <time.h>

namespace pralix {

namespace {

constexpr int64_t kFrequency = 10'000'000;

// t * factor / f with a 128-bit product, truncated toward zero; the quotient wraps to 64 bits.
int64_t scaled(int64_t ticks, int64_t factor, int64_t frequency) {
    const __int128 product = static_cast<__int128>(ticks) * factor;
    return static_cast<int64_t>(static_cast<uint64_t>(product / frequency));
}

}  // namespace

int64_t performanceCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kFrequency + now.tv_nsec / 100;
}

int64_t performanceFrequency() { return kFrequency; }

int64_t ticksToUnits(TimeUnit unit, int64_t ticks, int64_t frequency) {
    switch (unit) {
        case TimeUnit::Hours:
            return ticks / frequency / 60 / 60;
        case TimeUnit::Minutes:
            return ticks / frequency / 60;
        case TimeUnit::Seconds:
            return ticks / frequency;
        case TimeUnit::Milliseconds:
            return scaled(ticks, 1000, frequency);
        case TimeUnit::Microseconds:
            return scaled(ticks, 1000000, frequency);
        case TimeUnit::Nanoseconds:
            // The last factor of 100 wraps like the rest: unsigned arithmetic, no overflow trap.
            return static_cast<int64_t>(static_cast<uint64_t>(scaled(ticks, 10000000, frequency)) *
                                        100u);
    }
    return ticks;
}

int64_t ticksToUnits(TimeUnit unit, int64_t ticks) { return ticksToUnits(unit, ticks, kFrequency); }

int64_t elapsedSince(TimeUnit unit, int64_t start) {
    return ticksToUnits(unit, performanceCounter() - start);
}

}  // namespace pralix
