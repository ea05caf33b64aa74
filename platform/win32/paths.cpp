// The full path and the existence test on _fullpath and _access.
#include "paths.h"

#include <io.h>
#include <stdlib.h>

#include <memory>

namespace pralix {

std::string fullPath(const std::string& path) {
    // _fullpath folds "." and ".." and turns '/' into '\'; an empty path is the current
    // directory.
    std::unique_ptr<char, decltype(&free)> full(_fullpath(nullptr, path.empty() ? "." : path.c_str(), 0),
                                                &free);
    if (!full) return path;
    std::string normal = full.get();
    // A folder's full path has no trailing separator, except a drive's root ("C:\").
    while (normal.size() > 3 && isPathSeparator(normal.back())) normal.pop_back();
    return normal;
}

bool fileExists(const std::string& path) { return !path.empty() && _access(path.c_str(), 0) == 0; }

}  // namespace pralix
