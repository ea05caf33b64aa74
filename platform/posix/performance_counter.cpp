// The performance counter on CLOCK_MONOTONIC, counted in 100 ns ticks.
#include "performance_counter.h"

#include <time.h>

namespace pralix {

namespace {
constexpr int64_t kFrequency = 10'000'000;
}  // namespace

int64_t performanceCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kFrequency + now.tv_nsec / 100;
}

int64_t performanceFrequency() { return kFrequency; }

}  // namespace pralix
