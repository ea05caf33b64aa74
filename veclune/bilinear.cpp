// Bilinear interpolation through position matrices. The positions of a pair of position matrices
// are turned once, for a given image shape, into taps (source offset and fixed-point weights),
// kept with the row position matrix; each interpolation then only gathers and blends.
//
// Arithmetic per channel, with a, b the top-left and top-right neighbours, c, d the bottom ones,
// and wc, wr the column and row weights in 1/2048:
//   top = (a (2048 - wc) + b wc) >> 4,  bottom = (c (2048 - wc) + d wc) >> 4   (< 2^15)
//   value = (top (2048 - wr) + bottom wr + 2^17) >> 18
// The weights are off by at most 1/4096 and the shifts lose less than 1/128 of a grey level, so
// the value is within 0.63 of exact bilinear interpolation, and so within one grey level.
#include "bilinear.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "arr_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PRALIX_VECLUNE_X86 1
#endif

namespace pralix::veclune {
namespace bilinear {
namespace {

constexpr int32_t kOne = 1 << kWeightBits;

inline uint8_t blend(int a, int b, int c, int d, int wr, int wc) {
    const int top = (a * (kOne - wc) + b * wc) >> 4;
    const int bottom = (c * (kOne - wc) + d * wc) >> 4;
    return static_cast<uint8_t>((top * (kOne - wr) + bottom * wr + (1 << 17)) >> 18);
}

}  // namespace

Tap makeTap(float row, float col, int32_t rows, int32_t cols, size_t pitch, int32_t elementSize) {
    const float lastRow = float(rows - 1), lastCol = float(cols - 1);
    if (!(row >= 0.0f)) row = 0.0f;  // also not-a-number
    if (row > lastRow) row = lastRow;
    if (!(col >= 0.0f)) col = 0.0f;
    if (col > lastCol) col = lastCol;
    const int32_t r0 = std::min(int32_t(row), std::max(rows - 2, 0));
    const int32_t c0 = std::min(int32_t(col), std::max(cols - 2, 0));
    Tap tap;
    tap.offset = uint32_t(size_t(r0) * pitch + size_t(c0) * size_t(elementSize));
    tap.rowWeight = uint16_t(std::lrint((row - float(r0)) * float(kOne)));
    tap.colWeight = uint16_t(std::lrint((col - float(c0)) * float(kOne)));
    return tap;
}

void interpolateGreyPortable(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                             size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image + taps[i].offset;
        out[i] = blend(p[0], p[1], p[rowStep], p[rowStep + 1], taps[i].rowWeight,
                       taps[i].colWeight);
    }
}

void interpolateRGBPortable(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                            size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image + taps[i].offset;
        for (int k = 0; k < 4; ++k) {
            out[4 * i + k] = blend(p[k], p[4 + k], p[rowStep + k], p[rowStep + 4 + k],
                                   taps[i].rowWeight, taps[i].colWeight);
        }
    }
}

void interpolatePackedPortable(const uint8_t* image, size_t rowStep, const Tap* taps,
                               uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image + taps[i].offset;
        for (int k = 0; k < 3; ++k) {
            out[3 * i + k] = blend(p[k], p[3 + k], p[rowStep + k], p[rowStep + 3 + k],
                                   taps[i].rowWeight, taps[i].colWeight);
        }
    }
}

