// Array states, chains and the registry of live arrays.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <unordered_set>

#include "arr_internal.h"
#include "calib.h"

namespace pralix::veclune {
namespace {

// Every live array of every state, so that isArr can answer for any pointer without reading
// through it. Guarded by its own mutex; taken only when an array is made or freed, never per
// element.
struct Registry {
    std::mutex lock;
    std::unordered_set<const void*> live;
    uint64_t nextSerial = 1;
};

// Made on first use and kept through the end of static destruction, since arrays may be freed
// after this file's statics are gone. When the library is unloaded (or the process ends) with no
// array alive, nothing can reach the registry any more and it goes too, so that loading and
// unloading the library leaves nothing behind; one that still holds arrays stays.
std::atomic<Registry*> g_registry{nullptr};

Registry& registry() {
    Registry* current = g_registry.load(std::memory_order_acquire);
    if (current != nullptr) return *current;
    auto* fresh = new Registry;
    if (!g_registry.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) {
        delete fresh;
        return *current;
    }
    return *fresh;
}

__attribute__((destructor)) void releaseEmptyRegistry() {
    Registry* current = g_registry.load(std::memory_order_acquire);
    if (current == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(current->lock);
        if (!current->live.empty()) return;
    }
    g_registry.store(nullptr, std::memory_order_release);
    delete current;
}

bool registerArr(const void* arr, uint64_t* serial) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    try {
        r.live.insert(arr);
    } catch (const std::bad_alloc&) {
        return false;
    }
    *serial = r.nextSerial++;
    return true;
}

void unregisterArr(const void* arr) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.live.erase(arr);
    // With no live array left, give the set's storage back: the registry itself is never
    // destroyed, and a library that is unloaded with all its arrays freed then leaves nothing
    // allocated behind.
    if (r.live.empty()) std::unordered_set<const void*>().swap(r.live);
}

void unlink(ArrBlock* block) {
    ArrBlock** head = block->chain != nullptr ? &block->chain->head : &block->state->kept;
    if (block->prev != nullptr) {
        block->prev->next = block->next;
    } else {
        *head = block->next;
    }
    if (block->next != nullptr) block->next->prev = block->prev;
    block->prev = block->next = nullptr;
}

void pushFront(ArrBlock** head, ArrBlock* block) {
    block->prev = nullptr;
    block->next = *head;
    if (*head != nullptr) (*head)->prev = block;
    *head = block;
}

void freeBlock(ArrBlock* block) {
    ArrState* state = block->state;
    unregisterArr(arrOf(block));
    dropDerived(block);
    if (block->header.flags & kCalibrationFlag) {
        auto* calib = static_cast<Calib*>(arrOf(block));
        std::free(calib->poly);  // the calibration core allocates the polynomial with malloc
    }
    releaseStorage(state, block);
}

void freeList(ArrBlock* head) {
    while (head != nullptr) {
        ArrBlock* next = head->next;
        freeBlock(head);
        head = next;
    }
}

// Every allocation of the state carries its capacity in front of it.
struct StoragePrefix {
    size_t capacity;
    unsigned char reserved[16 - sizeof(size_t)];  // 16 bytes on 32 and 64-bit targets alike
};
static_assert(sizeof(StoragePrefix) == 16);

// Allocations from 1 MiB are worth keeping: a new centre or angle frees the two maps and the taps
// of a region and makes them again, and reused blocks spare the page faults of fresh memory. At
// most 128 MiB stay cached per state on 64-bit targets (two regions of a 2048 x 2048 output, 66
// MiB each); on 32-bit ones, where the process shares 2 to 4 GiB of address space with its host
// and every resampler instance has a state of its own, 64 MiB, one such region.
constexpr size_t kCacheMinimum = size_t{1} << 20;
constexpr size_t kCacheLimit = sizeof(void*) >= 8 ? size_t{128} << 20 : size_t{64} << 20;

}  // namespace

void* allocateStorage(ArrState* state, size_t bytes) {
    if (bytes >= kCacheMinimum) {
        // The smallest cached allocation that fits without wasting more than the request.
        int32_t best = -1;
        for (int32_t i = 0; i < state->cacheCount; ++i) {
            const size_t capacity = state->cache[i].capacity;
            if (capacity >= bytes && capacity / 2 <= bytes &&
                (best < 0 || capacity < state->cache[best].capacity)) {
                best = i;
            }
        }
        if (best >= 0) {
            void* storage = state->cache[best].storage;
            state->cachedBytes -= state->cache[best].capacity;
            state->cache[best] = state->cache[--state->cacheCount];
            return storage;
        }
    }
    if (bytes > SIZE_MAX - sizeof(StoragePrefix)) return nullptr;
    auto* prefix = static_cast<StoragePrefix*>(state->allocate(sizeof(StoragePrefix) + bytes));
    if (prefix == nullptr) return nullptr;
    prefix->capacity = bytes;
    return prefix + 1;
}

