// Plane transforms, point grids, calibration loading and object-to-pixel mapping of point
// matrices against the calibration core's __objToPix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "calib.h"
#include "calib_mapping.h"
#include "calib_mapping_batch.h"
#include "veclune_test_support.h"

namespace pralix::test {
namespace {

using Veclune_Mapping = StateTest;

CalibPoint apply(const vl::Mat33f& m, float x, float y) {
    float w = x * m.m[2] + y * m.m[5] + m.m[8];
    return {(x * m.m[0] + y * m.m[3] + m.m[6]) / w, (x * m.m[1] + y * m.m[4] + m.m[7]) / w};
}

TEST(Veclune_Transform, ComposesInOrderAndRotatesAxisZeroTowardsAxisOne) {
    // Scale first, then translate: (1, 2) -> (2, 6) -> (12, 26).
    vl::Mat33f m = vl::mul33f(vl::scal2f(vl::vec2f(2, 3)), vl::xlat2f(vl::vec2f(10, 20)));
    CalibPoint p = apply(m, 1, 2);
    EXPECT_FLOAT_EQ(p.x, 12);
    EXPECT_FLOAT_EQ(p.y, 26);
    // Translate first, then scale: (1, 2) -> (11, 22) -> (22, 66).
    p = apply(vl::mul33f(vl::xlat2f(vl::vec2f(10, 20)), vl::scal2f(vl::vec2f(2, 3))), 1, 2);
    EXPECT_FLOAT_EQ(p.x, 22);
    EXPECT_FLOAT_EQ(p.y, 66);
    // A quarter turn takes axis 0 onto axis 1 and axis 1 onto minus axis 0.
    const vl::Mat33f quarter = vl::rot2f(float(M_PI / 2));
    p = apply(quarter, 1, 0);
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 1, 1e-6);
    p = apply(quarter, 0, 1);
    EXPECT_NEAR(p.x, -1, 1e-6);
    EXPECT_NEAR(p.y, 0, 1e-6);
}

TEST_F(Veclune_Mapping, GridPointsAndTransformOfAPointMatrix) {
    vl::Matr grid = vl::_gridPoints(state, 3, 4, 1);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(vl::matrType(grid), &vl::pointTypeDescriptor);
    const vl::Mat33f m = vl::mul33f(vl::rot2f(0.3f), vl::xlat2f(vl::vec2f(5, -2)));
    vl::Matr moved = vl::_arrMul33f(state, grid, m);
    ASSERT_NE(moved, nullptr);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            const auto g = reinterpret_cast<vl::Vec2f*>(grid[i])[j];
            EXPECT_EQ(g.x, float(i));
            EXPECT_EQ(g.y, float(j));
            const auto q = reinterpret_cast<vl::Vec2f*>(moved[i])[j];
            const CalibPoint expected = apply(m, float(i), float(j));
            EXPECT_NEAR(q.x, expected.x, 1e-5);
            EXPECT_NEAR(q.y, expected.y, 1e-5);
        }
    }
    EXPECT_EQ(vl::_arrMul33f(state, vl::_newMatrAlign(state, &vl::floatTypeDescriptor, 2, 2, 0), m),
              nullptr);
}

TEST_F(Veclune_Mapping, CalibrationThatDoesNotLoadLeavesNoHandleAndTheIdentity) {
    const std::string missing =
        (std::filesystem::temp_directory_path() / "veclune_no_such_file.cal").string();
    vl::CalibHandle calib = reinterpret_cast<vl::CalibHandle>(this);
    vl::Mat33f pose{{9, 9, 9, 9, 9, 9, 9, 9, 9}};
    EXPECT_FALSE(vl::_loadPose2D(state, missing.c_str(), &calib, &pose));
    EXPECT_EQ(calib, nullptr);
    const vl::Mat33f identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    EXPECT_EQ(0, std::memcmp(&pose, &identity, sizeof(pose)));
    ASSERT_NE(state->errorText, nullptr);
    EXPECT_NE(std::string(state->errorText).find(missing), std::string::npos);

    // A file that stops at a malformed line does not load either; its pose is not used.
    const auto path = std::filesystem::temp_directory_path() / "veclune_malformed.cal";
    std::ofstream(path) << "[Calib]\nModel=0\nPixDin=1;0;0;0;1;0;0;0;1\nDinBox=0;0;10\n"
                           "[Pin]\nPinObj=2;0;0;0;2;0;0;0;1\n";
    EXPECT_FALSE(vl::_loadPose2D(state, path.string().c_str(), &calib, &pose));
    EXPECT_EQ(calib, nullptr);
    EXPECT_EQ(0, std::memcmp(&pose, &identity, sizeof(pose)));
    std::filesystem::remove(path);
}

