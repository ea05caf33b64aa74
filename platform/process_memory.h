// The process's memory: the address space still free for allocations, and the peak use, so that
// what does not fit can be refused up front and what a run used can be reported.
#pragma once

#include <cstdint>
#include <optional>

namespace pralix {

// Bytes that the process can still allocate, as far as the system tells: on Windows the free
// part of the process's user address space (GlobalMemoryStatusEx; 2 GiB in all for a 32-bit
// process, 4 GiB when it is large-address-aware on 64-bit Windows); elsewhere what the
// address-space limit (RLIMIT_AS) leaves, or without one the memory the system reports
// available. Empty when nothing is known.
std::optional<uint64_t> availableAddressSpace();

// Peak bytes of the process so far: its address space (virtual) and its private, committed
// memory (Windows: PeakPagefileUsage; elsewhere the peak resident set). Zero where unknown.
struct PeakMemory {
    uint64_t virtualBytes = 0;
    uint64_t privateBytes = 0;
};
PeakMemory peakMemory();

}  // namespace pralix
