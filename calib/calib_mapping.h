// Point mapping between pixel and object coordinates through a calibration and a pose, in single
// precision and in a fixed order of operations, shared by PralixCalib and the array library.
#pragma once

#include <cstddef>

#include "calib.h"

namespace pralix::calib {

// The row vector (x, y, 1) times the row-major matrix m, divided by its third component; a third
// component of exactly 0 gives (0, 0).
CalibPoint project(const float m[9], CalibPoint p);

// Inverts the row-major matrix m into out. Returns false, leaving out all zeros, when m has no
// inverse (determinant, or in the affine case the 2x2 determinant, exactly 0).
bool invert(const float m[9], float out[9]);

// The distortion polynomial of a calibration and its partial derivatives at one point.
struct PolynomialValue {
    CalibPoint value;  // (Px, Py)
    float pu, pv;      // dPx/du, dPx/dv
    float qu, qv;      // dPy/du, dPy/dv
};

// True when the calibration holds a polynomial whose size fits its order:
// polyCount = (order + 1)(order + 2)/2 with order >= 0.
bool hasPolynomial(const Calib& calib);

// Evaluates the polynomial at (u, v) by the nested Horner scheme; all zero without a polynomial.
PolynomialValue evaluatePolynomial(const Calib& calib, float u, float v);

// Clamps a Din-plane point to the calibration's dinBox; a coordinate that is not a number passes.
CalibPoint clampToBox(const Calib& calib, CalibPoint p);

// Pixel -> object, as __pixToObj.
CalibPoint pixToObj(const Calib* calib, CalibPoint pixel, const CalibMatrix& pose);

// out[i] := project(m, in[i]) for count points, vectorised where the processor allows, with the
// results of project() bit for bit. out may be in.
void projectPoints(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count);

// Object -> pixel, as __objToPix, with the two matrix inverses computed once at construction so
// that whole grids of points map without repeating them. The object borrows calib, which must
// outlive it and stay unchanged. Mapping is const and thread-safe.
class ObjectToPixel {
public:
    ObjectToPixel(const Calib* calib, const CalibMatrix& pose);
    CalibPoint operator()(CalibPoint object) const;
    // out[i] := (*this)(in[i]) for count points, bit for bit, vectorised where the processor
    // allows (about eight times faster than point by point with AVX2). out may be in.
    void map(const CalibPoint* in, CalibPoint* out, size_t count) const;

private:
    const Calib* calib_;
    float inversePose_[9];
    float inversePixDin_[9];
    bool invertible_;
};

// Object -> pixel for one point, as __objToPix.
CalibPoint objToPix(const Calib* calib, CalibPoint object, const CalibMatrix& pose);

}  // namespace pralix::calib
