// Dynamic libraries: load by name, look up a symbol, unload.
#pragma once

#include <memory>
#include <string>

namespace pralix {

// One loaded library; the destructor unloads it. Not copied or moved.
class DynamicLibrary {
public:
    // Loads a library by file name and binds all its symbols at once. The name is tried as
    // given (a name without a separator through the system's search); a name without a
    // separator is then also looked for in searchDirectory when one is given. A name with the
    // other platform's suffix (".dll" on Linux, ".so" on Windows; any letter case) that does
    // not load is tried once more, in the same way, with this platform's suffix in its place,
    // so one configuration serves both platforms. Returns null when nothing loads (an empty
    // name never loads); lastError() then tells why.
    static std::unique_ptr<DynamicLibrary> load(const std::string& name,
                                                const std::string& searchDirectory = {});

    // The reason of the last failed load on this thread, empty when none is known.
    static std::string lastError();

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of the exported symbol, or null when the library has none of that name.
    void* symbol(const char* name) const;

    // The file the library was loaded from, as it was found.
    const std::string& path() const { return path_; }

    // Whether this library is the module that contains this code: the library (or program)
    // that the platform layer is linked into, loaded once more under whatever name or path it
    // was reached (a link, another spelling of its folder). The system hands out the module
    // already loaded in such a case, so the two are compared by module identity, not by name.
    // False when the system cannot tell.
    bool isModuleOfThisCode() const;

private:
    DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
};

// Directory of the library or program file that contains this code (the platform layer is
// linked into each library that uses it, so it is that library's own folder), or empty when
// the system cannot tell.
std::string moduleDirectory();

}  // namespace pralix
