// The C exports of PralixImageFilter: descriptor checks and the handle around CFlatFieldFilter.
// No exception leaves an export.
#include <cstdint>
#include <limits>
#include <new>
#include <opencv2/core.hpp>

#include "filter_commands.h"
#include "flat_field_filter.h"
#include "image_filter.h"

namespace {

using pralix::imagefilter::CFlatFieldFilter;

// bytesPerPixel x width x height, in 64 bits so that no product wraps. For every image whose
// count fits in 32 bits this is the 32-bit count.
int64_t byteCount(const FilterImage& image) {
    return int64_t(image.bytesPerPixel) * int64_t(image.width) * int64_t(image.height);
}

// Whether a descriptor describes a buffer at all: non-null, data non-null, height and width not
// negative, and a byte count above 0 that fits the 32-bit signed count (larger counts would wrap
// in 32 bits and could compare equal to an unrelated buffer's).
bool isUsable(const FilterImage* image) {
    if (image == nullptr || image->data == nullptr) return false;
    if (image->height < 0 || image->width < 0) return false;
    const int64_t bytes = byteCount(*image);
    return bytes > 0 && bytes <= std::numeric_limits<int32_t>::max();
}

int32_t executeFilter(CFlatFieldFilter& filter, const FilterImage& source,
                      const FilterImage& destination, const char* options) {
    // Both headers take the source's pixel format; rows are packed, so the step is implied.
    const int type = CV_MAKETYPE(CV_8U, source.bytesPerPixel);
    const cv::Mat sourceImage(source.height, source.width, type, source.data);
    const cv::Mat destinationImage(destination.height, destination.width, type, destination.data);
    return filter.execute(sourceImage, destinationImage, options);
}

}  // namespace

extern "C" {

PRALIX_EXPORT FilterHandle CreateFilter(const char* kind, const char* referencePath,
                                        const char* options) {
    if (kind == nullptr || (kind[0] != 'f' && kind[0] != 'F') || kind[1] != '\0') return nullptr;
    try {
        return new CFlatFieldFilter(referencePath, options);
    } catch (...) {
        return nullptr;  // out of memory
    }
}

PRALIX_EXPORT int32_t ReleaseFilter(FilterHandle handle) {
    if (handle == nullptr) return FILTER_NULL_HANDLE;
    delete static_cast<CFlatFieldFilter*>(handle);
    return FILTER_OK;
}

PRALIX_EXPORT int32_t ExecuteFilter(FilterHandle handle, const FilterImage* source,
                                    const FilterImage* destination, const char* options) {
    if (handle == nullptr) return FILTER_NULL_HANDLE;
    if (!isUsable(source)) return FILTER_BAD_SOURCE;
    if (!isUsable(destination)) return FILTER_BAD_DESTINATION;
    if (source->bytesPerPixel < 1 || source->bytesPerPixel > 4) return FILTER_BAD_SOURCE;
    if (byteCount(*source) != byteCount(*destination)) return FILTER_BAD_DESTINATION;
    // Equal byte counts in another shape: the result has the source's shape and would land
    // elsewhere than the caller expects, so such a destination is refused, untouched.
    if (destination->height != source->height || destination->width != source->width)
        return FILTER_BAD_DESTINATION;
    try {
        return executeFilter(*static_cast<CFlatFieldFilter*>(handle), *source, *destination,
                             options);
    } catch (...) {
        return FILTER_OUT_OF_MEMORY;  // the working images could not be allocated
    }
}

PRALIX_EXPORT int32_t ExecuteCommand(FilterHandle handle, const char* command, char* reply,
                                     int32_t replyLength) {
    if (handle == nullptr) return FILTER_NULL_HANDLE;
    try {
        return pralix::imagefilter::executeCommand(*static_cast<CFlatFieldFilter*>(handle), command,
                                                   reply, replyLength);
    } catch (...) {
        return FILTER_OUT_OF_MEMORY;
    }
}

}  // extern "C"
