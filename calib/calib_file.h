// The calibration file format and its loader, shared by PralixCalib and the array library.
#pragma once

#include "calib.h"

namespace pralix::calib {

// Loads the calibration file at path into calib and pose; the behaviour and result of
// __loadPose2D (interfaces/calib.h). Not thread-safe for the same calib or pose; otherwise any
// number of threads may load at once. Throws std::bad_alloc when memory runs out.
int loadCalibFile(const char* path, Calib* calib, CalibMatrix* pose);

}  // namespace pralix::calib
