// The batch kernels four points at a time with SSE2, the baseline of our 32 and 64-bit x86
// targets.
#include "calib_mapping_batch.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>

namespace pralix::calib::batch {
namespace {

struct Sse2 {
    using F = __m128;
    static constexpr size_t kWidth = 4;
    static F set1(float v) { return _mm_set1_ps(v); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    static F neg(F a) { return _mm_xor_ps(a, _mm_set1_ps(-0.0f)); }
    static F lt(F a, F b) { return _mm_cmplt_ps(a, b); }  // ordered
    static F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }  // ordered
    static F eq(F a, F b) { return _mm_cmpeq_ps(a, b); }  // ordered
    static F ne(F a, F b) { return _mm_cmpneq_ps(a, b); }  // unordered: true for NaN
    static F select(F mask, F a, F b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    // x0 y0 x1 y1 | x2 y2 x3 y3 -> x0 x1 x2 x3, y0 y1 y2 y3.
    static void loadPoints(const CalibPoint* p, F& x, F& y) {
        const F a = _mm_loadu_ps(&p[0].x), b = _mm_loadu_ps(&p[2].x);
        x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void storePoints(CalibPoint* p, F x, F y) {
        _mm_storeu_ps(&p[0].x, _mm_unpacklo_ps(x, y));
        _mm_storeu_ps(&p[2].x, _mm_unpackhi_ps(x, y));
    }
};

#include "point_batch_kernel.h"

}  // namespace

bool haveVectorKernels() { return true; }

void projectSse2(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count) {
    PointBatch<Sse2>::run(BatchMapping{}, false, m, in, out, count);
}

void objectToPixelSse2(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                       size_t count) {
    PointBatch<Sse2>::run(mapping, true, nullptr, in, out, count);
}

}  // namespace pralix::calib::batch
#else
namespace pralix::calib::batch {
bool haveVectorKernels() { return false; }
void projectSse2(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count) {
    projectPortable(m, in, out, count);
}
void objectToPixelSse2(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                       size_t count) {
    objectToPixelPortable(mapping, in, out, count);
}
}  // namespace pralix::calib::batch
#endif
