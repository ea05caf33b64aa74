// The average of several images of one camera, kept as a flat-field reference in the camera's
// own pixel format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pralix::host {

// Sums images sample by sample in 64 bits (nothing wraps, whatever the count) and gives their
// rounded mean in the camera's format: 1 byte grey, 2 bytes 16-bit grey (little-endian
// samples), 3 B,G,R or 4 B,G,R,x bytes per pixel. Not thread-safe (one owner).
class FlatReference {
public:
    FlatReference(int width, int height, int bytesPerPixel);

    // Adds one image of width x height x bytesPerPixel bytes; images of another size are
    // refused (false).
    bool add(const std::vector<uint8_t>& pixels);

    int images() const { return images_; }

    // The mean of the images added, each sample rounded to the nearest integer (halves up).
    std::vector<uint8_t> mean() const;

    // Smallest, mean and largest sample of an image in this format; the fourth byte of 4-byte
    // pixels is not a sample.
    struct Summary {
        unsigned smallest = 0;
        double mean = 0;
        unsigned largest = 0;
    };
    Summary summarize(const std::vector<uint8_t>& image) const;

private:
    size_t samplesPerPixel() const { return bytesPerPixel_ == 2 ? 1 : size_t(bytesPerPixel_); }
    unsigned sample(const std::vector<uint8_t>& image, size_t index) const;

    int width_;
    int height_;
    int bytesPerPixel_;
    int images_ = 0;
    std::vector<uint64_t> sums_;  // one per sample
};

}  // namespace pralix::host