// Every object point of a grid maps exactly as __objToPix maps it alone.
TEST_F(Veclune_Mapping, ObjToPixMatchesTheCalibrationCorePointByPoint) {
    vl::CalibHandle calib = nullptr;
    vl::Mat33f pose;
    ASSERT_TRUE(vl::_loadPose2D(state, PRALIX_SOURCE_DIR "/examples/calib/example.cal", &calib, &pose));
    ASSERT_NE(calib, nullptr);
    EXPECT_TRUE(vl::isArr(calib));
    EXPECT_FALSE(vl::isMatr2D(calib));
    EXPECT_EQ(pose.m[0], 0.1f);

    // Object points over the whole camera and beyond it (clamped by the box).
    const vl::Mat33f toObject = vl::mul33f(vl::scal2f(vl::vec2f(1.6f, 1.3f)), vl::xlat2f(vl::vec2f(-80, -70)));
    vl::Matr objects = vl::_arrMul33f(state, vl::_gridPoints(state, 101, 103, 1), toObject);
    const vl::Mat33f skewed{{0.1f, 0.01f, 0, -0.02f, 0.1f, 0, 3, 4, 1}};
    for (const vl::Mat33f& p : {pose, skewed}) {
        for (vl::CalibHandle c : {calib, vl::CalibHandle{nullptr}}) {
            vl::Matr pixels = vl::_objToPix(state, c, objects, p);
            ASSERT_NE(pixels, nullptr);
            for (int i = 0; i < 101; ++i) {
                for (int j = 0; j < 103; ++j) {
                    const auto o = reinterpret_cast<CalibPoint*>(objects[i])[j];
                    const auto q = reinterpret_cast<CalibPoint*>(pixels[i])[j];
                    const CalibPoint expected = __objToPix(c, o, p);
                    ASSERT_EQ(q.x, expected.x) << i << "," << j;
                    ASSERT_EQ(q.y, expected.y) << i << "," << j;
                }
            }
        }
    }
    int local = 0;
    EXPECT_EQ(vl::_objToPix(state, reinterpret_cast<vl::CalibHandle>(&local), objects, pose), nullptr);
}


// --- The batch kernels (portable, SSE2, AVX2) against the calibration core's __objToPix and
// project(), point by point and bit for bit, over every output pixel of a turned ROI mapped as
// a map build maps it, plus points that take every special branch.

// A calibration of order n with every coefficient non-zero, so that each term of the Horner
// scheme counts; small enough that the Newton step converges.
struct OwnedCalib {
    Calib calib{};
    std::vector<float> poly;
    explicit OwnedCalib(int order, bool withPolynomial) {
        const float pixDin[9] = {1.01f, 0.02f, 0, -0.015f, 0.99f, 0, -300, -260, 1};
        std::memcpy(calib.pixDin, pixDin, sizeof(pixDin));
        const float box[4] = {-300, -260, 310, 270};
        std::memcpy(calib.dinBox, box, sizeof(box));
        calib.model = withPolynomial ? 3 : 0;
        if (!withPolynomial) return;
        calib.order = order;
        calib.polyCount = (order + 1) * (order + 2) / 2;
        for (int k = 0; k < calib.polyCount; ++k) {
            const int degree = k % (order + 1) + k / (order + 1);
            const float scale = std::pow(300.0f, -float(degree)) * 0.8f;
            poly.push_back(scale * (0.3f + 0.1f * float(k % 5)));
            poly.push_back(-scale * (0.2f + 0.07f * float(k % 3)));
        }
        calib.poly = poly.data();
    }
};

bool sameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof(float)) == 0;  // -0 and +0 apart
}

// Object points of every output pixel of a 2048-wide ROI turned by 17 degrees, the odd sizes
// leaving tails shorter than a vector, and a row of points for the special branches.
std::vector<CalibPoint> outputObjectPoints(int rows, int cols) {
    vl::Mat33f m = vl::scal2f(vl::vec2f(1.0f / float(rows), 1.0f / float(cols)));
    m = vl::mul33f(m, vl::xlat2f(vl::vec2f(-0.5f, -0.5f)));
    m = vl::mul33f(m, vl::scal2f(vl::vec2f(70, 64)));
    m = vl::mul33f(m, vl::rot2f(float(17 * 0.017453292519943295)));
    m = vl::mul33f(m, vl::xlat2f(vl::vec2f(3, -2)));
    std::vector<CalibPoint> points;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) points.push_back(pralix::calib::project(m.m, {float(i), float(j)}));
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (CalibPoint special : {CalibPoint{nan, 1}, CalibPoint{1, nan}, CalibPoint{inf, 0},
                               CalibPoint{-inf, 2}, CalibPoint{0, inf}, CalibPoint{-0.0f, -0.0f},
                               CalibPoint{0, 0}, CalibPoint{1e30f, -1e30f}, CalibPoint{-5, 40},
                               CalibPoint{1e-40f, -1e-40f}, CalibPoint{500, 500}}) {
        points.push_back(special);
    }
    return points;
}

