// The demo's cameras, scene, lighting and the texts of its files.
#include "demo_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace pralix::demo {

namespace {

// Pixel rows and columns are normalised by 128 around the image centre, so that the Din plane
// runs over about -1.25 to 1.25 and every PixDin value is exact in binary.
constexpr double kNormalisation = 128;
// Millimetres per Din unit: 0.3 mm per camera pixel at the image centre.
constexpr double kMillimetresPerUnit = 0.3 * kNormalisation;

DemoCamera makeCamera(const std::string& name, double centreAlong, double centreAcross,
                      double degrees, float distortion, double alongRows, double alongColumns,
                      Point topLeft, Point size) {
    DemoCamera camera;
    camera.name = name;
    const double rowCentre = (camera.height - 1) / 2.0;
    const double columnCentre = (camera.width - 1) / 2.0;
    const float scale = static_cast<float>(1 / kNormalisation);
    camera.pixDin = {scale,
                     0,
                     0,
                     0,
                     scale,
                     0,
                     static_cast<float>(-rowCentre / kNormalisation),
                     static_cast<float>(-columnCentre / kNormalisation),
                     1};
    // Barrel distortion undone by the radial correction (u, v) * distortion * (u² + v²):
    // Px = k (u³ + u v²), Py = k (u² v + v³).
    camera.polynomial = {};
    camera.polynomial[2 * 9] = distortion;      // u³, first
    camera.polynomial[2 * 6] = distortion;      // u v², first
    camera.polynomial[2 * 8 + 1] = distortion;  // u² v, second
    camera.polynomial[2 * 3 + 1] = distortion;  // v³, second
    camera.dinBox = {-2, -2, 2, 2};
    const double turn = degrees * std::numbers::pi / 180;
    const float c = static_cast<float>(kMillimetresPerUnit * std::cos(turn));
    const float s = static_cast<float>(kMillimetresPerUnit * std::sin(turn));
    camera.pinObj = {
        c, s, 0, -s, c, 0, static_cast<float>(centreAlong), static_cast<float>(centreAcross), 1};
    camera.gradientAlongRows = alongRows;
    camera.gradientAlongColumns = alongColumns;
    camera.topLeft = topLeft;
    camera.size = size;
    return camera;
}

Point project(const std::array<float, 9>& m, Point p) {
    const double x = p.first * m[0] + p.second * m[3] + m[6];
    const double y = p.first * m[1] + p.second * m[4] + m[7];
    const double w = p.first * m[2] + p.second * m[5] + m[8];
    if (w == 0) return {0, 0};
    return {x / w, y / w};
}

// A 5 x 7 font for the labels, rows top first, '#' inked.
struct Glyph {
    char letter;
    const char* rows[7];
};

constexpr Glyph kFont[] = {
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#### ", "    #", "    #", " ### ", "    #", "    #", "#### "}},
};

constexpr double kGlyphCell = 2.4;  // millimetres per font cell

bool inked(char letter, int row, int column) {
    for (const Glyph& glyph : kFont) {
        if (glyph.letter == letter) return glyph.rows[row][column] == '#';
    }
    return false;
}

// True when belt position p lies on the label "SCAN n" of scan n (from 1), written across the
// belt in the middle of the scan's band.
bool onLabel(const DemoSetup& setup, Point p) {
    const double beltWidth = setup.cameras.back().topLeft.second + setup.cameras.back().size.second;
    const int band = static_cast<int>(std::floor(p.first / setup.scanAdvance));
    if (band < 0 || band >= setup.scans) return false;
    const std::string text = "SCAN " + std::to_string(band + 1);
    const double textWidth = (6.0 * static_cast<double>(text.size()) - 1) * kGlyphCell;
    const double top = (band + 0.5) * setup.scanAdvance - 3.5 * kGlyphCell;
    const double left = beltWidth / 2 - textWidth / 2;
    const int row = static_cast<int>(std::floor((p.first - top) / kGlyphCell));
    const int cell = static_cast<int>(std::floor((p.second - left) / kGlyphCell));
    if (row < 0 || row >= 7 || cell < 0) return false;
    const size_t index = static_cast<size_t>(cell / 6);
    const int column = cell % 6;
    return index < text.size() && column < 5 && inked(text[index], row, column);
}

std::string numbers(const float* values, size_t count) {
    std::string text;
    char one[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(one, sizeof one, "%.9g", static_cast<double>(values[i]));
        if (i > 0) text += ';';
        text += one;
    }
    return text;
}

std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

uint8_t grey(double value) {
    return static_cast<uint8_t>(std::clamp(std::lround(255 * value), 0L, 255L));
}

}  // namespace

