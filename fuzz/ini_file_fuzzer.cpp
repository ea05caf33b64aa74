// Fuzzes the ini profile reader and writer: random file contents, reads of random sections and
// keys, and writes that must read back as written while every other line of the file survives.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ini_file.h"

namespace {

const std::string& tempPath() {
    static const std::string path = "/dev/shm/ini_file_fuzzer." + std::to_string(getpid()) + ".ini";
    return path;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lines without "\n" and without a "\r" before it.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// True when before, with at most one line left out (the replaced key line), is a subsequence of
// after: a write keeps every other line, in order.
bool keepsOtherLines(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    for (size_t skip = 0; skip <= before.size(); ++skip) {
        size_t j = 0;
        bool ok = true;
        for (size_t i = 0; i < before.size() && ok; ++i) {
            if (i == skip) continue;
            while (j < after.size() && after[j] != before[i]) ++j;
            if (j == after.size()) ok = false;
            else ++j;
        }
        if (ok) return true;
    }
    return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Values that an ini line gives back unchanged: no blanks at either end, not wrapped in quotes.
bool roundTrips(const std::string& value) {
    if (value.empty()) return true;
    if (isBlank(value.front()) || isBlank(value.back())) return false;
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return false;
    return true;
}

void fail(const char* what, const std::string& section, const std::string& key,
          const std::string& value) {
    std::fprintf(stderr, "%s: section '%s' key '%s' value '%s'\n", what, section.c_str(),
                 key.c_str(), value.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string contents = input.ConsumeRandomLengthString(4096);
    {
        std::ofstream out(tempPath(), std::ios::binary | std::ios::trunc);
        out << contents;
    }
    pralix::IniFile file(tempPath());
    for (int operation = 0; operation < 4 && input.remaining_bytes() > 0; ++operation) {
        const std::string section = input.ConsumeRandomLengthString(32);
        const std::string key = input.ConsumeRandomLengthString(32);
        switch (input.ConsumeIntegralInRange(0, 2)) {
            case 0: {
                const size_t limit = input.ConsumeIntegralInRange<size_t>(0, 64);
                if (file.readString(section, key, "default", limit).size() > limit)
                    fail("read beyond its limit", section, key, "");
                break;
            }
            case 1:
                file.readInt(section, key, input.ConsumeIntegral<int>());
                break;
            default: {
                const std::string value = input.ConsumeRandomLengthString(64);
                const std::string before = readAll(tempPath());
                if (!file.writeString(section, key, value)) {
                    if (readAll(tempPath()) != before) fail("refused write changed the file", section, key, value);
                    break;
                }
                if (!keepsOtherLines(linesOf(before), linesOf(readAll(tempPath()))))
                    fail("write lost a line", section, key, value);
                if (roundTrips(value) &&
                    file.readString(section, key, "\x01missing", 4096) != value)
                    fail("value does not read back", section, key, value);
                break;
            }
        }
    }
    unlink(tempPath().c_str());
    return 0;
}
