// The resampler's instances through its exports: the registry, unknown handles, modes, ROI
// changes, failures at creation, and the exported names of PralixResample.so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dynamic_library.h"
#include "paths.h"
#include "resample_test_support.h"

namespace pralix::test {
namespace {

// Drives the resampler through its plain function exports and checks what they return for live,
// released, foreign and null handles. Instances are made either with raw create and release calls,
// where the release result itself is under test, or with a wrapper that releases at scope end.
// Images whose pixels encode their own row and column go through ResampleBuffer, so an output
// pixel tells which input pixel it was taken from. The last test repeats creation and release
// through function pointers looked up in the shared library.
TEST(Resample_Registry, ReleasedHandlesAreUnknownAndOthersStayUsable) {
    ResamplerHandle a = CreateResampler(nullptr, 8, 8, 4, 4, 8, 8, 0, 8, 8);
    ResamplerHandle b = CreateResampler("", 8, 8, 4, 4, 8, 8, 0, 8, 8);
    ResamplerHandle c = CreateResampler(nullptr, 8, 8, 4, 4, 4, 4, 10, 4, 4);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ReleaseResampler(b), 1);
    // A second release of the same handle must report 0 rather than 1, and the ROI call below must
    // refuse it too.
    EXPECT_EQ(ReleaseResampler(b), 0);
    EXPECT_FALSE(SetROI(b, 1, 1, 0));
    EXPECT_TRUE(SetROI(a, 4, 4, 0));
    EXPECT_TRUE(SetROI(c, 3, 3, 5));
    EXPECT_EQ(ReleaseResampler(a), 1);
    EXPECT_EQ(ReleaseResampler(c), 1);
}

struct UnknownCase {
    const char* name;
    ResamplerHandle handle;
    friend void PrintTo(const UnknownCase& c, std::ostream* os) { *os << c.name; }
};

// Its address is a valid non-null pointer that CreateResampler never returned, so only a lookup of
// known handles can tell it from an instance.
int g_notAnInstance = 0;

class Resample_UnknownHandle : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(Resample_UnknownHandle, EveryExportFailsWithoutEffect) {
    ResamplerHandle h = GetParam().handle;
    uint8_t pixels[64] = {};
    uint8_t output[64] = {};
    // The length is passed by pointer and starts at the full 64 bytes; the check after the failed
    // call shows that it was left alone.
    uint32_t length = sizeof(output);
    EXPECT_EQ(ReleaseResampler(h), 0);
    EXPECT_EQ(SetResampleMode(h, 1), -1);
    EXPECT_FALSE(SetCrop(h, 0, 0, 1, 1));
    EXPECT_FALSE(SetROI(h, 1, 2, 3));
    EXPECT_EQ(ResampleBuffer(h, pixels, 8, 8, 1, output, &length), nullptr);
    EXPECT_EQ(length, sizeof(output));
    EXPECT_EQ(ResampleMatr(h, nullptr), nullptr);
    EXPECT_EQ(ResampleBitmap(h, nullptr), nullptr);
}

// The pointer is kept purely as a value to be refused; nothing here reads through it after the
// release.
ResamplerHandle releasedHandle() {
    ResamplerHandle h = CreateResampler(nullptr, 4, 4, 2, 2, 4, 4, 0, 4, 4);
    ReleaseResampler(h);
    return h;
}

// The lambda turns the case name into the test name suffix, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Resample, Resample_UnknownHandle,
                         ::testing::Values(UnknownCase{"Null", nullptr},
                                           UnknownCase{"NeverCreated", &g_notAnInstance},
                                           UnknownCase{"Released", releasedHandle()}),
                         [](const auto& p) { return std::string(p.param.name); });

// Both the handle and the bitmap argument are non-null here, so the null result cannot be put down
// to either being absent.
TEST(Resample_Bitmap, IsNullForAKnownHandleToo) {
    Instance r(nullptr, 4, 4, 2, 2, 4, 4, 0, 4, 4);
    EXPECT_EQ(ResampleBitmap(r.get(), &g_notAnInstance), nullptr);
}

TEST(Resample_Mode, ReturnsThePreviousModeAndRefusesModesAboveThree) {
    Instance r(nullptr, 4, 4, 2, 2, 4, 4, 0, 4, 4);
    EXPECT_EQ(SetResampleMode(r.get(), 2), 0);
    EXPECT_EQ(SetResampleMode(r.get(), 4), -1);
    EXPECT_EQ(SetResampleMode(r.get(), 0xFFFFFFFFu), -1);
    // Getting 2 back shows that the two refused calls before it left the mode unchanged.
    EXPECT_EQ(SetResampleMode(r.get(), 3), 2);
    EXPECT_EQ(SetResampleMode(r.get(), 0), 3);
    EXPECT_EQ(SetResampleMode(r.get(), 1), 0);
}

