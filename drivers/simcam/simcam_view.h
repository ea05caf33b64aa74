// The camera model that SimCam's target cameras and the demo generator share: a lens that maps
// pixels onto the object plane in the form of a calibration file (pixel -> Din plane ->
// distortion polynomial -> pose), and a camera's supersampled, lit and blurred image of a scene.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pralix::simcam {

// A point in pixel (row, column) or object (x, y) coordinates; the first coordinate runs along
// the image rows, as the resampler reads it: object x goes down a rectified image, y across.
struct Point {
    double first = 0;
    double second = 0;
};

// The mapping of a camera's pixels onto the object plane, as a calibration file holds it.
struct Lens {
    std::array<float, 9> pixDin{};  // pixel -> Din plane, row vector times matrix
    int order = 3;
    std::array<float, 20> polynomial{};  // 10 pairs: terms 1, v, v², v³, u, uv, uv², u², u²v, u³
    std::array<float, 4> dinBox{};
    std::array<float, 9> pinObj{};  // Pin plane -> object coordinates
};

// A width x height camera whose image centre sees object point centre, its rows turned by
// degrees from the object's x axis towards its y axis, unitsPerPixel object units per pixel at
// the centre. Pixels are normalised around the image centre by normalisation (pixels per Din
// unit) and the Din plane is clamped to -dinLimit..dinLimit. Barrel distortion: the pixel at
// Din (u, v) sees the object point of (u, v) (1 + distortion (u² + v²)), which the polynomial
// Px = k (u³ + u v²), Py = k (u² v + v³) holds (negative: pincushion).
inline Lens makeLens(int width, int height, double normalisation, double dinLimit, Point centre,
                     double degrees, float distortion, double unitsPerPixel) {
    Lens lens;
    const double rowCentre = (height - 1) / 2.0;
    const double columnCentre = (width - 1) / 2.0;
    const float scale = static_cast<float>(1 / normalisation);
    lens.pixDin = {scale,
                   0,
                   0,
                   0,
                   scale,
                   0,
                   static_cast<float>(-rowCentre / normalisation),
                   static_cast<float>(-columnCentre / normalisation),
                   1};
    lens.polynomial = {};
    lens.polynomial[2 * 9] = distortion;      // u³, first
    lens.polynomial[2 * 6] = distortion;      // u v², first
    lens.polynomial[2 * 8 + 1] = distortion;  // u² v, second
    lens.polynomial[2 * 3 + 1] = distortion;  // v³, second
    const float limit = static_cast<float>(dinLimit);
    lens.dinBox = {-limit, -limit, limit, limit};
    const double turn = degrees * std::numbers::pi / 180;
    const double unitsPerDin = unitsPerPixel * normalisation;
    const float c = static_cast<float>(unitsPerDin * std::cos(turn));
    const float s = static_cast<float>(unitsPerDin * std::sin(turn));
    lens.pinObj = {
        c, s, 0, -s, c, 0, static_cast<float>(centre.first), static_cast<float>(centre.second), 1};
    return lens;
}

// Row vector (p, 1) times a 3 x 3 matrix, divided by its third component; (0, 0) at infinity.
inline Point project(const std::array<float, 9>& m, Point p) {
    const double x = p.first * m[0] + p.second * m[3] + m[6];
    const double y = p.first * m[1] + p.second * m[4] + m[7];
    const double w = p.first * m[2] + p.second * m[5] + m[8];
    if (w == 0) return {0, 0};
    return {x / w, y / w};
}

