// The option texts: flags found anywhere, integer and number values, colour keywords.
#include <gtest/gtest.h>

#include <cmath>

#include "filter_options.h"

namespace pralix::imagefilter {
namespace {

// Each row pairs one option text with the values expected from four separate readers, all given
// that same text. A row about one flag therefore also checks that the absent ones fall back to
// target 0, gain 1, offset 0 and an unchanged layout.
struct OptionCase {
    const char* name;
    const char* options;
    int32_t target;
    double gain;  // NaN: expected NaN
    double offset;
    ColourLayout layout;
    // GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
    // messages.
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }
};

class OptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, ReadsEveryFlag) {
    const OptionCase& c = GetParam();
    EXPECT_EQ(readTargetOption(c.options), c.target);
    // NaN compares unequal even to itself, so the equality check below would fail on a correct
    // result.
    if (std::isnan(c.gain)) {
        EXPECT_TRUE(std::isnan(readGainOption(c.options)));
    } else {
        EXPECT_DOUBLE_EQ(readGainOption(c.options), c.gain);
    }
    EXPECT_DOUBLE_EQ(readOffsetOption(c.options), c.offset);
    EXPECT_EQ(readColourOption(c.options), c.layout);
}

const double kNaN = std::nan("");
using L = ColourLayout;

// A missing flag and a flag without digits differ: no -g gives gain 1, "-gy" gives 0. Blanks are
// skipped before numbers but not before a colour keyword, so "-t \t42" gives 42 while "-f gray"
// leaves the layout unchanged. Row names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    ImageFilter_Options, OptionTable,
    ::testing::Values(
        OptionCase{"Null", nullptr, 0, 1.0, 0.0, L::Unchanged},
        OptionCase{"Empty", "", 0, 1.0, 0.0, L::Unchanged},
        OptionCase{"All", "-t200 -fgray -g1.5 -o-20", 200, 1.5, -20.0, L::Gray},
        OptionCase{"FirstOccurrenceAnywhere", "x-t5-t9 -g2-g3", 5, 2.0, 0.0, L::Unchanged},
        OptionCase{"WhiteSpaceBeforeValues", "-t \t42 -g  .5 -o +3e1", 42, 0.5, 30.0, L::Unchanged},
        OptionCase{"NoDigitsGiveZero", "-tx -gy -oz", 0, 0.0, 0.0, L::Unchanged},
        OptionCase{"NegativeTarget", "-t-5", -5, 1.0, 0.0, L::Unchanged},
        OptionCase{"TargetSaturatesInsteadOfWrapping", "-t99999999999", 2147483647, 1.0, 0.0,
                   L::Unchanged},
        OptionCase{"TwoSignsGiveZero", "-g--2", 0, 0.0, 0.0, L::Unchanged},
        OptionCase{"GainOutOfRangeIsNaN", "-g1e999", 0, kNaN, 0.0, L::Unchanged},
        OptionCase{"RgbaBeforeRgb", "-fRGBa", 0, 1.0, 0.0, L::Rgba},
        OptionCase{"BgraBeforeBgr", "-fbgra", 0, 1.0, 0.0, L::Bgra},
        OptionCase{"RgbWithMore", "-frgbx", 0, 1.0, 0.0, L::Rgb},
        OptionCase{"BgrWithMore", "-fbgrx", 0, 1.0, 0.0, L::Bgr},
        OptionCase{"NoBlankSkippedBeforeKeyword", "-f gray", 0, 1.0, 0.0, L::Unchanged},
        OptionCase{"ShortKeyword", "-fgra", 0, 1.0, 0.0, L::Unchanged}),
    [](const ::testing::TestParamInfo<OptionCase>& param) { return param.param.name; });

}  // namespace
}  // namespace pralix::imagefilter
