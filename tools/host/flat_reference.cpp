// Averaging images into a flat-field reference.
#include "flat_reference.h"

#include <algorithm>

namespace pralix::host {

FlatReference::FlatReference(int width, int height, int bytesPerPixel)
    : width_(width), height_(height), bytesPerPixel_(bytesPerPixel) {
    sums_.assign(size_t(width) * size_t(height) * samplesPerPixel(), 0);
}

unsigned FlatReference::sample(const std::vector<uint8_t>& image, size_t index) const {
    if (bytesPerPixel_ == 2)
        return unsigned(image[2 * index]) | unsigned(image[2 * index + 1]) << 8;
    return image[index];
}

bool FlatReference::add(const std::vector<uint8_t>& pixels) {
    if (pixels.size() != size_t(width_) * size_t(height_) * size_t(bytesPerPixel_)) return false;
    for (size_t i = 0; i < sums_.size(); ++i) sums_[i] += sample(pixels, i);
    ++images_;
    return true;
}

std::vector<uint8_t> FlatReference::mean() const {
    std::vector<uint8_t> image(size_t(width_) * size_t(height_) * size_t(bytesPerPixel_), 0);
    if (images_ == 0) return image;
    const uint64_t n = uint64_t(images_);
    for (size_t i = 0; i < sums_.size(); ++i) {
        const uint64_t value = (sums_[i] + n / 2) / n;
        if (bytesPerPixel_ == 2) {
            image[2 * i] = uint8_t(value & 0xFF);
            image[2 * i + 1] = uint8_t(value >> 8);
        } else {
            image[i] = uint8_t(value);
        }
    }
    return image;
}

FlatReference::Summary FlatReference::summarize(const std::vector<uint8_t>& image) const {
    Summary summary;
    const size_t perPixel = samplesPerPixel();
    const size_t used = bytesPerPixel_ == 4 ? 3 : perPixel;
    double sum = 0;
    size_t count = 0;
    summary.smallest = ~0u;
    for (size_t pixel = 0; pixel < size_t(width_) * size_t(height_); ++pixel) {
        for (size_t k = 0; k < used; ++k) {
            const unsigned value = sample(image, pixel * perPixel + k);
            summary.smallest = std::min(summary.smallest, value);
            summary.largest = std::max(summary.largest, value);
            sum += value;
            ++count;
        }
    }
    if (count == 0) summary.smallest = 0;
    summary.mean = count > 0 ? sum / double(count) : 0;
    return summary;
}

}  // namespace pralix::host
