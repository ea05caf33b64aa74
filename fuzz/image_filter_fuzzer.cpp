// Fuzzes the flat-field filter's option texts ("-t", "-f" at creation, "-g", "-o" per image) and
// its command protocol through the exports, with reply buffers of random length guarded on both
// sides: nothing may be written at or past the reply length.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_filter.h"

namespace {

// A small grey reference image (PGM, 4 x 3, one zero element) written once per process.
const std::string& referencePath() {
    static const std::string path = [] {
        std::string p = "/dev/shm/image_filter_fuzzer." + std::to_string(getpid()) + ".pgm";
        FILE* file = std::fopen(p.c_str(), "wb");
        const unsigned char pixels[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0, 255};
        std::fprintf(file, "P5\n4 3\n255\n");
        std::fwrite(pixels, 1, sizeof(pixels), file);
        std::fclose(file);
        std::atexit([] { unlink(referencePath().c_str()); });
        return p;
    }();
    return path;
}

constexpr char kGuard = '\x5a';
constexpr size_t kGuardBytes = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string creationOptions = input.ConsumeRandomLengthString(64);
    FilterHandle filter = CreateFilter("f", referencePath().c_str(), creationOptions.c_str());

    // One image per pixel size that the reference can match, with random per-image options.
    const std::string imageOptions = input.ConsumeRandomLengthString(64);
    const uint8_t bytesPerPixel = input.ConsumeIntegralInRange<uint8_t>(1, 4);
    std::vector<uint8_t> source(12 * bytesPerPixel), destination(12 * bytesPerPixel);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37);
    FilterImage in{3, 4, bytesPerPixel, source.data()};
    FilterImage out{3, 4, bytesPerPixel, destination.data()};
    ExecuteFilter(filter, &in, &out, imageOptions.c_str());

    while (input.remaining_bytes() > 0) {
        const int32_t replyLength = input.ConsumeIntegralInRange<int32_t>(-2, 64);
        const std::string command = input.ConsumeRandomLengthString(64);
        const size_t usable = replyLength > 0 ? static_cast<size_t>(replyLength) : 0;
        std::vector<char> buffer(kGuardBytes + usable + kGuardBytes, kGuard);
        char* reply = buffer.data() + kGuardBytes;
        const int32_t result = ExecuteCommand(filter, command.c_str(), reply, replyLength);
        for (size_t i = 0; i < kGuardBytes; ++i) {
            if (buffer[i] != kGuard || buffer[kGuardBytes + usable + i] != kGuard) {
                std::fprintf(stderr, "command '%s' wrote outside its reply of %d bytes\n",
                             command.c_str(), replyLength);
                std::abort();
            }
        }
        // A success answers with a terminated reply of result characters; a reply that does not
        // fit leaves an empty text; other failures need not write anything.
        const bool answered = result > 0 && std::memchr(reply, '\0', usable) != nullptr &&
                              std::strlen(reply) == static_cast<size_t>(result);
        const bool emptied = result == FILTER_REPLY_TOO_LONG && usable > 0 && reply[0] == '\0';
        if ((result > 0 && !answered) || (result == FILTER_REPLY_TOO_LONG && !emptied)) {
            std::fprintf(stderr, "command '%s' with a reply of %d bytes: result %d, reply broken\n",
                         command.c_str(), replyLength, result);
            std::abort();
        }
        ExecuteFilter(filter, &in, &out, imageOptions.c_str());
    }
    ReleaseFilter(filter);
    return 0;
}