#if PRALIX_VECLUNE_X86
namespace {

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Eight grey pixels: the neighbour pairs are gathered into words (a, b) and (c, d), and each
// blend step is one multiply-add of word pairs with the weight pairs (2048 - w, w).
__attribute__((target("avx2"))) void greyAvx2(const uint8_t* image, size_t rowStep,
                                              const Tap* taps, uint8_t* out, size_t count) {
    const __m256i one = _mm256_set1_epi32(kOne);
    const __m256i lowWord = _mm256_set1_epi32(0xFFFF);
    const __m256i round = _mm256_set1_epi32(1 << 17);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const Tap* t = taps + i;
        __m128i top = _mm_cvtsi32_si128(load16(image + t[0].offset));
        __m128i bottom = _mm_cvtsi32_si128(load16(image + t[0].offset + rowStep));
        top = _mm_insert_epi16(top, load16(image + t[1].offset), 1);
        bottom = _mm_insert_epi16(bottom, load16(image + t[1].offset + rowStep), 1);
        top = _mm_insert_epi16(top, load16(image + t[2].offset), 2);
        bottom = _mm_insert_epi16(bottom, load16(image + t[2].offset + rowStep), 2);
        top = _mm_insert_epi16(top, load16(image + t[3].offset), 3);
        bottom = _mm_insert_epi16(bottom, load16(image + t[3].offset + rowStep), 3);
        top = _mm_insert_epi16(top, load16(image + t[4].offset), 4);
        bottom = _mm_insert_epi16(bottom, load16(image + t[4].offset + rowStep), 4);
        top = _mm_insert_epi16(top, load16(image + t[5].offset), 5);
        bottom = _mm_insert_epi16(bottom, load16(image + t[5].offset + rowStep), 5);
        top = _mm_insert_epi16(top, load16(image + t[6].offset), 6);
        bottom = _mm_insert_epi16(bottom, load16(image + t[6].offset + rowStep), 6);
        top = _mm_insert_epi16(top, load16(image + t[7].offset), 7);
        bottom = _mm_insert_epi16(bottom, load16(image + t[7].offset + rowStep), 7);

        // Dword k of the taps' second halves: rowWeight | colWeight << 16.
        const __m256 t0 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)));
        const __m256 t1 = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 4)));
        const __m256i weights = _mm256_permute4x64_epi64(
            _mm256_castps_si256(_mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1))),
            _MM_SHUFFLE(3, 1, 2, 0));
        const __m256i wr = _mm256_and_si256(weights, lowWord);
        const __m256i wc = _mm256_srli_epi32(weights, 16);
        const __m256i colPairs = _mm256_or_si256(_mm256_sub_epi32(one, wc), _mm256_slli_epi32(wc, 16));
        const __m256i rowPairs = _mm256_or_si256(_mm256_sub_epi32(one, wr), _mm256_slli_epi32(wr, 16));

        const __m256i topValue = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(top), colPairs), 4);
        const __m256i bottomValue = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(bottom), colPairs), 4);
        const __m256i pairs = _mm256_or_si256(topValue, _mm256_slli_epi32(bottomValue, 16));
        const __m256i value = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, rowPairs), round), 18);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
    }
    interpolateGreyPortable(image, rowStep, taps + i, out + i, count - i);
}

// One colour pixel per step: the four channels of the left and right neighbour interleaved into
// word pairs, blended by multiply-adds as in the grey kernel. SSE2 only.
void rgbSse2(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out, size_t count) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << 17);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image + taps[i].offset;
        const int wc = taps[i].colWeight, wr = taps[i].rowWeight;
        const __m128i colPairs = _mm_set1_epi32((kOne - wc) | (wc << 16));
        const __m128i rowPairs = _mm_set1_epi32((kOne - wr) | (wr << 16));
        const __m128i upper = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i lower = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + rowStep));
        // a0 b0 a1 b1 a2 b2 a3 b3 as words.
        const __m128i ab = _mm_unpacklo_epi8(_mm_unpacklo_epi8(upper, _mm_srli_si128(upper, 4)), zero);
        const __m128i cd = _mm_unpacklo_epi8(_mm_unpacklo_epi8(lower, _mm_srli_si128(lower, 4)), zero);
        const __m128i top = _mm_srli_epi32(_mm_madd_epi16(ab, colPairs), 4);
        const __m128i bottom = _mm_srli_epi32(_mm_madd_epi16(cd, colPairs), 4);
        const __m128i pairs = _mm_or_si128(top, _mm_slli_epi32(bottom, 16));
        const __m128i value = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, rowPairs), round), 18);
        const __m128i words = _mm_packs_epi32(value, value);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + 4 * i, &bytes, 4);
    }
}

