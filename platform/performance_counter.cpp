// The conversion of performance-counter ticks into time units, shared by both platforms.
#include "performance_counter.h"

namespace pralix {

namespace {

// t * factor / f, truncated toward zero, without a 128-bit type (32-bit targets have none):
// t = q * f + r with |r| < f and r of t's sign, so t * factor / f = q * factor + r * factor / f,
// where both terms have t's sign and only the second is truncated. r * factor fits in 64 bits
// for every frequency up to 2^63 / factor (9.2e11 ticks per second for nanoseconds, far above
// any counter); beyond that the remainder's share is computed in long double. The first term
// wraps modulo 2^64 like the whole quotient.
int64_t scaled(int64_t ticks, int64_t factor, int64_t frequency) {
    const int64_t quotient = ticks / frequency;
    const int64_t remainder = ticks % frequency;
    int64_t part = 0;
    if (frequency <= INT64_MAX / factor) {
        part = remainder * factor / frequency;
    } else {
        part = static_cast<int64_t>(static_cast<long double>(remainder) * factor / frequency);
    }
    return static_cast<int64_t>(static_cast<uint64_t>(quotient) * static_cast<uint64_t>(factor) +
                                static_cast<uint64_t>(part));
}

}  // namespace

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

int64_t ticksToUnits(TimeUnit unit, int64_t ticks) {
    return ticksToUnits(unit, ticks, performanceFrequency());
}

int64_t elapsedSince(TimeUnit unit, int64_t start) {
    return ticksToUnits(unit, performanceCounter() - start);
}

}  // namespace pralix
