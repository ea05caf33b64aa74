// Dynamic libraries on dlopen.
#include "dynamic_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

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
    link_map* own = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&moduleDirectory), &info, reinterpret_cast<void**>(&own),
                RTLD_DL_LINKMAP) == 0 ||
        info.dli_fname == nullptr)
        return {};
    // Linked into the program itself (the main link map has an empty name): dladdr then gives
    // the program's argv[0], a bare name when it was started through PATH; the kernel knows the
    // file.
    if (own != nullptr && (own->l_name == nullptr || own->l_name[0] == '\0')) {
        char buffer[4096];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (length > 0) {
            buffer[length] = '\0';
            return directoryOf(buffer);
        }
    }
    std::string file = info.dli_fname;
    if (file.find(kPathSeparator) == std::string::npos) return {};
    return directoryOf(fullPath(file));
}

}  // namespace pralix
