// The process's memory from the address-space limit and /proc.
#include "process_memory.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace pralix {
namespace {

// A "Name:   N kB" line of a /proc file, in bytes; 0 when absent.
uint64_t procKilobytes(const char* file, const char* name) {
    FILE* in = std::fopen(file, "r");
    if (in == nullptr) return 0;
    char line[256];
    uint64_t value = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, in) != nullptr) {
        unsigned long long kilobytes = 0;
        // The colon test keeps a name from matching a longer one that begins with it. "VmSize:
        // 2048 kB" gives 2048, since %llu skips the blanks, and so 2097152 bytes.
        if (std::strncmp(line, name, length) == 0 && line[length] == ':' &&
            std::sscanf(line + length + 1, "%llu", &kilobytes) == 1) {
            value = uint64_t(kilobytes) * 1024;
            break;
        }
    }
    std::fclose(in);
    return value;
}

}  // namespace

std::optional<uint64_t> availableAddressSpace() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const uint64_t used = procKilobytes("/proc/self/status", "VmSize");
        // The comparison comes before the unsigned subtraction, which would wrap to a huge value
        // if use were above the limit. A full address space gives 0, not an empty result.
        return uint64_t(limit.rlim_cur) > used ? uint64_t(limit.rlim_cur) - used : 0;
    }
    const uint64_t available = procKilobytes("/proc/meminfo", "MemAvailable");
    // Here 0 means that the line could not be read, so it becomes "unknown" rather than "nothing
    // free".
    if (available == 0) return std::nullopt;
    return available;
}

PeakMemory peakMemory() {
    return {procKilobytes("/proc/self/status", "VmPeak"), procKilobytes("/proc/self/status", "VmHWM")};
}

}  // namespace pralix
