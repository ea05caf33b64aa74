// Pixel format choice and the image copy of the GenICam driver.
#include "pixel_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace pralix::genicam {
namespace {

constexpr uint32_t kMono8 = 0x01080001, kMono16 = 0x01100007, kBayerRg8 = 0x01080009;
constexpr uint32_t kRgb8 = 0x02180014, kBgr8 = 0x02180015, kRgba8 = 0x02200016, kBgra8 = 0x02200017;

struct ChoiceCase {
    const char* name;
    std::vector<uint32_t> offered;
    uint32_t current;
    int bits;
    uint32_t chosen;  // 0: none
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class PixelLayoutChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PixelLayoutChoice, ChoosesTheExpectedFormat) {
    const ChoiceCase& c = GetParam();
    const auto layout = chooseLayout(c.offered, c.current, c.bits);
    if (c.chosen == 0) {
        EXPECT_FALSE(layout.has_value());
    } else {
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->format, c.chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelLayoutChoice,
    ::testing::Values(
        ChoiceCase{"KeepsAnAcceptedCurrentFormat", {kMono8, kRgb8}, kRgb8, 0, kRgb8},
        ChoiceCase{"PrefersMono8OverColour", {kBayerRg8, kRgb8, kMono8}, kBayerRg8, 0, kMono8},
        ChoiceCase{"ColourWhenNoMono8", {kMono16, kRgba8, kBgr8}, kMono16, 0, kBgr8},
        ChoiceCase{"NothingAccepted", {kMono16, kBayerRg8}, kMono16, 0, 0},
        ChoiceCase{"SizeAskedKeepsCurrent", {kRgb8, kBgr8}, kRgb8, 24, kRgb8},
        ChoiceCase{"SizeAskedPrefersBgr", {kRgb8, kBgr8, kMono8}, kMono8, 24, kBgr8},
        ChoiceCase{"FourChannels", {kRgba8, kMono8}, kMono8, 32, kRgba8},
        ChoiceCase{"SizeNotOffered", {kMono8, kRgb8}, kMono8, 32, 0}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct CopyCase {
    const char* name;
    uint32_t format;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    friend void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }
};

class PixelLayoutCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(PixelLayoutCopy, DeliversBlueGreenRedOrder) {
    const CopyCase& c = GetParam();
    const auto layout = layoutOf(c.format);
    ASSERT_TRUE(layout.has_value());
    std::vector<uint8_t> out(c.in.size(), 0xEE);
    copyImage(*layout, c.in.data(), out.data(), 2, 1);
    EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PixelLayoutCopy,
    ::testing::Values(CopyCase{"Mono8", kMono8, {7, 9}, {7, 9}},
                      CopyCase{"Bgr8", kBgr8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
                      CopyCase{"Rgb8", kRgb8, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
                      CopyCase{"Bgra8", kBgra8, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
                      CopyCase{
                          "Rgba8", kRgba8, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace pralix::genicam
