// The prefilter of one calibration set: a filter library loaded by name and one filter instance.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dynamic_library.h"
#include "image_filter.h"

namespace pralix::mosaicor {

using CreateFilterFn = FilterHandle (*)(const char* kind, const char* referencePath,
                                        const char* options);
using ReleaseFilterFn = int32_t (*)(FilterHandle handle);
using ExecuteFilterFn = int32_t (*)(FilterHandle handle, const FilterImage* source,
                                    const FilterImage* destination, const char* options);
using ExecuteCommandFn = int32_t (*)(FilterHandle handle, const char* command, char* reply,
                                     int32_t replyLength);

// One loaded filter library with its entry points and one filter instance. A library that does
// not load, or lacks an entry point, leaves the matching members null: the binding then does
// nothing where it would need them. Owned by a member camera's prefilters list. Created and
// destroyed on the host's thread; used under the camera's lock.
class FilterBinding {
public:
    // Loads libraryPath (the platform's search: as given, beside Mosaicor's own file, ".dll"
    // tried as ".so"), binds the four entry points and creates the filter
    // CreateFilter("f", referencePath, options) when that entry point exists.
    FilterBinding(std::string libraryPath, std::string referencePath, std::string options);
    // Releases the filter (when both the instance and ReleaseFilter exist), then unloads.
    ~FilterBinding();
    FilterBinding(const FilterBinding&) = delete;
    FilterBinding& operator=(const FilterBinding&) = delete;

    const std::string libraryPath;
    const std::string kind = "f";
    const std::string referencePath;
    const std::string options;
    std::unique_ptr<DynamicLibrary> module;  // null when the library did not load
    FilterHandle handle = nullptr;           // null when no filter was created
    CreateFilterFn CreateFilter = nullptr;
    ReleaseFilterFn ReleaseFilter = nullptr;
    ExecuteFilterFn ExecuteFilter = nullptr;
    ExecuteCommandFn ExecuteCommand = nullptr;
};

// A new binding for referencePath, or null when referencePath is empty (the calibration set
// then has no prefilter). The caller keeps the result, also a null, in the camera's prefilters.
std::unique_ptr<FilterBinding> bindFilter(const std::string& libraryPath,
                                          const std::string& referencePath,
                                          const std::string& options);

}  // namespace pralix::mosaicor
