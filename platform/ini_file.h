// Ini profile files, read and written key by key like the Windows private-profile functions.
#pragma once

#include <cstddef>
#include <string>

namespace pralix {

// An ini file at a path: "[section]" lines, each followed by "key=value" lines. Section and
// key names match without regard to ASCII letter case; blanks around names and values are
// ignored, and a value enclosed in a pair of equal quotes (" or ') loses them. Keys before the
// first section are ignored; when a section or a key occurs twice, the first one counts.
//
// Nothing is cached: every read opens and parses the file, so edits show at once. Reads of a
// missing file give the defaults. Reads and writes are thread-safe; writes of one process are
// serialised with each other.
class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    const std::string& path() const { return path_; }

    // True when the file exists.
    bool exists() const;

    // True when the file has a section of that name (however its letters are cased).
    bool hasSection(const std::string& section) const;

    // The value of key in section, or defaultValue when the section or the key is missing;
    // either is cut to its first maxChars characters.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& defaultValue, size_t maxChars) const;

    // The value of key in section read as an integer, like GetPrivateProfileIntA:
    // defaultValue when the key is missing or its value empty; otherwise blanks are skipped,
    // a sign and a base prefix ("0x" hexadecimal, "0o" octal, "0b" binary, else decimal) are
    // read, then digits up to the first other character (none gives 0). The number wraps
    // modulo 2^32.
    int readInt(const std::string& section, const std::string& key, int defaultValue) const;

    // Writes key=value into section. A key that exists is replaced in its line; a new key is
    // appended after the last line of its section; a new section is appended at the end of the
    // file; a missing file is created. Every other line stays as it was. The new contents go
    // to a new file that then replaces the old one, so a failed write leaves the old file
    // whole. A read-only file is not written (as on Windows). Returns false when the file
    // could not be written, or when a name or the value
    // cannot be stored in an ini line (line breaks, "=" in a key, a key starting with "[" that
    // would read as a section header, "]" in a section name, an empty key); the file is then
    // unchanged.
    bool writeString(const std::string& section, const std::string& key,
                     const std::string& value) const;

private:
    std::string path_;
};

}  // namespace pralix
