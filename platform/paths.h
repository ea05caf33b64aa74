// Path helpers: joining, the absolute-path rule of configuration values, normalisation.
#pragma once

#include <string>

namespace pralix {

// The platform's path separator.
inline constexpr char kPathSeparator = '/';

// directory, the separator unless directory is empty or already ends with one, then name.
std::string joinPath(const std::string& directory, const std::string& name);

// The rule for paths in configuration values: absolute when the text starts with '/' or '\'
// or has ':' as its second character (so "C:\x" and "\\srv\x" count as absolute everywhere).
bool isAbsolutePath(const std::string& path);

// The full, normalised form of path: a relative path is taken relative to the current
// directory, and "." and ".." components are folded lexically (".." at the root stays at the
// root; symbolic links are not followed). Empty input gives the current directory.
std::string fullPath(const std::string& path);

// True when a file or directory exists at path (the test behind "names an existing file").
bool fileExists(const std::string& path);

// The directory part of path (everything before the last separator), or "." when there is none.
std::string directoryOf(const std::string& path);

}  // namespace pralix
