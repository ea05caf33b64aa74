// The search rules of dynamic libraries, shared by both platforms.
#include "dynamic_library.h"

#include <cstring>

#include "dynamic_library_system.h"
#include "paths.h"
#include "text_compare.h"

namespace pralix {

namespace {

// Turns a library name into an open handle by trying up to four spellings: the name as given, the
// same name in the search directory, then both again with this platform's suffix. The reasons for
// failure gather in this per-thread string, which load clears at its start and again on success,
// so lastError must be called on the thread that loaded.
thread_local std::string loadError;

// Tries name as given, then beside searchDirectory when name is bare.
void* openSearching(const std::string& name, const std::string& searchDirectory,
                    std::string& found) {
    if (void* handle = system::openLibrary(name, loadError)) {
        found = name;
        return handle;
    }
    bool bare = true;
    for (char c : name) bare = bare && !isPathSeparator(c);
    if (bare && !searchDirectory.empty()) {
        // The next attempt may overwrite loadError, so the first reason is kept to be put in
        // front.
        const std::string firstError = loadError;
        const std::string beside = joinPath(searchDirectory, name);
        if (void* handle = system::openLibrary(beside, loadError)) {
            found = beside;
            return handle;
        }
        loadError = firstError + "; " + loadError;
    }
    return nullptr;
}

bool endsWithIgnoringCase(const std::string& name, const char* suffix) {
    const size_t length = std::strlen(suffix);
    // The size check must come first: for a shorter name the subtraction would wrap and substr
    // would throw.
    return name.size() >= length &&
           equalsIgnoringCase(std::string_view(name).substr(name.size() - length), suffix);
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
    if (handle == nullptr && endsWithIgnoringCase(name, system::kForeignLibrarySuffix)) {
        const std::string firstError = loadError;
        // With ".dll" as the foreign suffix and ".so" as the local one, "filter.dll" becomes
        // "filter.so".
        const std::string local = name.substr(0, name.size() - std::strlen(system::kForeignLibrarySuffix)) +
                                  system::kLibrarySuffix;
        handle = openSearching(local, searchDirectory, found);
        if (handle == nullptr) loadError = firstError + "; " + loadError;
    }
    if (handle == nullptr) return nullptr;
    // Failed earlier spellings may have left their reasons here although a later one loaded.
    loadError.clear();
    // The constructor is private, so std::make_unique cannot be used here.
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, found));
}

std::string DynamicLibrary::lastError() { return loadError; }

DynamicLibrary::~DynamicLibrary() { system::closeLibrary(handle_); }

void* DynamicLibrary::symbol(const char* name) const {
    if (name == nullptr) return nullptr;
    return system::librarySymbol(handle_, name);
}

bool DynamicLibrary::isModuleOfThisCode() const { return system::isModuleOfThisCode(handle_); }

}  // namespace pralix
