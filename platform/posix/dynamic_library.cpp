// Dynamic libraries on dlopen.
#include "dynamic_library.h"

#include <dlfcn.h>

#include "dynamic_library_system.h"
#include "paths.h"

namespace pralix {

namespace system {

const char* const kLibrarySuffix = ".so";
const char* const kForeignLibrarySuffix = ".dll";

void* openLibrary(const std::string& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        error = reason ? reason : "cannot load " + path;
    }
    return handle;
}

void closeLibrary(void* handle) { dlclose(handle); }

void* librarySymbol(void* handle, const char* name) { return dlsym(handle, name); }

}  // namespace system

std::string moduleDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleDirectory), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string file = info.dli_fname;
    if (file.find(kPathSeparator) == std::string::npos) return {};
    return directoryOf(fullPath(file));
}

}  // namespace pralix
