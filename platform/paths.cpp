// Path helpers that both platforms share: joining, the absolute-path rule, the directory part.
#include "paths.h"

namespace pralix {

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty() || isPathSeparator(directory.back())) return directory + name;
    return directory + kPathSeparator + name;
}

bool isAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    return path[0] == '/' || path[0] == '\\' || (path.size() >= 2 && path[1] == ':');
}

std::string directoryOf(const std::string& path) {
    size_t cut = path.size();
    while (cut > 0 && !isPathSeparator(path[cut - 1])) --cut;
    if (cut == 0) return ".";
    --cut;  // the separator itself
#ifdef _WIN32
    // "C:\x" lies in the drive's root "C:\".
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
#endif
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

}  // namespace pralix
