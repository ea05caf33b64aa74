// Fuzzes a Mosaicor scanner port end to end: a scanner section from the input is put into a
// Mosaicor.ini beside a fixed SimCam.ini, Mosaicor (the real plug-in) is initialized on that
// folder, three SimCam cameras are opened as pass-through ports, the scanner port is opened, and
// the input's property and command calls run on it. Every reply buffer is a heap block of
// exactly the reply size, so that a write at or past it shows.
//
// Input: the ini text (sections of Scanner0001, opened on port 5), then optionally a line "----"
// and one call per line:
//   g NAME               getProperty
//   s VALUE NAME         setProperty
//   x SIZE COMMAND PARAMS   execCmd with a reply of SIZE bytes (0 to 512)
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "camera_driver.h"

namespace {

constexpr int kScannerPort = 5;
constexpr int kMaxCalls = 24;
constexpr int kMaxReply = 512;
constexpr long kMaxScans = 64;

// Three small synchronous cameras (no threads of SimCam's own), on ports 0, 1 and 2.
const char* const kSimCamIni =
    "[SimCam]\nCameras=3\nPorts=8\n"
    "[Camera1]\nName=A\nWidth=16\nHeight=8\nSynchronous=1\n"
    "[Camera2]\nName=B\nWidth=16\nHeight=8\nBitsPerPixel=24\nSynchronous=1\n"
    "[Camera3]\nName=C\nWidth=8\nHeight=4\nSynchronous=1\n";

// SimCam by its full path (loaded at once); no filter or resampler library, so that the cells
// keep the cameras' small sizes (an empty name fails without a search).
const char* const kConfig =
    "[Config]\nCameraDriver=" PRALIX_LIB_DIR "/SimCam.so\nFilterDLL=\nResampleDLL=\n";

struct Mosaicor {
    InitializeFn initialize = nullptr;
    FinalizeFn finalize = nullptr;
    OpenZeqPortFn openZeqPort = nullptr;
    CloseZeqPortFn closeZeqPort = nullptr;
    GetPropertyFn getProperty = nullptr;
    SetPropertyFn setProperty = nullptr;
    ExecCmdFn execCmd = nullptr;
};

template <typename F>
void bind(void* library, F& function, const char* name) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) {
        std::fprintf(stderr, "Mosaicor.so lacks %s\n", name);
        std::abort();
    }
}

const Mosaicor& mosaicor() {
    static const Mosaicor loaded = [] {
        // SimCam stays loaded for the whole process: Mosaicor unloads its driver at finalize,
        // and the fuzzer keeps counting into the code of every library it has seen.
        if (dlopen(PRALIX_LIB_DIR "/SimCam.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
            std::fprintf(stderr, "cannot load SimCam.so: %s\n", dlerror());
            std::abort();
        }
        void* library = dlopen(PRALIX_LIB_DIR "/Mosaicor.so", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "cannot load Mosaicor.so: %s\n", dlerror());
            std::abort();
        }
        Mosaicor m;
        bind(library, m.initialize, "initialize");
        bind(library, m.finalize, "finalize");
        bind(library, m.openZeqPort, "openZeqPort");
        bind(library, m.closeZeqPort, "closeZeqPort");
        bind(library, m.getProperty, "getProperty");
        bind(library, m.setProperty, "setProperty");
        bind(library, m.execCmd, "execCmd");
        return m;
    }();
    return loaded;
}

// The system folder of this process; removed at exit.
char folderPath[64];

void removeFolder() {
    const std::string f = folderPath;
    unlink((f + "/SimCam.ini").c_str());
    unlink((f + "/Mosaicor.ini").c_str());
    rmdir(f.c_str());
}

const char* folder() {
    if (folderPath[0] == '\0') {
        std::snprintf(folderPath, sizeof folderPath, "/dev/shm/scanner_fuzzer.%d",
                      static_cast<int>(getpid()));
        mkdir(folderPath, 0700);
        std::ofstream(std::string(folderPath) + "/SimCam.ini", std::ios::binary | std::ios::trunc)
            << kSimCamIni;
        std::atexit(removeFolder);
    }
    return folderPath;
}

