/* The calibration interface of PralixCalib: loading a calibration file and mapping single
 * points between pixel and object (world) coordinates. Plain C, usable from C and C++. */
#pragma once

#include <stdint.h>

#ifndef PRALIX_EXPORT
#if defined(_WIN32)
#define PRALIX_EXPORT __declspec(dllexport)
#else
#define PRALIX_EXPORT __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A point of two single-precision floats: x (first coordinate), then y. */
typedef struct CalibPoint {
    float x;
    float y;
} CalibPoint;

/* A 3x3 matrix of nine floats m0 ... m8, row-major: rows (m0 m1 m2), (m3 m4 m5), (m6 m7 m8).
 * A point (x, y) is mapped as the row vector (x, y, 1) times the matrix, so the translation
 * sits in m6 and m7 and the projective terms in m2 and m5. The identity is 1,0,0,0,1,0,0,0,1. */
typedef struct CalibMatrix {
    float m[9];
} CalibMatrix;

/* One calibration. The caller provides the storage; __loadPose2D fills it. A zero-filled
 * Calib is the empty calibration. All numbers are 32-bit. */
typedef struct Calib {
    int32_t model;     /* "Model": 0 without a polynomial, 3 with one */
    float pixDin[9];   /* "PixDin": pixel -> Din plane, row-major as CalibMatrix */
    int32_t polyCount; /* number of coefficient pairs in poly; 0 = no polynomial */
    float* poly;       /* "Polynomial": polyCount pairs (first-coordinate coefficient,
                          second-coordinate coefficient); owned, released by __freeCalib */
    int32_t order;     /* "Order": order N of the distortion polynomial */
    float dinBox[4];   /* "DinBox": first min, second min, first max, second max of the Din plane */
} Calib;

/* Fills the whole of *calib with zeros and returns calib. calib must not be null. Call it once
 * on fresh storage before the first load. */
PRALIX_EXPORT Calib* __initCalib(Calib* calib);

/* Releases calib->poly (when set) and fills the whole of *calib with zeros. Null is ignored. */
PRALIX_EXPORT void __freeCalib(Calib* calib);

/* Loads the calibration file at path into *calib and its "PinObj" pose into *pose.
 *
 * Returns 1 when the file gave a usable calibration: at least one section header was read,
 * reading was not stopped by a malformed line, and either "Model" is 0 without a polynomial or
 * "Model" is 3 with one. Returns 0 otherwise:
 * - path, calib or pose null, or the file cannot be opened: nothing is touched;
 * - a "PixDin", "DinBox" or "PinObj" value without its exact number of values stops reading at
 *   that line; what was read before it stays in *calib and *pose;
 * - model and polynomial that do not agree, or no section header: the data read stays.
 * Before reading, *calib is filled with zeros (without releasing anything: release a Calib that
 * holds a polynomial with __freeCalib before loading it again) and *pose is set to the identity.
 * Lines of any length are read whole. Writes no message anywhere. */
PRALIX_EXPORT int __loadPose2D(const char* path, Calib* calib, CalibMatrix* pose);

/* Maps a pixel to the object plane: through pixDin into the Din plane, clamped to dinBox,
 * corrected by the distortion polynomial into the Pin plane, and through pose into object
 * coordinates. With calib null, the pixel is mapped through pose alone. Pure function; every
 * input yields a point (a zero projective denominator gives (0, 0) for that mapping). */
PRALIX_EXPORT CalibPoint __pixToObj(const Calib* calib, CalibPoint pixel, CalibMatrix pose);

/* Maps an object point back to a pixel: the inverse of __pixToObj, with the polynomial inverted
 * by one Newton step from the start value (exact up to float rounding for polynomials of order 0
 * and 1). With calib null, the point is mapped through the inverse pose alone. A pose, or with a
 * calib a pixDin, that has no inverse (determinant exactly 0) gives the point (0, 0). Pure
 * function. */
PRALIX_EXPORT CalibPoint __objToPix(const Calib* calib, CalibPoint object, CalibMatrix pose);

#ifdef __cplusplus
}
#endif
