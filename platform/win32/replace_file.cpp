// Replacing a file by moving a complete temporary file over it (MoveFileEx with
// MOVEFILE_REPLACE_EXISTING).
#include "replace_file.h"

#include <windows.h>

#include <atomic>

namespace pralix {

namespace {

// The system's text for an error code, with trailing line breaks, spaces and full stops stripped
// so that it can stand inside a longer message. A code without a text gives its number, such as
// "system error 1234".
std::string reason(DWORD error) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "system error " + std::to_string(error) : message;
}

}  // namespace

// Returns an empty string on success, otherwise the reason. The data goes to a temporary file
// beside the target, and path itself is touched only by the final move.
std::string writeFileReplacing(const std::string& path, const void* data, size_t size) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
        if (attributes & FILE_ATTRIBUTE_READONLY) return "it is read-only";
    }
    const size_t slash = path.find_last_of("/\\");
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    // "out/a.ini" splits into "out/" and "a.ini", so the first temporary file of process 812 is
    // "out/.a.ini.tmp-812-0".
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    // CREATE_NEW refuses a name that exists, so no other file is overwritten. Only that error
    // moves on to the next counter value; any other one ends the call.
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder + "." + name + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(counter.fetch_add(1));
        file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return reason(GetLastError());
    }
    if (file == INVALID_HANDLE_VALUE) return "no free name for a temporary file";
    bool done = true;
    DWORD error = 0;
    const char* bytes = static_cast<const char*>(data);
    while (done && size > 0) {
        // WriteFile counts in a DWORD, so larger data goes out in pieces of at most 1 GiB. A size
        // of 0 skips the loop and leaves an empty file.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) {
            done = false;
            error = GetLastError();
        }
        bytes += written;
        size -= written;
    }
    if (done && !FlushFileBuffers(file)) {
        done = false;
        error = GetLastError();
    }
    // The file was opened without sharing, so the handle must be closed before the move. Errors
    // are saved earlier because later system calls may change the last error.
    CloseHandle(file);
    if (done && !MoveFileExA(temporary.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        done = false;
        error = GetLastError();
    }
    if (!done) {
        DeleteFileA(temporary.c_str());
        return reason(error);
    }
    return {};
}

}  // namespace pralix
