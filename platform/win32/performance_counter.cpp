// The performance counter on QueryPerformanceCounter and QueryPerformanceFrequency.
#include "performance_counter.h"

#include <windows.h>

namespace pralix {

int64_t performanceCounter() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

int64_t performanceFrequency() {
    // Fixed at system start; read once.
    static const int64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return frequency;
}

}  // namespace pralix
