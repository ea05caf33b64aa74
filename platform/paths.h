// Path helpers: joining, the absolute-path rule of configuration values, normalisation.
#pragma once

#include <string>

namespace pralix {

// The platform's path separator.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True when c separates path components: '/' everywhere, '\\' as well on Windows.
inline bool isPathSeparator(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

// directory, the separator unless directory is empty or already ends with one, then name.
std::string joinPath(const std::string& directory, const std::string& name);

// The rule for paths in configuration values: absolute when the text starts with '/' or '\'
// or has ':' as its second character (so "C:\x" and "\\srv\x" count as absolute everywhere).
bool isAbsolutePath(const std::string& path);

// The full, normalised form of path: a relative path is taken relative to the current
// directory, and "." and ".." components are folded lexically (".." at the root stays at the
// root; symbolic links are not followed), without a trailing separator except at a root.
// Empty input gives the current directory. On Windows this is _fullpath's result.
std::string fullPath(const std::string& path);

// True when a file or directory exists at path (the test behind "names an existing file";
// _access on Windows).
bool fileExists(const std::string& path);

// The directory part of path (everything before the last separator), or "." when there is none.
// The root stays itself ("/", and "C:\\" on Windows).
std::string directoryOf(const std::string& path);

}  // namespace pralix