void releaseStorage(ArrState* state, void* storage) {
    if (storage == nullptr) return;
    auto* prefix = static_cast<StoragePrefix*>(storage) - 1;
    const size_t capacity = prefix->capacity;
    if (capacity >= kCacheMinimum && capacity <= kCacheLimit) {
        // Make room by freeing the oldest entries.
        while (state->cacheCount > 0 &&
               (state->cacheCount == int32_t(std::size(state->cache)) ||
                state->cachedBytes + capacity > kCacheLimit)) {
            auto* oldest = static_cast<StoragePrefix*>(state->cache[0].storage) - 1;
            state->cachedBytes -= state->cache[0].capacity;
            for (int32_t i = 1; i < state->cacheCount; ++i) state->cache[i - 1] = state->cache[i];
            --state->cacheCount;
            state->release(oldest);
        }
        state->cache[state->cacheCount++] = {storage, capacity};
        state->cachedBytes += capacity;
        return;
    }
    state->release(prefix);
}

void releaseCache(ArrState* state) {
    for (int32_t i = 0; i < state->cacheCount; ++i) {
        state->release(static_cast<StoragePrefix*>(state->cache[i].storage) - 1);
    }
    state->cacheCount = 0;
    state->cachedBytes = 0;
}

void setError(ArrState* state, const char* operation, const char* message) {
    std::snprintf(state->errorBuffer, sizeof(state->errorBuffer), "%s: %s", operation, message);
    state->errorText = state->errorBuffer;
}

ArrBlock* newBlock(ArrState* state, size_t payload, int32_t flags) {
    if (payload > SIZE_MAX - sizeof(ArrBlock)) {
        setError(state, "allocation", "size too large");
        return nullptr;
    }
    auto* block = static_cast<ArrBlock*>(allocateStorage(state, sizeof(ArrBlock) + payload));
    if (block == nullptr) {
        setError(state, "allocation", "out of memory");
        return nullptr;
    }
    std::memset(block, 0, sizeof(ArrBlock));
    block->state = state;
    block->header.flags = flags;
    if (!registerArr(arrOf(block), &block->serial)) {
        releaseStorage(state, block);
        setError(state, "allocation", "out of memory");
        return nullptr;
    }
    block->chain = state->chain;
    pushFront(state->chain != nullptr ? &state->chain->head : &state->kept, block);
    return block;
}

ArrBlock* ownBlock(ArrState* state, const void* arr, const char* operation) {
    if (arr == nullptr || !isArr(arr) || blockOf(arr)->state != state) {
        setError(state, operation, "not an array of this state");
        return nullptr;
    }
    return blockOf(arr);
}

ArrState* newArrState(AllocateFunction allocate, ReallocateFunction reallocate,
                      FreeFunction release) {
    if (allocate == nullptr || release == nullptr) return nullptr;
    void* storage = allocate(sizeof(ArrState));
    if (storage == nullptr) return nullptr;
    auto* state = new (storage) ArrState{};
    state->allocate = allocate;
    state->reallocate = reallocate;
    state->release = release;
    return state;
}

void delArrState(ArrState* state, int /*flags*/) {
    if (state == nullptr) return;
    while (state->chain != nullptr) _deleteUnkept(state, 1);
    freeList(state->kept);
    state->kept = nullptr;
    releaseCache(state);
    FreeFunction release = state->release;
    state->~ArrState();
    release(state);
}

void logFunc(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void _clearErr(ArrState* state) {
    if (state != nullptr) state->errorText = nullptr;
}

void _setMatrInterpolationMode(ArrState* state, int32_t mode) {
    if (state != nullptr) state->matrInterpolationMode = mode;
}

void _setCalibrationMappingMode(ArrState* state, int32_t mode) {
    if (state != nullptr) state->calibrationMappingMode = mode;
}

bool _newArrChain(ArrState* state) {
    if (state == nullptr) return false;
    auto* chain = static_cast<ArrChain*>(state->allocate(sizeof(ArrChain)));
    if (chain == nullptr) {
        setError(state, "_newArrChain", "out of memory");
        return false;
    }
    chain->outer = state->chain;
    chain->head = nullptr;
    state->chain = chain;
    return true;
}

void _keepArr(ArrState* state, const void* arr) {
    if (state == nullptr) return;
    ArrBlock* block = ownBlock(state, arr, "_keepArr");
    if (block == nullptr || block->chain == nullptr) return;
    unlink(block);
    block->chain = nullptr;
    pushFront(&state->kept, block);
}

void _deleteUnkept(ArrState* state, int closeChain) {
    if (state == nullptr || state->chain == nullptr) return;
    ArrChain* chain = state->chain;
    freeList(chain->head);
    chain->head = nullptr;
    if (closeChain != 0) {
        state->chain = chain->outer;
        state->release(chain);
    }
}

void _delArr(ArrState* state, const void* arr) {
    if (state == nullptr) return;
    ArrBlock* block = ownBlock(state, arr, "_delArr");
    if (block == nullptr) return;
    unlink(block);
    freeBlock(block);
}

int isArr(const void* arr) {
    if (arr == nullptr) return 0;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.live.count(arr) != 0 ? 1 : 0;
}

}  // namespace pralix::veclune
