// Pixel/object point mapping: projective mappings, matrix inverse, distortion polynomial and its
// inversion by a Newton step. Compiled without floating-point contraction so that every product
// and sum rounds to float exactly in the order written.
#include "calib_mapping.h"

#include <cstdint>
#include <cstring>

#include "calib_mapping_batch.h"

namespace pralix::calib {

CalibPoint project(const float m[9], CalibPoint p) {
    float X = p.x * m[0] + p.y * m[3] + m[6];
    float Y = p.x * m[1] + p.y * m[4] + m[7];
    float W = p.x * m[2] + p.y * m[5] + m[8];
    // Only an exact zero is caught; a tiny W goes on to give very large coordinates, and a NaN W
    // gives NaN.
    if (W == 0.0f) return {0.0f, 0.0f};
    // One reciprocal and two products can round differently from two divisions, so any other
    // implementation that must agree bit for bit has to divide the same way.
    float r = 1.0f / W;
    return {X * r, Y * r};
}

// The two arrays must not overlap: out[0] is written before m[0] is read for out[4].
bool invert(const float m[9], float out[9]) {
    // With a last column of exactly (0, 0, 1) the inverse gets the same exact column, so W stays 1
    // for finite points. Example: scales 2 and 4 with shift (6, 8) give r = 8, scales 0.5 and 0.25
    // and shift (-3, -2); (1, 1) maps to (8, 12) and back.
    if (m[2] == 0.0f && m[5] == 0.0f && m[8] == 1.0f) {
        float r = m[0] * m[4] - m[1] * m[3];
        if (r == 0.0f) {
            std::memset(out, 0, 9 * sizeof(float));
            return false;
        }
        float s = 1.0f / r;
        out[0] = m[4] * s;
        out[1] = -m[1] * s;
        out[2] = 0.0f;
        out[3] = -m[3] * s;
        out[4] = m[0] * s;
        out[5] = 0.0f;
        out[6] = (m[7] * m[3] - m[6] * m[4]) * s;
        out[7] = (m[6] * m[1] - m[7] * m[0]) * s;
        out[8] = 1.0f;
        return true;
    }
    // Expansion along the first column m[0], m[3], m[6]; the three bracketed cofactors return
    // below, scaled by 1/d, as out[1], out[0] and out[2].
    float d = (m[7] * m[2] - m[1] * m[8]) * m[3] + (m[4] * m[8] - m[7] * m[5]) * m[0] +
              (m[1] * m[5] - m[4] * m[2]) * m[6];
    if (d == 0.0f) {
        std::memset(out, 0, 9 * sizeof(float));
        return false;
    }
    float s = 1.0f / d;
    out[0] = (m[4] * m[8] - m[7] * m[5]) * s;
    out[1] = (m[7] * m[2] - m[1] * m[8]) * s;
    out[2] = (m[1] * m[5] - m[4] * m[2]) * s;
    out[3] = (m[6] * m[5] - m[3] * m[8]) * s;
    out[4] = (m[0] * m[8] - m[6] * m[2]) * s;
    out[5] = (m[3] * m[2] - m[0] * m[5]) * s;
    out[6] = (m[7] * m[3] - m[6] * m[4]) * s;
    out[7] = (m[6] * m[1] - m[7] * m[0]) * s;
    out[8] = (m[4] * m[0] - m[1] * m[3]) * s;
    return true;
}

bool hasPolynomial(const Calib& calib) {
    // A negative order must fail here, since the formula below can yield a positive count for it.
    if (calib.poly == nullptr || calib.order < 0) return false;
    int64_t n = calib.order;
    return int64_t{calib.polyCount} == (n + 1) * (n + 2) / 2;
}

// Terms in the order of the file: for each power i of u from 0 to N, the powers j of v from 0 to
// N - i, so group i starts after the (N + 1) + N + ... + (N - i + 2) terms of the groups before it
// and pair K - 1 is the single term u^N. Both components are evaluated in one pass; dR/du gathers
// through the outer loop, dR/dv through the inner ones.
PolynomialValue evaluatePolynomial(const Calib& calib, float u, float v) {
    PolynomialValue result{{0.0f, 0.0f}, 0.0f, 0.0f, 0.0f, 0.0f};
    // A zero offset with zero derivatives lets callers run the same arithmetic without a
    // polynomial: the point simply stays where it is.
    if (!hasPolynomial(calib)) return result;
    const int n = calib.order;
    const float* c = calib.poly;  // pairs: c[2k] for x, c[2k + 1] for y
    const int64_t count = calib.polyCount;

    // Starts from the u^N pair, the last one. For N = 2 the pairs are 1, v, v^2, u, uv, u^2: the
    // start is pair 5, then the groups begin at pair 3 (size 2) and pair 0 (size 3). For N = 0 the
    // loop does not run and the constant is the result.
    float rx = c[2 * (count - 1)], ry = c[2 * (count - 1) + 1];
    float rxu = 0.0f, ryu = 0.0f, rxv = 0.0f, ryv = 0.0f;
    int64_t groupStart = count - 1;
    for (int i = n - 1; i >= 0; --i) {
        const int64_t groupSize = n - i + 1;
        groupStart -= groupSize;
        const float* g = c + 2 * groupStart;
        float qx = g[2 * (groupSize - 1)], qy = g[2 * (groupSize - 1) + 1];
        float qxv = 0.0f, qyv = 0.0f;
        for (int64_t j = groupSize - 2; j >= 0; --j) {
            // The derivative must advance before the value, as it needs the value of the previous
            // step. For 1 + 2v + 3v^2 at v = 2, qx goes 3, 8, 17 while qxv goes 0, 3, 14.
            qxv = qxv * v + qx;
            qyv = qyv * v + qy;
            qx = qx * v + g[2 * j];
            qy = qy * v + g[2 * j + 1];
        }
        // The same order holds in u: rxu and ryu take rx and ry before these are updated. The v
        // derivatives are plain Horner sums in u whose coefficients are the groups' own v
        // derivatives.
        rxu = rxu * u + rx;
        ryu = ryu * u + ry;
        rxv = rxv * u + qxv;
        ryv = ryv * u + qyv;
        rx = rx * u + qx;
        ry = ry * u + qy;
    }
    result.value = {rx, ry};
    result.pu = rxu;
    result.pv = rxv;
    result.qu = ryu;
    result.qv = ryv;
    return result;
}

// The box is laid out as low x, low y, high x, high y. The high limit is applied last, so it wins
// if the limits are crossed.
CalibPoint clampToBox(const Calib& calib, CalibPoint p) {
    const float* b = calib.dinBox;
    if (p.x < b[0]) p.x = b[0];
    if (p.x > b[2]) p.x = b[2];
    if (p.y < b[1]) p.y = b[1];
    if (p.y > b[3]) p.y = b[3];
    return p;
}

CalibPoint pixToObj(const Calib* calib, CalibPoint pixel, const CalibMatrix& pose) {
    if (calib == nullptr) return project(pose.m, pixel);
    // Clamping comes before the polynomial, so for a finite point it is evaluated only at the box
    // limits or within them.
    CalibPoint din = clampToBox(*calib, project(calib->pixDin, pixel));
    CalibPoint d = evaluatePolynomial(*calib, din.x, din.y).value;
    // The polynomial yields an offset to add to the point, not a corrected position.
    return project(pose.m, {din.x + d.x, din.y + d.y});
}

ObjectToPixel::ObjectToPixel(const Calib* calib, const CalibMatrix& pose) : calib_(calib) {
    invertible_ = invert(pose.m, inversePose_);
    std::memset(inversePixDin_, 0, sizeof(inversePixDin_));
    // Can only clear the flag, so a pose without an inverse stays decisive. Without a calibration
    // the pose alone decides.
    if (calib_ != nullptr && !invert(calib_->pixDin, inversePixDin_)) invertible_ = false;
}

CalibPoint ObjectToPixel::operator()(CalibPoint object) const {
    // Without an inverse there is no pixel for any object point; (0, 0) is the same point that
    // the zero-denominator rule gives.
    if (!invertible_) return {0.0f, 0.0f};
    if (calib_ == nullptr) return project(inversePose_, object);

    const Calib& calib = *calib_;
    CalibPoint pin = clampToBox(calib, project(inversePose_, object));
    const float A = pin.x, B = pin.y;
    CalibPoint start = evaluatePolynomial(calib, A, B).value;
    // First guess: subtract the offset found at the target itself, which is close when the offset
    // changes little over its own length.
    float a = A - start.x;
    float b = B - start.y;

    // One Newton step on (a + Px(a, b), b + Py(a, b)) = (A, B).
    PolynomialValue p = evaluatePolynomial(calib, a, b);
    // Determinant of the Jacobian [1 + pu, pv; qu, 1 + qv]; ru and rv are what the guess still
    // misses. With Px = 0.1u, Py = 0 and A = 11, the guess is 9.9, D = 1.1, ru = 0.11, and the
    // step lands on 10, where 10 + 1 = 11.
    float D = (1.0f + p.pu) * (1.0f + p.qv) - p.pv * p.qu;
    float ru = A - a - p.value.x;
    float rv = B - b - p.value.y;
    // A singular Jacobian leaves the first guess as the result.
    if (D != 0.0f) {
        float t = 1.0f / D;
        a = a + ((1.0f + p.qv) * t * ru - p.pv * t * rv);
        b = b + (-p.qu * t * ru + (1.0f + p.pu) * t * rv);
    }
    return project(inversePixDin_, {a, b});
}

void ObjectToPixel::map(const CalibPoint* in, CalibPoint* out, size_t count) const {
    // The branches follow operator() case by case, so both give the same point for the same input.
    if (!invertible_) {
        for (size_t i = 0; i < count; ++i) out[i] = {0.0f, 0.0f};
        return;
    }
    if (calib_ == nullptr) {
        projectPoints(inversePose_, in, out, count);
        return;
    }
    batch::BatchMapping mapping;
    std::memcpy(mapping.inversePose, inversePose_, sizeof(inversePose_));
    std::memcpy(mapping.inversePixDin, inversePixDin_, sizeof(inversePixDin_));
    std::memcpy(mapping.dinBox, calib_->dinBox, sizeof(mapping.dinBox));
    // A polynomial that does not fit its order is passed on as null with zero order and count,
    // which means no offset.
    const bool polynomial = hasPolynomial(*calib_);
    mapping.poly = polynomial ? calib_->poly : nullptr;
    mapping.order = polynomial ? calib_->order : 0;
    mapping.polyCount = polynomial ? calib_->polyCount : 0;
    // The widest kernel is tried first; the portable loop is the fallback.
    if (batch::hasAvx2()) {
        batch::objectToPixelAvx2(mapping, in, out, count);
    } else if (batch::haveVectorKernels()) {
        batch::objectToPixelSse2(mapping, in, out, count);
    } else {
        batch::objectToPixelPortable(mapping, in, out, count);
    }
}

void projectPoints(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count) {
    if (batch::hasAvx2()) {
        batch::projectAvx2(m, in, out, count);
    } else if (batch::haveVectorKernels()) {
        batch::projectSse2(m, in, out, count);
    } else {
        batch::projectPortable(m, in, out, count);
    }
}

namespace batch {

bool hasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    // Evaluated once, on the first call. Both the vector kernels and the processor's AVX2 support
    // are required.
    static const bool supported = haveVectorKernels() && __builtin_cpu_supports("avx2");
    return supported;
#else
    return false;
#endif
}

void projectPortable(const float m[9], const CalibPoint* in, CalibPoint* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = project(m, in[i]);
}

// The calibrated branch of ObjectToPixel::operator(), point by point, from the flat record.
void objectToPixelPortable(const BatchMapping& mapping, const CalibPoint* in, CalibPoint* out,
                           size_t count) {
    Calib calib{};
    std::memcpy(calib.pixDin, mapping.inversePixDin, sizeof(calib.pixDin));
    std::memcpy(calib.dinBox, mapping.dinBox, sizeof(calib.dinBox));
    // The cast only satisfies the field's type: the coefficients are read, never written, and the
    // local record does not own them, so it must not be freed.
    calib.poly = const_cast<float*>(mapping.poly);
    calib.order = mapping.order;
    calib.polyCount = int32_t(mapping.polyCount);
    // Repeats the arithmetic of operator() step by step; a change to one, even in the order of
    // operations, must be made in the other. in[i] is read before out[i] is written, so mapping in
    // place works.
    for (size_t i = 0; i < count; ++i) {
        const CalibPoint pin = clampToBox(calib, project(mapping.inversePose, in[i]));
        const float A = pin.x, B = pin.y;
        const CalibPoint start = evaluatePolynomial(calib, A, B).value;
        float a = A - start.x;
        float b = B - start.y;
        const PolynomialValue p = evaluatePolynomial(calib, a, b);
        const float D = (1.0f + p.pu) * (1.0f + p.qv) - p.pv * p.qu;
        const float ru = A - a - p.value.x;
        const float rv = B - b - p.value.y;
        if (D != 0.0f) {
            const float t = 1.0f / D;
            a = a + ((1.0f + p.qv) * t * ru - p.pv * t * rv);
            b = b + (-p.qu * t * ru + (1.0f + p.pu) * t * rv);
        }
        out[i] = project(mapping.inversePixDin, {a, b});
    }
}

}  // namespace batch

CalibPoint objToPix(const Calib* calib, CalibPoint object, const CalibMatrix& pose) {
    // Inverts the matrices on every call; for many points, build one ObjectToPixel and reuse it.
    return ObjectToPixel(calib, pose)(object);
}

}  // namespace pralix::calib