// Two colour pixels, one in each 128-bit lane: upper and lower hold the top and bottom row of
// each pixel's neighbour pair, the right neighbour kStep bytes after the left one. Blends the
// four channels (the fourth of a three-byte pixel is unused) with the taps' fixed-point weights
// and returns the bytes in the low dword of each lane.
template <int kStep>
__attribute__((target("avx2"))) inline __m256i blendTwoAvx2(__m256i upper, __m256i lower,
                                                            const Tap& tap0, const Tap& tap1) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << 17);
    const int wc0 = tap0.colWeight, wr0 = tap0.rowWeight;
    const int wc1 = tap1.colWeight, wr1 = tap1.rowWeight;
    const __m256i colPairs = _mm256_setr_m128i(_mm_set1_epi32((kOne - wc0) | (wc0 << 16)),
                                               _mm_set1_epi32((kOne - wc1) | (wc1 << 16)));
    const __m256i rowPairs = _mm256_setr_m128i(_mm_set1_epi32((kOne - wr0) | (wr0 << 16)),
                                               _mm_set1_epi32((kOne - wr1) | (wr1 << 16)));
    // a b pairs of each channel as words, then the column blend of the top and bottom rows.
    const __m256i ab = _mm256_unpacklo_epi8(_mm256_unpacklo_epi8(upper, _mm256_srli_si256(upper, kStep)), zero);
    const __m256i cd = _mm256_unpacklo_epi8(_mm256_unpacklo_epi8(lower, _mm256_srli_si256(lower, kStep)), zero);
    const __m256i top = _mm256_srli_epi32(_mm256_madd_epi16(ab, colPairs), 4);
    const __m256i bottom = _mm256_srli_epi32(_mm256_madd_epi16(cd, colPairs), 4);
    const __m256i pairs = _mm256_or_si256(top, _mm256_slli_epi32(bottom, 16));
    const __m256i value = _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, rowPairs), round), 18);
    const __m256i words = _mm256_packs_epi32(value, value);
    return _mm256_packus_epi16(words, words);
}

// Two colour pixels per step, one in each 128-bit lane, as in rgbSse2.
__attribute__((target("avx2"))) void rgbAvx2(const uint8_t* image, size_t rowStep,
                                             const Tap* taps, uint8_t* out, size_t count) {
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const uint8_t* p0 = image + taps[i].offset;
        const uint8_t* p1 = image + taps[i + 1].offset;
        const __m256i upper = _mm256_setr_m128i(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)));
        const __m256i lower = _mm256_setr_m128i(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + rowStep)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + rowStep)));
        const __m256i bytes = blendTwoAvx2<4>(upper, lower, taps[i], taps[i + 1]);
        const int first = _mm256_cvtsi256_si32(bytes);
        const int second = _mm256_extract_epi32(bytes, 4);
        std::memcpy(out + 4 * i, &first, 4);
        std::memcpy(out + 4 * i + 4, &second, 4);
    }
    rgbSse2(image, rowStep, taps + i, out + i * 4, count - i);
}

// The eight bytes from p: the left and right neighbour (six bytes) and two unused ones, read
// whole where they lie inside the image and byte by byte (the unused ones 0) at its end.
inline __m128i loadPair(const uint8_t* p, const uint8_t* safeEnd) {
    if (p < safeEnd) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    uint64_t v = 0;
    std::memcpy(&v, p, 6);
    return _mm_cvtsi64_si128(static_cast<long long>(v));
}

// Two packed colour pixels per step, one in each 128-bit lane: the three channels of the left
// and right neighbour interleaved into word pairs (the fourth pair is unused), blended as in
// rgbAvx2.
__attribute__((target("avx2"))) void packedAvx2(const uint8_t* image, size_t imageBytes,
                                                size_t rowStep, const Tap* taps, uint8_t* out,
                                                size_t count) {
    // Pairs that start before this are read as eight bytes.
    const uint8_t* safeEnd = image + (imageBytes >= 8 ? imageBytes - 7 : 0);
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const uint8_t* p0 = image + taps[i].offset;
        const uint8_t* p1 = image + taps[i + 1].offset;
        const __m256i upper = _mm256_setr_m128i(loadPair(p0, safeEnd), loadPair(p1, safeEnd));
        const __m256i lower = _mm256_setr_m128i(loadPair(p0 + rowStep, safeEnd),
                                                loadPair(p1 + rowStep, safeEnd));
        const __m256i bytes = blendTwoAvx2<3>(upper, lower, taps[i], taps[i + 1]);
        const int first = _mm256_cvtsi256_si32(bytes);
        const int second = _mm256_extract_epi32(bytes, 4);
        std::memcpy(out + 3 * i, &first, 3);
        std::memcpy(out + 3 * i + 3, &second, 3);
    }
    interpolatePackedPortable(image, rowStep, taps + i, out + 3 * i, count - i);
}

