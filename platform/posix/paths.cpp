// The full path and the existence test on std::filesystem.
#include "paths.h"

#include <filesystem>
#include <system_error>

namespace pralix {

std::string fullPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path full(path);
    if (!full.is_absolute()) full = fs::current_path(error) / full;
    std::string normal = full.lexically_normal().string();
    // lexically_normal keeps a trailing separator ("/a/b/"); the full path of a folder has none.
    if (normal.size() > 1 && normal.back() == kPathSeparator) normal.pop_back();
    return normal;
}

bool fileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace pralix
