// Plane transforms, point grids, calibration loading and object-to-pixel mapping of point
// matrices against the calibration core's __objToPix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "calib.h"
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

}  // namespace
}  // namespace pralix::test
