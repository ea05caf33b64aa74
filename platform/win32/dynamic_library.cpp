// Dynamic libraries on LoadLibraryA, GetProcAddress and FreeLibrary.
#include "dynamic_library.h"

#include <windows.h>

#include "dynamic_library_system.h"
#include "paths.h"

namespace pralix {

namespace {

std::string systemMessage(DWORD code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

namespace system {

const char* const kLibrarySuffix = ".dll";
const char* const kForeignLibrarySuffix = ".so";

void* openLibrary(const std::string& path, std::string& error) {
    // No system dialog for a library that cannot be loaded: the caller reports it.
    DWORD previous = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE handle = LoadLibraryA(path.c_str());
    const DWORD code = GetLastError();
    if (quiet) SetThreadErrorMode(previous, nullptr);
    if (handle == nullptr) error = "cannot load " + path + ": " + systemMessage(code);
    return reinterpret_cast<void*>(handle);
}

void closeLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

void* librarySymbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

bool isModuleOfThisCode(void* handle) {
    // The system hands out the module already loaded when the same file is loaded again, under
    // whatever name; the module that holds this function is the one the platform layer is in.
    HMODULE own = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const char*>(&moduleDirectory), &own))
        return false;
    return own == static_cast<HMODULE>(handle);
}

}  // namespace system

std::string moduleDirectory() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<const char*>(&moduleDirectory), &module))
        return {};
    char file[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(module, file, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return directoryOf(fullPath(std::string(file, length)));
}

}  // namespace pralix
