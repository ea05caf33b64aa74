// Dynamic libraries on dlopen.
#include "dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include "paths.h"
#include "text_compare.h"

namespace pralix {

namespace {

thread_local std::string loadError;

void* open(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        loadError = reason ? reason : "cannot load " + path;
    }
    return handle;
}

// Tries name as given, then beside searchDirectory when name is bare.
void* openSearching(const std::string& name, const std::string& searchDirectory,
                    std::string& found) {
    if (void* handle = open(name)) {
        found = name;
        return handle;
    }
    const bool bare = name.find(kPathSeparator) == std::string::npos;
    if (bare && !searchDirectory.empty()) {
        const std::string beside = joinPath(searchDirectory, name);
        if (void* handle = open(beside)) {
            found = beside;
            return handle;
        }
    }
    return nullptr;
}

bool endsWithDll(const std::string& name) {
    return name.size() >= 4 &&
           equalsIgnoringCase(std::string_view(name).substr(name.size() - 4), ".dll");
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::load(const std::string& name,
                                                     const std::string& searchDirectory) {
    loadError.clear();
    if (name.empty()) {
        loadError = "no library name";
        return nullptr;
    }
    std::string found;
    void* handle = openSearching(name, searchDirectory, found);
    if (handle == nullptr && endsWithDll(name)) {
        const std::string firstError = loadError;
        handle = openSearching(name.substr(0, name.size() - 4) + ".so", searchDirectory, found);
        if (handle == nullptr) loadError = firstError + "; " + loadError;
    }
    if (handle == nullptr) return nullptr;
    loadError.clear();
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, found));
}

std::string DynamicLibrary::lastError() { return loadError; }

DynamicLibrary::~DynamicLibrary() { dlclose(handle_); }

void* DynamicLibrary::symbol(const char* name) const {
    if (name == nullptr) return nullptr;
    return dlsym(handle_, name);
}

bool DynamicLibrary::isModuleOfThisCode() const {
    // dlopen hands out the link map of a module already loaded (found by file identity, so also
    // under another name); dladdr1 gives the link map of the module holding this function.
    Dl_info info{};
    link_map* own = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&moduleDirectory), &info, reinterpret_cast<void**>(&own),
                RTLD_DL_LINKMAP) == 0 ||
        own == nullptr)
        return false;
    link_map* loaded = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &loaded) != 0 || loaded == nullptr) return false;
    return own == loaded;
}

std::string moduleDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleDirectory), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::string file = info.dli_fname;
    if (file.find(kPathSeparator) == std::string::npos) return {};
    return directoryOf(fullPath(file));
}

}  // namespace pralix
