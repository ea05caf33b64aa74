// Writing a whole file so that whoever reads it sees either its old content or the new, never a
// part, and a failed write leaves what was there.
#pragma once

#include <cstddef>
#include <string>

namespace pralix {

// Writes size bytes to path through a new temporary file in path's folder (named after path,
// beginning with a dot), which replaces path only once it is completely written and flushed.
// On any failure the temporary file is removed and whatever was at path stays as it was;
// nothing else is ever removed. Refused before anything is written: a path that names a folder,
// and an existing file that is read-only (on Windows the read-only attribute; here a file
// without any write permission or one this process may not write), as Windows refuses to
// replace a read-only file. A replaced file keeps its permissions. Returns why it failed,
// without the path (e.g. "File too large", "it is a folder"), empty on success. Thread-safe:
// it touches only path and its own temporary file.
std::string writeFileReplacing(const std::string& path, const void* data, size_t size);

}  // namespace pralix
