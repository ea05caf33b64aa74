// Pixel/object mapping through the exports: projective mapping, clamping, the polynomial and its
// inversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "calib_test_support.h"

namespace pralix::test {
namespace {

// A Calib built in memory; poly points into the owned vector.
struct MemoryCalib {
    // Value-initialised, so an empty pixDin or box vector leaves zeros in place.
    Calib calib{};
    // Owns the memory behind calib.poly. Resizing it would leave that pointer dangling, and a
    // copied MemoryCalib would still point into the source's vector.
    std::vector<float> coefficients;
    MemoryCalib(std::vector<float> pixDin, std::vector<float> box, int order,
                std::vector<float> poly)
        : coefficients(std::move(poly)) {
        // Copies as many values as the vector holds, so callers must pass at most nine here and
        // four for the box.
        std::copy(pixDin.begin(), pixDin.end(), calib.pixDin);
        std::copy(box.begin(), box.end(), calib.dinBox);
        calib.order = order;
        // Two floats make one pair: six coefficients give 3, and an empty vector gives 0 with a
        // null poly.
        calib.polyCount = static_cast<int32_t>(coefficients.size() / 2);
        calib.poly = coefficients.empty() ? nullptr : coefficients.data();
    }
};

const std::vector<float> kIdentity9 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Wide enough that clamping does not touch the points of the polynomial cases.
const std::vector<float> kWideBox = {-1e6f, -1e6f, 1e6f, 1e6f};

struct MappingCase {
    const char* name;
    // False passes a null calibration, so only the pose acts and the pixDin, box, order and poly
    // of the row have no effect.
    bool withCalib;
    std::vector<float> pixDin;
    std::vector<float> box;
    int order;
    std::vector<float> poly;
    CalibMatrix pose;
    CalibPoint pixel;
    CalibPoint object;
    bool roundTrip;  // __objToPix(object) gives pixel back
    friend void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }
};

class MappingTable : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappingTable, MapsAsSpecifiedAndBack) {
    const MappingCase& c = GetParam();
    MemoryCalib memory(c.pixDin, c.box, c.order, c.poly);
    const Calib* calib = c.withCalib ? &memory.calib : nullptr;
    CalibPoint object = __pixToObj(calib, c.pixel, c.pose);
    // The tolerance grows with the expected value: 0.0001 around 0, but about 0.1 around 1000, in
    // keeping with float precision.
    EXPECT_NEAR(object.x, c.object.x, 1e-4f * (1 + std::fabs(c.object.x)));
    EXPECT_NEAR(object.y, c.object.y, 1e-4f * (1 + std::fabs(c.object.y)));
    if (c.roundTrip) {
        // Starts from the expected object point, not the computed one, so a forward error cannot
        // cancel out an inverse error.
        CalibPoint pixel = __objToPix(calib, c.object, c.pose);
        EXPECT_NEAR(pixel.x, c.pixel.x, 1e-4f * (1 + std::fabs(c.pixel.x)));
        EXPECT_NEAR(pixel.y, c.pixel.y, 1e-4f * (1 + std::fabs(c.pixel.y)));
    }
}

const std::vector<float> kBox1000 = {0, 0, 1000, 1000};
// The pairs hold the x and y offsets for the terms 1, y and x. At (100, 200) the offsets are 0.5 +
// 0.02 * 100 = 2.5 and -0.25 + 0.01 * 200 = 1.75, giving (102.5, 201.75).
const std::vector<float> kOrder1 = {0.5f, -0.25f, 0, 0.01f, 0.02f, 0};
// Order 2 needs six pairs, for the terms 1, y, y², x, xy and x². At (1.5, -2) the x offset is 1 -
// 6 + 20 + 10.5 - 27 + 24.75 = 23.25. Different values in each place expose a wrong term order.
const std::vector<float> kOrder2 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The steps run as pixDin, clamp to the box, polynomial, pose. In the last row (100, 125) becomes
// (100, 200), then (102.5, 201.75), then (61.25, 120.875). An all-zero box clamps each point to
// (0, 0), yet the constant pair still applies: (0.5, -0.25) becomes (2, 0.5) under that pose.
// Clamped points lose their position, so those rows skip the way back.
INSTANTIATE_TEST_SUITE_P(
    Calib_Mapping, MappingTable,
    ::testing::Values(
        MappingCase{"NullCalibIdentity", false, {}, {}, 0, {}, kIdentity, {3.5f, -7}, {3.5f, -7},
                    true},
        MappingCase{"NullCalibScaleAndShift", false, {}, {}, 0, {}, {{2, 0, 0, 0, 2, 0, 10, 20, 1}},
                    {1, 1}, {12, 22}, true},
        MappingCase{"NullCalibProjective", false, {}, {}, 0, {}, {{1, 0, 0.001f, 0, 1, 0, 0, 0, 1}},
                    {1000, 500}, {500, 250}, true},
        MappingCase{"ZeroDenominatorGivesOrigin", false, {}, {}, 0, {},
                    {{0, 0, 1, 0, 0, 1, 0, 0, 0}}, {0, 0}, {0, 0}, false},
        MappingCase{"ClampBelowBox", true, kIdentity9, kBox1000, 0, {}, kIdentity, {-5, 20},
                    {0, 20}, false},
        MappingCase{"ClampAboveBox", true, kIdentity9, kBox1000, 0, {}, kIdentity, {1200, 1200},
                    {1000, 1000}, false},
        MappingCase{"Order1", true, kIdentity9, kBox1000, 1, kOrder1, kIdentity, {100, 200},
                    {102.5f, 201.75f}, true},
        MappingCase{"Order2", true, kIdentity9, kWideBox, 2, kOrder2, kIdentity, {1.5f, -2},
                    {1.5f + 23.25f, -2 + 27}, false},
        MappingCase{"SizeNotFittingOrderIsIgnored", true, kIdentity9, kWideBox, 3, kOrder2,
                    kIdentity, {1.5f, -2}, {1.5f, -2}, true},
        MappingCase{"NoDinBoxMapsEverythingThroughOrigin", true, kIdentity9, {0, 0, 0, 0}, 1,
                    kOrder1, {{2, 0, 0, 0, 2, 0, 1, 1, 1}}, {345, 678}, {2, 0.5f}, false},
        MappingCase{"NoPixDinMapsThroughOrigin", true, {0, 0, 0, 0, 0, 0, 0, 0, 0}, kBox1000, 0, {},
                    {{1, 0, 0, 0, 1, 0, 5, 6, 1}}, {345, 678}, {5, 6}, false},
        MappingCase{"OffsetPixDinAndPose", true, {2, 0, 0, 0, 2, 0, -100, -50, 1}, kBox1000, 1,
                    kOrder1, {{0.5f, 0, 0, 0, 0.5f, 0, 10, 20, 1}}, {100, 125},
                    {10 + 0.5f * (100 + 0.5f + 0.02f * 100),
                     20 + 0.5f * (200 - 0.25f + 0.01f * 200)},
                    true}),
    [](const ::testing::TestParamInfo<MappingCase>& param) { return param.param.name; });

