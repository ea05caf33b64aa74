// Dynamic libraries on dlopen.
#include "dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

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

bool isModuleOfThisCode(void* handle) {
    // dlopen hands out the link map of a module already loaded (found by file identity, so also
    // under another name); dladdr1 gives the link map of the module holding this function.
    Dl_info info{};
    link_map* own = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&moduleDirectory), &info, reinterpret_cast<void**>(&own),
                RTLD_DL_LINKMAP) == 0 ||
        own == nullptr)
        return false;
    link_map* loaded = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &loaded) != 0 || loaded == nullptr) return false;
    return own == loaded;
}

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
