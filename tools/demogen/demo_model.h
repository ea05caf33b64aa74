// The demo's synthetic scanner: two cameras over a moving belt, their lens distortion, lighting,
// the calibration target they are calibrated on, and the configuration files. demogen renders
// everything from here and fits the calibration files to the target images; the tests check
// the fitted calibrations against the lens model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simcam_lighting.h"
#include "simcam_view.h"

namespace pralix::demo {

// A point in pixel (row, column) or object (along the belt, across it; millimetres)
// coordinates; the first coordinate runs along the image rows, as the resampler reads it.
using Point = simcam::Point;

// One camera: its image size and its lens: the mapping of its pixels onto the belt, in the form
// of a calibration file's model (pixel -> Din -> polynomial -> pose). The calibration file is
// not written from these numbers: it is fitted to the camera's image of the target.
struct DemoCamera {
    std::string name;  // SimCam camera name, folder of its images, prefix of its files
    int width = 320;
    int height = 240;
    simcam::Lens lens;  // object coordinates: belt millimetres
    // Uneven lighting: the lens falls off towards the corners and the lamp stands to one side
    // (SimCam's lighting, so that SimCam shows the uniform target exactly so).
    simcam::Lighting light;
    // The camera's cell in the assembled image: its field in belt millimetres.
    Point topLeft;
    Point size;
};

// The light at the image centre: white (reflectance 1) shows as 0.85 x 255 there.
constexpr double kLightLevel = 0.85;

struct DemoSetup {
    std::vector<DemoCamera> cameras;
    int scans = 3;            // scans per assembled image; also the frames per camera
    double scanAdvance = 50;  // belt movement between scans, millimetres (= the cell height)
    double pitch = 0.25;      // millimetres per pixel of the rectified cells
    double paper = 0.85;      // reflectance of the belt's paper
    double flatTarget = 0.9;  // reflectance of the uniform target of the flat-field references
    int targetValue = 200;    // the filter's target grey value
    // The ChArUco target the cameras are calibrated on: squares of 10 mm, markers of 6 mm,
    // 18 x 8 squares, laid on the belt with its top-left outer corner at belt (-10, -10), so
    // that its corners cover both cameras' cells.
    int targetSquaresAcross = 18;
    int targetSquaresDown = 8;
    double targetSquare = 10;
    double targetMarker = 6;
    const char* targetDictionary = "4X4_100";
    Point targetOrigin{-10, -10};
    int fitOrder = 3;

    // Grey of the uniform target at the image centre (SimCam's "Uniform").
    double flatGrey() const;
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

// The camera's 8-bit image of the calibration target lying on the belt at scan 0, under the
// same lighting; the target lies where its origin says (the demo: the setup's targetOrigin).
std::vector<uint8_t> renderTarget(const DemoSetup& setup, const DemoCamera& camera,
                                  const simcam::PrintedTarget& target);

// Contents of Mosaicor.ini, of SimCam.ini and of the flat-field folder's SimCam.ini (the
// cameras showing the uniform target under their lighting).
std::string mosaicorIni(const DemoSetup& setup);
std::string simCamIni(const DemoSetup& setup);
std::string flatFieldSimCamIni(const DemoSetup& setup);

// File names inside the demo folder.
std::string scanFile(const DemoCamera& camera, int scan);  // e.g. "cam1/scan1.pgm"
std::string flatFile(const DemoCamera& camera);            // e.g. "cam1_flat.png"
std::string calibrationFile(const DemoCamera& camera);     // e.g. "cam1.cal"
std::string targetFile(const DemoCamera& camera);          // e.g. "calibration/cam1_target.png"
constexpr const char* kFlatFieldFolder = "flat-field";

}  // namespace pralix::demo
