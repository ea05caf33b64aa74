// The demo's cameras, scene, lighting and the texts of its files.
#include "demo_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pralix::demo {

namespace {

// Pixel rows and columns are normalised by 128 around the image centre, so that the Din plane
// runs over about -1.25 to 1.25 and every PixDin value is exact in binary.
constexpr double kNormalisation = 128;

// Builds the lens for DemoCamera's default image size, so a later change of width or height would
// leave a lens made for the old size. At 0.3 mm per pixel, 320 columns span about 96 mm across the
// belt and 240 rows about 72 mm along it, which leaves a margin around the 80 x 50 mm cell for the
// offset, the turn and the distortion.
DemoCamera makeCamera(const std::string& name, double centreAlong, double centreAcross,
                      double degrees, float distortion, simcam::Lighting light, Point topLeft,
                      Point size) {
    DemoCamera camera;
    camera.name = name;
    // 0.3 mm per camera pixel at the image centre; the Din plane clamped to -2..2.
    camera.lens = simcam::makeLens(camera.width, camera.height, kNormalisation, 2,
                                   {centreAlong, centreAcross}, degrees, distortion, 0.3);
    camera.light = light;
    camera.topLeft = topLeft;
    camera.size = size;
    return camera;
}

// A 5 x 7 font for the labels, rows top first, '#' inked.
struct Glyph {
    char letter;
    const char* rows[7];
};

// Holds just the characters needed for "SCAN 1" to "SCAN 3". A setup with more scans needs its
// further digits here, because a character without a glyph, such as the space, is left blank.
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

// Does no range check of its own: row must be 0 to 6 and column 0 to 4, which onLabel() makes sure
// of before it calls.
bool inked(char letter, int row, int column) {
    for (const Glyph& glyph : kFont) {
        if (glyph.letter == letter) return glyph.rows[row][column] == '#';
    }
    return false;
}

// True when belt position p lies on the label "SCAN n" of scan n (from 1), written across the
// belt in the middle of the scan's band.
bool onLabel(const DemoSetup& setup, Point p) {
    // The right edge of the last camera's cell is taken as the belt's width, so there must be at
    // least one camera and the rightmost one must come last.
    const double beltWidth = setup.cameras.back().topLeft.second + setup.cameras.back().size.second;
    // The floor matters for positions before the belt's start: a bare cast would turn -0.5 into
    // band 0, while floor gives -1, which the next line rejects.
    const int band = static_cast<int>(std::floor(p.first / setup.scanAdvance));
    if (band < 0 || band >= setup.scans) return false;
    const std::string text = "SCAN " + std::to_string(band + 1);
    // A character takes six cells, five for the glyph and one for the gap, and the last gap is
    // dropped. "SCAN 1" is 6 x 6 - 1 = 35 cells or 84 mm wide, so on the 160 mm belt it runs from
    // 38 to 122 mm. The seam at 80 mm falls in cell 17, the gap between A and N.
    const double textWidth = (6.0 * static_cast<double>(text.size()) - 1) * kGlyphCell;
    const double top = (band + 0.5) * setup.scanAdvance - 3.5 * kGlyphCell;
    const double left = beltWidth / 2 - textWidth / 2;
    const int row = static_cast<int>(std::floor((p.first - top) / kGlyphCell));
    const int cell = static_cast<int>(std::floor((p.second - left) / kGlyphCell));
    // A negative cell must be turned away before the conversion to size_t below, where it would
    // become a huge index. The upper end is caught later by the test against text.size().
    if (row < 0 || row >= 7 || cell < 0) return false;
    const size_t index = static_cast<size_t>(cell / 6);
    const int column = cell % 6;
    return index < text.size() && column < 5 && inked(text[index], row, column);
}

// Writes up to six significant digits without trailing zeros, so 50 gives "50" and 0.25 gives
// "0.25".
std::string decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

DemoSetup demoSetup() {
    DemoSetup setup;
    // Two cameras side by side across a belt of 160 mm, each a little off its nominal place and
    // turned, each rectified into a cell of 80 x 50 mm (80 mm across, 50 mm down).
    // The light falls off by about a third towards the image corners; a lamp to the right of
    // camera 1 and above camera 2.
    setup.cameras.push_back(
        makeCamera("cam1", 26.2, 38.5, 1.5, 0.07f, {0.3125, 0.0, 0.3}, {0, 0}, {50, 80}));
    // The order of the cameras counts: the index sets the section number and the port in the
    // configuration files, and the last camera's cell fixes the belt width.
    setup.cameras.push_back(
        makeCamera("cam2", 24.2, 121.0, -2.0, 0.08f, {0.3125, -0.3, 0.0}, {0, 80}, {50, 80}));
    return setup;
}

// With the defaults this is 255 x 0.9 x 0.85 = 195.075, a fraction that is kept until the light at
// each pixel has been applied.
double DemoSetup::flatGrey() const { return 255 * flatTarget * kLightLevel; }

Point pixelToObject(const DemoCamera& camera, Point pixel) {
    return simcam::pixelToObject(camera.lens, pixel);
}

double lighting(const DemoCamera& camera, Point pixel) {
    return kLightLevel *
           simcam::lightAt(camera.light, camera.width, camera.height, pixel.first, pixel.second);
}

// The first match wins, so the label is drawn over the ring, and the ring over the grid. Only the
// position across the belt is bounded; along it, grid and paper go on past both ends, so a view
// reaching beyond the scans still finds a value.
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
    const std::vector<double> view = simcam::sampleView(
        camera.lens, camera.width, camera.height,
        [&](Point belt) {
            // The camera stays put and the belt moves, so scan 1 sees belt position 60 where scan
            // 0 saw 10. The shift equals the cell height, so the cells of successive scans join
            // without overlap.
            belt.first += scan * setup.scanAdvance;
            return reflectance(setup, belt);
        },
        [&](int row, int column) {
            return lighting(camera, {double(row), double(column)});
        });
    std::vector<uint8_t> image(view.size());
    for (size_t i = 0; i < view.size(); ++i) image[i] = simcam::greyByte(view[i]);
    return image;
}

