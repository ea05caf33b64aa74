// Diagnostic lines of the GenICam driver.
#include "messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace pralix::genicam {

namespace {
std::atomic<DebugMsgProc> procedure{nullptr};
}

void setMessageProcedure(DebugMsgProc p) { procedure.store(p); }

void message(const char* format, ...) {
    // Loaded once, so that the null test and the call use the same pointer even if another thread
    // replaces the procedure in between.
    const DebugMsgProc p = procedure.load();
    if (p == nullptr) return;
    char line[1024];
    const int prefix = std::snprintf(line, sizeof line, "GenICamDriver: ");
    va_list args;
    va_start(args, format);
    // One byte is held back: after the 15-character prefix the terminator lands at index 1022 at
    // the latest, which leaves room for the newline and a new terminator.
    std::vsnprintf(line + prefix, sizeof line - static_cast<size_t>(prefix) - 1, format, args);
    va_end(args);
    size_t n = 0;
    while (line[n] != '\0') ++n;
    line[n] = '\n';
    line[n + 1] = '\0';
    p(line);
}

}  // namespace pralix::genicam
