// Path helpers on std::filesystem.
#include "paths.h"

#include <filesystem>
#include <system_error>

namespace pralix {

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || directory.back() == kPathSeparator) return directory + name;
    return directory + kPathSeparator + name;
}

bool isAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    return path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':');
}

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

std::string directoryOf(const std::string& path) {
    const auto cut = path.find_last_of(kPathSeparator);
    if (cut == std::string::npos) return ".";
    if (cut == 0) return std::string(1, kPathSeparator);
    return path.substr(0, cut);
}

}  // namespace pralix
