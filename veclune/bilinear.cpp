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

// std::lrint, which is a library call where errno must be kept; the conversion instruction
// rounds the same way (to nearest, ties to even, in the default rounding mode).
inline long roundToInt(float value) {
#if PRALIX_VECLUNE_X86
    return _mm_cvtss_si32(_mm_set_ss(value));
#else
    return std::lrint(value);
#endif
}

// The first neighbour and the weight of the second along one axis of size elements. The clamp to
// the last element is made on the whole part of the position, in integers: float cannot hold
// every index from 2^24 on (float(16777219) is 16777220), and a clamp in float there either
// stops short of the last element or lets the weight of the second neighbour reach two.
inline void axisTap(float position, int32_t size, int32_t& first, int32_t& weight) {
    if (!(position >= 0.0f)) position = 0.0f;  // also not-a-number
    // Positions of 2^31 and beyond (infinity too) lie past every image.
    const int64_t whole = position < 2147483648.0f ? int64_t(position) : INT64_MAX;
    if (whole >= int64_t(size) - 1) {
        // At or past the last element: all weight on it, through the second neighbour; a
        // one-element axis has no second neighbour and weight 0.
        first = std::max(size - 2, 0);
        weight = size > 1 ? kOne : 0;
        return;
    }
    first = int32_t(whole);
    // position - whole is exact and below one, so the weight is at most kOne.
    weight = int32_t(roundToInt((position - float(whole)) * float(kOne)));
}

}  // namespace

Tap makeTap(float row, float col, int32_t rows, int32_t cols, size_t pitch, int32_t elementSize) {
    int32_t r0, c0, rowWeight, colWeight;
    axisTap(row, rows, r0, rowWeight);
    axisTap(col, cols, c0, colWeight);
    Tap tap;
    tap.offset = uint32_t(size_t(r0) * pitch + size_t(c0) * size_t(elementSize));
    tap.rowWeight = uint16_t(rowWeight);
    tap.colWeight = uint16_t(colWeight);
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

void interpolatePackedPortable(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                               size_t count, int32_t outBytes) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = image + taps[i].offset;
        uint8_t* q = out + size_t(outBytes) * i;
        for (int k = 0; k < 3; ++k) {
            q[k] = blend(p[k], p[3 + k], p[rowStep + k], p[rowStep + 3 + k], taps[i].rowWeight,
                         taps[i].colWeight);
        }
        if (outBytes == 4) q[3] = 0;
    }
}

#if PRALIX_VECLUNE_X86
namespace {

inline uint16_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Taps read ahead of use: the tap stream competes with the image reads for the hardware
// prefetcher, which then leaves the taps to arrive late.
constexpr size_t kTapReadAhead = 256;

// Asks for the cache line of the tap ahead taps after t. Near the end of a row of taps that
// lies beyond them: the address is made as a number, not as a pointer past the array, and a
// prefetch never faults.
inline void readTapsAhead(const Tap* t, size_t ahead) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(t) + ahead * sizeof(Tap)),
                 _MM_HINT_T0);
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
        readTapsAhead(t, kTapReadAhead);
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

// The eight bytes at base + a and base + b in the low lane, at base + c and base + d in the high.
__attribute__((target("avx2"))) inline __m256i pairsAt(const uint8_t* base, uint32_t a, uint32_t b,
                                                       uint32_t c, uint32_t d) {
    const __m128i low = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + a))),
                     reinterpret_cast<const double*>(base + b)));
    const __m128i high = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + c))),
                     reinterpret_cast<const double*>(base + d)));
    return _mm256_setr_m128i(low, high);
}

// Eight blended values as dwords, from (left, right) word pairs of the top and the bottom row and
// the weight pairs that go with each dword. The bottom row's column blend goes to the high word
// of each dword: (bottom << 12) >> 16 is bottom >> 4, as bottom < 2^19.
__attribute__((target("avx2"))) inline __m256i blendWords(__m256i upperWords, __m256i lowerWords,
                                                          __m256i colPair, __m256i rowPair) {
    const __m256i top = _mm256_madd_epi16(upperWords, colPair);
    const __m256i bottom = _mm256_madd_epi16(lowerWords, colPair);
    const __m256i pairs =
        _mm256_blend_epi16(_mm256_srli_epi32(top, 4), _mm256_slli_epi32(bottom, 12), 0xAA);
    return _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_madd_epi16(pairs, rowPair), _mm256_set1_epi32(1 << 17)), 18);
}