TEST(Calib_Mapping, SingularMatricesMapBackToOrigin) {
    MemoryCalib memory(kIdentity9, kBox1000, 1, kOrder1);
    // The 2x2 part has determinant 1 * 4 - 2 * 2 = 0, so there is no inverse although the last
    // column is that of an affine matrix.
    const CalibMatrix singularAffine{{1, 2, 0, 2, 4, 0, 5, 5, 1}};
    // The second triple is twice the first, which makes the full 3x3 determinant zero.
    const CalibMatrix singularProjective{{1, 2, 3, 2, 4, 6, 1, 1, 2}};
    for (const CalibMatrix& pose : {singularAffine, singularProjective}) {
        CalibPoint p = __objToPix(nullptr, {10, 20}, pose);
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
        // With a calibration the result must still be exactly the origin. Sending (0, 0) on
        // through the inverse polynomial would give a y near 0.25, because of the constant pair.
        p = __objToPix(&memory.calib, {10, 20}, pose);
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.y, 0.0f);
    }
    // Here the pose is invertible and pixDin is not, so the failure arises in the other matrix of
    // the way back.
    MemoryCalib singularPixDin({1, 1, 0, 1, 1, 0, 0, 0, 1}, kBox1000, 0, {});
    CalibPoint p = __objToPix(&singularPixDin.calib, {10, 20}, kIdentity);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
}

// The inverse takes one Newton step from the start value; for the order-3 example calibration
// (barrel distortion, so object points of the image stay inside the box) that leaves a
// round-trip error far below a pixel over the whole image.
TEST(Calib_Mapping, Order3RoundTripErrorOverTheImage) {
    OwnedCalib loaded;
    // ASSERT ends the test if the example cannot be loaded, as the loops below would then measure
    // an unusable calibration.
    ASSERT_EQ(loaded.load(PRALIX_SOURCE_DIR "/examples/calib/example.cal"), 1);
    ASSERT_EQ(loaded.calib.order, 3);
    float worst = 0;
    CalibPoint worstPixel{};
    // Steps of 31 hit the last row exactly, 33 * 31 = 1023, while x ends at 1271; that makes 34 *
    // 42 = 1428 points.
    for (float y = 0; y <= 1023; y += 31) {
        for (float x = 0; x <= 1279; x += 31) {
            CalibPoint object = __pixToObj(&loaded.calib, {x, y}, loaded.pose);
            CalibPoint back = __objToPix(&loaded.calib, object, loaded.pose);
            // The distance is in pixels, since both points are on the image side.
            float error = std::hypot(back.x - x, back.y - y);
            if (error > worst) {
                worst = error;
                worstPixel = {x, y};
            }
        }
    }
    // Printed on success too, so a slow drift towards the limit can be noticed.
    std::printf("order-3 round trip: largest error %.5f px at (%g, %g)\n", worst, worstPixel.x,
                worstPixel.y);
    // The distortion reaches about 10 px in the corners; one step leaves a small fraction of it.
    EXPECT_LT(worst, 0.05f);
    // Guards against an empty success: if the polynomial were ignored, the round trip would be
    // nearly perfect as well. The corner must therefore lie more than 0.5 object units from (-64,
    // -51.2).
    CalibPoint corner = __pixToObj(&loaded.calib, {0, 0}, loaded.pose);
    EXPECT_GT(std::hypot(corner.x + 64.0f, corner.y + 51.2f), 0.5f);  // visibly distorted
}

}  // namespace
}  // namespace pralix::test
