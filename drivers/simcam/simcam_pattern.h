// The deterministic test images of SimCam, for the driver and for tests that predict its bytes.
#pragma once

#include <cstdint>

namespace pralix::simcam {

// Byte k (0 to bytes per pixel - 1) of pixel (x, y) of image n of a "ramp" camera with the
// given seed: (x + 2y + 3k + 5n + 11 seed) modulo 256. Image n is the n-th image (from 0) that
// the port produced since it was opened.
inline uint8_t rampByte(uint32_t seed, uint32_t n, uint32_t x, uint32_t y, uint32_t k) {
    return static_cast<uint8_t>(x + 2u * y + 3u * k + 5u * n + 11u * seed);
}

}  // namespace pralix::simcam
