// Fuzzes the calibration file loader through __loadPose2D on a temporary file, then maps points
// with whatever it loaded through __pixToObj and __objToPix.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "calib.h"

namespace {

const std::string& tempPath() {
    static const std::string path = "/dev/shm/calib_loader_fuzzer." + std::to_string(getpid()) + ".cal";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(tempPath().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    Calib calib;
    __initCalib(&calib);
    CalibMatrix pose;
    __loadPose2D(tempPath().c_str(), &calib, &pose);

    // Points from the first bytes of the input, plus a few fixed ones; every input yields a point.
    float coordinates[6] = {0, 0, 640.5f, -12.25f, 1e30f, -1e-30f};
    std::memcpy(coordinates, data, size < sizeof(coordinates) ? size : sizeof(coordinates));
    for (int i = 0; i < 3; ++i) {
        CalibPoint p{coordinates[2 * i], coordinates[2 * i + 1]};
        CalibPoint object = __pixToObj(&calib, p, pose);
        CalibPoint pixel = __objToPix(&calib, object, pose);
        __objToPix(&calib, p, pose);
        __pixToObj(nullptr, pixel, pose);
    }
    __freeCalib(&calib);
    return 0;
}
