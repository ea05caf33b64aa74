// The bilinear interpolation kernels behind _fastBilInterpolate, exposed for tests that compare
// the vectorised kernels with the portable ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pralix::veclune::bilinear {

// What one output pixel needs: the byte offset of its top-left source neighbour and the
// fixed-point weights of the bottom row and the right column, in 1/2048.
struct Tap {
    uint32_t offset;
    uint16_t rowWeight;
    uint16_t colWeight;
};

inline constexpr int kWeightBits = 11;

// The tap of position (row, col) in an image of rows x cols elements of elementSize bytes whose
// rows lie pitch bytes apart. Positions are clamped to the image; not-a-number counts as 0. The
// top-left neighbour never lies in the last row or column unless the image has only one, so the
// right and bottom neighbours are always inside it (their weight is 0 in a one-wide image).
Tap makeTap(float row, float col, int32_t rows, int32_t cols, size_t pitch, int32_t elementSize);

// Interpolates count pixels. image points to the first element, rowStep is the distance of the
// bottom neighbours (the pitch, or 0 for a one-row image). The grey kernels read the two bytes of
// each neighbour pair, the four-byte ones eight bytes from the left neighbour. All kernels of a
// kind give the same bytes; the Simd ones use the widest instructions this processor has (AVX2,
// checked at run time), or their fallback.
void interpolateGreyPortable(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                             size_t count);
void interpolateGreySimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                         size_t count);
void interpolateRGBPortable(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                            size_t count);
void interpolateRGBSimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                        size_t count);
// What interpolateRGBSimd runs on a processor without AVX2 (the portable kernels are the
// fallback of the others).
void interpolateRGBFallback(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                            size_t count);
// Three-byte pixels (packed, as a caller's colour buffer holds them) into pixels of outBytes
// (3, or 4 with the fourth byte 0). imageBytes is how many bytes from image may be read: the
// vectorised kernel reads each neighbour pair as eight bytes where they lie inside it, and the
// pair byte by byte elsewhere.
void interpolatePackedPortable(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                               size_t count, int32_t outBytes);
void interpolatePackedSimd(const uint8_t* image, size_t imageBytes, size_t rowStep, const Tap* taps,
                           uint8_t* out, size_t count, int32_t outBytes);

}  // namespace pralix::veclune::bilinear
