// Batches of points through the projection and the object-to-pixel mapping of calib_mapping.h:
// a portable loop and vectorised kernels (SSE2, the baseline of every x86 target we build, and
// AVX2, chosen at run time), all of which give the scalar functions' results bit for bit.
// ObjectToPixel::map and projectPoints pick the kernel; tests call each one directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "calib.h"

namespace pralix::calib::batch {

// What the object-to-pixel mapping of an invertible pose and calibration needs, copied into one
// flat record. poly is null when the calibration holds no usable polynomial.
struct BatchMapping {
    float inversePose[9];
    float inversePixDin[9];
    float dinBox[4];
    const float* poly;
    int32_t order;
    int64_t polyCount;
};

// out[i] := project(m, in[i]) for count points; out may be in.
void projectPortable(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count);
// out[i] := the object-to-pixel mapping of in[i] with a calibration; out may be in.
void objectToPixelPortable(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                           size_t count);

// True when the kernels below exist in this build (x86 targets).
bool haveVectorKernels();
// True when this processor runs the AVX2 kernels.
bool hasAvx2();
void projectSse2(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count);
void objectToPixelSse2(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                       size_t count);
void projectAvx2(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count);
void objectToPixelAvx2(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                       size_t count);

}  // namespace pralix::calib::batch