bool hasAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

}  // namespace

void interpolateGreySimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                         size_t count) {
    if (hasAvx2()) {
        greyAvx2(image, rowStep, taps, out, count);
    } else {
        interpolateGreyPortable(image, rowStep, taps, out, count);
    }
}

void interpolateRGBSimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                        size_t count) {
    if (hasAvx2()) {
        rgbAvx2(image, rowStep, taps, out, count);
    } else {
        rgbSse2(image, rowStep, taps, out, count);
    }
}
void interpolatePackedSimd(const uint8_t* image, size_t imageBytes, size_t rowStep,
                           const Tap* taps, uint8_t* out, size_t count) {
    if (hasAvx2()) {
        packedAvx2(image, imageBytes, rowStep, taps, out, count);
    } else {
        interpolatePackedPortable(image, rowStep, taps, out, count);
    }
}
#else
void interpolateGreySimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                         size_t count) {
    interpolateGreyPortable(image, rowStep, taps, out, count);
}

void interpolateRGBSimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                        size_t count) {
    interpolateRGBPortable(image, rowStep, taps, out, count);
}

void interpolatePackedSimd(const uint8_t* image, size_t, size_t rowStep, const Tap* taps,
                           uint8_t* out, size_t count) {
    interpolatePackedPortable(image, rowStep, taps, out, count);
}
#endif

}  // namespace bilinear

namespace {

// The taps of a pair of position matrices for one image shape, kept with the row positions.
struct SamplingPlan {
    uint64_t colPositionsSerial;
    int32_t rows, cols, elementSize;
    size_t pitch;
    size_t count;
    // count taps follow the plan, row after row of the position matrices.
    bilinear::Tap* taps() { return reinterpret_cast<bilinear::Tap*>(this + 1); }
    const bilinear::Tap* taps() const { return reinterpret_cast<const bilinear::Tap*>(this + 1); }
};
static_assert(sizeof(SamplingPlan) % alignof(bilinear::Tap) == 0);

// The geometry of an image as the taps address it.
struct ImageShape {
    int32_t rows, cols, elementSize;
    size_t pitch;
};

bool planFits(const SamplingPlan* plan, const ArrBlock* colBlock, const ImageShape& image) {
    return plan != nullptr && plan->colPositionsSerial == colBlock->serial &&
           plan->rows == image.rows && plan->cols == image.cols &&
           plan->elementSize == image.elementSize && plan->pitch == image.pitch;
}

const SamplingPlan* samplingPlan(ArrState* state, const char* operation, const ImageShape& image,
                                 Matr rowPositions, Matr colPositions) {
    ArrBlock* rowBlock = blockOf(rowPositions);
    const ArrBlock* colBlock = blockOf(colPositions);
    auto* plan = static_cast<SamplingPlan*>(rowBlock->derived);
    if (planFits(plan, colBlock, image)) return plan;
    dropDerived(rowBlock);

    const int32_t positionRows = matrRows(rowPositions), positionCols = matrCols(rowPositions);
    const size_t count = size_t(positionRows) * size_t(positionCols);
    ArrState* owner = rowBlock->state;
    plan = static_cast<SamplingPlan*>(
        allocateStorage(owner, sizeof(SamplingPlan) + count * sizeof(bilinear::Tap)));
    if (plan == nullptr) {
        setError(state, operation, "out of memory");
        return nullptr;
    }
    plan->colPositionsSerial = colBlock->serial;
    plan->rows = image.rows;
    plan->cols = image.cols;
    plan->elementSize = image.elementSize;
    plan->pitch = image.pitch;
    plan->count = count;
    bilinear::Tap* tap = plan->taps();
    for (int32_t i = 0; i < positionRows; ++i) {
        const auto* r = reinterpret_cast<const float*>(rowPositions[i]);
        const auto* c = reinterpret_cast<const float*>(colPositions[i]);
        for (int32_t j = 0; j < positionCols; ++j) {
            *tap++ = bilinear::makeTap(r[j], c[j], plan->rows, plan->cols, plan->pitch,
                                       plan->elementSize);
        }
    }
    rowBlock->derived = plan;
    return plan;
}

bool positionsFit(Matr rows, Matr cols) {
    return isMatr2D(rows) && isMatr2D(cols) && matrType(rows) == &floatTypeDescriptor &&
           matrType(cols) == &floatTypeDescriptor && matrRows(rows) == matrRows(cols) &&
           matrCols(rows) == matrCols(cols);
}

}  // namespace

