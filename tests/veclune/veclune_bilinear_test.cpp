// Bilinear interpolation: against exact bilinear interpolation in double precision over image
// shapes and element types, the vectorised kernels against the portable ones, edge clamping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "bilinear.h"
#include "veclune_test_support.h"

namespace pralix::test {
namespace {

struct ShapeCase {
    const char* name;
    int rows, cols;
    const vl::TypeDescriptor* type;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class Veclune_Bilinear : public StateTest, public ::testing::WithParamInterface<ShapeCase> {};

// Exact bilinear interpolation with positions clamped to the image (not-a-number as 0).
double exact(vl::Matr img, int channel, int channels, double r, double c) {
    const int rows = vl::matrRows(img), cols = vl::matrCols(img);
    if (!(r >= 0)) r = 0;
    if (!(c >= 0)) c = 0;
    r = std::min(r, double(rows - 1));
    c = std::min(c, double(cols - 1));
    const int r0 = int(r), c0 = int(c);
    const int r1 = std::min(r0 + 1, rows - 1), c1 = std::min(c0 + 1, cols - 1);
    const double fr = r - r0, fc = c - c0;
    auto at = [&](int y, int x) { return double(img[y][x * channels + channel]); };
    return (1 - fr) * ((1 - fc) * at(r0, c0) + fc * at(r0, c1)) + fr * ((1 - fc) * at(r1, c0) + fc * at(r1, c1));
}

TEST_P(Veclune_Bilinear, IsWithinOneGreyLevelOfExactAndClampsToTheImage) {
    const ShapeCase& c = GetParam();
    const int channels = c.type->elementSize;
    std::mt19937 random(7);
    vl::Matr img = vl::_newMatrAlign(state, c.type, c.rows, c.cols, 0);
    for (int i = 0; i < c.rows; ++i) {
        for (int j = 0; j < c.cols * channels; ++j) img[i][j] = uint8_t(random());
    }
    // Positions inside, on the last row and column, outside on every side, and not a number.
    const int outRows = 23, outCols = 29;
    vl::Matr rows = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, outRows, outCols, 0);
    vl::Matr cols = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, outRows, outCols, 0);
    std::uniform_real_distribution<float> rowPosition(-3.0f, c.rows + 2.0f), colPosition(-3.0f, c.cols + 2.0f);
    for (int i = 0; i < outRows; ++i) {
        auto* r = reinterpret_cast<float*>(rows[i]);
        auto* q = reinterpret_cast<float*>(cols[i]);
        for (int j = 0; j < outCols; ++j) {
            r[j] = rowPosition(random);
            q[j] = colPosition(random);
        }
    }
    reinterpret_cast<float*>(rows[0])[0] = float(c.rows - 1);
    reinterpret_cast<float*>(cols[0])[0] = float(c.cols - 1);
    reinterpret_cast<float*>(rows[0])[1] = std::numeric_limits<float>::quiet_NaN();
    reinterpret_cast<float*>(cols[0])[2] = std::numeric_limits<float>::quiet_NaN();

    vl::Matr out = vl::_fastBilInterpolate(state, img, rows, cols, vl::kBilinearClampToEdge);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(vl::matrType(out), c.type);
    ASSERT_EQ(vl::matrRows(out), outRows);
    ASSERT_EQ(vl::matrCols(out), outCols);
    for (int i = 0; i < outRows; ++i) {
        for (int j = 0; j < outCols; ++j) {
            const double r = reinterpret_cast<float*>(rows[i])[j];
            const double q = reinterpret_cast<float*>(cols[i])[j];
            for (int k = 0; k < channels; ++k) {
                ASSERT_NEAR(out[i][j * channels + k], exact(img, k, channels, r, q), 1.0)
                    << "at " << i << "," << j << " channel " << k;
            }
        }
    }
    // The last row and column are sampled exactly.
    for (int k = 0; k < channels; ++k) EXPECT_EQ(out[0][k], img[c.rows - 1][(c.cols - 1) * channels + k]);

