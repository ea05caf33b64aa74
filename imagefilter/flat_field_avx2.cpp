// The fused flat-field pass with AVX2 and FMA: 32 elements per step. Compiled with -mavx2 -mfma
// and called only when the processor has both.
#include <immintrin.h>

#include "flat_field_kernels.h"
#include "flat_field_scalar.h"

namespace pralix::imagefilter {
namespace {

// Loads exactly 8 bytes, so a full step reads nothing past the run.
inline __m256 widen(const uint8_t* bytes) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes))));
}

// The divisor comes from run.flat when kStream is set, otherwise from reference x inverse;
// executeFused leaves the unused pointer null.
template <bool kStream>
inline __m256 quotient(const FlatFieldRun& run, size_t i, __m256 inverse) {
    const __m256 source = widen(run.source + i);
    if (kStream) return _mm256_div_ps(source, _mm256_loadu_ps(run.flat + i));
    const __m256 flat = _mm256_mul_ps(widen(run.reference + i), inverse);
    const __m256 isZero = _mm256_cmp_ps(flat, _mm256_setzero_ps(), _CMP_EQ_OQ);
    // A zero reference would give infinity or NaN; clearing those elements yields 0, as dividing
    // by the infinity m_flat holds there does.
    return _mm256_andnot_ps(isZero, _mm256_div_ps(source, flat));
}

template <bool kFused>
inline __m256i scaleAndRound(__m256 quotient, __m256 gain, __m256 offset) {
    const __m256 result = kFused ? _mm256_fmadd_ps(quotient, gain, offset)
                                 : _mm256_add_ps(_mm256_mul_ps(quotient, gain), offset);
    // Halves go to even by default: 2.5 becomes 2. A result of 2^31 or more would become the most
    // negative integer and pack to 0, so execute keeps such runs away.
    return _mm256_cvtps_epi32(result);
}

template <bool kStream, bool kFused>
void correct(const FlatFieldRun& run) {
    const __m256 gain = _mm256_set1_ps(run.gain);
    const __m256 offset = _mm256_set1_ps(run.offset);
    const __m256 inverse = _mm256_set1_ps(run.inverse);
    // The packs work within 128-bit lanes; this puts the 32-bit groups back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= run.count; i += 32) {
        const __m256i r0 = scaleAndRound<kFused>(quotient<kStream>(run, i, inverse), gain, offset);
        const __m256i r1 =
            scaleAndRound<kFused>(quotient<kStream>(run, i + 8, inverse), gain, offset);
        const __m256i r2 =
            scaleAndRound<kFused>(quotient<kStream>(run, i + 16, inverse), gain, offset);
        const __m256i r3 =
            scaleAndRound<kFused>(quotient<kStream>(run, i + 24, inverse), gain, offset);
        // Both packs saturate: 300 ends as 255, -5 as 0. All 32 source bytes are already read, so
        // destination may equal source.
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(r0, r1), _mm256_packs_epi32(r2, r3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(run.destination + i),
                            _mm256_permutevar8x32_epi32(bytes, order));
    }
    // With a count of 70, i is 64 here and 6 elements remain.
    correctElements(run, i);
}

}  // namespace

// Chooses the variant once per run, keeping both tests out of the loop.
void correctRunAvx2(const FlatFieldRun& run) {
    if (run.flat != nullptr) {
        run.fused ? correct<true, true>(run) : correct<true, false>(run);
    } else {
        run.fused ? correct<false, true>(run) : correct<false, false>(run);
    }
}

}  // namespace pralix::imagefilter
