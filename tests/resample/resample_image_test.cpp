// Resampling images through the exports: buffer checks, pixel forms, the plain window, crops,
// scaling, rotation, calibrated mapping against __objToPix, edge clamping, ResampleMatr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "calib.h"
#include "resample_test_support.h"
#include "veclune.h"

namespace pralix::test {
namespace {

// --- Buffer checks and pixel forms, on a plain window of 4 x 6 out of 8 x 10.

struct BufferCase {
    const char* name;
    int rows, cols, bytesPerPixel;
    bool withPixels, withLength, withOutput;
    uint32_t length;          // on entry
    bool accepted;
    uint32_t lengthAfter;     // on return (unchanged when refused)
    int bytesPerResultPixel;  // of an accepted call
    friend void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }
};

class Resample_Buffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(Resample_Buffer, ChecksTheCallAndWritesTheAgreedForm) {
    const BufferCase& c = GetParam();
    Instance r(nullptr, 8, 10, 4, 5, 4, 6, 0, 4, 6);  // window rows 2..5, columns 2..7
    const std::vector<uint8_t> in = randomImage(8 * 10 * 4, 1);
    std::vector<uint8_t> output(200, 0xEE);
    uint32_t length = c.length;
    uint8_t* result = ResampleBuffer(r.get(), c.withPixels ? in.data() : nullptr, c.rows, c.cols,
                                     c.bytesPerPixel, c.withOutput ? output.data() : nullptr,
                                     c.withLength ? &length : nullptr);
    EXPECT_EQ(length, c.lengthAfter);
    if (!c.accepted) {
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(output, std::vector<uint8_t>(200, 0xEE));
        return;
    }
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result == output.data(), c.withOutput);
    const int bpp = c.bytesPerPixel;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 6; ++j) {
            const uint8_t* got = result + (i * 6 + j) * c.bytesPerResultPixel;
            const uint8_t* want = &in[((2 + i) * 10 + 2 + j) * bpp];
            for (int k = 0; k < std::min(bpp, 3); ++k) {
                ASSERT_EQ(got[k], want[k]) << i << "," << j;
            }
            if (c.bytesPerResultPixel == 4) {
                ASSERT_EQ(got[3], bpp == 4 ? want[3] : 0);
            }
        }
    }
    if (c.withOutput) {
        EXPECT_EQ(output[24 * c.bytesPerResultPixel], 0xEE);  // nothing beyond
    } else {
        std::free(result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Resample, Resample_Buffer,
    ::testing::Values(
        BufferCase{"Grey", 8, 10, 1, true, true, true, 24, true, 24, 1},
        BufferCase{"GreyIntoLargerBuffer", 8, 10, 1, true, true, true, 100, true, 24, 1},
        BufferCase{"GreyNewBuffer", 8, 10, 1, true, true, false, 0, true, 24, 1},
        BufferCase{"GreyOneByteShort", 8, 10, 1, true, true, true, 23, false, 23, 0},
        BufferCase{"SizesExchanged", 10, 8, 1, true, true, true, 24, false, 24, 0},
        BufferCase{"NoPixels", 8, 10, 1, false, true, true, 24, false, 24, 0},
        BufferCase{"NoLength", 8, 10, 1, true, false, true, 24, false, 24, 0},
        BufferCase{"TwoBytesPerPixel", 8, 10, 2, true, true, true, 100, false, 100, 0},
        BufferCase{"ThreeBytesExactlyThree", 8, 10, 3, true, true, true, 72, true, 72, 3},
        BufferCase{"ThreeBytesOneShort", 8, 10, 3, true, true, true, 71, false, 71, 0},
        // More than three and fewer than four bytes per result pixel: refused, not overrun.
        BufferCase{"ThreeBytesBetweenForms", 8, 10, 3, true, true, true, 95, false, 95, 0},
        BufferCase{"ThreeBytesIntoFour", 8, 10, 3, true, true, true, 96, true, 96, 4},
        BufferCase{"ThreeBytesNewBuffer", 8, 10, 3, true, true, false, 0, true, 96, 4},
        BufferCase{"FourBytes", 8, 10, 4, true, true, true, 96, true, 96, 4},
        BufferCase{"FourBytesNewBuffer", 8, 10, 4, true, true, false, 0, true, 96, 4},
        BufferCase{"FourBytesOneShort", 8, 10, 4, true, true, true, 95, false, 95, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// Sizes whose byte counts do not fit 32 bits are refused before anything is read or allocated;
// a wrapped product would have let a short buffer pass.
TEST(Resample_Buffer, SizesBeyond32BitsAreRefused) {
    uint8_t pixels[16] = {};
    uint8_t output[16] = {};
    uint32_t length = 0xFFFFFFFFu;
    Instance hugeInput(nullptr, 70000, 70000, 10, 10, 4, 4, 0, 4, 4);
    EXPECT_EQ(ResampleBuffer(hugeInput.get(), pixels, 70000, 70000, 1, output, &length), nullptr);
    Instance hugeOutput(nullptr, 2, 2, 32768, 32768, 65536, 65536, 0, 65536, 65536);
    EXPECT_EQ(ResampleBuffer(hugeOutput.get(), pixels, 2, 2, 1, output, &length), nullptr);
    EXPECT_EQ(length, 0xFFFFFFFFu);
}

// --- The plain window and crops, on coded pixels.

struct WindowCase {
    const char* name;
    int inRows, inCols;
    float center0, center1;
    int outRows, outCols;
    int crop[4];  // firstRow, firstCol, rowCount, colCount; all 0 for none
    bool accepted;
    int firstRow, firstCol;  // input pixel of output (0, 0)
    int missingCols = 0;     // columns fewer than the output size
    friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

class Resample_Window : public ::testing::TestWithParam<WindowCase> {};

TEST_P(Resample_Window, CutsExactlyTheOutputSizeAroundTheCentre) {
    const WindowCase& c = GetParam();
    Instance r(nullptr, c.inRows, c.inCols, c.center0, c.center1, float(c.outRows),
               float(c.outCols), 0, c.outRows, c.outCols);
    EXPECT_TRUE(SetCrop(r.get(), c.crop[0], c.crop[1], c.crop[2], c.crop[3]));
    const std::vector<uint8_t> in = codedImage(c.inRows, c.inCols);
    uint32_t length = 0;
    uint8_t* out = ResampleBuffer(r.get(), in.data(), c.inRows, c.inCols, 4, nullptr, &length);
    if (!c.accepted) {
        EXPECT_EQ(out, nullptr);
        return;
    }
    ASSERT_NE(out, nullptr);
    const int cols = c.outCols - c.missingCols;
    ASSERT_EQ(length, uint32_t(c.outRows * cols * 4));
    for (int i = 0; i < c.outRows; i += c.outRows - 1) {
        for (int j = 0; j < cols; j += cols - 1) {
            const uint8_t* p = out + (i * cols + j) * 4;
            EXPECT_EQ(codedRow(p), c.firstRow + i);
            EXPECT_EQ(codedCol(p), c.firstCol + j);
        }
    }
    std::free(out);
}

INSTANTIATE_TEST_SUITE_P(
    Resample, Resample_Window,
    ::testing::Values(
        WindowCase{"CentreFiftySixty", 200, 300, 50, 60, 100, 120, {0, 0, 0, 0}, true, 0, 0},
        WindowCase{"FractionalCentre", 200, 300, 50.7f, 61.2f, 99, 121, {0, 0, 0, 0}, true, 1, 0},
        // Truncation toward zero of -0.3 gives 0: one column fewer, never more.
        WindowCase{"CornerTruncatedTowardZero", 200, 300, 50, 60.2f, 100, 121, {0, 0, 0, 0}, true, 0, 0, 1},
        WindowCase{"WholeInput", 480, 640, 240, 320, 480, 640, {0, 0, 0, 0}, true, 0, 0},
        WindowCase{"CropCountsZero", 480, 640, 230, 300, 460, 600, {10, 20, 0, 0}, true, 10, 20},
        WindowCase{"CropWithCounts", 480, 640, 50, 60, 100, 120, {30, 40, 200, 300}, true, 30, 40},
        WindowCase{"CropAllZeroIsWhole", 480, 640, 240, 320, 480, 640, {0, 0, 0, 0}, true, 0, 0},
        WindowCase{"CropLastRowZeroIgnored", 480, 640, 240, 320, 480, 640, {0, 0, 1, 5}, true, 0, 0},
        WindowCase{"CropBeyondInput", 480, 640, 50, 60, 100, 120, {400, 0, 100, 0}, false, 0, 0},
        WindowCase{"WindowBeyondInput", 200, 300, 160, 60, 100, 120, {0, 0, 0, 0}, false, 0, 0},
        WindowCase{"WindowBeyondCrop", 480, 640, 150, 60, 100, 120, {0, 0, 199, 0}, false, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Resample_Window, ThreeByteWindowComesBackWithZeroFourthBytes) {
    Instance r(nullptr, 6, 6, 3, 3, 4, 4, 0, 4, 4);
    const std::vector<uint8_t> in(6 * 6 * 3, 0xAB);
    uint32_t length = 0;
    uint8_t* out = ResampleBuffer(r.get(), in.data(), 6, 6, 3, nullptr, &length);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(length, 64u);
    for (int k = 0; k < 64; ++k) EXPECT_EQ(out[k], k % 4 == 3 ? 0 : 0xAB);
    std::free(out);
}

// A plain window whose first corner, centre - size / 2, lies between -1 and 0 is truncated
// toward zero onto the first row (column) while its last corner stays: one row (column) fewer
// than asked. The returned length tells what was written, the rows packed at the window's own
// width; a three-byte image then comes back in the four-byte form even into a buffer of exactly
// three bytes per asked pixel, as that is not three times the result's pixel count.
TEST(Resample_Window, WindowStartingJustBeforeTheEdgeIsOneRowOrColumnShort) {
    struct ShortCase {
        const char* what;
        float center0, center1;
        int rows, cols;  // of the result
        int firstRow, firstCol;
    } cases[] = {
        {"a row short", 1.3f, 5.0f, 2, 3, 0, 3},
        {"a column short", 5.0f, 1.3f, 3, 2, 3, 0},
    };
    const std::vector<uint8_t> coded = codedImage(10, 10);
    for (const ShortCase& c : cases) {
        Instance r(nullptr, 10, 10, c.center0, c.center1, 3, 3, 0, 3, 3);
        std::vector<uint8_t> grey(9, 0xEE);
        uint32_t length = 9;
        ASSERT_NE(ResampleBuffer(r.get(), coded.data(), 10, 10, 1, grey.data(), &length), nullptr)
            << c.what;
        EXPECT_EQ(length, uint32_t(c.rows * c.cols)) << c.what;
        EXPECT_EQ(grey[length], 0xEE) << c.what;

        std::vector<uint8_t> four(36, 0xEE);
        length = 36;
        ASSERT_NE(ResampleBuffer(r.get(), coded.data(), 10, 10, 4, four.data(), &length), nullptr)
            << c.what;
        EXPECT_EQ(length, uint32_t(c.rows * c.cols * 4)) << c.what;
        for (int i = 0; i < c.rows; ++i) {
            for (int j = 0; j < c.cols; ++j) {
                EXPECT_EQ(codedRow(&four[(i * c.cols + j) * 4]), c.firstRow + i) << c.what;
                EXPECT_EQ(codedCol(&four[(i * c.cols + j) * 4]), c.firstCol + j) << c.what;
            }
        }

        const std::vector<uint8_t> three(10 * 10 * 3, 0x11);
        std::vector<uint8_t> asked(27, 0xEE);
        length = 27;
        ASSERT_NE(ResampleBuffer(r.get(), three.data(), 10, 10, 3, asked.data(), &length), nullptr)
            << c.what;
        EXPECT_EQ(length, uint32_t(c.rows * c.cols * 4)) << c.what;
        for (uint32_t k = 0; k < length; ++k) EXPECT_EQ(asked[k], k % 4 == 3 ? 0 : 0x11) << c.what;
    }
}

// --- Mapped resampling against exact bilinear interpolation at independently computed
// positions: object point of output (i, j) = R((i / outRows - 0.5) size0,
// (j / outCols - 0.5) size1) + centre, mapped to a pixel by __objToPix, clamped to the input.

struct MappedCase {
    const char* name;
    bool calibrated;
    int inRows, inCols;
    float center0, center1, size0, size1, angle;
    int outRows, outCols;
    int bytesPerPixel;
    friend void PrintTo(const MappedCase& c, std::ostream* os) { *os << c.name; }
};

class Resample_Mapped : public ::testing::TestWithParam<MappedCase> {};

TEST_P(Resample_Mapped, IsWithinOneGreyLevelOfExactBilinearInterpolation) {
    const MappedCase& c = GetParam();
    const char* file = PRALIX_SOURCE_DIR "/examples/calib/example.cal";
    Calib calib;
    __initCalib(&calib);
    CalibMatrix pose{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    if (c.calibrated) {
        ASSERT_EQ(__loadPose2D(file, &calib, &pose), 1);
    }
    Instance r(c.calibrated ? file : nullptr, c.inRows, c.inCols, c.center0, c.center1, c.size0,
               c.size1, c.angle, c.outRows, c.outCols);
    const int bpp = c.bytesPerPixel, channels = bpp == 1 ? 1 : 3;
    const std::vector<uint8_t> in = randomImage(size_t(c.inRows) * c.inCols * bpp, 5);
    std::vector<uint8_t> out(size_t(c.outRows) * c.outCols * bpp);
    uint32_t length = uint32_t(out.size());
    ASSERT_NE(ResampleBuffer(r.get(), in.data(), c.inRows, c.inCols, bpp, out.data(), &length), nullptr);

    const double a = c.angle * M_PI / 180, cosA = std::cos(a), sinA = std::sin(a);
    for (int i = 0; i < c.outRows; ++i) {
        for (int j = 0; j < c.outCols; ++j) {
            const double u = (double(i) / c.outRows - 0.5) * c.size0;
            const double v = (double(j) / c.outCols - 0.5) * c.size1;
            const CalibPoint object{float(u * cosA - v * sinA + c.center0),
                                    float(u * sinA + v * cosA + c.center1)};
            const CalibPoint pixel = __objToPix(c.calibrated ? &calib : nullptr, object, pose);
            const double row = std::clamp(double(pixel.x), 0.0, c.inRows - 1.0);
            const double col = std::clamp(double(pixel.y), 0.0, c.inCols - 1.0);
            const int r0 = std::min(int(row), c.inRows - 2), c0 = std::min(int(col), c.inCols - 2);
            const double fr = row - r0, fc = col - c0;
            for (int k = 0; k < channels; ++k) {
                auto at = [&](int y, int x) { return double(in[(size_t(y) * c.inCols + x) * bpp + k]); };
                const double exact = (1 - fr) * ((1 - fc) * at(r0, c0) + fc * at(r0, c0 + 1)) +
                                     fr * ((1 - fc) * at(r0 + 1, c0) + fc * at(r0 + 1, c0 + 1));
                ASSERT_NEAR(out[(size_t(i) * c.outCols + j) * bpp + k], exact, 1.0)
                    << "output " << i << "," << j << " channel " << k;
            }
        }
    }
    __freeCalib(&calib);
}

// --- Images through the maps are interpolated straight from the caller's pixels into the result
// buffer; they give the bytes of the route through matrices, which ResampleMatr takes.

enum class Output { Exact, None, FourBytes, BetweenForms, Larger };

struct DirectCase {
    const char* name;
    int bytesPerPixel;
    int crop[4];  // first row, first column, row count, column count; all 0 for none
    Output output;
    friend void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }
};

class Resample_Direct : public ::testing::TestWithParam<DirectCase> {};

TEST_P(Resample_Direct, GivesTheBytesOfTheMatrixRoute) {
    namespace vl = pralix::veclune;
    const DirectCase& c = GetParam();
    const int inRows = 90, inCols = 110, outRows = 64, outCols = 72, bpp = c.bytesPerPixel;
    Instance r(nullptr, inRows, inCols, 45, 55, 70, 80, 17, outRows, outCols);
    if (c.crop[0] != 0 || c.crop[1] != 0 || c.crop[2] != 0 || c.crop[3] != 0)
        SetCrop(r.get(), c.crop[0], c.crop[1], c.crop[2], c.crop[3]);
    const std::vector<uint8_t> in = randomImage(size_t(inRows) * inCols * bpp, 9);

    // The expected result: the same image as a matrix (three-byte pixels in four bytes, the
    // fourth 0) through ResampleMatr.
    vl::ArrState* state = vl::newArrState(std::malloc, std::realloc, std::free);
    const int elementBytes = bpp == 1 ? 1 : 4;
    vl::Matr matrix = vl::_newMatrAlign(
        state, bpp == 1 ? &vl::uint8TypeDescriptor : &vl::RGBTypeDescriptor, inRows, inCols, 0);
    for (int i = 0; i < inRows; ++i) {
        for (int j = 0; j < inCols; ++j) {
            for (int k = 0; k < elementBytes; ++k) {
                matrix[i][j * elementBytes + k] =
                    k < bpp ? in[(size_t(i) * inCols + j) * bpp + k] : 0;
            }
        }
    }
    const ResamplerMatrix expected = ResampleMatr(r.get(), matrix);

    const size_t n = size_t(outRows) * outCols;
    size_t bufferBytes = 0;
    switch (c.output) {
        case Output::Exact:
            bufferBytes = n * bpp;
            break;
        case Output::None:
            break;
        case Output::FourBytes:
            bufferBytes = n * 4;
            break;
        case Output::BetweenForms:
            bufferBytes = n * 3 + 1;
            break;
        case Output::Larger:
            bufferBytes = n * 4 + 8;
            break;
    }
    std::vector<uint8_t> buffer(bufferBytes, 0xA5);
    uint32_t length = uint32_t(bufferBytes);
    uint8_t* result = ResampleBuffer(r.get(), in.data(), inRows, inCols, bpp,
                                     c.output == Output::None ? nullptr : buffer.data(), &length);
    const bool threeBytes = bpp == 3 && c.output == Output::Exact;
    if (expected == nullptr || (bpp == 3 && c.output == Output::BetweenForms)) {
        EXPECT_EQ(result, nullptr);
    } else {
        ASSERT_NE(result, nullptr);
        if (c.output != Output::None) {
            EXPECT_EQ(result, buffer.data());
        }
        const int resultBytes = bpp == 1 ? 1 : threeBytes ? 3 : 4;
        EXPECT_EQ(length, n * resultBytes);
        ASSERT_EQ(vl::matrRows(expected), outRows);
        ASSERT_EQ(vl::matrCols(expected), outCols);
        for (int i = 0; i < outRows; ++i) {
            for (int j = 0; j < outCols; ++j) {
                for (int k = 0; k < resultBytes; ++k) {
                    ASSERT_EQ(result[(size_t(i) * outCols + j) * resultBytes + k],
                              expected[i][j * elementBytes + k])
                        << "output " << i << "," << j << " byte " << k;
                }
            }
        }
        // Nothing is written past the result.
        for (size_t b = n * resultBytes; b < bufferBytes; ++b) ASSERT_EQ(buffer[b], 0xA5) << b;
        if (c.output == Output::None) std::free(result);
    }
    vl::delArrState(state, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Resample, Resample_Direct,
    ::testing::Values(
        DirectCase{"Grey", 1, {}, Output::Exact},
        DirectCase{"GreyIntoALargerBuffer", 1, {}, Output::Larger},
        DirectCase{"GreyNewBuffer", 1, {}, Output::None},
        DirectCase{"PackedIntoThreeBytes", 3, {}, Output::Exact},
        DirectCase{"PackedNewBuffer", 3, {}, Output::None},
        DirectCase{"PackedIntoFourBytes", 3, {}, Output::FourBytes},
        DirectCase{"PackedBufferBetweenTheForms", 3, {}, Output::BetweenForms},
        DirectCase{"FourBytes", 4, {}, Output::Exact},
        DirectCase{"FourBytesNewBuffer", 4, {}, Output::None},
        DirectCase{"GreyCropped", 1, {10, 20, 60, 70}, Output::Exact},
        DirectCase{"PackedCropped", 3, {10, 20, 60, 70}, Output::Exact},
        DirectCase{"PackedCroppedIntoFourBytes", 3, {10, 20, 60, 70}, Output::FourBytes},
        DirectCase{"FourBytesCroppedAsMuchOnEachSide", 4, {30, 40, 0, 0}, Output::Exact},
        DirectCase{"CropOfTwoColumns", 3, {5, 108, 80, 2}, Output::Exact},
        DirectCase{"CropOfOneColumn", 3, {5, 109, 80, 1}, Output::Exact},
        DirectCase{"CropOfOneRow", 4, {89, 0, 1, 110}, Output::Exact},
        DirectCase{"CropOutsideTheInput", 3, {10, 20, 60, 100}, Output::Exact}),
    [](const auto& p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Resample, Resample_Mapped,
    ::testing::Values(
        MappedCase{"ReductionByTwo", false, 100, 120, 50, 60, 100, 120, 0, 50, 60, 1},
        MappedCase{"Enlargement", false, 40, 50, 20, 25, 20, 25, 0, 60, 70, 1},
        MappedCase{"RotationAndScale", false, 90, 110, 45, 55, 70, 80, 17, 64, 72, 1},
        MappedCase{"RotationColour", false, 90, 110, 45, 55, 70, 80, -33, 64, 72, 3},
        MappedCase{"RotationFourBytes", false, 90, 110, 45, 55, 70, 80, 200, 64, 72, 4},
        // Partly outside the input: edge rows and columns repeat.
        MappedCase{"BeyondTheEdges", false, 50, 60, 5, 55, 80, 80, 10, 40, 40, 1},
        // The example calibration: rows are its first pixel coordinate (1280), columns its
        // second (1024); object coordinates in units of 0.1 pixel around the centre.
        MappedCase{"Calibrated", true, 1280, 1024, 0, 0, 120, 96, 0, 120, 100, 1},
        MappedCase{"CalibratedTurnedColour", true, 1280, 1024, 5, -3, 100, 80, 12, 90, 70, 3},
        // Outputs 1024 wide: the maps are built in bands of 16 rows, the last one shorter.
        MappedCase{"WideOutputRotated", false, 100, 1200, 50, 600, 90, 1100, 5, 37, 1024, 1},
        MappedCase{"WideOutputCalibrated", true, 1280, 1024, 2, -1, 110, 90, 7, 37, 1024, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Resample_Mapped, PositionsOutsideTheCropTakeTheCropEdges) {
    // Reduction by two: output (i, j) samples (2i, 2j) of the cropped image, rows 10..29 and
    // columns 5..44 of the input, clamped to its 20 x 40.
    Instance r(nullptr, 40, 50, 20, 25, 40, 50, 0, 20, 25);
    EXPECT_TRUE(SetCrop(r.get(), 10, 5, 20, 0));
    const std::vector<uint8_t> in = codedImage(40, 50);
    std::vector<uint8_t> out(20 * 25 * 4);
    uint32_t length = uint32_t(out.size());
    ASSERT_NE(ResampleBuffer(r.get(), in.data(), 40, 50, 4, out.data(), &length), nullptr);
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 25; ++j) {
            const uint8_t* p = &out[(i * 25 + j) * 4];
            ASSERT_EQ(codedRow(p), 10 + std::min(2 * i, 19)) << i << "," << j;
            ASSERT_EQ(codedCol(p), 5 + std::min(2 * j, 39)) << i << "," << j;
        }
    }
}

// A long line-scan strip of 16,777,220 x 2 pixels, taller than float holds every row index of:
// an output sampled below the bottom takes the last row, in grey and in colour. Before the clamp
// was made in integers, the bottom's weight reached two (grey 44, colour 255); at 16,777,218
// rows the last row was never reached.
TEST(Resample_Mapped, TallImagesSampleTheirLastRowAtTheBottom) {
    for (const int rows : {16777220, 16777218}) {
        for (const int bytesPerPixel : {1, 4}) {
            // Two rows of two output pixels around a centre 100 rows below the image: both map
            // past the last row. Size 2 x 2 on a 1 x 2 output needs maps.
            Instance r(nullptr, rows, 2, float(rows) + 100.0f, 1.0f, 2.0f, 2.0f, 0, 1, 2);
            std::vector<uint8_t> in(size_t(rows) * 2 * bytesPerPixel, 100);
            std::fill(in.end() - 2 * bytesPerPixel, in.end(), 200);
            std::vector<uint8_t> out(2 * bytesPerPixel, 0);
            uint32_t length = uint32_t(out.size());
            ASSERT_NE(
                ResampleBuffer(r.get(), in.data(), rows, 2, bytesPerPixel, out.data(), &length),
                nullptr)
                << rows;
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 200))
                << rows << " rows, " << bytesPerPixel;
        }
    }
}

int length_marker = 0;

TEST(Resample_Matr, ResultIsANewMatrixKeptUntilRelease) {
    namespace vl = pralix::veclune;
    vl::ArrState* state = vl::newArrState(std::malloc, std::realloc, std::free);
    vl::Matr image = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 10, 12, 0);
    for (int i = 0; i < 10; ++i) {
        for (int j = 0; j < 12; ++j) image[i][j] = uint8_t(i * 12 + j);
    }
    vl::Matr floats = vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 10, 12, 0);
    vl::Matr smaller = vl::_newMatrAlign(state, &vl::uint8TypeDescriptor, 10, 11, 0);

    ResamplerHandle h = CreateResampler(nullptr, 10, 12, 5, 6, 4, 6, 0, 4, 6);
    ResamplerMatrix out = ResampleMatr(h, image);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, image);
    EXPECT_EQ(vl::matrType(out), &vl::uint8TypeDescriptor);
    ASSERT_EQ(vl::matrRows(out), 4);
    ASSERT_EQ(vl::matrCols(out), 6);
    EXPECT_EQ(out[0][0], 3 * 12 + 3);
    EXPECT_EQ(out[3][5], 6 * 12 + 8);
    EXPECT_EQ(image[0][0], 0);  // the caller's matrix is untouched and still live
    EXPECT_TRUE(vl::isArr(image));

    EXPECT_EQ(ResampleMatr(h, floats), nullptr);
    EXPECT_EQ(ResampleMatr(h, smaller), nullptr);
    EXPECT_EQ(ResampleMatr(h, reinterpret_cast<ResamplerMatrix>(&length_marker)), nullptr);
    EXPECT_TRUE(vl::isArr(out));
    ReleaseResampler(h);
    EXPECT_FALSE(vl::isArr(out));
    vl::delArrState(state, 0);
}

}  // namespace
}  // namespace pralix::test
