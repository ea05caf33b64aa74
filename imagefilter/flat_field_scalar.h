// Element-by-element correction with the float arithmetic of OpenCV's three operations, shared
// by every kernel for the elements its vectors leave over, and a fused multiply-add that is
// exact on any processor.
//
// Everything here has internal linkage: each kernel's source (some compiled for AVX2 or
// AVX-512) gets its own copy, and none can stand in for another's.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "flat_field_kernels.h"

namespace pralix::imagefilter {
namespace {

// a x b + c rounded once to float, as a hardware fused multiply-add gives it, on processors
// without one. The product of two floats is exact in double; the sum is rounded to double "to
// odd" (the rounded sum, moved one unit toward the exact sum when it was inexact and its last
// bit is even), and a value rounded to odd at 53 bits rounds to nearest at 24 bits exactly as
// the exact value does. Finite arguments only.
inline float fusedMultiplyAdd(float a, float b, float c) {
    const double product = double(a) * double(b);
    const double sum = product + double(c);
    // The error of the sum, exactly (Knuth's two-sum).
    const double back = sum - product;
    const double error = (product - (sum - back)) + (double(c) - back);
    if (error != 0.0) {
        uint64_t bits;
        std::memcpy(&bits, &sum, sizeof bits);
        if ((bits & 1) == 0) {
            // Sign and magnitude: one unit more magnitude when the error points away from zero.
            bits += ((error > 0.0) == (sum > 0.0)) ? 1 : uint64_t(-1);
            double odd;
            std::memcpy(&odd, &bits, sizeof odd);
            return float(odd);
        }
    }
    return float(sum);
}

// The 8-bit result of one float result: rounded to nearest (halves to even) in the processor's
// current rounding mode and saturated, as OpenCV's conversion does.
inline uint8_t saturateToByte(float value) {
    const int rounded = _mm_cvtss_si32(_mm_set_ss(value));
    return uint8_t(rounded < 0 ? 0 : rounded > 255 ? 255 : rounded);
}

// Elements [begin, run.count) of run, one at a time.
inline void correctElements(const FlatFieldRun& run, size_t begin) {
    for (size_t i = begin; i < run.count; ++i) {
        float quotient;
        if (run.flat != nullptr) {
            quotient = float(run.source[i]) / run.flat[i];
        } else {
            const float flat = float(run.reference[i]) * run.inverse;
            quotient = flat == 0.0f ? 0.0f : float(run.source[i]) / flat;
        }
        const float result = run.fused ? fusedMultiplyAdd(quotient, run.gain, run.offset)
                                       : quotient * run.gain + run.offset;
        run.destination[i] = saturateToByte(result);
    }
}

}  // namespace
}  // namespace pralix::imagefilter
