// Debug output and message boxes on standard error.
#include "debug_output.h"

#include <cstdio>
#include <string>

namespace pralix {

void outputDebugString(const char* text) {
    if (text == nullptr) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void showMessageBox(void* /*owner*/, const char* caption, const char* text) {
    // One fputs per message, so lines of different threads do not interleave.
    std::string line = std::string(caption ? caption : "") + ": " + (text ? text : "") + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace pralix