TEST(Resample_Create, MissingCalibrationFileGivesAnUncalibratedInstance) {
    // Scale by two through maps with the identity pose: output (i, j) is input (2i, 2j).
    Instance r("/nonexistent/calibration.cal", 8, 10, 4, 5, 8, 10, 0, 4, 5);
    ASSERT_NE(r.get(), nullptr);
    const std::vector<uint8_t> in = codedImage(8, 10);
    std::vector<uint8_t> out(4 * 5 * 4);
    uint32_t length = uint32_t(out.size());
    ASSERT_NE(ResampleBuffer(r.get(), in.data(), 8, 10, 4, out.data(), &length), nullptr);
    // Offset (3 * 5 + 4) * 4 = 76 is the last of the 20 output pixels, (3, 4), which maps to input
    // (6, 8).
    EXPECT_EQ(codedRow(&out[(3 * 5 + 4) * 4]), 6);
    EXPECT_EQ(codedCol(&out[(3 * 5 + 4) * 4]), 8);
}

TEST(Resample_Create, MapsThatCannotBeBuiltMakeResamplingFailSafely) {
    Instance r(nullptr, 8, 8, 4, 4, 8, 8, 0, -3, 4);  // a negative output size
    ASSERT_NE(r.get(), nullptr);
    const std::vector<uint8_t> in(64, 7);
    uint32_t length = 0;
    EXPECT_EQ(ResampleBuffer(r.get(), in.data(), 8, 8, 1, nullptr, &length), nullptr);
    // The centre really moves, from (4, 4) to (3, 3), and the call still reports success; the
    // failure shows again only in the next resampling.
    EXPECT_TRUE(SetROI(r.get(), 3, 3, 0));
    EXPECT_EQ(ResampleBuffer(r.get(), in.data(), 8, 8, 1, nullptr, &length), nullptr);
}

TEST(Resample_ROI, MovesTheSamplesOnlyWhenItChanges) {
    // A reduction by two: output (i, j) samples (2i, 2j) around centre (5, 5).
    Instance r(nullptr, 20, 20, 5, 5, 10, 10, 0, 5, 5);
    const std::vector<uint8_t> in = codedImage(20, 20);
    std::vector<uint8_t> out(5 * 5 * 4);
    // The length is set afresh for each call because the callee receives it by pointer. EXPECT is
    // used since ASSERT cannot be used in a lambda that returns a value.
    auto sampleAt = [&](int i, int j) {
        uint32_t length = uint32_t(out.size());
        EXPECT_NE(ResampleBuffer(r.get(), in.data(), 20, 20, 4, out.data(), &length), nullptr);
        const uint8_t* p = &out[(i * 5 + j) * 4];
        return std::make_pair(codedRow(p), codedCol(p));
    };
    EXPECT_EQ(sampleAt(1, 2), std::make_pair(2, 4));
    EXPECT_TRUE(SetROI(r.get(), 5, 5, 0));  // unchanged
    EXPECT_EQ(sampleAt(1, 2), std::make_pair(2, 4));
    EXPECT_TRUE(SetROI(r.get(), 7, 8, 0));
    // Moving the centre from (5, 5) to (7, 8) shifts the samples by (2, 3), so (2, 4) becomes (4,
    // 7).
    EXPECT_EQ(sampleAt(1, 2), std::make_pair(4, 7));
    EXPECT_TRUE(SetROI(r.get(), 7, 8, 180));  // half a turn: (12 - 2i, 13 - 2j)
    EXPECT_EQ(sampleAt(1, 2), std::make_pair(10, 9));
}

TEST(Resample_Library, ExportsTheEightFunctionsByName) {
    auto library = DynamicLibrary::load(joinPath(PRALIX_LIB_DIR, "PralixResample.so"));
    ASSERT_NE(library, nullptr) << DynamicLibrary::lastError();
    for (const char* name : {"CreateResampler", "ReleaseResampler", "SetResampleMode", "SetCrop",
                             "SetROI", "ResampleBuffer", "ResampleMatr", "ResampleBitmap"}) {
        EXPECT_NE(library->symbol(name), nullptr) << name;
    }
    EXPECT_EQ(library->symbol("_newArrChain"), nullptr);  // the array library stays inside
    // The pointer type is taken from the header's declaration, so the cast follows any change of
    // signature there.
    auto create = reinterpret_cast<decltype(&CreateResampler)>(library->symbol("CreateResampler"));
    auto release =
        reinterpret_cast<decltype(&ReleaseResampler)>(library->symbol("ReleaseResampler"));
    // Creation and release both use the looked-up pointers, so the handle goes back to the library
    // that issued it.
    ResamplerHandle h = create(nullptr, 4, 4, 2, 2, 4, 4, 0, 4, 4);
    EXPECT_EQ(release(h), 1);
}

}  // namespace
}  // namespace pralix::test
