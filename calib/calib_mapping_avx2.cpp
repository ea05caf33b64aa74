// The batch kernels eight points at a time with AVX2. This unit alone is compiled for AVX2 (and
// without FMA, so that no product and sum fuse); it includes nothing but the intrinsics and
// plain C declarations, so that no inline function of a shared header is emitted here in an
// AVX2 form that the rest of the program could end up calling. Only called after hasAvx2().
#include "calib_mapping_batch.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace pralix::calib::batch {
namespace {

struct Avx2 {
    using F = __m256;
    static constexpr size_t kWidth = 8;
    static F set1(float v) { return _mm256_set1_ps(v); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F neg(F a) { return _mm256_xor_ps(a, _mm256_set1_ps(-0.0f)); }
    static F lt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static F ne(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
    static F select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
    // Points 0 1 2 3 | 4 5 6 7 -> x of 0 1 4 5 | 2 3 6 7 (and y likewise); storePoints undoes it.
    static void loadPoints(const CalibPoint* p, F& x, F& y) {
        const F a = _mm256_loadu_ps(&p[0].x), b = _mm256_loadu_ps(&p[4].x);
        x = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        y = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void storePoints(CalibPoint* p, F x, F y) {
        _mm256_storeu_ps(&p[0].x, _mm256_unpacklo_ps(x, y));
        _mm256_storeu_ps(&p[4].x, _mm256_unpackhi_ps(x, y));
    }
};

#include "point_batch_kernel.h"

}  // namespace

void projectAvx2(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count) {
    PointBatch<Avx2>::run(BatchMapping{}, false, m, in, out, count);
}

void objectToPixelAvx2(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                       size_t count) {
    PointBatch<Avx2>::run(mapping, true, nullptr, in, out, count);
}

}  // namespace pralix::calib::batch
#else
namespace pralix::calib::batch {
void projectAvx2(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count) {
    projectSse2(m, in, out, count);
}
void objectToPixelAvx2(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                       size_t count) {
    objectToPixelSse2(mapping, in, out, count);
}
}  // namespace pralix::calib::batch
#endif
