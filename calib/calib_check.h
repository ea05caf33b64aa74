// What a loaded calibration holds that its file format accepts but that maps points otherwise
// than its author meant: a polynomial that is not applied, numbers that are not finite.
#pragma once

#include <string>
#include <vector>

#include "calib.h"

namespace pralix::calib {

// One plain sentence per problem of a loaded calibration and pose, in file order, e.g.
// "Polynomial has 13 pairs; order 3 needs 10: no distortion correction is applied". Empty when
// the calibration maps as its file says. Thread-safe (reads only).
std::vector<std::string> calibrationProblems(const Calib& calib, const CalibMatrix& pose);

}  // namespace pralix::calib