std::string lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A scan count that keeps the assembled image small: 0 to kMaxScans.
bool smallScans(long scans) { return scans >= 0 && scans <= kMaxScans; }

// Inputs the fuzzer does not try: other libraries or configuration (only the scanner is
// fuzzed), and scan counts whose images would take more memory than a fuzzer process has.
bool acceptable(const std::string& iniText) {
    const std::string lower = lowered(iniText);
    if (lower.find("dll") != std::string::npos || lower.find("config") != std::string::npos)
        return false;
    std::istringstream in(lower);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        if (line.find("scans") < equals && !smallScans(std::atol(line.c_str() + equals + 1)))
            return false;
    }
    return true;
}

void write(const std::string& name, const std::string& text) {
    std::ofstream(std::string(folder()) + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

void runCall(const Mosaicor& m, const std::string& line) {
    if (line.size() < 2) return;
    const char kind = line[0];
    const std::string rest = line.substr(2);
    if (kind == 'g') {
        auto value = std::make_unique<int>(0);
        (void)m.getProperty(0, kScannerPort, rest.c_str(), value.get());
    } else if (kind == 's') {
        char* end = nullptr;
        const long parsed = std::strtol(rest.c_str(), &end, 10);
        const int value = static_cast<int>(std::clamp<long>(parsed, INT32_MIN, INT32_MAX));
        const std::string name = *end == ' ' ? std::string(end + 1) : std::string(end);
        // A scan count sizes the assembled image: keep it within what the process may allocate.
        if (lowered(name).find("scan") != std::string::npos && !smallScans(value)) return;
        (void)m.setProperty(0, kScannerPort, name.c_str(), value);
    } else if (kind == 'x') {
        char* end = nullptr;
        const long size = std::clamp<long>(std::strtol(rest.c_str(), &end, 10), 0, kMaxReply);
        std::string words = *end == ' ' ? std::string(end + 1) : std::string(end);
        const size_t space = words.find(' ');
        const std::string command = words.substr(0, space);
        const std::string parameters = space == std::string::npos ? "" : words.substr(space + 1);
        // Exactly size bytes; a zero size gets a block of its own all the same.
        auto reply = std::make_unique<char[]>(static_cast<size_t>(size));
        // Filled with a mark, so that a reply left without its terminating zero shows.
        std::memset(reply.get(), '#', static_cast<size_t>(size));
        (void)m.execCmd(0, kScannerPort, command.c_str(), parameters.c_str(), reply.get(),
                        static_cast<int>(size));
        if (size > 0 && std::memchr(reply.get(), '\0', static_cast<size_t>(size)) == nullptr) {
            std::fprintf(stderr, "reply of %ld bytes without a terminating zero: %s %s\n", size,
                         command.c_str(), parameters.c_str());
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t separator = input.find("\n----\n");
    const std::string iniText = input.substr(0, separator);
    if (!acceptable(iniText)) return 0;

    const Mosaicor& m = mosaicor();
    write("Mosaicor.ini", std::string(kConfig) + iniText);
    if (m.initialize(folder(), nullptr) != 1) {
        std::fprintf(stderr, "Mosaicor did not initialize on SimCam\n");
        std::abort();
    }
    int info[2];
    static const char* const kCameras[] = {"A", "B", "C"};
    for (int port = 0; port < 3; ++port) {
        if (m.openZeqPort(0, port, kCameras[port], info) != 1) {
            std::fprintf(stderr, "SimCam camera %s did not open\n", kCameras[port]);
            std::abort();
        }
    }
    if (m.openZeqPort(0, kScannerPort, "Scanner0001", info) == 1 &&
        separator != std::string::npos) {
        std::istringstream calls(input.substr(separator + 6));
        std::string line;
        for (int n = 0; n < kMaxCalls && std::getline(calls, line); ++n) runCall(m, line);
        m.closeZeqPort(0, kScannerPort);
    }
    for (int port = 2; port >= 0; --port) m.closeZeqPort(0, port);
    m.finalize();
    return 0;
}
