// The C exports of PralixCalib over the calibration core. No exception leaves an export.
#include <cstdlib>
#include <cstring>
#include <new>

#include "calib.h"
#include "calib_file.h"
#include "calib_mapping.h"

extern "C" {

PRALIX_EXPORT Calib* __initCalib(Calib* calib) {
    if (calib != nullptr) std::memset(calib, 0, sizeof(*calib));
    return calib;
}

PRALIX_EXPORT void __freeCalib(Calib* calib) {
    if (calib == nullptr) return;
    std::free(calib->poly);
    std::memset(calib, 0, sizeof(*calib));
}

PRALIX_EXPORT int __loadPose2D(const char* path, Calib* calib, CalibMatrix* pose) {
    try {
        return pralix::calib::loadCalibFile(path, calib, pose);
    } catch (...) {
        // Out of memory while reading: the calibration is not usable.
        return 0;
    }
}

PRALIX_EXPORT CalibPoint __pixToObj(const Calib* calib, CalibPoint pixel, CalibMatrix pose) {
    return pralix::calib::pixToObj(calib, pixel, pose);
}

PRALIX_EXPORT CalibPoint __objToPix(const Calib* calib, CalibPoint object, CalibMatrix pose) {
    return pralix::calib::objToPix(calib, object, pose);
}

}  // extern "C"
