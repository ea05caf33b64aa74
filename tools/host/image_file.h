// Writing grabbed images as PNG or binary PGM/PPM files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_options.h"

namespace pralix::host {

// A packed image as a camera driver delivers it: rows top first, 1 to 4 bytes per pixel
// (1 grey, 2 grey in 16-bit little-endian samples, 3 B,G,R, 4 B,G,R and an unused byte).
struct ImageView {
    int width = 0;
    int height = 0;
    int bytesPerPixel = 1;
    const uint8_t* pixels = nullptr;
};

// The file name extension for an image of this pixel size in this format (".png", ".pgm",
// ".ppm").
std::string imageExtension(ImageFormat format, int bytesPerPixel);

// Writes the image to path: grey (8 or 16 bit) stays grey, colour is written as R,G,B (the
// fourth byte of 4-byte pixels is dropped). Returns an error text, empty on success.
std::string writeImage(const std::string& path, const ImageView& image, ImageFormat format);

// Encodes the image as a PNG file's bytes into png, exactly what writeImage writes as PNG.
// Returns an error text, empty on success (png is then empty).
std::string encodePng(const ImageView& image, std::vector<uint8_t>& png);

}  // namespace pralix::host
