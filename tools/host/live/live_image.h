// Images for the live view: an image scaled down for the page, as 8-bit grey or B,G,R, and
// encoded as JPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image_file.h"

namespace pralix::host {

// An 8-bit image: 1 byte (grey) or 3 bytes (B,G,R) per pixel, rows packed.
struct SmallImage {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<uint8_t> pixels;
};

// The image scaled to at most width pixels across (never enlarged), keeping its aspect: each
// pixel is the mean of up to 4 x 4 samples spread over the source pixels it covers, so that
// the cost grows with the output size, not with the source's. 16-bit grey keeps its high byte;
// 4-byte pixels drop their fourth byte.
SmallImage scaleToWidth(const ImageView& image, int width);

// Encodes the image as JPEG of the given quality (1 to 100). Returns an error text, empty on
// success.
std::string encodeJpeg(const SmallImage& image, int quality, std::vector<uint8_t>& jpeg);

}  // namespace pralix::host
