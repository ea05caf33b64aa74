// The uneven lighting of a SimCam camera and its image of a uniform target, shared with the
// demo generator so that the demo's flat-field references are exactly what SimCam shows.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pralix::simcam {

// Lighting over the image: fall-off towards the corners and brightness gradients from the first
// to the last row and column. All zero: even light.
struct Lighting {
    double falloff = 0;
    double rowGradient = 0;
    double columnGradient = 0;
};

// The light at pixel (row, column) of a width x height image, relative to the centre:
// (1 - falloff (u^2 + v^2)) (1 + rowGradient (row / (height - 1) - 1/2)
// + columnGradient (column / (width - 1) - 1/2)), with (u, v) the distance from the image
// centre in units of half the image width.
inline double lightAt(const Lighting& light, int width, int height, double row, double column) {
    const double radius = width / 2.0;
    const double u = (row - (height - 1) / 2.0) / radius;
    const double v = (column - (width - 1) / 2.0) / radius;
    const double rowShare = height > 1 ? row / (height - 1) : 0.5;
    const double columnShare = width > 1 ? column / (width - 1) : 0.5;
    return (1 - light.falloff * (u * u + v * v)) *
           (1 + light.rowGradient * (rowShare - 0.5) + light.columnGradient * (columnShare - 0.5));
}

// The byte of a uniform target of the given grey (at the centre) under the light at a pixel.
inline uint8_t uniformByte(double grey, const Lighting& light, int width, int height, int row,
                           int column) {
    const double value = grey * lightAt(light, width, height, row, column);
    return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace pralix::simcam
