// Bookkeeping shared by the source files of the array library: the block in front of every array, chains,
// the registry of live arrays and error texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "veclune.h"

namespace pralix::veclune {

// Every array is one allocation: this block, then the array itself (row pointers and elements for
// a matrix, the Calib for a calibration). The matrix header is the block's last field, so that it
// lies directly before the row pointers.
struct ArrBlock {
    ArrBlock* prev;
    ArrBlock* next;
    ArrChain* chain;  // the chain holding the block; null when it is in the state's kept list
    ArrState* state;
    uint64_t serial;  // unique for the life of the process, unlike an address
    void* derived;    // what _fastBilInterpolate derived from a position matrix, or null
    size_t pitch;     // bytes from one row to the next
    MatrHeader header;
};
static_assert(offsetof(ArrBlock, header) + sizeof(MatrHeader) == sizeof(ArrBlock));
static_assert(sizeof(ArrBlock) % alignof(void*) == 0);

inline constexpr int32_t kCalibrationFlag = 0x20;

struct ArrChain {
    ArrChain* outer;
    ArrBlock* head;
};

inline ArrBlock* blockOf(const void* arr) {
    return reinterpret_cast<ArrBlock*>(const_cast<void*>(arr)) - 1;
}
inline void* arrOf(ArrBlock* block) { return block + 1; }

// Allocates and frees through the state's functions, reusing large allocations (see
// ArrState::cache). Null when out of memory.
void* allocateStorage(ArrState* state, size_t bytes);
void releaseStorage(ArrState* state, void* storage);
// Frees every cached allocation.
void releaseCache(ArrState* state);

// Allocates a block with payload bytes after it, links it into the innermost chain (or the kept
// list) and registers it. Null, with the error text set, when out of memory.
ArrBlock* newBlock(ArrState* state, size_t payload, int32_t flags);
// The block of arr when it is a live array of this state; null (error text set) otherwise.
ArrBlock* ownBlock(ArrState* state, const void* arr, const char* operation);
// Drops what was derived from a matrix's elements.
void dropDerived(ArrBlock* block);
// Sets the state's error text: "operation: message".
void setError(ArrState* state, const char* operation, const char* message);

}  // namespace pralix::veclune
