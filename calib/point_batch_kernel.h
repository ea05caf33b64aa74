// The object-to-pixel mapping of ObjectToPixel::operator() and the projection of project(),
// written once over a vector of float lanes so that each SIMD translation unit instantiates it
// for its own width. Included only by those units, inside an anonymous namespace of each.
//
// Every lane goes through exactly the operations of the scalar code, in its order and with its
// comparisons (ordered for <, >, ==; unordered for !=), and the units are compiled without
// floating-point contraction: each result equals the scalar one bit for bit, NaN and signed
// zeros included. Nothing here is simplified that the scalar code does not simplify (0 * u, for
// example, stays: it is NaN for an infinite u).
//
// V provides: F (a vector of kWidth floats); set1, add, sub, mul, div, neg (sign flip), the masks
// lt, gt, eq (ordered) and ne (unordered), select(mask, a, b) = mask ? a : b; loadPoints and
// storePoints, which move kWidth interleaved (x, y) points to and from two vectors. The lane
// order inside the vectors is the kernel's own business, as long as storePoints undoes
// loadPoints.

template <class V>
struct PointBatch {
    using F = typename V::F;

    // The row vector (x, y, 1) times m, divided by the third component; (0, 0) where that is 0.
    static inline void project(const float* m, F x, F y, F& outX, F& outY) {
        const F X = V::add(V::add(V::mul(x, V::set1(m[0])), V::mul(y, V::set1(m[3]))), V::set1(m[6]));
        const F Y = V::add(V::add(V::mul(x, V::set1(m[1])), V::mul(y, V::set1(m[4]))), V::set1(m[7]));
        const F W = V::add(V::add(V::mul(x, V::set1(m[2])), V::mul(y, V::set1(m[5]))), V::set1(m[8]));
        const F zero = V::set1(0.0f);
        const auto isZero = V::eq(W, zero);
        const F r = V::div(V::set1(1.0f), W);
        outX = V::select(isZero, zero, V::mul(X, r));
        outY = V::select(isZero, zero, V::mul(Y, r));
    }

    struct Polynomial {
        F x, y;        // value
        F pu, pv;      // dPx/du, dPx/dv
        F qu, qv;      // dPy/du, dPy/dv
    };

    // The nested Horner scheme of evaluatePolynomial, term order and all; the derivatives only
    // when asked for (the value never depends on them).
    template <bool kDerivatives>
    static inline Polynomial evaluate(const float* c, int order, int64_t count, F u, F v) {
        Polynomial result;
        F rx = V::set1(c[2 * (count - 1)]), ry = V::set1(c[2 * (count - 1) + 1]);
        F rxu = V::set1(0.0f), ryu = rxu, rxv = rxu, ryv = rxu;
        int64_t groupStart = count - 1;
        for (int i = order - 1; i >= 0; --i) {
            const int64_t groupSize = order - i + 1;
            groupStart -= groupSize;
            const float* g = c + 2 * groupStart;
            F qx = V::set1(g[2 * (groupSize - 1)]), qy = V::set1(g[2 * (groupSize - 1) + 1]);
            F qxv = V::set1(0.0f), qyv = qxv;
            for (int64_t j = groupSize - 2; j >= 0; --j) {
                if (kDerivatives) {
                    qxv = V::add(V::mul(qxv, v), qx);
                    qyv = V::add(V::mul(qyv, v), qy);
                }
                qx = V::add(V::mul(qx, v), V::set1(g[2 * j]));
                qy = V::add(V::mul(qy, v), V::set1(g[2 * j + 1]));
            }
            if (kDerivatives) {
                rxu = V::add(V::mul(rxu, u), rx);
                ryu = V::add(V::mul(ryu, u), ry);
                rxv = V::add(V::mul(rxv, u), qxv);
                ryv = V::add(V::mul(ryv, u), qyv);
            }
            rx = V::add(V::mul(rx, u), qx);
            ry = V::add(V::mul(ry, u), qy);
        }
        result.x = rx;
        result.y = ry;
        result.pu = rxu;
        result.pv = rxv;
        result.qu = ryu;
        result.qv = ryv;
        return result;
    }

    // ObjectToPixel::operator() for an invertible mapping with a calibration; poly is null when
    // the calibration has no polynomial, whose value and derivatives are then 0.
    static inline void objectToPixel(const BatchMapping& s, F x, F y, F& outX, F& outY) {
        F A, B;
        project(s.inversePose, x, y, A, B);
        // clampToBox: each comparison on the value the one before left.
        A = V::select(V::lt(A, V::set1(s.dinBox[0])), V::set1(s.dinBox[0]), A);
        A = V::select(V::gt(A, V::set1(s.dinBox[2])), V::set1(s.dinBox[2]), A);
        B = V::select(V::lt(B, V::set1(s.dinBox[1])), V::set1(s.dinBox[1]), B);
        B = V::select(V::gt(B, V::set1(s.dinBox[3])), V::set1(s.dinBox[3]), B);

        const F zero = V::set1(0.0f), one = V::set1(1.0f);
        Polynomial start{zero, zero, zero, zero, zero, zero};
        if (s.poly != nullptr) start = evaluate<false>(s.poly, s.order, s.polyCount, A, B);
        F a = V::sub(A, start.x);
        F b = V::sub(B, start.y);

        // One Newton step on (a + Px(a, b), b + Py(a, b)) = (A, B).
        Polynomial p{zero, zero, zero, zero, zero, zero};
        if (s.poly != nullptr) p = evaluate<true>(s.poly, s.order, s.polyCount, a, b);
        const F onePu = V::add(one, p.pu), oneQv = V::add(one, p.qv);
        const F D = V::sub(V::mul(onePu, oneQv), V::mul(p.pv, p.qu));
        const F ru = V::sub(V::sub(A, a), p.x);
        const F rv = V::sub(V::sub(B, b), p.y);
        const auto step = V::ne(D, zero);
        const F t = V::div(one, D);
        const F newA = V::add(a, V::sub(V::mul(V::mul(oneQv, t), ru), V::mul(V::mul(p.pv, t), rv)));
        const F newB = V::add(b, V::add(V::mul(V::mul(V::neg(p.qu), t), ru), V::mul(V::mul(onePu, t), rv)));
        a = V::select(step, newA, a);
        b = V::select(step, newB, b);
        project(s.inversePixDin, a, b, outX, outY);
    }

    // count points from in to out (which may be in): each through project(m) when calibrated is
    // false, through the whole mapping otherwise. A tail shorter than a vector goes through a
    // padded copy.
    static void run(const BatchMapping& s, bool calibrated, const float* m, const CalibPoint* in,
                    CalibPoint* out, size_t count) {
        size_t i = 0;
        for (; i + V::kWidth <= count; i += V::kWidth) {
            F x, y, px, py;
            V::loadPoints(in + i, x, y);
            if (calibrated) {
                objectToPixel(s, x, y, px, py);
            } else {
                project(m, x, y, px, py);
            }
            V::storePoints(out + i, px, py);
        }
        if (i < count) {
            CalibPoint padded[V::kWidth];
            for (size_t k = 0; k < V::kWidth; ++k) padded[k] = i + k < count ? in[i + k] : CalibPoint{0.0f, 0.0f};
            F x, y, px, py;
            V::loadPoints(padded, x, y);
            if (calibrated) {
                objectToPixel(s, x, y, px, py);
            } else {
                project(m, x, y, px, py);
            }
            V::storePoints(padded, px, py);
            for (size_t k = 0; i + k < count; ++k) out[i + k] = padded[k];
        }
    }
};
