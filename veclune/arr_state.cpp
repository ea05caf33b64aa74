// Array states, chains and the registry of live arrays.
#include <cstdio>
#include <cstring>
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

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: arrays may outlive statics
    return *instance;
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
    state->release(block);
}

void freeList(ArrBlock* head) {
    while (head != nullptr) {
        ArrBlock* next = head->next;
        freeBlock(head);
        head = next;
    }
}

}  // namespace

void setError(ArrState* state, const char* operation, const char* message) {
    std::snprintf(state->errorBuffer, sizeof(state->errorBuffer), "%s: %s", operation, message);
    state->errorText = state->errorBuffer;
}

ArrBlock* newBlock(ArrState* state, size_t payload, int32_t flags) {
    if (payload > SIZE_MAX - sizeof(ArrBlock)) {
        setError(state, "allocation", "size too large");
        return nullptr;
    }
    auto* block = static_cast<ArrBlock*>(state->allocate(sizeof(ArrBlock) + payload));
    if (block == nullptr) {
        setError(state, "allocation", "out of memory");
        return nullptr;
    }
    std::memset(block, 0, sizeof(ArrBlock));
    block->state = state;
    block->header.flags = flags;
    if (!registerArr(arrOf(block), &block->serial)) {
        state->release(block);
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
