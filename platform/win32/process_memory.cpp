// The process's memory from GlobalMemoryStatusEx and GetProcessMemoryInfo.
#include "process_memory.h"

#include <windows.h>
#include <psapi.h>

namespace pralix {

std::optional<uint64_t> availableAddressSpace() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return uint64_t(status.ullAvailVirtual);
}

PeakMemory peakMemory() {
    PeakMemory peak;
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        peak.privateBytes = uint64_t(counters.PeakPagefileUsage);
    }
    // The address space in use now (reserved or committed): the peak is not kept by the system.
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) peak.virtualBytes = uint64_t(status.ullTotalVirtual - status.ullAvailVirtual);
    return peak;
}

}  // namespace pralix
