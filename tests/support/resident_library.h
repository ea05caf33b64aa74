// Keeps a library of the build loaded for the rest of the test program.
#pragma once

#include <string>
#include <vector>

#include "dynamic_library.h"
#include "paths.h"

namespace pralix::test {

// Loads fileName from the build's library folder once more and never unloads it, so that the
// code under test unloading it does not unmap it. Needed for PralixResample: its array library
// keeps a registry that is never destroyed (on purpose) and is reachable only from the library's
// own data; when the library is unmapped, the leak checker reports that registry.
inline void keepLibraryLoaded(const std::string& fileName) {
    static auto* kept = new std::vector<DynamicLibrary*>;
    kept->push_back(DynamicLibrary::load(joinPath(PRALIX_LIB_DIR, fileName)).release());
}

}  // namespace pralix::test
