// Helpers for the resampler tests: an owned instance, coded test images and exact bilinear
// interpolation.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "resampler.h"

namespace pralix::test {

// A resampler instance released at the end of the test.
class Instance {
public:
    Instance(const char* calibFile, int inRows, int inCols, float center0, float center1,
             float size0, float size1, float angle, int outRows, int outCols)
        : handle_(CreateResampler(calibFile, inRows, inCols, center0, center1, size0, size1,
                                  angle, outRows, outCols)) {}
    ~Instance() { ReleaseResampler(handle_); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ResamplerHandle get() const { return handle_; }

private:
    ResamplerHandle handle_;
};

// Four bytes per pixel that name the pixel: row (low, high byte), column (low, high byte).
inline std::vector<uint8_t> codedImage(int rows, int cols) {
    std::vector<uint8_t> pixels(size_t(rows) * cols * 4);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            uint8_t* p = &pixels[(size_t(i) * cols + j) * 4];
            p[0] = uint8_t(i);
            p[1] = uint8_t(i >> 8);
            p[2] = uint8_t(j);
            p[3] = uint8_t(j >> 8);
        }
    }
    return pixels;
}
inline int codedRow(const uint8_t* p) { return p[0] | p[1] << 8; }
inline int codedCol(const uint8_t* p) { return p[2] | p[3] << 8; }

inline std::vector<uint8_t> randomImage(size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> pixels(bytes);
    for (auto& v : pixels) v = uint8_t(random());
    return pixels;
}

}  // namespace pralix::test