// A uniform target looks the same wherever a pixel lands, so the lens is not needed and only the
// pixel's light changes the grey.
std::vector<uint8_t> renderFlat(const DemoSetup& setup, const DemoCamera& camera) {
    std::vector<uint8_t> image(static_cast<size_t>(camera.width) *
                               static_cast<size_t>(camera.height));
    for (int row = 0; row < camera.height; ++row) {
        for (int column = 0; column < camera.width; ++column)
            image[static_cast<size_t>(row) * static_cast<size_t>(camera.width) +
                  static_cast<size_t>(column)] =
                simcam::uniformByte(setup.flatGrey(), camera.light, camera.width, camera.height,
                                    row, column);
    }
    return image;
}

std::vector<uint8_t> renderTarget(const DemoSetup& setup, const DemoCamera& camera,
                                  const simcam::PrintedTarget& target) {
    // The printed sheet on the belt, the belt around it.
    std::vector<double> view = simcam::sampleView(
        camera.lens, camera.width, camera.height,
        [&](Point belt) {
            double r = 0;
            // The sheet hides the belt wherever it lies; r is used only when printedReflectance()
            // reports a hit.
            return simcam::printedReflectance(target, belt, r) ? r : reflectance(setup, belt);
        },
        [&](int row, int column) {
            return lighting(camera, {double(row), double(column)});
        });
    // Blurs in place while the values are still doubles, so that rounding to bytes happens once,
    // at the end.
    simcam::blurView(view, camera.width, camera.height);
    std::vector<uint8_t> image(view.size());
    for (size_t i = 0; i < view.size(); ++i) image[i] = simcam::greyByte(view[i]);
    return image;
}

// In this file x runs along the belt and y across it, like the two coordinates of Point. The whole
// image is one scan advance by the belt width, here 50 x 160 mm.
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
    // Sections count from 1 but ports from 0, so Camera1 is on port 0. The flat and calibration
    // names come from the same helpers that name those files, which keeps the references in step.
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

// The camera's name doubles as its image folder and must match the folder part that scanFile()
// builds.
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

// Scans count from 0 in the code and from 1 in the file name, so scan 0 is scan1.pgm and shows the
// label "SCAN 1".
std::string scanFile(const DemoCamera& camera, int scan) {
    return camera.name + "/scan" + std::to_string(scan + 1) + ".pgm";
}

std::string flatFile(const DemoCamera& camera) { return camera.name + "_flat.png"; }

std::string calibrationFile(const DemoCamera& camera) { return camera.name + ".cal"; }

std::string targetFile(const DemoCamera& camera) {
    return "calibration/" + camera.name + "_target.png";
}

std::string flatFieldSimCamIni(const DemoSetup& setup) {
    std::string text =
        "[SimCam]\n"
        "Cameras=" +
        std::to_string(setup.cameras.size()) +
        "\n"
        "Ports=4\n"
        "LogRows=0\n";
    char grey[40];
    // Seventeen significant digits let a reader get back exactly the same double, so the grey in
    // the file is the one renderFlat() uses; decimal() would cut it to six.
    std::snprintf(grey, sizeof grey, "%.17g", setup.flatGrey());
    for (size_t i = 0; i < setup.cameras.size(); ++i) {
        const DemoCamera& camera = setup.cameras[i];
        text += "\n[Camera" + std::to_string(i + 1) + "]\nName=" + camera.name +
                "\nWidth=" + std::to_string(camera.width) +
                "\nHeight=" + std::to_string(camera.height) + "\nBitsPerPixel=8\nUniform=" + grey +
                "\nLighting=" + decimal(camera.light.falloff) + ";" +
                decimal(camera.light.rowGradient) + ";" + decimal(camera.light.columnGradient) +
                "\n";
    }
    return text;
}

}  // namespace pralix::demo
