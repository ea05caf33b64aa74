// Captures what the code under test writes to the system debug output: standard error on
// Linux; on Windows the texts of OutputDebugStringA, which the system raises as a debug-print
// exception that a vectored handler sees before anything else does.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#else
#include <gtest/gtest.h>
#endif

namespace pralix::test {

// Captures from start() to finish(); one capture at a time.
class DebugOutputCapture {
public:
#ifdef _WIN32
    void start() {
        std::lock_guard<std::mutex> hold(mutex());
        text().clear();
        handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::onException);
    }
    std::string finish() {
        RemoveVectoredExceptionHandler(handler_);
        std::lock_guard<std::mutex> hold(mutex());
        return text();
    }

private:
    static LONG CALLBACK onException(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* record = info->ExceptionRecord;
        if (record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
            return EXCEPTION_CONTINUE_SEARCH;
        // Parameters: the length with the terminating zero, then the text.
        const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
        const auto* message = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        std::lock_guard<std::mutex> hold(mutex());
        if (message != nullptr && length > 0) text().append(message, length - 1);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::string& text() {
        static std::string instance;
        return instance;
    }
    void* handler_ = nullptr;
#else
    void start() { ::testing::internal::CaptureStderr(); }
    std::string finish() { return ::testing::internal::GetCapturedStderr(); }
#endif
};

}  // namespace pralix::test