    // New positions after _overwrite are used, not what was derived from the old ones.
    vl::_overwrite(state, rows);
    vl::_overwrite(state, cols);
    for (int i = 0; i < outRows; ++i) {
        std::fill_n(reinterpret_cast<float*>(rows[i]), outCols, 0.0f);
        std::fill_n(reinterpret_cast<float*>(cols[i]), outCols, 0.0f);
    }
    out = vl::_fastBilInterpolate(state, img, rows, cols, vl::kBilinearClampToEdge);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[outRows - 1][(outCols - 1) * channels], img[0][0]);
}

INSTANTIATE_TEST_SUITE_P(
    Veclune, Veclune_Bilinear,
    ::testing::Values(ShapeCase{"Grey37x53", 37, 53, &vl::uint8TypeDescriptor},
                      ShapeCase{"GreyOneRow", 1, 40, &vl::uint8TypeDescriptor},
                      ShapeCase{"GreyOneColumn", 40, 1, &vl::uint8TypeDescriptor},
                      ShapeCase{"GreyOnePixel", 1, 1, &vl::uint8TypeDescriptor},
                      ShapeCase{"RGB37x53", 37, 53, &vl::RGBTypeDescriptor},
                      ShapeCase{"RGBOneRow", 1, 9, &vl::RGBTypeDescriptor},
                      ShapeCase{"RGBOneColumn", 9, 1, &vl::RGBTypeDescriptor}),
    [](const auto& p) { return std::string(p.param.name); });

// --- The vectorised kernels against their fallbacks, and the route from a caller's buffer
// against the route through a matrix.

struct BufferCase {
    const char* name;
    int rows, cols;
    int pixelBytes, outBytes;
    int pitchPixels;  // pixels from one row to the next: more than cols for a crop of wider rows
    friend void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }
};

class Veclune_BilinearBuffer : public StateTest,
                               public ::testing::WithParamInterface<BufferCase> {};

