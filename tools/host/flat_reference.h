// The average of several images of one camera, kept as a flat-field reference in the camera's
// own pixel format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pralix::host {

// Sums images sample by sample and gives their rounded mean in the camera's format: 1 byte
// grey, 2 bytes 16-bit grey (little-endian samples), 3 B,G,R or 4 B,G,R,x bytes per pixel. The
// sums take 32 bits a sample when the planned number of images cannot overflow them (up to 2^24
// images of 8 bits, 65537 of 16 bits), else 64 bits. Not thread-safe (one owner).
class FlatReference {
public:
    // A reference of up to plannedImages images. Throws std::bad_alloc when the sums do not
    // fit in memory (sumBytes says how much they take).
    FlatReference(int width, int height, int bytesPerPixel, uint64_t plannedImages);

    // The memory that the sums of such a reference take, in bytes.
    static uint64_t sumBytes(int width, int height, int bytesPerPixel, uint64_t plannedImages);

    // Adds one image of width x height x bytesPerPixel bytes; images of another size, and any
    // beyond the planned number, are refused (false).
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
    static size_t samplesPerPixel(int bytesPerPixel) {
        return bytesPerPixel == 2 ? 1 : size_t(bytesPerPixel);
    }
    static bool hasNarrowSums(int bytesPerPixel, uint64_t plannedImages);
    size_t samplesPerPixel() const { return samplesPerPixel(bytesPerPixel_); }
    template <typename Sum>
    void addTo(std::vector<Sum>& sums, const std::vector<uint8_t>& pixels);
    template <typename Sum>
    void meanOf(const std::vector<Sum>& sums, std::vector<uint8_t>& image) const;
    unsigned sample(const std::vector<uint8_t>& image, size_t index) const;

    int width_;
    int height_;
    int bytesPerPixel_;
    uint64_t plannedImages_;
    int images_ = 0;
    // One sum per sample, in one of the two (the other stays empty).
    std::vector<uint32_t> narrowSums_;
    std::vector<uint64_t> wideSums_;
};

}  // namespace pralix::host