// Pixel -> object point, computed as a calibration file defines it (pixel to Din plane, clamped
// to DinBox, plus the distortion polynomial, then the pose), in double precision.
inline Point pixelToObject(const Lens& lens, Point pixel) {
    Point din = project(lens.pixDin, pixel);
    din.first = std::clamp<double>(din.first, lens.dinBox[0], lens.dinBox[2]);
    din.second = std::clamp<double>(din.second, lens.dinBox[1], lens.dinBox[3]);
    // Nested Horner scheme over the term order 1, v, v², v³, u, uv, uv², u², u²v, u³.
    double corrections[2] = {0, 0};
    for (int component = 0; component < 2; ++component) {
        const auto c = [&](int k) {
            return static_cast<double>(lens.polynomial[static_cast<size_t>(2 * k + component)]);
        };
        const double u = din.first;
        const double v = din.second;
        const double group0 = ((c(3) * v + c(2)) * v + c(1)) * v + c(0);
        const double group1 = (c(6) * v + c(5)) * v + c(4);
        const double group2 = c(8) * v + c(7);
        corrections[component] = ((c(9) * u + group2) * u + group1) * u + group0;
    }
    return project(lens.pinObj, {din.first + corrections[0], din.second + corrections[1]});
}

// A printed target: an 8-bit grey image lying in the object plane, pixelsPerUnit pixels per
// object unit, the edge of its pixel (margin, margin) at object point origin.
struct PrintedTarget {
    const uint8_t* pixels = nullptr;  // rows packed
    int width = 0;
    int height = 0;
    double pixelsPerUnit = 10;
    int margin = 0;
    Point origin;
};

// The reflectance of the print at an object point: black ink 0.06, white paper 0.85, linear in
// the image's grey; false off the sheet.
inline bool printedReflectance(const PrintedTarget& target, Point object, double& reflectance) {
    const double r =
        std::floor(target.margin + (object.first - target.origin.first) * target.pixelsPerUnit);
    const double c =
        std::floor(target.margin + (object.second - target.origin.second) * target.pixelsPerUnit);
    if (!(r >= 0 && c >= 0 && r < target.height && c < target.width)) return false;
    reflectance =
        0.06 + 0.79 / 255 *
                   target.pixels[static_cast<size_t>(r) * static_cast<size_t>(target.width) +
                                 static_cast<size_t>(c)];
    return true;
}

// The light reaching a width x height camera's pixels from a scene: the mean of
// reflectance(object point) over 4 x 4 samples of each pixel, times light(row, column); rows
// packed.
template <class Reflectance, class Light>
std::vector<double> sampleView(const Lens& lens, int width, int height,
                               const Reflectance& reflectance, const Light& light) {
    std::vector<double> view(static_cast<size_t>(width) * static_cast<size_t>(height));
    constexpr int kSamples = 4;  // per pixel and axis
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            double sum = 0;
            for (int i = 0; i < kSamples; ++i) {
                for (int j = 0; j < kSamples; ++j) {
                    const Point pixel{row + (i + 0.5) / kSamples - 0.5,
                                      column + (j + 0.5) / kSamples - 0.5};
                    sum += reflectance(pixelToObject(lens, pixel));
                }
            }
            view[static_cast<size_t>(row) * static_cast<size_t>(width) +
                 static_cast<size_t>(column)] = light(row, column) * sum / (kSamples * kSamples);
        }
    }
    return view;
}

// The lens's blur: a (1 2 1)/4 kernel along rows and columns, edge pixels repeated.
inline void blurView(std::vector<double>& view, int width, int height) {
    const auto blur = [&](size_t count, size_t lines, size_t step, size_t lineStep) {
        std::vector<double> line(count);
        for (size_t l = 0; l < lines; ++l) {
            double* first = view.data() + l * lineStep;
            for (size_t i = 0; i < count; ++i) line[i] = first[i * step];
            for (size_t i = 0; i < count; ++i)
                first[i * step] = (line[i > 0 ? i - 1 : 0] + 2 * line[i] +
                                   line[i + 1 < count ? i + 1 : count - 1]) /
                                  4;
        }
    };
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    blur(w, h, 1, w);
    blur(h, w, w, 1);
}

// The byte of a light value: round(255 x value), clamped to 0..255.
inline uint8_t greyByte(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(255 * value), 0L, 255L));
}

}  // namespace pralix::simcam
