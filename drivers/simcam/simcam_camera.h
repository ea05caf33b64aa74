// A camera of SimCam: its settings from "SimCam.ini" and the images it produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simcam_lighting.h"

namespace pralix::simcam {

// One camera section of "SimCam.ini".
struct CameraConfig {
    std::string name;
    int width = 64;
    int height = 48;
    int bitsPerPixel = 8;          // 8, 24 (B, G, R) or 32 (B, G, R, 255)
    std::string pattern = "ramp";  // "ramp" or "flat"
    int value = 0;                 // the byte of every pixel of a "flat" camera
    uint32_t seed = 0;             // seed of the ramp pattern
    std::string folder;            // images from PNG/PGM/PPM files instead of a pattern
    std::string target;            // a printed target's image, photographed once at initialize
    Lighting lighting;             // the light on the scene (the uniform target)
    double uniform = -1;           // >= 0: a uniform target of this grey instead of the images
    int framePeriod = 0;           // ms; above 0: an image every period without grabs
    bool synchronous = false;      // doZeqGrab reports the image on the caller's thread
    int failRow = -1;              // getZeqGrabRow fails for this row
    int dropImage = -1;            // the image with this number is produced but not reported
    int delay = 0;                 // ms between a grab and its report
    bool failCallback = false;     // setCompleteCallback fails for this camera's ports
    // Injected faults, each a probability from 0 (off, the default) to 1, drawn per event from
    // a generator seeded with faultSeed: a row read that fails, an image produced but never
    // reported, an image reported twice, an open of a port that fails; and a delay of every
    // report by a random time of 0 to faultDelayMax ms.
    double faultRowRate = 0.0;
    double faultLoseRate = 0.0;
    double faultTwiceRate = 0.0;
    double faultOpenRate = 0.0;
    int faultDelayMax = 0;
    uint32_t faultSeed = 1;
    // Images read from folder, in file name order, or the one image of the target.
    std::vector<std::vector<uint8_t>> frames;

    int bytesPerPixel() const { return bitsPerPixel / 8; }
    size_t imageBytes() const {
        return static_cast<size_t>(width) * static_cast<size_t>(height) *
               static_cast<size_t>(bytesPerPixel());
    }
};

// Reads every camera section; messages about unusable values or image files are appended to
// problems (one line each). Cameras whose folder gives no usable image, or whose target cannot be
// shown, are kept, with no frames.
std::vector<CameraConfig> readCameras(const std::string& systemPath, int count,
                                      std::vector<std::string>& problems);

// Writes image n of the camera into out (imageBytes() bytes).
void renderImage(const CameraConfig& camera, uint32_t n, uint8_t* out);

}  // namespace pralix::simcam
