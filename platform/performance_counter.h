// The high-resolution performance counter and the duration units measured on it.
#pragma once

#include <cstdint>

namespace pralix {

// Units of ticksToUnits and elapsedSince. Any other code gives the ticks themselves.
enum class TimeUnit : int {
    Hours = 0,
    Minutes = 1,
    Seconds = 2,
    Milliseconds = 3,
    Microseconds = 4,
    Nanoseconds = 5,
};

// Current value of the monotonic performance counter (QueryPerformanceCounter on Windows), in
// ticks. Thread-safe.
int64_t performanceCounter();

// Ticks per second of performanceCounter, fixed for the life of the process: 10 000 000 (one
// tick is 100 ns) on Linux, QueryPerformanceFrequency's value on Windows.
int64_t performanceFrequency();

// Converts a tick count at the given frequency into the unit, truncating every division toward
// zero: hours ((t / f) / 60) / 60, minutes (t / f) / 60, seconds t / f, milliseconds
// t * 1000 / f, microseconds t * 1000000 / f, nanoseconds (t * 10000000 / f) * 100, any other
// unit code t. The products are formed without overflow; a result that does not fit in 64 bits
// wraps. frequency must be positive.
int64_t ticksToUnits(TimeUnit unit, int64_t ticks, int64_t frequency);

// ticksToUnits at performanceFrequency().
int64_t ticksToUnits(TimeUnit unit, int64_t ticks);

// ticksToUnits(unit, performanceCounter() - start).
int64_t elapsedSince(TimeUnit unit, int64_t start);

}  // namespace pralix
