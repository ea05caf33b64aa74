// The fused flat-field pass with AVX-512 (AVX512F): 64 elements per step. Compiled with
// -mavx512f -mfma and called only when the processor has AVX512F.
#include <immintrin.h>

#include "flat_field_kernels.h"
#include "flat_field_scalar.h"

namespace pralix::imagefilter {
namespace {

inline __m512 widen(const uint8_t* bytes) {
    return _mm512_cvtepi32_ps(
        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))));
}

template <bool kStream>
inline __m512 quotient(const FlatFieldRun& run, size_t i, __m512 inverse) {
    const __m512 source = widen(run.source + i);
    if (kStream) return _mm512_div_ps(source, _mm512_loadu_ps(run.flat + i));
    const __m512 flat = _mm512_mul_ps(widen(run.reference + i), inverse);
    const __mmask16 nonZero = _mm512_cmp_ps_mask(flat, _mm512_setzero_ps(), _CMP_NEQ_UQ);
    return _mm512_maskz_div_ps(nonZero, source, flat);
}

// Rounded (current rounding mode, halves to even by default), clamped below at 0 and narrowed
// with unsigned saturation: the saturated 8-bit value of every result below 2^31.
template <bool kFused>
inline __m128i toBytes(__m512 quotient, __m512 gain, __m512 offset) {
    const __m512 result = kFused ? _mm512_fmadd_ps(quotient, gain, offset)
                                 : _mm512_add_ps(_mm512_mul_ps(quotient, gain), offset);
    const __m512i rounded = _mm512_max_epi32(_mm512_cvtps_epi32(result), _mm512_setzero_si512());
    return _mm512_cvtusepi32_epi8(rounded);
}

template <bool kStream, bool kFused>
void correct(const FlatFieldRun& run) {
    const __m512 gain = _mm512_set1_ps(run.gain);
    const __m512 offset = _mm512_set1_ps(run.offset);
    const __m512 inverse = _mm512_set1_ps(run.inverse);
    size_t i = 0;
    for (; i + 64 <= run.count; i += 64) {
        for (size_t k = 0; k < 64; k += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(run.destination + i + k),
                             toBytes<kFused>(quotient<kStream>(run, i + k, inverse), gain, offset));
        }
    }
    correctElements(run, i);
}

}  // namespace

void correctRunAvx512(const FlatFieldRun& run) {
    if (run.flat != nullptr) {
        run.fused ? correct<true, true>(run) : correct<true, false>(run);
    } else {
        run.fused ? correct<false, true>(run) : correct<false, false>(run);
    }
}

}  // namespace pralix::imagefilter
