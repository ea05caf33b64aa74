// SoakPlugin.so: a filter and a resampler that misbehave now and then, for the soak run. Both
// pass the image through unchanged when they work, so that the assembled image still shows
// SimCam's pattern. The filter takes 50 ms for about one image in 20 and fails (leaving its
// destination untouched) for about one in 20; the resampler returns null without writing for
// about one image in 20. A filter whose options are "sleep=N" instead takes N ms for every image
// and never fails (a steadily slow prefilter, for the overload benchmark). Thread-safe.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "image_filter.h"
#include "resampler.h"

namespace {

std::mutex randomMutex;
std::mt19937 randomNumbers(20261214u);

// One of 0 to 99, drawn from the plug-in's generator.
int draw() {
    std::lock_guard<std::mutex> hold(randomMutex);
    return static_cast<int>(randomNumbers() % 100u);
}

struct Resampler {
    int32_t inRows;
    int32_t inCols;
    int32_t outRows;
    int32_t outCols;
};

struct Filter {
    int32_t commands = 0;
};

}  // namespace

extern "C" {

PRALIX_EXPORT ResamplerHandle CreateResampler(const char* /*calibFile*/, int32_t inRows,
                                              int32_t inCols, float, float, float, float, float,
                                              int32_t outRows, int32_t outCols) {
    return new Resampler{inRows, inCols, outRows, outCols};
}

PRALIX_EXPORT int32_t ReleaseResampler(ResamplerHandle handle) {
    delete static_cast<Resampler*>(handle);
    return 1;
}

PRALIX_EXPORT int32_t SetResampleMode(ResamplerHandle, uint32_t) { return 0; }
PRALIX_EXPORT bool SetCrop(ResamplerHandle, int32_t, int32_t, int32_t, int32_t) { return true; }
PRALIX_EXPORT bool SetROI(ResamplerHandle, float, float, float) { return true; }

// The top left of the input, as many rows and columns as the output has; null now and then.
PRALIX_EXPORT uint8_t* ResampleBuffer(ResamplerHandle handle, const uint8_t* pixels, int32_t rows,
                                      int32_t cols, int32_t bytesPerPixel, uint8_t* output,
                                      uint32_t* outputLength) {
    const auto* resampler = static_cast<const Resampler*>(handle);
    if (resampler == nullptr || pixels == nullptr || output == nullptr || outputLength == nullptr)
        return nullptr;
    if (draw() < 5) return nullptr;
    const int32_t outRows = resampler->outRows < rows ? resampler->outRows : rows;
    const int32_t outCols = resampler->outCols < cols ? resampler->outCols : cols;
    const size_t rowBytes = static_cast<size_t>(outCols) * static_cast<size_t>(bytesPerPixel);
    if (rowBytes * static_cast<size_t>(outRows) > *outputLength) return nullptr;
    for (int32_t r = 0; r < outRows; ++r)
        std::memcpy(output + static_cast<size_t>(r) * rowBytes,
                    pixels + static_cast<size_t>(r) * static_cast<size_t>(cols) *
                                 static_cast<size_t>(bytesPerPixel),
                    rowBytes);
    *outputLength = static_cast<uint32_t>(rowBytes * static_cast<size_t>(outRows));
    return output;
}

PRALIX_EXPORT ResamplerMatrix ResampleMatr(ResamplerHandle, ResamplerMatrix) { return nullptr; }
PRALIX_EXPORT void* ResampleBitmap(ResamplerHandle, const void*) { return nullptr; }

PRALIX_EXPORT FilterHandle CreateFilter(const char*, const char*, const char*) {
    return new Filter;
}

PRALIX_EXPORT int32_t ReleaseFilter(FilterHandle handle) {
    if (handle == nullptr) return FILTER_NULL_HANDLE;
    delete static_cast<Filter*>(handle);
    return FILTER_OK;
}

PRALIX_EXPORT int32_t ExecuteFilter(FilterHandle handle, const FilterImage* source,
                                    const FilterImage* destination, const char* options) {
    if (handle == nullptr) return FILTER_NULL_HANDLE;
    if (source == nullptr || source->data == nullptr) return FILTER_BAD_SOURCE;
    if (destination == nullptr || destination->data == nullptr) return FILTER_BAD_DESTINATION;
    const bool steady = options != nullptr && std::strncmp(options, "sleep=", 6) == 0;
    if (steady) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(options + 6)));
    const int chance = steady ? 50 : draw();
    if (chance < 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (chance >= 95) return FILTER_NO_MATCH;
    const size_t bytes = static_cast<size_t>(source->height) * static_cast<size_t>(source->width) *
                         source->bytesPerPixel;
    if (destination->data != source->data) std::memmove(destination->data, source->data, bytes);
    return FILTER_OK;
}

// Accepts every command and answers "get;<name>=7" to a "get;value=<name>".
PRALIX_EXPORT int32_t ExecuteCommand(FilterHandle handle, const char* command, char* reply,
                                     int32_t replyLength) {
    if (handle == nullptr) return FILTER_NULL_HANDLE;
    if (command == nullptr || reply == nullptr || replyLength <= 0) return FILTER_COMMAND_MALFORMED;
    ++static_cast<Filter*>(handle)->commands;
    const char* name = std::strncmp(command, "get;value=", 10) == 0 ? command + 10 : nullptr;
    const int written = name != nullptr
                            ? std::snprintf(reply, static_cast<size_t>(replyLength), "get;%s=7", name)
                            : std::snprintf(reply, static_cast<size_t>(replyLength), "%s", command);
    return written < replyLength ? (written > 0 ? written : 1) : FILTER_REPLY_TOO_LONG;
}

}  // extern "C"