// The (2048 - w, w) word pairs of the row and the column weights of eight taps, one per dword,
// in the order 0 1 2 3 | 4 5 6 7 (low | high lane).
struct WeightPairs {
    __m256i row, col;
};
__attribute__((target("avx2"))) inline WeightPairs weightPairs(const Tap* t) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 4));
    // rowWeight | colWeight << 16.
    const __m256i weights = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(t0), _mm256_castsi256_ps(t1),
                                              _MM_SHUFFLE(3, 1, 3, 1))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i complement = _mm256_sub_epi16(_mm256_set1_epi16(kOne), weights);
    return {_mm256_blend_epi16(complement, _mm256_slli_epi32(weights, 16), 0xAA),
            _mm256_blend_epi16(_mm256_srli_epi32(complement, 16), weights, 0xAA)};
}

// The (left, right) word pairs of channel kChannel of three-byte pixels 0 1 2 3 | 4 5 6 7, one
// per dword, from the neighbour pairs of pixels 0 1 | 4 5 and of 2 3 | 6 7.
template <int kChannel>
__attribute__((target("avx2"))) inline __m256i channelWords(__m256i pairs01, __m256i pairs23) {
    constexpr char a = kChannel, b = kChannel + 3, c = kChannel + 8, d = kChannel + 11;
    // clang-format off
    const __m256i low = _mm256_setr_epi8(a, -1, b, -1, c, -1, d, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         a, -1, b, -1, c, -1, d, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i high = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, a, -1, b, -1, c, -1, d, -1,
                                          -1, -1, -1, -1, -1, -1, -1, -1, a, -1, b, -1, c, -1, d, -1);
    // clang-format on
    return _mm256_or_si256(_mm256_shuffle_epi8(pairs01, low), _mm256_shuffle_epi8(pairs23, high));
}

// Stores eight pixels of four bytes, dword k of bytes holding pixel k, as kOut bytes each.
template <int kOut>
__attribute__((target("avx2"))) inline void storeEight(__m256i bytes, uint8_t* out) {
    if constexpr (kOut == 4) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    } else {
        // clang-format off
        const __m256i squeezed = _mm256_shuffle_epi8(
            bytes, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                    0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        // clang-format on
        const __m256i packed =
            _mm256_permutevar8x32_epi32(squeezed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
    }
}

// Eight three-byte pixels per step, channel by channel. Each pixel's neighbour pair in a row (six
// bytes) is read as one 64-bit word; a channel's word pairs of all eight pixels then share one
// register, one pixel per dword, so that the weight pairs apply as they are.
template <int kOut>
__attribute__((target("avx2"))) inline void blendEightPackedAvx2(const uint8_t* image,
                                                                 size_t rowStep, const Tap* t,
                                                                 uint8_t* out) {
    const WeightPairs w = weightPairs(t);
    const uint8_t* lowerImage = image + rowStep;
    const __m256i upper01 = pairsAt(image, t[0].offset, t[1].offset, t[4].offset, t[5].offset);
    const __m256i upper23 = pairsAt(image, t[2].offset, t[3].offset, t[6].offset, t[7].offset);
    const __m256i lower01 = pairsAt(lowerImage, t[0].offset, t[1].offset, t[4].offset, t[5].offset);
    const __m256i lower23 = pairsAt(lowerImage, t[2].offset, t[3].offset, t[6].offset, t[7].offset);
    const __m256i v0 = blendWords(channelWords<0>(upper01, upper23),
                                  channelWords<0>(lower01, lower23), w.col, w.row);
    const __m256i v1 = blendWords(channelWords<1>(upper01, upper23),
                                  channelWords<1>(lower01, lower23), w.col, w.row);
    const __m256i v2 = blendWords(channelWords<2>(upper01, upper23),
                                  channelWords<2>(lower01, lower23), w.col, w.row);
    storeEight<kOut>(
        _mm256_or_si256(_mm256_or_si256(v0, _mm256_slli_epi32(v1, 8)), _mm256_slli_epi32(v2, 16)),
        out);
}

// Eight four-byte pixels per step. Each pixel's neighbour pair in a row is read as one 64-bit
// word: the pair registers hold pixels 0 1 | 4 5 and 2 3 | 6 7 (low | high lane). A byte shuffle
// spreads the lanes' first or second pixel into (left, right) word pairs per channel, and the
// pixel's weight pairs are broadcast over its four channels.
__attribute__((target("avx2"))) inline void blendEightAvx2(const uint8_t* image, size_t rowStep,
                                                           const Tap* t, uint8_t* out) {
    const WeightPairs w = weightPairs(t);
    const __m256i rowPairs = w.row, colPairs = w.col;
    const uint8_t* lowerImage = image + rowStep;
    const __m256i upper0 = pairsAt(image, t[0].offset, t[1].offset, t[4].offset, t[5].offset);
    const __m256i upper1 = pairsAt(image, t[2].offset, t[3].offset, t[6].offset, t[7].offset);
    const __m256i lower0 = pairsAt(lowerImage, t[0].offset, t[1].offset, t[4].offset, t[5].offset);
    const __m256i lower1 = pairsAt(lowerImage, t[2].offset, t[3].offset, t[6].offset, t[7].offset);

    // clang-format off
    const __m256i spreadFirst =
        _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                         0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i spreadSecond =
        _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1,
                         8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
    // clang-format on
    const __m256i v0 = blendWords(
        _mm256_shuffle_epi8(upper0, spreadFirst), _mm256_shuffle_epi8(lower0, spreadFirst),
        _mm256_shuffle_epi32(colPairs, 0x00), _mm256_shuffle_epi32(rowPairs, 0x00));
    const __m256i v1 = blendWords(
        _mm256_shuffle_epi8(upper0, spreadSecond), _mm256_shuffle_epi8(lower0, spreadSecond),
        _mm256_shuffle_epi32(colPairs, 0x55), _mm256_shuffle_epi32(rowPairs, 0x55));
    const __m256i v2 = blendWords(
        _mm256_shuffle_epi8(upper1, spreadFirst), _mm256_shuffle_epi8(lower1, spreadFirst),
        _mm256_shuffle_epi32(colPairs, 0xAA), _mm256_shuffle_epi32(rowPairs, 0xAA));
    const __m256i v3 = blendWords(
        _mm256_shuffle_epi8(upper1, spreadSecond), _mm256_shuffle_epi8(lower1, spreadSecond),
        _mm256_shuffle_epi32(colPairs, 0xFF), _mm256_shuffle_epi32(rowPairs, 0xFF));
    // Pixels 0 1 2 3 | 4 5 6 7, four bytes each.
    storeEight<4>(_mm256_packus_epi16(_mm256_packs_epi32(v0, v1), _mm256_packs_epi32(v2, v3)), out);
}

// Whether every tap of eight has its offset at most limit.
__attribute__((target("avx2"))) inline bool offsetsWithin(const Tap* t, __m256i limit) {
    const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + 4));
    const __m256i offsets = _mm256_castps_si256(_mm256_shuffle_ps(
        _mm256_castsi256_ps(t0), _mm256_castsi256_ps(t1), _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(offsets, limit), limit)) == -1;
}

