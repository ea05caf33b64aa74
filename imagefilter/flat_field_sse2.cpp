// The fused flat-field pass with SSE2, the baseline of every build: 16 elements per step.
#include <emmintrin.h>

#include "flat_field_kernels.h"
#include "flat_field_scalar.h"

namespace pralix::imagefilter {
namespace {

// Four vectors of four floats from 16 bytes.
inline void widen(__m128i bytes, __m128& f0, __m128& f1, __m128& f2, __m128& f3) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    f0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
    f1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
    f2 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero));
    f3 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero));
}

// source / flat, with a zero flat (a zero 8-bit reference made in registers) giving 0.
inline __m128 divideOrZero(__m128 source, __m128 flat) {
    const __m128 isZero = _mm_cmpeq_ps(flat, _mm_setzero_ps());
    return _mm_andnot_ps(isZero, _mm_div_ps(source, flat));
}

// Product and sum each rounded: the scaled conversion of processors without FMA.
inline __m128 scale(__m128 quotient, __m128 gain, __m128 offset) {
    return _mm_add_ps(_mm_mul_ps(quotient, gain), offset);
}

inline __m128i pack(__m128 r0, __m128 r1, __m128 r2, __m128 r3) {
    const __m128i low = _mm_packs_epi32(_mm_cvtps_epi32(r0), _mm_cvtps_epi32(r1));
    const __m128i high = _mm_packs_epi32(_mm_cvtps_epi32(r2), _mm_cvtps_epi32(r3));
    return _mm_packus_epi16(low, high);
}

}  // namespace

void correctRunSse2(const FlatFieldRun& run) {
    // SSE2 has no fused multiply-add: a fused result is made element by element (only where
    // OpenCV fuses while this path is forced, or on processors with FMA but without AVX2).
    if (run.fused) {
        correctElements(run, 0);
        return;
    }
    const __m128 gain = _mm_set1_ps(run.gain);
    const __m128 offset = _mm_set1_ps(run.offset);
    const __m128 inverse = _mm_set1_ps(run.inverse);
    size_t i = 0;
    for (; i + 16 <= run.count; i += 16) {
        __m128 s0, s1, s2, s3;
        widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.source + i)), s0, s1, s2, s3);
        __m128 q0, q1, q2, q3;
        if (run.flat != nullptr) {
            q0 = _mm_div_ps(s0, _mm_loadu_ps(run.flat + i));
            q1 = _mm_div_ps(s1, _mm_loadu_ps(run.flat + i + 4));
            q2 = _mm_div_ps(s2, _mm_loadu_ps(run.flat + i + 8));
            q3 = _mm_div_ps(s3, _mm_loadu_ps(run.flat + i + 12));
        } else {
            __m128 r0, r1, r2, r3;
            widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.reference + i)), r0, r1, r2,
                  r3);
            q0 = divideOrZero(s0, _mm_mul_ps(r0, inverse));
            q1 = divideOrZero(s1, _mm_mul_ps(r1, inverse));
            q2 = divideOrZero(s2, _mm_mul_ps(r2, inverse));
            q3 = divideOrZero(s3, _mm_mul_ps(r3, inverse));
        }
        const __m128i bytes = pack(scale(q0, gain, offset), scale(q1, gain, offset),
                                   scale(q2, gain, offset), scale(q3, gain, offset));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(run.destination + i), bytes);
    }
    correctElements(run, i);
}

}  // namespace pralix::imagefilter
