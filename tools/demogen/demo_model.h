// The demo's synthetic scanner: two cameras over a moving belt, their lens distortion, lighting,
// calibrations and configuration files. demogen writes everything from here; the tests check
// the written calibrations against it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pralix::demo {

// A point in pixel (row, column) or object (along the belt, across it; millimetres)
// coordinates; the first coordinate runs along the image rows, as the resampler reads it.
struct Point {
    double first = 0;
    double second = 0;
};

// One camera: its image size and the calibration that maps its pixels onto the belt. The
// numbers are those written into its calibration file (all exact in 32-bit floats or printed
// with nine significant digits, so the file holds exactly these values).
struct DemoCamera {
    std::string name;  // SimCam camera name, folder of its images, prefix of its files
    int width = 320;
    int height = 240;
    std::array<float, 9> pixDin{};  // pixel -> Din plane, row vector times matrix
    int order = 3;
    std::array<float, 20> polynomial{};  // 10 pairs: terms 1, v, v², v³, u, uv, uv², u², u²v, u³
    std::array<float, 4> dinBox{};
    std::array<float, 9> pinObj{};  // Pin plane -> belt millimetres
    // Uneven lighting: the lens falls off towards the corners and the lamp stands to one side.
    double falloff = 0.2;
    double gradientAlongRows = 0;     // brightness change from the first to the last row
    double gradientAlongColumns = 0;  // brightness change from the first to the last column
    // The camera's cell in the assembled image: its field in belt millimetres.
    Point topLeft;
    Point size;
};

struct DemoSetup {
    std::vector<DemoCamera> cameras;
    int scans = 3;            // scans per assembled image; also the frames per camera
    double scanAdvance = 50;  // belt movement between scans, millimetres (= the cell height)
    double pitch = 0.25;      // millimetres per pixel of the rectified cells
    double paper = 0.85;      // reflectance of the belt's paper
    double flatTarget = 0.9;  // reflectance of the uniform target of the flat-field references
    int targetValue = 200;    // the filter's target grey value
};

// The demo as committed in examples/demo.
DemoSetup demoSetup();

// Pixel -> belt position at scan 0, computed as the calibration file defines it (pixel to Din
// plane, clamped to DinBox, plus the distortion polynomial, then the pose), in double
// precision.
Point pixelToObject(const DemoCamera& camera, Point pixel);

// The lighting factor (0..1) at a pixel.
double lighting(const DemoCamera& camera, Point pixel);

// The reflectance (0..1) of the belt at belt position (along, across), millimetres.
double reflectance(const DemoSetup& setup, Point belt);

// The camera's 8-bit image of scan s (the belt moved on by s x scanAdvance), rows packed.
std::vector<uint8_t> renderScan(const DemoSetup& setup, const DemoCamera& camera, int scan);

// The camera's 8-bit image of the uniform flat-field target under the same lighting.
std::vector<uint8_t> renderFlat(const DemoSetup& setup, const DemoCamera& camera);

// Contents of the camera's calibration file, of Mosaicor.ini and of SimCam.ini.
std::string calibrationText(const DemoCamera& camera);
std::string mosaicorIni(const DemoSetup& setup);
std::string simCamIni(const DemoSetup& setup);

// File names inside the demo folder.
std::string scanFile(const DemoCamera& camera, int scan);  // e.g. "cam1/scan1.pgm"
std::string flatFile(const DemoCamera& camera);            // e.g. "cam1_flat.png"
std::string calibrationFile(const DemoCamera& camera);     // e.g. "cam1.cal"

}  // namespace pralix::demo
