// Fuzzes Mosaicor's readers of configuration values: every text goes through the point list,
// the float list, the pass-through scan list of a scanner and, as the value of a path key in an
// ini file, the path resolution; each result must stay within what its reader promises.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config_values.h"
#include "ini_file.h"
#include "paths.h"
#include "scanner.h"

namespace {

using pralix::mosaicor::FloatPair;

// The name is built once per process and holds the process id, so fuzzers running in parallel do
// not overwrite each other's file.
const std::string& tempPath() {
    static const std::string path =
        "/dev/shm/config_values_fuzzer." + std::to_string(getpid()) + ".ini";
    return path;
}

// The abort is what makes the fuzzer keep the input as a crash. Both strings print only up to
// their first NUL, so the text tested can be longer than the text shown.
[[noreturn]] void fail(const char* what, const std::string& text, const std::string& result = "") {
    std::fprintf(stderr, "%s\n  text:   '%s'\n  result: '%s'\n", what, text.c_str(),
                 result.c_str());
    std::abort();
}

// Counts over the whole string, also behind a NUL, so for a reader that stops at a NUL the count
// is still an upper bound.
size_t countOf(const std::string& text, char c) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

// The list starts with two points, so a refusal that clears, shortens or overwrites it shows.
void checkPointList(const std::string& text) {
    const std::vector<FloatPair> before = {{7.0f, 9.0f}, {11.0f, 13.0f}};
    std::vector<FloatPair> list = before;
    const int result = pralix::mosaicor::parsePointList(text, list);
    // At most one point per "(".
    const auto opens = static_cast<int>(countOf(text, '('));
    if (result >= 0) {
        if (static_cast<size_t>(result) != list.size()) fail("point count is not the list's", text);
        if (result > opens) fail("more points than \"(\"", text);
        if (opens == 0 && !list.empty()) fail("a text without \"(\" leaves points", text);
    } else {
        if (list != before) fail("a refused point list changed the list", text);
        // A refusal is read as -1 minus the points before the fault. With two "(", as in
        // "(1,2)(3", -1 and -2 pass and -3 fails; without any "(" every refusal fails.
        if (-result - 1 >= opens) fail("refused after more points than \"(\"", text);
    }
}

void checkFloatList(const std::string& text) {
    const std::vector<float> before = {0.5f};
    std::vector<float> list = before;
    if (pralix::mosaicor::parseFloatList(text, list)) {
        // One element per "," before the first NUL, plus one.
        const std::string visible = text.substr(0, text.find('\0'));
        if (list.size() != countOf(visible, ',') + 1)
            fail("float count is not the number of elements", text);
        // An empty text needs its own check: it has no comma, so a list of one element would pass
        // the count above.
        if (text.empty()) fail("an empty text gave a float list", text);
    } else if (list.size() != before.size() || list[0] != before[0]) {
        fail("a refused float list changed the list", text);
    }
}

// The scan count is set before the list is parsed, and the range check uses the scanner's own
// count, whatever setScans made of the number.
void checkPassThru(const std::string& text, unsigned scans) {
    pralix::mosaicor::Scanner scanner(nullptr, "Scanner0001", 0, 0);
    scanner.setScans(scans);
    const size_t count = scanner.setPassThru(text);
    if (count != scanner.passThru.size()) fail("pass-through count is not the list's", text);
    // An upper bound only, since pieces may be dropped: "1,2,3" may give up to three scans.
    if (count > countOf(text, ',') + 1) fail("more scans than pieces", text);
    if ((text.empty() || text == "-") && count != 0) fail("no scans wanted, some listed", text);
    for (const int32_t scan : scanner.passThru) {
        // 0 stands for every scan; others are scan numbers 1 to scans.
        if (scan < 0 || scan > scanner.scans)
            fail("pass-through scan out of range", text, std::to_string(scan));
    }
}

// Checks each part between slashes. A single slash at the end is accepted, as is "/" alone,
// because the empty part then ends at the end of the path; in "/a//b" it ends earlier and fails.
bool isNormalAbsolute(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return false;
        if (part.empty() && end != path.size()) return false;  // "//" inside
        start = end + 1;
    }
    return true;
}

void checkPath(const std::string& text, const std::string& base) {
    // The text as the value of one key line (an ini value cannot hold a line break).
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    {
        // The inner block closes the stream, so the file is completely written before it is read.
        std::ofstream out(tempPath(), std::ios::binary | std::ios::trunc);
        out << "[Scanner0001.Camera1]\nCalibFile=" << line << "\n";
    }
    const pralix::IniFile ini(tempPath());
    // The expectations below rest on this value as the ini reader returns it, not on the raw text,
    // which may be changed or cut on the way.
    const std::string value = ini.readString("Scanner0001.Camera1", "CalibFile", "", 1023);
    if (value.size() > 1023) fail("path value beyond 1023 characters", text, value);
    const std::string path =
        pralix::mosaicor::readPath(ini, "Scanner0001.Camera1", "CalibFile", base);
    if (value.empty() || pralix::isAbsolutePath(value)) {
        if (path != value) fail("an empty or absolute path was changed", value, path);
    } else if (value[0] == '.') {
        // Only the first character decides, so a name such as ".hidden" must come out full and
        // normal too.
        if (!isNormalAbsolute(path)) fail("a \".\" path is not full and normal", value, path);
    } else {
        if (path.compare(0, base.size(), base) != 0)
            fail("a relative path left its base", value, path);
        // The extra one is for a joining slash: "/sys" and "a/b" give at most 4 + 1 + 3 = 8
        // characters, as in "/sys/a/b".
        if (path.size() > base.size() + 1 + value.size())
            fail("a relative path grew beyond base and value", value, path);
        if (path.find('\\', base.size()) != std::string::npos)
            fail("a relative path kept a \"\\\" separator", value, path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The choices come from the end of the input, the texts from its start.
    const auto scans = input.ConsumeIntegralInRange<unsigned>(0, 70);
    static const char* const kBases[] = {"/sys", "/sys/", "/", "folder/sub", ""};
    const std::string base = kBases[input.ConsumeIntegralInRange<size_t>(0, 4)];
    for (int value = 0; value < 8 && input.remaining_bytes() > 0; ++value) {
        // The limit lies above the 1023 characters that checkPath reads, so overlong values occur
        // as well.
        const std::string text = input.ConsumeRandomLengthString(1100);
        checkPointList(text);
        checkFloatList(text);
        checkPassThru(text, scans);
        checkPath(text, base);
    }
    unlink(tempPath().c_str());
    return 0;
}
