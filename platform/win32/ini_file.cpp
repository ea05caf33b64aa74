// Ini files on the system's private-profile functions.
#include "ini_file.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "paths.h"
#include "text_compare.h"

namespace pralix {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool hasOuterBlanks(const std::string& text) {
    return !text.empty() && (isBlank(text.front()) || isBlank(text.back()));
}

// The profile functions look for a bare file name in the Windows folder; the file is meant
// where the path says, relative to the current folder.
std::string profilePath(const std::string& path) { return fullPath(path); }

}  // namespace

bool IniFile::exists() const { return fileExists(path_); }

bool IniFile::hasSection(const std::string& section) const {
    const std::string file = profilePath(path_);
    // The names come as zero-terminated strings, the last one followed by a second zero; a
    // buffer too small comes back cut at size - 2: grow it until the list fits.
    std::vector<char> names(1024);
    for (;;) {
        const DWORD got =
            GetPrivateProfileSectionNamesA(names.data(), DWORD(names.size()), file.c_str());
        if (got + 2 < names.size() || names.size() >= (1u << 24)) break;
        names.assign(names.size() * 4, '\0');
    }
    for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) {
        if (equalsIgnoringCase(name, section)) return true;
    }
    return false;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue, size_t maxChars) const {
    const std::string file = profilePath(path_);
    // The result is cut to the buffer less its terminating zero; grow the buffer until the
    // value fits or maxChars is reached.
    size_t capacity = maxChars < 255 ? maxChars + 1 : 256;
    std::vector<char> buffer;
    for (;;) {
        buffer.assign(capacity, '\0');
        const DWORD length =
            GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(),
                                     buffer.data(), static_cast<DWORD>(capacity), file.c_str());
        const bool full = length + 1 >= capacity;
        if (!full || capacity > maxChars || capacity >= 0x7FFFFFFF)
            return std::string(buffer.data(), std::min<size_t>(length, maxChars));
        capacity = capacity > maxChars / 2 ? maxChars + 1 : capacity * 2;
    }
}

int IniFile::readInt(const std::string& section, const std::string& key, int defaultValue) const {
    const std::string file = profilePath(path_);
    return static_cast<int>(
        GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, file.c_str()));
}

bool IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) const {
    // The same refusals as everywhere: what cannot be stored in an ini line is not written.
    if (key.empty() || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
        key.find('=') != std::string::npos || key.front() == '[' ||
        section.find(']') != std::string::npos || hasOuterBlanks(key) || hasOuterBlanks(section))
        return false;
    const std::string file = profilePath(path_);
    // Windows refuses to write a read-only file; Wine run by root would write it all the same
    // (root may open any file for writing), so the attribute is checked here too.
    const DWORD attributes = GetFileAttributesA(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false;
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
           0;
}

}  // namespace pralix
