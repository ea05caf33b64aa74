// RecordingPlugin.so: a stand-in for the filter and resampler libraries that records every call
// with its arguments, for tests of what Mosaicor passes to them. Built a second time without
// ExecuteFilter (RecordingPluginWithoutExecute.so). Handles are numbers dressed as
// pointers: resamplers "r1", "r2", ..., filters "f1", "f2", ... in the log. Thread-safe.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "image_filter.h"
#include "resampler.h"

namespace {

// Guards the log, both counters and outputSizes. The exported functions hold it for their whole
// body, so a call's log line and its effect on the shared state appear together even when camera
// threads call at once. It is not recursive: an exported function that called another one here
// would deadlock.
std::mutex logMutex;
std::string callLog;
// Incremented before use, so the first handle after a clear has number 1 and a handle is never
// equal to its base.
int resamplerCount = 0;
int filterCount = 0;
// Output size (rows x columns) of each live resampler.
std::map<uintptr_t, std::pair<int32_t, int32_t>> outputSizes;

// Handles are never dereferenced, only turned back into numbers. Resampler 3 is 0x10003 and filter
// 3 is 0x20003; the two ranges stay apart for up to 65535 resamplers between clears.
constexpr uintptr_t kResamplerBase = 0x10000;
constexpr uintptr_t kFilterBase = 0x20000;

// The format attribute lets the compiler check the arguments against the format string. It needs
// this separate declaration because GCC does not accept it in this place on a definition.
void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends one line to callLog without locking, so the caller must already hold logMutex. Text
// beyond 2047 characters is cut off, but the line still ends with a newline.
void record(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    callLog += line;
    callLog += '\n';
}

// Undoes the addition made in CreateResampler: 0x10002 gives 2. A null handle wraps round to a
// huge number, which shows up in the log instead of crashing.
unsigned long resamplerNumber(ResamplerHandle handle) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle) - kResamplerBase);
}
unsigned long filterNumber(FilterHandle handle) {
    return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle) - kFilterBase);
}
// Passing null to a %s conversion is undefined, so string arguments go through here before they
// reach record.
const char* text(const char* value) { return value != nullptr ? value : "(null)"; }

}  // namespace