TEST(Veclune_MappingKernels, EveryKernelMapsEachPointAsTheCalibrationCore) {
    namespace batch = pralix::calib::batch;
    struct Named {
        const char* name;
        void (*project)(const float*, const CalibPoint*, CalibPoint*, size_t);
        void (*objectToPixel)(const batch::BatchMapping&, const CalibPoint*, CalibPoint*, size_t);
    };
    std::vector<Named> kernels{{"portable", batch::projectPortable, batch::objectToPixelPortable}};
    if (batch::haveVectorKernels()) kernels.push_back({"sse2", batch::projectSse2, batch::objectToPixelSse2});
    if (batch::hasAvx2()) kernels.push_back({"avx2", batch::projectAvx2, batch::objectToPixelAvx2});

    const std::vector<CalibPoint> objects = outputObjectPoints(33, 2048 + 5);
    const OwnedCalib order3(3, true), order4(4, true), order1(1, true), none(0, false);
    struct CalibCase {
        const char* name;
        const Calib* calib;
    } calibs[] = {{"order 3", &order3.calib}, {"order 4", &order4.calib}, {"order 1", &order1.calib},
                  {"no polynomial", &none.calib}, {"uncalibrated", nullptr}};
    const vl::Mat33f poses[] = {
        {{0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 1}},
        {{0.1f, 0.01f, 0, -0.02f, 0.1f, 0, 3, 4, 1}},
        // Projective: the third component vanishes on a line through the ROI.
        {{0.1f, 0.01f, 0.002f, -0.02f, 0.1f, 0.001f, 3, 4, 0.5f}},
    };
    std::vector<CalibPoint> out(objects.size());
    for (const Named& kernel : kernels) {
        for (const CalibCase& c : calibs) {
            for (const vl::Mat33f& pose : poses) {
                // Through ObjectToPixel's own flat record: the one map() hands the kernels.
                const pralix::calib::ObjectToPixel toPixel(c.calib, pose);
                float inversePose[9];
                ASSERT_TRUE(pralix::calib::invert(pose.m, inversePose));
                if (c.calib == nullptr) {
                    kernel.project(inversePose, objects.data(), out.data(), objects.size());
                } else {
                    batch::BatchMapping mapping{};
                    std::memcpy(mapping.inversePose, inversePose, sizeof(inversePose));
                    ASSERT_TRUE(pralix::calib::invert(c.calib->pixDin, mapping.inversePixDin));
                    std::memcpy(mapping.dinBox, c.calib->dinBox, sizeof(mapping.dinBox));
                    const bool polynomial = pralix::calib::hasPolynomial(*c.calib);
                    mapping.poly = polynomial ? c.calib->poly : nullptr;
                    mapping.order = polynomial ? c.calib->order : 0;
                    mapping.polyCount = polynomial ? c.calib->polyCount : 0;
                    kernel.objectToPixel(mapping, objects.data(), out.data(), objects.size());
                }
                for (size_t k = 0; k < objects.size(); ++k) {
                    const CalibPoint expected = __objToPix(c.calib, objects[k], pose);
                    ASSERT_TRUE(sameFloat(out[k].x, expected.x) && sameFloat(out[k].y, expected.y))
                        << kernel.name << ", " << c.name << ", point " << k << " (" << objects[k].x
                        << ", " << objects[k].y << "): " << out[k].x << ", " << out[k].y
                        << " instead of " << expected.x << ", " << expected.y;
                }
                // And map() itself, which picks the widest kernel, in place.
                std::vector<CalibPoint> inPlace = objects;
                toPixel.map(inPlace.data(), inPlace.data(), inPlace.size());
                for (size_t k = 0; k < objects.size(); ++k) {
                    const CalibPoint expected = __objToPix(c.calib, objects[k], pose);
                    ASSERT_TRUE(sameFloat(inPlace[k].x, expected.x) && sameFloat(inPlace[k].y, expected.y))
                        << "map(), " << c.name << ", point " << k;
                }
            }
        }
    }
    // A pose without an inverse maps every point to (0, 0), as __objToPix does.
    const vl::Mat33f singular{{1, 2, 0, 2, 4, 0, 0, 0, 1}};
    std::vector<CalibPoint> mapped = objects;
    pralix::calib::ObjectToPixel(&order3.calib, singular).map(mapped.data(), mapped.data(), mapped.size());
    for (size_t k = 0; k < objects.size(); ++k) {
        const CalibPoint expected = __objToPix(&order3.calib, objects[k], singular);
        ASSERT_EQ(mapped[k].x, expected.x);
        ASSERT_EQ(mapped[k].y, expected.y);
    }
}

}  // namespace
}  // namespace pralix::test
