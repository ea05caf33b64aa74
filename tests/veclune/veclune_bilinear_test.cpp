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

// The vectorised kernels give the same bytes as the portable ones, for every weight.
TEST(Veclune_BilinearKernels, VectorisedEqualsPortable) {
    namespace bl = vl::bilinear;
    const int rows = 16, cols = 64;
    std::mt19937 random(3);
    std::vector<uint8_t> grey(rows * cols + 64), rgb(rows * cols * 4 + 64);
    for (auto& v : grey) v = uint8_t(random());
    for (auto& v : rgb) v = uint8_t(random());
    std::uniform_real_distribution<float> position(-1.0f, float(rows));
    const size_t count = 1001;  // not a multiple of any vector width
    std::vector<bl::Tap> greyTaps, rgbTaps;
    for (size_t i = 0; i < count; ++i) {
        const float r = position(random), c = position(random) * 3.9f;
        greyTaps.push_back(bl::makeTap(r, c, rows, cols, cols, 1));
        rgbTaps.push_back(bl::makeTap(r, c, rows, cols, cols * 4, 4));
    }
    greyTaps[0].colWeight = greyTaps[1].rowWeight = 2048;  // the extreme weights
    std::vector<uint8_t> portable(count * 4), vectorised(count * 4);
    bl::interpolateGreyPortable(grey.data(), cols, greyTaps.data(), portable.data(), count);
    bl::interpolateGreySimd(grey.data(), cols, greyTaps.data(), vectorised.data(), count);
    EXPECT_EQ(std::vector<uint8_t>(portable.begin(), portable.begin() + count),
              std::vector<uint8_t>(vectorised.begin(), vectorised.begin() + count));
    bl::interpolateRGBPortable(rgb.data(), cols * 4, rgbTaps.data(), portable.data(), count);
    bl::interpolateRGBSimd(rgb.data(), cols * 4, rgbTaps.data(), vectorised.data(), count);
    EXPECT_EQ(portable, vectorised);
}

// Packed three-byte pixels: the vectorised kernel gives the portable kernel's bytes, also for
// taps at the very end of an image that has no byte after it (read there byte by byte), and
// _fastBilInterpolatePacked gives the bytes of the four-byte form's route.
using Veclune_BilinearPacked = StateTest;

TEST_F(Veclune_BilinearPacked, EqualsPortableAndTheFourByteForm) {
    namespace bl = vl::bilinear;
    std::mt19937 random(11);
    for (const auto& [rows, cols] : {std::pair{13, 37}, std::pair{1, 9}, std::pair{6, 2}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        const size_t pitch = size_t(cols) * 3;
        // Exactly the image, on the heap: a read past its end is an error under the sanitizers.
        std::vector<uint8_t> packed(pitch * rows);
        for (auto& v : packed) v = uint8_t(random());
        vl::Matr rowPositions = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 7, 41, 0);
        vl::Matr colPositions = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 7, 41, 0);
        std::uniform_real_distribution<float> r(-1.0f, float(rows)), c(-1.0f, float(cols));
        std::vector<bl::Tap> taps;
        for (int i = 0; i < 7; ++i) {
            for (int j = 0; j < 41; ++j) {
                float& row = reinterpret_cast<float*>(rowPositions[i])[j];
                float& col = reinterpret_cast<float*>(colPositions[i])[j];
                // The first taps of each row sit on the last pixel, the rest anywhere.
                row = j < 3 ? float(rows - 1) : r(random);
                col = j < 3 ? float(cols - 1) - 0.25f * j : c(random);
                taps.push_back(bl::makeTap(row, col, rows, cols, pitch, 3));
            }
        }
        const size_t rowStep = rows > 1 ? pitch : 0;
        std::vector<uint8_t> portable(taps.size() * 3), vectorised(taps.size() * 3);
        bl::interpolatePackedPortable(packed.data(), rowStep, taps.data(), portable.data(), taps.size());
        bl::interpolatePackedSimd(packed.data(), packed.size(), rowStep, taps.data(), vectorised.data(),
                                  taps.size());
        EXPECT_EQ(portable, vectorised);

        std::vector<uint8_t> direct(taps.size() * 3);
        ASSERT_TRUE(vl::_fastBilInterpolatePacked(state, packed.data(), rows, cols, rowPositions,
                                                  colPositions, direct.data()));
        EXPECT_EQ(direct, portable);
        vl::Matr image = vl::_newMatrAlign(state, &vl::RGBTypeDescriptor, rows, cols, 0);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j) {
                for (int k = 0; k < 4; ++k) image[i][4 * j + k] = k < 3 ? packed[i * pitch + 3 * j + k] : 0;
            }
        }
        vl::Matr fourBytes = vl::_fastBilInterpolate(state, image, rowPositions, colPositions,
                                                     vl::kBilinearClampToEdge);
        ASSERT_NE(fourBytes, nullptr);
        for (int i = 0; i < 7; ++i) {
            for (int j = 0; j < 41; ++j) {
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(direct[(i * 41 + j) * 3 + k], fourBytes[i][4 * j + k]) << i << "," << j;
                }
            }
        }
    }
    // One column: the right neighbour would lie in the next row, so the packed route refuses.
    std::vector<uint8_t> column(3 * 4);
    vl::Matr positions = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 2, 2, 0);
    std::vector<uint8_t> out(12);
    EXPECT_FALSE(vl::_fastBilInterpolatePacked(state, column.data(), 4, 1, positions, positions, out.data()));
    EXPECT_NE(state->errorText, nullptr);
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

}  // namespace
}  // namespace pralix::test
