// Suspended-start threads on CreateThread, ResumeThread and WaitForSingleObject.
#include "thread.h"

#include <windows.h>

#include <atomic>
#include <system_error>

namespace pralix {

struct Thread::State {
    explicit State(Routine start) : routine(std::move(start)) {}

    Routine routine;
    HANDLE handle = nullptr;
    DWORD threadId = 0;
    // Set before a thread that was never resumed is let go, so that it ends without running.
    std::atomic<bool> cancelled{false};
    std::atomic<bool> resumed{false};
};

namespace {

DWORD WINAPI threadStart(void* parameter) {
    auto* state = static_cast<Thread::State*>(parameter);
    if (!state->cancelled.load() && state->routine) state->routine();
    return 0;
}

}  // namespace

Thread::Thread(Routine routine)
    : id_(newThreadId()), state_(std::make_unique<State>(std::move(routine))) {
    state_->handle =
        CreateThread(nullptr, 0, threadStart, state_.get(), CREATE_SUSPENDED, &state_->threadId);
    if (state_->handle == nullptr)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateThread");
}

Thread::~Thread() {
    if (!state_->resumed.exchange(true)) {
        state_->cancelled = true;
        ResumeThread(state_->handle);
    }
    WaitForSingleObject(state_->handle, INFINITE);
    CloseHandle(state_->handle);
}

void Thread::resume() {
    // Only the first call resumes: the suspend count of a new thread is one.
    if (!state_->resumed.exchange(true)) ResumeThread(state_->handle);
}

bool Thread::waitFor(uint32_t timeoutMs) {
    return WaitForSingleObject(state_->handle, timeoutMs) == WAIT_OBJECT_0;
}

bool Thread::hasEnded() { return WaitForSingleObject(state_->handle, 0) == WAIT_OBJECT_0; }

bool Thread::isCurrent() const { return GetCurrentThreadId() == state_->threadId; }

}  // namespace pralix
