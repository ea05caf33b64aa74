// The ini reader and the whole-file rewriting writer.
#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "paths.h"
#include "text_compare.h"

namespace pralix {

namespace {

// Serialises the read-modify-write of all writers in this process.
std::mutex writerMutex;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool sameName(const std::string& a, const std::string& b) { return equalsIgnoringCase(a, b); }

// The UTF-8 byte-order mark that some editors put before the first line.
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// Lines without their "\n"; a "\r" before it stays part of the line text. A UTF-8 byte-order
// mark before the first line is no part of it (Wine's profile functions read such a file as
// UTF-8); byteOrderMark, when given, says whether there was one.
std::vector<std::string> readLines(const std::string& path, bool* found,
                                   bool* byteOrderMark = nullptr) {
    std::ifstream in(path, std::ios::binary);
    *found = static_cast<bool>(in);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    const bool marked = !lines.empty() && lines.front().rfind(kByteOrderMark, 0) == 0;
    if (marked) lines.front().erase(0, sizeof kByteOrderMark - 1);
    if (byteOrderMark != nullptr) *byteOrderMark = marked;
    return lines;
}

std::string withoutReturn(const std::string& line) {
    if (!line.empty() && line.back() == '\r') return line.substr(0, line.size() - 1);
    return line;
}

// The section name of a "[name]" line, if the line is one.
std::optional<std::string> sectionOf(const std::string& rawLine) {
    const std::string line = trim(withoutReturn(rawLine));
    if (line.empty() || line[0] != '[') return std::nullopt;
    const size_t close = line.find(']');
    return trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

struct KeyLine {
    std::string key;
    std::string value;
};

std::optional<KeyLine> keyOf(const std::string& rawLine) {
    const std::string line = withoutReturn(rawLine);
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    KeyLine parsed{trim(line.substr(0, equals)), trim(line.substr(equals + 1))};
    const std::string& v = parsed.value;
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        parsed.value = v.substr(1, v.size() - 2);
    return parsed;
}

std::optional<std::string> findValue(const std::vector<std::string>& lines,
                                     const std::string& section, const std::string& key) {
    bool inSection = false;
    bool sectionSeen = false;
    for (const std::string& line : lines) {
        if (auto name = sectionOf(line)) {
            if (sectionSeen) return std::nullopt;  // only the first section of that name counts
            inSection = sameName(*name, section);
            sectionSeen = inSection;
            continue;
        }
        if (!inSection) continue;
        if (auto parsed = keyOf(line); parsed && sameName(parsed->key, key)) return parsed->value;
    }
    return std::nullopt;
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// Writes contents to a new file beside target and renames it over target.
bool replaceFile(const std::string& target, const std::string& contents) {
    std::error_code error;
    std::string destination = target;
    // Write beside the real file when target is a symbolic link, so the link stays.
    if (std::filesystem::is_symlink(target, error)) {
        auto resolved = std::filesystem::canonical(target, error);
        if (error) return false;
        destination = resolved.string();
    }
    struct stat old {};
    const bool hadFile = stat(destination.c_str(), &old) == 0;
    // A read-only file stays as it is, as WritePrivateProfileString leaves it on Windows (a
    // file without any write permission counts as read-only for root too).
    if (hadFile && ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
                    access(destination.c_str(), W_OK) != 0))
        return false;

    std::string temporary = destination + ".XXXXXX";
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    temporary = name.data();
    bool written = true;
    for (size_t done = 0; written && done < contents.size();) {
        const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    if (written) written = fchmod(fd, hadFile ? (old.st_mode & 07777) : 0644) == 0;
    if (written) written = fsync(fd) == 0;
    if (close(fd) != 0) written = false;
    if (written) written = rename(temporary.c_str(), destination.c_str()) == 0;
    if (!written) unlink(temporary.c_str());
    return written;
}

}  // namespace

bool IniFile::exists() const { return fileExists(path_); }

bool IniFile::hasSection(const std::string& section) const {
    bool found = false;
    for (const std::string& line : readLines(path_, &found)) {
        if (auto name = sectionOf(line); name && sameName(*name, section)) return true;
    }
    return false;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& defaultValue, size_t maxChars) const {
    bool found = false;
    const auto lines = readLines(path_, &found);
    std::string value = defaultValue;
    if (found) {
        if (auto stored = findValue(lines, section, key)) value = *stored;
    }
    if (value.size() > maxChars) value.resize(maxChars);
    return value;
}

int IniFile::readInt(const std::string& section, const std::string& key, int defaultValue) const {
    const std::string text = readString(section, key, "", 29);
    if (text.empty()) return defaultValue;
    const char* p = text.c_str();
    while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'o' || p[1] == 'O')) {
        base = 8;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        base = 2;
        p += 2;
    }
    uint32_t value = 0;
    for (;; ++p) {
        unsigned digit = 0;
        if (*p >= '0' && *p <= '9') {
            digit = static_cast<unsigned>(*p - '0');
        } else if (*p >= 'a' && *p <= 'f') {
            digit = static_cast<unsigned>(*p - 'a' + 10);
        } else if (*p >= 'A' && *p <= 'F') {
            digit = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            break;
        }
        if (digit >= base) break;
        value = value * base + digit;
    }
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

bool IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) const {
    if (key.empty() || hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
        key.find('=') != std::string::npos || key.front() == '[' ||
        section.find(']') != std::string::npos || trim(key) != key || trim(section) != section)
        return false;

    std::lock_guard<std::mutex> hold(writerMutex);
    bool found = false;
    bool byteOrderMark = false;
    std::vector<std::string> lines = readLines(path_, &found, &byteOrderMark);
    const bool crlf = !lines.empty() && !lines.front().empty() && lines.front().back() == '\r';
    const std::string ending = crlf ? "\r" : "";

    // Locate the first section of that name, its key line and its last non-blank line.
    std::optional<size_t> header;
    std::optional<size_t> keyLine;
    size_t lastContent = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (auto name = sectionOf(lines[i])) {
            if (header) break;
            if (sameName(*name, section)) {
                header = i;
                lastContent = i;
            }
            continue;
        }
        if (!header) continue;
        if (!trim(withoutReturn(lines[i])).empty()) lastContent = i;
        if (auto parsed = keyOf(lines[i]); parsed && !keyLine && sameName(parsed->key, key))
            keyLine = i;
    }

    if (keyLine) {
        // The key keeps the spelling it has in the file.
        lines[*keyLine] = keyOf(lines[*keyLine])->key + "=" + value + ending;
    } else if (header) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastContent) + 1,
                     key + "=" + value + ending);
    } else {
        if (!lines.empty() && !trim(withoutReturn(lines.back())).empty()) lines.push_back(ending);
        lines.push_back("[" + section + "]" + ending);
        lines.push_back(key + "=" + value + ending);
    }

    std::string contents = byteOrderMark ? kByteOrderMark : "";
    for (const std::string& line : lines) contents += line + "\n";
    return replaceFile(path_, contents);
}

}  // namespace pralix