// Positions of 6 x 45 output pixels (45 is no multiple of a vector width). Row 0 begins with two
// groups of eight on the last pixel, whose neighbour pairs end with the image, row 1 holds the
// edges, weights of exactly 1, not-a-number and positions beyond every side; the rest is random.
void fillPositions(vl::Matr rowPositions, vl::Matr colPositions, int rows, int cols,
                   std::mt19937& random) {
    std::uniform_real_distribution<float> r(-2.0f, rows + 1.0f), c(-2.0f, cols + 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[][2] = {{float(rows - 1), float(cols - 1)},
                              {float(rows - 1), 0.5f},
                              {0.5f, float(cols - 1)},
                              {float(rows - 1.5), float(cols - 1.5)},
                              {nan, 1.5f},
                              {1.5f, nan},
                              {-7.0f, float(cols + 9)},
                              {float(rows + 9), -7.0f}};
    for (int i = 0; i < vl::matrRows(rowPositions); ++i) {
        auto* row = reinterpret_cast<float*>(rowPositions[i]);
        auto* col = reinterpret_cast<float*>(colPositions[i]);
        for (int j = 0; j < vl::matrCols(rowPositions); ++j) {
            if (i == 0 && j < 16) {
                row[j] = float(rows - 1) - 0.125f * float(j % 3);
                col[j] = float(cols - 1) - 0.25f * float(j % 4);
            } else if (i == 1 && j < 8) {
                row[j] = edges[j][0];
                col[j] = edges[j][1];
            } else {
                row[j] = r(random);
                col[j] = c(random);
            }
        }
    }
}

TEST_P(Veclune_BilinearBuffer, VectorisedEqualsFallbackAndTheMatrixRoute) {
    namespace bl = vl::bilinear;
    const BufferCase& c = GetParam();
    std::mt19937 random(17);
    const size_t pitch = size_t(c.pitchPixels) * c.pixelBytes;
    // Exactly the image, on the heap: a read past its last pixel is an error under the sanitizers.
    std::vector<uint8_t> pixels(size_t(c.rows - 1) * pitch + size_t(c.cols) * c.pixelBytes);
    for (auto& v : pixels) v = uint8_t(random());
    const int outRows = 6, outCols = 45;
    vl::Matr rowPositions = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, outRows, outCols, 0);
    vl::Matr colPositions = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, outRows, outCols, 0);
    fillPositions(rowPositions, colPositions, c.rows, c.cols, random);

    // Each kernel against its fallback, over all taps at once.
    std::vector<bl::Tap> taps;
    for (int i = 0; i < outRows; ++i) {
        for (int j = 0; j < outCols; ++j) {
            taps.push_back(bl::makeTap(reinterpret_cast<float*>(rowPositions[i])[j],
                                       reinterpret_cast<float*>(colPositions[i])[j], c.rows, c.cols,
                                       pitch, c.pixelBytes));
        }
    }
    const size_t rowStep = c.rows > 1 ? pitch : 0;
    const size_t count = taps.size();
    std::vector<uint8_t> fallback(count * c.outBytes), vectorised(count * c.outBytes);
    if (c.pixelBytes == 1) {
        bl::interpolateGreyPortable(pixels.data(), rowStep, taps.data(), fallback.data(), count);
        bl::interpolateGreySimd(pixels.data(), rowStep, taps.data(), vectorised.data(), count);
    } else if (c.pixelBytes == 4) {
        bl::interpolateRGBFallback(pixels.data(), rowStep, taps.data(), fallback.data(), count);
        bl::interpolateRGBSimd(pixels.data(), rowStep, taps.data(), vectorised.data(), count);
        std::vector<uint8_t> portable(count * 4);
        bl::interpolateRGBPortable(pixels.data(), rowStep, taps.data(), portable.data(), count);
        EXPECT_EQ(portable, fallback);
    } else {
        bl::interpolatePackedPortable(pixels.data(), rowStep, taps.data(), fallback.data(), count,
                                      c.outBytes);
        bl::interpolatePackedSimd(pixels.data(), pixels.size(), rowStep, taps.data(),
                                  vectorised.data(), count, c.outBytes);
    }
    EXPECT_EQ(fallback, vectorised);

    // The buffer route gives the bytes of the route through a matrix of the image (three-byte
    // pixels there in four bytes, the fourth 0).
    std::vector<uint8_t> direct(count * c.outBytes);
    const vl::PixelBuffer image{pixels.data(), pixels.size(), c.rows, c.cols, pitch, c.pixelBytes};
    ASSERT_TRUE(vl::_fastBilInterpolateBuffer(state, image, rowPositions, colPositions,
                                              direct.data(), c.outBytes));
    EXPECT_EQ(direct, fallback);
    const int elementBytes = c.pixelBytes == 1 ? 1 : 4;
    vl::Matr matrix = vl::_newMatrAlign(
        state, c.pixelBytes == 1 ? &vl::uint8TypeDescriptor : &vl::RGBTypeDescriptor, c.rows,
        c.cols, 0);
    for (int i = 0; i < c.rows; ++i) {
        for (int j = 0; j < c.cols; ++j) {
            for (int k = 0; k < elementBytes; ++k) {
                matrix[i][j * elementBytes + k] =
                    k < c.pixelBytes ? pixels[i * pitch + j * c.pixelBytes + k] : 0;
            }
        }
    }
    vl::Matr viaMatrix = vl::_fastBilInterpolate(state, matrix, rowPositions, colPositions,
                                                 vl::kBilinearClampToEdge);
    ASSERT_NE(viaMatrix, nullptr);
    for (int i = 0; i < outRows; ++i) {
        for (int j = 0; j < outCols; ++j) {
            for (int k = 0; k < c.outBytes; ++k) {
                ASSERT_EQ(direct[(size_t(i) * outCols + j) * c.outBytes + k],
                          viaMatrix[i][j * elementBytes + k])
                    << "output " << i << "," << j << " byte " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Veclune, Veclune_BilinearBuffer,
                         ::testing::Values(BufferCase{"Packed37x53", 37, 53, 3, 3, 53},
                                           BufferCase{"PackedIntoFourBytes", 37, 53, 3, 4, 53},
                                           BufferCase{"PackedTwoColumns", 6, 2, 3, 3, 2},
                                           BufferCase{"PackedOneRow", 1, 9, 3, 3, 9},
                                           BufferCase{"PackedInWiderRows", 13, 30, 3, 3, 41},
                                           BufferCase{"FourBytes37x53", 37, 53, 4, 4, 53},
                                           BufferCase{"FourBytesTwoColumns", 6, 2, 4, 4, 2},
                                           BufferCase{"FourBytesOneRow", 1, 9, 4, 4, 9},
                                           BufferCase{"FourBytesInWiderRows", 13, 30, 4, 4, 41},
                                           BufferCase{"Grey37x53", 37, 53, 1, 1, 53},
                                           BufferCase{"GreyInWiderRows", 13, 30, 1, 1, 41}),
                         [](const auto& p) { return std::string(p.param.name); });

// Allocations of 1 MiB or more through a state made with countingAllocate.
size_t largeAllocations = 0;
void* countingAllocate(size_t bytes) {
    if (bytes >= (size_t(1) << 20)) ++largeAllocations;
    return std::malloc(bytes);
}

// New position matrices of the size of the last ones, and the taps made for them, find the
// memory of the last ones again, as when a camera cycles through centres: fresh pages cost more
// than computing the maps. 2048 x 2048 positions: two 16 MiB matrices, 32 MiB of taps and the
// 4 MiB result.
TEST(Veclune_BilinearMemory, NewPositionsOfTheSameSizeReuseTheLastOnesMemory) {
    vl::ArrState* state = vl::newArrState(countingAllocate, std::realloc, std::free);
    ASSERT_NE(state, nullptr);
    vl::Matr img = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 2, 2, 0);
    const int size = 2048;
    size_t perRound[2] = {0, 0};
    for (size_t& allocations : perRound) {
        const size_t before = largeAllocations;
        ASSERT_TRUE(vl::_newArrChain(state));
        vl::Matr rows = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, size, size, 0);
        vl::Matr cols = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, size, size, 0);
        ASSERT_NE(cols, nullptr);
        for (int i = 0; i < size; ++i) {
            std::fill_n(reinterpret_cast<float*>(rows[i]), size, 0.5f);
            std::fill_n(reinterpret_cast<float*>(cols[i]), size, 0.5f);
        }
        ASSERT_NE(vl::_fastBilInterpolate(state, img, rows, cols, vl::kBilinearClampToEdge), nullptr);
        vl::_deleteUnkept(state, 1);
        allocations = largeAllocations - before;
    }
    EXPECT_EQ(perRound[0], 4u);
    EXPECT_EQ(perRound[1], 0u);
    vl::delArrState(state, 0);
}

