// The system's side of dynamic libraries, one implementation per platform; only the platform
// layer includes this header.
#pragma once

#include <string>

namespace pralix::system {

// The file suffix of libraries on this platform (".so", ".dll") and on the other one.
extern const char* const kLibrarySuffix;
extern const char* const kForeignLibrarySuffix;

// Loads the library at path (a bare name through the system's search); null on failure, with
// the system's reason in error.
void* openLibrary(const std::string& path, std::string& error);
void closeLibrary(void* handle);
void* librarySymbol(void* handle, const char* name);
// Whether handle is the module that contains the platform layer (see
// DynamicLibrary::isModuleOfThisCode).
bool isModuleOfThisCode(void* handle);

}  // namespace pralix::system
