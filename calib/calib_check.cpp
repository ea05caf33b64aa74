// The problems of a loaded calibration that the loader accepts.
#include "calib_check.h"

#include <cmath>
#include <cstdint>

namespace pralix::calib {

namespace {

// Stops at the first NaN or infinity; a count of 0 gives true.
bool allFinite(const float* values, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}

std::string notFinite(const char* key, const char* consequence) {
    return std::string(key) + " holds a number that is not finite: " + consequence;
}

}  // namespace

std::vector<std::string> calibrationProblems(const Calib& calib, const CalibMatrix& pose) {
    std::vector<std::string> problems;
    if (!allFinite(calib.pixDin, 9)) problems.push_back(notFinite("PixDin", "points map to NaN"));
    // A null or empty polynomial is no problem in itself, and the order is then not examined.
    const bool hasPairs = calib.poly != nullptr && calib.polyCount > 0;
    if (hasPairs) {
        // The mapping applies a polynomial only when it has exactly (N+1)(N+2)/2 pairs.
        const int64_t order = calib.order;
        // A negative order is ruled out before the formula, which could otherwise fit by chance:
        // order -3 gives (-2)(-1)/2 = 1, the count of a single pair.
        if (order < 0) {
            problems.push_back("Order is " + std::to_string(order) +
                               ": no distortion correction is applied");
        } else if (const int64_t needed = (order + 1) * (order + 2) / 2;
                   needed != calib.polyCount) {
            // The 64-bit order keeps the product from overflowing. Order 2 needs 3 * 4 / 2 = 6
            // pairs.
            problems.push_back("Polynomial has " + std::to_string(calib.polyCount) +
                               " pairs; order " + std::to_string(order) + " needs " +
                               std::to_string(needed) + ": no distortion correction is applied");
        } else if (!allFinite(calib.poly, 2 * int64_t{calib.polyCount})) {
            // Reached only when the count fits, because the coefficients of a polynomial that is
            // not applied cannot affect a point.
            problems.push_back(notFinite("Polynomial", "points map to NaN"));
        }
    }
    if (!allFinite(calib.dinBox, 4)) problems.push_back(notFinite("DinBox", "points map to NaN"));
    if (!allFinite(pose.m, 9)) problems.push_back(notFinite("PinObj", "points map to NaN"));
    return problems;
}

}  // namespace pralix::calib