extern "C" {

// Copies the log into buffer (capacity bytes with the terminating zero); returns its length.
PRALIX_EXPORT int RecordingPluginLog(char* buffer, int capacity) {
    std::lock_guard<std::mutex> hold(logMutex);
    // A null buffer or a capacity of 0 only asks for the length, so a caller can size its buffer
    // first.
    if (buffer != nullptr && capacity > 0) {
        // One byte is kept for the terminating zero. With capacity 5 and a log of 8 characters, 4
        // are copied.
        const size_t n = std::min(callLog.size(), static_cast<size_t>(capacity - 1));
        std::memcpy(buffer, callLog.data(), n);
        buffer[n] = '\0';
    }
    // The full length, even when the copy was cut short; a result of capacity or more tells the
    // caller that text is missing.
    return static_cast<int>(callLog.size());
}

// Empties the log and numbers the next handles from 1 again.
PRALIX_EXPORT void RecordingPluginClear(void) {
    // outputSizes is left alone, so resamplers created before the clear keep their numbers and can
    // still fill buffers.
    std::lock_guard<std::mutex> hold(logMutex);
    callLog.clear();
    resamplerCount = 0;
    filterCount = 0;
}

PRALIX_EXPORT ResamplerHandle CreateResampler(const char* calibFile, int32_t inRows, int32_t inCols,
                                              float center0, float center1, float size0,
                                              float size1, float angle, int32_t outRows,
                                              int32_t outCols) {
    std::lock_guard<std::mutex> hold(logMutex);
    const uintptr_t handle = kResamplerBase + static_cast<uintptr_t>(++resamplerCount);
    // ResampleBuffer finds the output size here by handle, as the handle itself carries nothing
    // but a number.
    outputSizes[handle] = {outRows, outCols};
    // %g prints 10.0f as 10 and keeps six significant digits, so expected logs can be written with
    // short numbers.
    record("CreateResampler r%d [%s] %d %d %g %g %g %g %g %d %d", resamplerCount, text(calibFile),
           inRows, inCols, static_cast<double>(center0), static_cast<double>(center1),
           static_cast<double>(size0), static_cast<double>(size1), static_cast<double>(angle),
           outRows, outCols);
    return reinterpret_cast<ResamplerHandle>(handle);
}

PRALIX_EXPORT int32_t ReleaseResampler(ResamplerHandle handle) {
    std::lock_guard<std::mutex> hold(logMutex);
    // From here on ResampleBuffer returns null for this handle. Erasing an unknown handle changes
    // nothing, yet the call is still logged.
    outputSizes.erase(reinterpret_cast<uintptr_t>(handle));
    record("ReleaseResampler r%lu", resamplerNumber(handle));
    return 1;
}

PRALIX_EXPORT int32_t SetResampleMode(ResamplerHandle handle, uint32_t mode) {
    std::lock_guard<std::mutex> hold(logMutex);
    // The mode is only logged; it has no influence on what ResampleBuffer writes.
    record("SetResampleMode r%lu %u", resamplerNumber(handle), mode);
    return 0;
}

PRALIX_EXPORT bool SetCrop(ResamplerHandle handle, int32_t firstRow, int32_t firstCol,
                           int32_t rowCount, int32_t colCount) {
    std::lock_guard<std::mutex> hold(logMutex);
    // The crop does not change outputSizes, so ResampleBuffer goes on filling the size given at
    // creation.
    record("SetCrop r%lu %d %d %d %d", resamplerNumber(handle), firstRow, firstCol, rowCount,
           colCount);
    return true;
}

PRALIX_EXPORT bool SetROI(ResamplerHandle handle, float center0, float center1, float angle) {
    std::lock_guard<std::mutex> hold(logMutex);
    record("SetROI r%lu %g %g %g", resamplerNumber(handle), static_cast<double>(center0),
           static_cast<double>(center1), static_cast<double>(angle));
    return true;
}

// Fills the output with the resampler's number in every byte.
PRALIX_EXPORT uint8_t* ResampleBuffer(ResamplerHandle handle, const uint8_t* /*pixels*/,
                                      int32_t rows, int32_t cols, int32_t bytesPerPixel,
                                      uint8_t* output, uint32_t* outputLength) {
    std::lock_guard<std::mutex> hold(logMutex);
    // Logged before the checks below, so refused calls appear too. The last number is the capacity
    // the caller passed in, read before it is replaced by the length written.
    record("ResampleBuffer r%lu %d %d %d %u", resamplerNumber(handle), rows, cols, bytesPerPixel,
           outputLength != nullptr ? *outputLength : 0u);
    const auto found = outputSizes.find(reinterpret_cast<uintptr_t>(handle));
    if (found == outputSizes.end() || output == nullptr || outputLength == nullptr) return nullptr;
    // Widened to 64 bits before multiplying, because large sizes overflow 32 bits: 70000 x 70000
    // is 4900000000.
    const uint64_t bytes = static_cast<uint64_t>(found->second.first) *
                           static_cast<uint64_t>(found->second.second) *
                           static_cast<uint64_t>(bytesPerPixel);
    // When the output does not fit, neither the buffer nor *outputLength is changed.
    if (bytes > *outputLength) return nullptr;
    // memset keeps only the low byte, so resampler 257 would write 1, the same as resampler 1.
    std::memset(output, static_cast<int>(resamplerNumber(handle)), bytes);
    *outputLength = static_cast<uint32_t>(bytes);
    return output;
}

PRALIX_EXPORT ResamplerMatrix ResampleMatr(ResamplerHandle handle, ResamplerMatrix) {
    std::lock_guard<std::mutex> hold(logMutex);
    // Only the call is recorded; the null result means that no matrix was made.
    record("ResampleMatr r%lu", resamplerNumber(handle));
    return nullptr;
}

PRALIX_EXPORT void* ResampleBitmap(ResamplerHandle handle, const void*) {
    std::lock_guard<std::mutex> hold(logMutex);
    record("ResampleBitmap r%lu", resamplerNumber(handle));
    return nullptr;
}

PRALIX_EXPORT FilterHandle CreateFilter(const char* kind, const char* referencePath,
                                        const char* options) {
    std::lock_guard<std::mutex> hold(logMutex);
    // The increment is complete before the handle is built below, so the logged number and the
    // handle agree. Brackets make an empty reference or option string visible as [].
    record("CreateFilter f%d %s [%s] [%s]", ++filterCount, text(kind), text(referencePath),
           text(options));
    return reinterpret_cast<FilterHandle>(kFilterBase + static_cast<uintptr_t>(filterCount));
}

PRALIX_EXPORT int32_t ReleaseFilter(FilterHandle handle) {
    std::lock_guard<std::mutex> hold(logMutex);
    // A filter has no state beyond its number, so there is nothing to free and a later call with
    // the handle is still logged.
    record("ReleaseFilter f%lu", filterNumber(handle));
    return FILTER_OK;
}

#ifndef RECORDING_PLUGIN_WITHOUT_EXECUTE_FILTER
// Copies the source into the destination. With the options "invert" every byte becomes 255
// minus itself (in place too); with "fail" the destination stays untouched and the result is
// FILTER_NO_MATCH.
PRALIX_EXPORT int32_t ExecuteFilter(FilterHandle handle, const FilterImage* source,
                                    const FilterImage* destination, const char* options) {
    std::lock_guard<std::mutex> hold(logMutex);
    // Logged before the arguments are checked, so calls that end in an error code are in the log
    // as well.
    record("ExecuteFilter f%lu [%s]", filterNumber(handle), text(options));
    if (source == nullptr || destination == nullptr) return FILTER_BAD_SOURCE;
    if (options != nullptr && std::strcmp(options, "fail") == 0) return FILTER_NO_MATCH;
    // The source's dimensions alone set the byte count, with rows packed without padding; the
    // destination must have room for as many bytes.
    const size_t bytes = static_cast<size_t>(source->height) * static_cast<size_t>(source->width) *
                         source->bytesPerPixel;
    if (options != nullptr && std::strcmp(options, "invert") == 0) {
        // Each byte is read before the same index is written, which is why source and destination
        // may be one buffer. A byte of 10 becomes 245.
        for (size_t i = 0; i < bytes; ++i)
            destination->data[i] = static_cast<uint8_t>(255 - source->data[i]);
    } else if (destination->data != source->data) {
        // Skipped when both images share the same data pointer; memmove also allows buffers that
        // partly overlap.
        std::memmove(destination->data, source->data, bytes);
    }
    return FILTER_OK;
}
#endif

// Replies with the command itself.
PRALIX_EXPORT int32_t ExecuteCommand(FilterHandle handle, const char* command, char* reply,
                                     int32_t replyLength) {
    std::lock_guard<std::mutex> hold(logMutex);
    record("ExecuteCommand f%lu %s", filterNumber(handle), text(command));
    if (command == nullptr || reply == nullptr || replyLength <= 0) return FILTER_COMMAND_MALFORMED;
    const int written = std::snprintf(reply, static_cast<size_t>(replyLength), "%s", command);
    // snprintf returns the length the whole text needs. With replyLength 4, "get" fits and gives
    // 3, while "reset" needs 5, leaves "res" in reply and returns FILTER_REPLY_TOO_LONG.
    return written < replyLength ? written : FILTER_REPLY_TOO_LONG;
}

}  // extern "C"