DemoSetup demoSetup() {
    DemoSetup setup;
    // Two cameras side by side across a belt of 160 mm, each a little off its nominal place and
    // turned, each rectified into a cell of 50 x 80 mm.
    setup.cameras.push_back(
        makeCamera("cam1", 26.2, 38.5, 1.5, 0.07f, 0.0, 0.25, {0, 0}, {50, 80}));
    setup.cameras.push_back(
        makeCamera("cam2", 24.2, 121.0, -2.0, 0.08f, -0.25, 0.0, {0, 80}, {50, 80}));
    return setup;
}

Point pixelToObject(const DemoCamera& camera, Point pixel) {
    Point din = project(camera.pixDin, pixel);
    din.first = std::clamp<double>(din.first, camera.dinBox[0], camera.dinBox[2]);
    din.second = std::clamp<double>(din.second, camera.dinBox[1], camera.dinBox[3]);
    // Nested Horner scheme over the term order 1, v, v², v³, u, uv, uv², u², u²v, u³.
    double corrections[2] = {0, 0};
    for (int component = 0; component < 2; ++component) {
        const auto c = [&](int k) {
            return static_cast<double>(camera.polynomial[2 * k + component]);
        };
        const double u = din.first;
        const double v = din.second;
        const double group0 = ((c(3) * v + c(2)) * v + c(1)) * v + c(0);
        const double group1 = (c(6) * v + c(5)) * v + c(4);
        const double group2 = c(8) * v + c(7);
        corrections[component] = ((c(9) * u + group2) * u + group1) * u + group0;
    }
    return project(camera.pinObj, {din.first + corrections[0], din.second + corrections[1]});
}

double lighting(const DemoCamera& camera, Point pixel) {
    const double u = (pixel.first - (camera.height - 1) / 2.0) / kNormalisation;
    const double v = (pixel.second - (camera.width - 1) / 2.0) / kNormalisation;
    const double rowShare = pixel.first / (camera.height - 1);
    const double columnShare = pixel.second / (camera.width - 1);
    return (1 - camera.falloff * (u * u + v * v)) *
           (0.85 + camera.gradientAlongRows * (rowShare - 0.5) +
            camera.gradientAlongColumns * (columnShare - 0.5));
}

double reflectance(const DemoSetup& setup, Point p) {
    const double beltWidth = setup.cameras.back().topLeft.second + setup.cameras.back().size.second;
    if (p.second < 0 || p.second > beltWidth) return 0.25;  // the conveyor's frame
    if (onLabel(setup, p)) return 0.08;
    // A ring across both cameras and two scans.
    const double ring = std::hypot(p.first - 1.5 * setup.scanAdvance, p.second - beltWidth / 2);
    if (std::abs(ring - 30) < 0.75) return 0.1;
    // A 10 mm grid whose lines fall between the cells' edges, so that a seam that does not fit
    // shows as broken lines.
    const auto onLine = [](double x) {
        return std::abs(x - 5 - 10 * std::round((x - 5) / 10)) < 0.4;
    };
    if (onLine(p.first) || onLine(p.second)) return 0.2;
    return setup.paper;
}

std::vector<uint8_t> renderScan(const DemoSetup& setup, const DemoCamera& camera, int scan) {
    std::vector<uint8_t> image(static_cast<size_t>(camera.width) *
                               static_cast<size_t>(camera.height));
    constexpr int kSamples = 4;  // per pixel and axis
    for (int row = 0; row < camera.height; ++row) {
        for (int column = 0; column < camera.width; ++column) {
            double sum = 0;
            for (int i = 0; i < kSamples; ++i) {
                for (int j = 0; j < kSamples; ++j) {
                    const Point pixel{row + (i + 0.5) / kSamples - 0.5,
                                      column + (j + 0.5) / kSamples - 0.5};
                    Point belt = pixelToObject(camera, pixel);
                    belt.first += scan * setup.scanAdvance;
                    sum += reflectance(setup, belt);
                }
            }
            const double light = lighting(camera, {double(row), double(column)});
            image[static_cast<size_t>(row) * static_cast<size_t>(camera.width) +
                  static_cast<size_t>(column)] = grey(light * sum / (kSamples * kSamples));
        }
    }
    return image;
}