void dropDerived(ArrBlock* block) {
    if (block->derived != nullptr) {
        releaseStorage(block->state, block->derived);
        block->derived = nullptr;
    }
}

Matr _fastBilInterpolate(ArrState* state, Matr img, Matr rows, Matr cols, int32_t flags) {
    if (state == nullptr) return nullptr;
    const char* operation = "_fastBilInterpolate";
    if (flags != kBilinearClampToEdge) {
        setError(state, operation, "unsupported flags");
        return nullptr;
    }
    if (!isMatr2D(img) || (matrType(img) != &uint8TypeDescriptor && matrType(img) != &RGBTypeDescriptor)) {
        setError(state, operation, "the image is not a uint8 or RGB matrix");
        return nullptr;
    }
    if (matrRows(img) < 1 || matrCols(img) < 1) {
        setError(state, operation, "the image is empty");
        return nullptr;
    }
    if (!positionsFit(rows, cols)) {
        setError(state, operation, "the positions are not two float matrices of one shape");
        return nullptr;
    }
    const ArrBlock* imageBlock = blockOf(img);
    const ImageShape shape{imageBlock->header.rows, imageBlock->header.cols,
                           imageBlock->header.type->elementSize, imageBlock->pitch};
    const SamplingPlan* plan = samplingPlan(state, operation, shape, rows, cols);
    if (plan == nullptr) return nullptr;
    Matr out = _newMatrAlign(state, matrType(img), matrRows(rows), matrCols(rows), 0);
    if (out == nullptr) return nullptr;

    const uint8_t* image = img[0];
    const size_t rowStep = matrRows(img) > 1 ? blockOf(img)->pitch : 0;
    const size_t width = size_t(matrCols(out));
    const bool grey = matrType(img) == &uint8TypeDescriptor;
    for (int32_t i = 0; i < matrRows(out); ++i) {
        const bilinear::Tap* taps = plan->taps() + size_t(i) * width;
        if (grey) {
            bilinear::interpolateGreySimd(image, rowStep, taps, out[i], width);
        } else {
            bilinear::interpolateRGBSimd(image, rowStep, taps, out[i], width);
        }
    }
    return out;
}

bool _fastBilInterpolatePacked(ArrState* state, const uint8_t* pixels, int32_t imageRows,
                               int32_t imageCols, Matr rows, Matr cols, uint8_t* out) {
    if (state == nullptr) return false;
    const char* operation = "_fastBilInterpolatePacked";
    if (pixels == nullptr || out == nullptr || imageRows < 1 || imageCols < 2) {
        setError(state, operation, "the image is not at least one row of two pixels");
        return false;
    }
    if (!positionsFit(rows, cols)) {
        setError(state, operation, "the positions are not two float matrices of one shape");
        return false;
    }
    const size_t pitch = size_t(imageCols) * 3;
    const SamplingPlan* plan =
        samplingPlan(state, operation, ImageShape{imageRows, imageCols, 3, pitch}, rows, cols);
    if (plan == nullptr) return false;
    const size_t rowStep = imageRows > 1 ? pitch : 0;
    const size_t imageBytes = pitch * size_t(imageRows);
    const size_t width = size_t(matrCols(rows));
    for (int32_t i = 0; i < matrRows(rows); ++i) {
        bilinear::interpolatePackedSimd(pixels, imageBytes, rowStep,
                                        plan->taps() + size_t(i) * width,
                                        out + size_t(i) * width * 3, width);
    }
    return true;
}

}  // namespace pralix::veclune
