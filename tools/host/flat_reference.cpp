// Averaging images into a flat-field reference.
#include "flat_reference.h"

#include <algorithm>

namespace pralix::host {

// Averages equally sized images by summing each sample and dividing by the number of images. Sums
// are 32 bits wide when the planned images cannot overflow them: for 16-bit samples up to 65537
// images, as 65537 * 65535 is exactly 0xFFFFFFFF. The constructor fills only one of the two sum
// vectors, so add and mean pass over both and the empty one costs nothing.
bool FlatReference::hasNarrowSums(int bytesPerPixel, uint64_t plannedImages) {
    const uint64_t largestSample = bytesPerPixel == 2 ? 0xFFFF : 0xFF;
    return plannedImages <= 0xFFFFFFFFull / largestSample;
}

// Asks hasNarrowSums just as the constructor does, so the figure matches what would be allocated,
// and needs no object to do so.
uint64_t FlatReference::sumBytes(int width, int height, int bytesPerPixel, uint64_t plannedImages) {
    return uint64_t(width) * uint64_t(height) * samplesPerPixel(bytesPerPixel) *
           (hasNarrowSums(bytesPerPixel, plannedImages) ? 4 : 8);
}

FlatReference::FlatReference(int width, int height, int bytesPerPixel, uint64_t plannedImages)
    : width_(width), height_(height), bytesPerPixel_(bytesPerPixel), plannedImages_(plannedImages) {
    const size_t samples = size_t(width) * size_t(height) * samplesPerPixel();
    if (hasNarrowSums(bytesPerPixel, plannedImages))
        narrowSums_.assign(samples, 0);
    else
        wideSums_.assign(samples, 0);
}

// The index counts samples, not bytes. Two-byte samples are stored low byte first: 0x34, 0x12
// gives 0x1234.
unsigned FlatReference::sample(const std::vector<uint8_t>& image, size_t index) const {
    if (bytesPerPixel_ == 2)
        return unsigned(image[2 * index]) | unsigned(image[2 * index + 1]) << 8;
    return image[index];
}

template <typename Sum>
void FlatReference::addTo(std::vector<Sum>& sums, const std::vector<uint8_t>& pixels) {
    for (size_t i = 0; i < sums.size(); ++i) sums[i] += Sum(sample(pixels, i));
}

bool FlatReference::add(const std::vector<uint8_t>& pixels) {
    if (pixels.size() != size_t(width_) * size_t(height_) * size_t(bytesPerPixel_)) return false;
    // The width of the sums was chosen for plannedImages_, so one image more could overflow them.
    if (uint64_t(images_) >= plannedImages_) return false;
    addTo(narrowSums_, pixels);
    addTo(wideSums_, pixels);
    ++images_;
    return true;
}

// Needs at least one added image, since it divides by their number; mean checks this first.
template <typename Sum>
void FlatReference::meanOf(const std::vector<Sum>& sums, std::vector<uint8_t>& image) const {
    // Rounded to the nearest, halves up, in 64 bits (a 32-bit sum plus n / 2 may not fit).
    const uint64_t n = uint64_t(images_);
    for (size_t i = 0; i < sums.size(); ++i) {
        // Two images with samples 10 and 11 sum to 21, and (21 + 1) / 2 gives 11.
        const uint64_t value = (uint64_t(sums[i]) + n / 2) / n;
        if (bytesPerPixel_ == 2) {
            image[2 * i] = uint8_t(value & 0xFF);
            image[2 * i + 1] = uint8_t(value >> 8);
        } else {
            image[i] = uint8_t(value);
        }
    }
}

std::vector<uint8_t> FlatReference::mean() const {
    std::vector<uint8_t> image(size_t(width_) * size_t(height_) * size_t(bytesPerPixel_), 0);
    if (images_ == 0) return image;
    meanOf(narrowSums_, image);
    meanOf(wideSums_, image);
    return image;
}

FlatReference::Summary FlatReference::summarize(const std::vector<uint8_t>& image) const {
    Summary summary;
    const size_t perPixel = samplesPerPixel();
    // The fourth sample of a 4-byte pixel is left out, as it would distort the figures: 10, 20,
    // 30, 255 gives smallest 10, largest 30 and mean 20.
    const size_t used = bytesPerPixel_ == 4 ? 3 : perPixel;
    double sum = 0;
    size_t count = 0;
    // Starts at the largest unsigned value so that the first sample replaces it; without any
    // samples it is set to 0 below.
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