// Two colour pixels per step, one in each 128-bit lane, as in rgbSse2.
__attribute__((target("avx2"))) void rgbAvx2(const uint8_t* image, size_t rowStep,
                                             const Tap* taps, uint8_t* out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        readTapsAhead(taps + i, kTapReadAhead);
        blendEightAvx2(image, rowStep, taps + i, out + 4 * i);
    }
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
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v));  // also on 32-bit targets
}

// Two packed colour pixels per step, one in each 128-bit lane: the three channels of the left
// and right neighbour interleaved into word pairs (the fourth pair is unused), blended as in
// rgbAvx2. kOut bytes per result pixel, the fourth 0.
template <int kOut>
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
        const uint32_t first = uint32_t(_mm256_cvtsi256_si32(bytes)) & 0xFFFFFFu;
        const uint32_t second = uint32_t(_mm256_extract_epi32(bytes, 4)) & 0xFFFFFFu;
        std::memcpy(out + kOut * i, &first, kOut);
        std::memcpy(out + kOut * i + kOut, &second, kOut);
    }
    interpolatePackedPortable(image, rowStep, taps + i, out + kOut * i, count - i, kOut);
}

// Three-byte pixels span three times the cache lines of grey ones, and a row of a rotated map
// reads a few bytes from each of many image rows, which the processor does not fetch ahead by
// itself: the packed kernel asks for the lines of the pixels this many taps ahead (a rotated map
// of 2048 x 2048 took a sixth less time, an unrotated one the same; grey pixels were slower so).
constexpr size_t kPrefetchPixels = 128;

// Asks for the cache lines of the top and bottom neighbour pair at offset.
inline void prefetchPairs(const uint8_t* image, size_t rowStep, uint32_t offset) {
    _mm_prefetch(reinterpret_cast<const char*>(image + offset), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(image + offset + rowStep), _MM_HINT_T0);
}