// Positions at and past the last row or column of images too tall for float to hold every row
// (2^24 = 16,777,216 and beyond): the clamp is made on the whole part, in integers, so the last
// row is reached and no weight exceeds one. The taps need no image, so no case allocates one.
TEST(Veclune_BilinearTall, PositionsPastTheLastRowTakeTheLastRowWithAWeightOfAtMostOne) {
    namespace bl = vl::bilinear;
    constexpr int kOne = 1 << bl::kWeightBits;
    const float inf = std::numeric_limits<float>::infinity();
    struct TallCase {
        const char* what;
        int32_t size;
        float position;
        int32_t first;   // top (left) neighbour
        int32_t weight;  // of the bottom (right) neighbour, in 1/2048
    } cases[] = {
        // float(16777219) is 16777220, past the real last row 16777219.
        {"last row rounded up", 16777220, float(16777219), 16777218, kOne},
        {"past the end", 16777220, 16777224.0f, 16777218, kOne},
        {"infinity", 16777220, inf, 16777218, kOne},
        {"beyond 2^31", 16777220, 5e9f, 16777218, kOne},
        // float(16777217) is 16777216, one row short of the last row 16777217.
        {"last row rounded down, then past it", 16777218, 16777218.0f, 16777216, kOne},
        {"exactly representable inside", 16777218, 16777216.0f, 16777216, 0},
        {"2^25 + 3 rows", 33554435, 33554436.0f, 33554433, kOne},
        {"inside a tall image", 16777220, 100.25f, 100, kOne / 4},
        // Small images, as before.
        {"last of five", 5, 4.0f, 3, kOne},
        {"past the last of five", 5, 7.5f, 3, kOne},
        {"inside five", 5, 2.5f, 2, kOne / 2},
        {"one row", 1, 3.0f, 0, 0},
        {"below zero", 5, -2.0f, 0, 0},
        {"not a number", 5, std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const TallCase& c : cases) {
        // Along rows (pitch 2: two one-byte columns) and along columns (one row, one-byte pixels).
        const bl::Tap down = bl::makeTap(c.position, 0.0f, c.size, 2, 2, 1);
        EXPECT_EQ(down.offset, uint32_t(c.first) * 2u) << c.what;
        EXPECT_EQ(down.rowWeight, c.weight) << c.what;
        EXPECT_EQ(down.colWeight, 0) << c.what;
        const bl::Tap across = bl::makeTap(0.0f, c.position, 1, c.size, size_t(c.size), 1);
        EXPECT_EQ(across.offset, uint32_t(c.first)) << c.what;
        EXPECT_EQ(across.colWeight, c.weight) << c.what;
        EXPECT_EQ(across.rowWeight, 0) << c.what;
    }
}

using Veclune_BilinearArguments = StateTest;

TEST_F(Veclune_BilinearArguments, RefusesWhatItCannotInterpolate) {
    vl::Matr grey = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 4, 4, 0);
    vl::Matr floats = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 4, 4, 0);
    vl::Matr positions = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 2, 2, 0);
    vl::Matr wider = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 2, 3, 0);
    vl::Matr empty = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 0, 4, 0);
    EXPECT_EQ(vl::_fastBilInterpolate(state, grey, positions, positions, 0), nullptr);
    EXPECT_EQ(vl::_fastBilInterpolate(state, floats, positions, positions, 8), nullptr);
    EXPECT_EQ(vl::_fastBilInterpolate(state, grey, positions, wider, 8), nullptr);
    EXPECT_EQ(vl::_fastBilInterpolate(state, grey, grey, grey, 8), nullptr);
    EXPECT_EQ(vl::_fastBilInterpolate(state, empty, positions, positions, 8), nullptr);
    EXPECT_EQ(vl::_fastBilInterpolate(state, nullptr, positions, positions, 8), nullptr);
    EXPECT_NE(state->errorText, nullptr);
}