std::vector<uint8_t> renderFlat(const DemoSetup& setup, const DemoCamera& camera) {
    std::vector<uint8_t> image(static_cast<size_t>(camera.width) *
                               static_cast<size_t>(camera.height));
    for (int row = 0; row < camera.height; ++row) {
        for (int column = 0; column < camera.width; ++column)
            image[static_cast<size_t>(row) * static_cast<size_t>(camera.width) +
                  static_cast<size_t>(column)] =
                grey(lighting(camera, {double(row), double(column)}) * setup.flatTarget);
    }
    return image;
}

std::string calibrationText(const DemoCamera& camera) {
    return "[System]\n"
           "Camera=" +
           camera.name +
           "\n"
           "[Calib]\n"
           "Model=3\n"
           "PixDin=" +
           numbers(camera.pixDin.data(), 9) +
           "\n"
           "Order=" +
           std::to_string(camera.order) +
           "\n"
           "Polynomial=" +
           numbers(camera.polynomial.data(), camera.polynomial.size()) +
           "\n"
           "DinBox=" +
           numbers(camera.dinBox.data(), 4) +
           "\n"
           "[Pin]\n"
           "PinObj=" +
           numbers(camera.pinObj.data(), 9) + "\n";
}

std::string mosaicorIni(const DemoSetup& setup) {
    const double beltWidth = setup.cameras.back().topLeft.second + setup.cameras.back().size.second;
    std::string text =
        "[Config]\n"
        "CameraDriver=SimCam.dll\n"
        "FilterDLL=PralixImageFilter.dll\n"
        "ResampleDLL=PralixResample.dll\n"
        "ResampleMode=1\n"
        "Verbose=0\n"
        "\n"
        "[Scanner0001]\n"
        "Cameras=" +
        std::to_string(setup.cameras.size()) +
        "\n"
        "Scans=" +
        std::to_string(setup.scans) +
        "\n"
        "Overlap=0\n"
        "ActiveGrabTimeout=3000\n"
        "MinScans=0\n"
        "Scale_x=1\n"
        "Scale_y=1\n"
        "TopLeft_x=0\n"
        "TopLeft_y=0\n"
        "Size_x=" +
        decimal(setup.scanAdvance) +
        "\n"
        "Size_y=" +
        decimal(beltWidth) +
        "\n"
        "Pitch_x=" +
        decimal(setup.pitch) +
        "\n"
        "Pitch_y=" +
        decimal(setup.pitch) +
        "\n"
        "PassThru=-\n"
        "Active=0\n"
        "Threaded=1\n";
    for (size_t i = 0; i < setup.cameras.size(); ++i) {
        const DemoCamera& camera = setup.cameras[i];
        text += "\n[Scanner0001.Camera" + std::to_string(i + 1) +
                "]\n"
                "Name=" +
                camera.name +
                "\n"
                "Port=" +
                std::to_string(i) +
                "\n"
                "Prefilter=" +
                flatFile(camera) +
                "\n"
                "PrefilterOptions=-t" +
                std::to_string(setup.targetValue) +
                " -fgray\n"
                "CalibFile=" +
                calibrationFile(camera) +
                "\n"
                "TopLeft_x=" +
                decimal(camera.topLeft.first) +
                "\n"
                "TopLeft_y=" +
                decimal(camera.topLeft.second) +
                "\n"
                "Size_x=" +
                decimal(camera.size.first) +
                "\n"
                "Size_y=" +
                decimal(camera.size.second) + "\n";
    }
    return text;
}

std::string simCamIni(const DemoSetup& setup) {
    std::string text =
        "[SimCam]\n"
        "Cameras=" +
        std::to_string(setup.cameras.size()) +
        "\n"
        "Ports=4\n"
        "LogRows=0\n";
    for (size_t i = 0; i < setup.cameras.size(); ++i) {
        const DemoCamera& camera = setup.cameras[i];
        text += "\n[Camera" + std::to_string(i + 1) +
                "]\n"
                "Name=" +
                camera.name +
                "\n"
                "Width=" +
                std::to_string(camera.width) +
                "\n"
                "Height=" +
                std::to_string(camera.height) +
                "\n"
                "BitsPerPixel=8\n"
                "Folder=" +
                camera.name + "\n";
    }
    return text;
}

std::string scanFile(const DemoCamera& camera, int scan) {
    return camera.name + "/scan" + std::to_string(scan + 1) + ".pgm";
}

std::string flatFile(const DemoCamera& camera) { return camera.name + "_flat.png"; }

std::string calibrationFile(const DemoCamera& camera) { return camera.name + ".cal"; }

}  // namespace pralix::demo