// Eight packed colour pixels per step where all their neighbour pairs can be read as eight
// bytes inside the image; other groups of eight and the rest two at a time.
template <int kOut>
__attribute__((target("avx2"))) void packedEightAvx2(const uint8_t* image, size_t imageBytes,
                                                     size_t rowStep, const Tap* taps, uint8_t* out,
                                                     size_t count) {
    size_t i = 0;
    if (imageBytes >= rowStep + 8 && imageBytes - rowStep - 8 <= UINT32_MAX) {
        // The largest offset whose bottom pair still ends inside the image.
        const __m256i limit = _mm256_set1_epi32(int32_t(uint32_t(imageBytes - rowStep - 8)));
        for (; i + 8 <= count; i += 8) {
            // The taps are read ahead of the image lines that they locate.
            readTapsAhead(taps + i, kPrefetchPixels + kTapReadAhead);
            if (i + kPrefetchPixels + 8 <= count) {
                prefetchPairs(image, rowStep, taps[i + kPrefetchPixels].offset);
                prefetchPairs(image, rowStep, taps[i + kPrefetchPixels + 7].offset);
            }
            if (offsetsWithin(taps + i, limit)) {
                blendEightPackedAvx2<kOut>(image, rowStep, taps + i, out + kOut * i);
            } else {
                packedAvx2<kOut>(image, imageBytes, rowStep, taps + i, out + kOut * i, 8);
            }
        }
    }
    packedAvx2<kOut>(image, imageBytes, rowStep, taps + i, out + kOut * i, count - i);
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

void interpolateRGBFallback(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                            size_t count) {
    rgbSse2(image, rowStep, taps, out, count);
}

void interpolateRGBSimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                        size_t count) {
    if (hasAvx2()) {
        rgbAvx2(image, rowStep, taps, out, count);
    } else {
        rgbSse2(image, rowStep, taps, out, count);
    }
}
void interpolatePackedSimd(const uint8_t* image, size_t imageBytes, size_t rowStep, const Tap* taps,
                           uint8_t* out, size_t count, int32_t outBytes) {
    if (!hasAvx2()) {
        interpolatePackedPortable(image, rowStep, taps, out, count, outBytes);
    } else if (outBytes == 4) {
        packedEightAvx2<4>(image, imageBytes, rowStep, taps, out, count);
    } else {
        packedEightAvx2<3>(image, imageBytes, rowStep, taps, out, count);
    }
}
#else
void interpolateGreySimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                         size_t count) {
    interpolateGreyPortable(image, rowStep, taps, out, count);
}

void interpolateRGBFallback(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                            size_t count) {
    interpolateRGBPortable(image, rowStep, taps, out, count);
}

void interpolateRGBSimd(const uint8_t* image, size_t rowStep, const Tap* taps, uint8_t* out,
                        size_t count) {
    interpolateRGBPortable(image, rowStep, taps, out, count);
}

void interpolatePackedSimd(const uint8_t* image, size_t, size_t rowStep, const Tap* taps,
                           uint8_t* out, size_t count, int32_t outBytes) {
    interpolatePackedPortable(image, rowStep, taps, out, count, outBytes);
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

bool _fastBilInterpolateBuffer(ArrState* state, const PixelBuffer& image, Matr rows, Matr cols,
                               uint8_t* out, int32_t outBytes) {
    if (state == nullptr) return false;
    const char* operation = "_fastBilInterpolateBuffer";
    const int32_t bytes = image.pixelBytes;
    if (bytes != 1 && bytes != 3 && bytes != 4) {
        setError(state, operation, "pixels are not of 1, 3 or 4 bytes");
        return false;
    }
    if (outBytes != bytes && !(bytes == 3 && outBytes == 4)) {
        setError(state, operation, "no such conversion of the pixels");
        return false;
    }
    if (image.first == nullptr || out == nullptr || image.rows < 1 || image.cols < 2) {
        setError(state, operation, "the image is not at least one row of two pixels");
        return false;
    }
    // The taps address the image with 32-bit offsets.
    const uint64_t rowBytes = uint64_t(image.cols) * uint64_t(bytes);
    const uint64_t extent = uint64_t(image.rows - 1) * image.pitch + rowBytes;
    if (image.pitch < rowBytes || extent > image.readable || extent > UINT32_MAX) {
        setError(state, operation, "the image does not fit its buffer");
        return false;
    }
    if (!positionsFit(rows, cols)) {
        setError(state, operation, "the positions are not two float matrices of one shape");
        return false;
    }
    const SamplingPlan* plan = samplingPlan(
        state, operation, ImageShape{image.rows, image.cols, bytes, image.pitch}, rows, cols);
    if (plan == nullptr) return false;
    const size_t rowStep = image.rows > 1 ? image.pitch : 0;
    const size_t width = size_t(matrCols(rows));
    const size_t outPitch = width * size_t(outBytes);
    for (int32_t i = 0; i < matrRows(rows); ++i) {
        const bilinear::Tap* taps = plan->taps() + size_t(i) * width;
        uint8_t* row = out + size_t(i) * outPitch;
        if (bytes == 1) {
            bilinear::interpolateGreySimd(image.first, rowStep, taps, row, width);
        } else if (bytes == 4) {
            bilinear::interpolateRGBSimd(image.first, rowStep, taps, row, width);
        } else {
            bilinear::interpolatePackedSimd(image.first, image.readable, rowStep, taps, row, width,
                                            outBytes);
        }
    }
    return true;
}

}  // namespace pralix::veclune