TEST_F(Veclune_BilinearArguments, BufferRouteRefusesWhatItCannotReadSafely) {
    vl::Matr positions = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 2, 2, 0);
    std::vector<uint8_t> pixels(4 * 4 * 4), out(2 * 2 * 4);
    const vl::PixelBuffer fits{pixels.data(), pixels.size(), 4, 4, 16, 4};
    ASSERT_TRUE(vl::_fastBilInterpolateBuffer(state, fits, positions, positions, out.data(), 4));
    struct Refused {
        const char* what;
        vl::PixelBuffer image;
        int outBytes;
    } refused[] = {
        // One column: the right neighbour would lie in the next row.
        {"one column", {pixels.data(), pixels.size(), 4, 1, 16, 4}, 4},
        {"rows beyond the readable bytes", {pixels.data(), pixels.size() - 1, 4, 4, 16, 4}, 4},
        {"rows overlapping", {pixels.data(), pixels.size(), 4, 4, 15, 4}, 4},
        {"two-byte pixels", {pixels.data(), pixels.size(), 4, 4, 16, 2}, 2},
        {"four bytes into three", {pixels.data(), pixels.size(), 4, 4, 16, 4}, 3},
        {"grey into four bytes", {pixels.data(), pixels.size(), 4, 4, 16, 1}, 4},
        {"no pixels", {nullptr, pixels.size(), 4, 4, 16, 4}, 4},
    };
    for (const Refused& r : refused) {
        vl::_clearErr(state);
        EXPECT_FALSE(vl::_fastBilInterpolateBuffer(state, r.image, positions, positions, out.data(),
                                                   r.outBytes))
            << r.what;
        EXPECT_NE(state->errorText, nullptr) << r.what;
    }
}

}  // namespace
}  // namespace pralix::test
