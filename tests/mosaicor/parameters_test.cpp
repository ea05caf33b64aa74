// The camera selector and the name=value;name=value search of the scanner's properties and
// commands, on plain texts.
#include "parameters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace pralix::test {
namespace {

using mosaicor::findParameter;
using mosaicor::parameterNumber;
using mosaicor::selectCamera;

// One row per selectCamera call. Rows that expect no selection carry a null rest, because the test
// looks at the rest only when a number was selected.
struct SelectorCase {
    const char* name;
    const char* text;
    size_t cameras;
    size_t number;     // 0: no selection
    const char* rest;  // expected rest when selected
    friend void PrintTo(const SelectorCase& c, std::ostream* os) { *os << c.name; }
};

// A selector is "camera" in any letter case, exactly one character for the number, then a dot.
// "camera10.Gain" fails even with 12 cameras, because a second digit stands where the dot must be;
// "camera+.Gain" has its dot in the right place, but '+' names no camera.
const SelectorCase kSelectors[] = {
    {"SecondOfTwo", "camera2.Gain", 2, 2, "Gain"},
    {"AnyLetterCase", "CAMERA1.prefilter.targetvalue", 2, 1, "prefilter.targetvalue"},
    {"RestUpToTheEnd", "camera1.a.b;c=1", 1, 1, "a.b;c=1"},
    {"AboveTheCount", "camera3.Gain", 2, 0, nullptr},
    {"Zero", "camera0.Gain", 2, 0, nullptr},
    {"TwoCharacters", "camera10.Gain", 12, 0, nullptr},
    {"SignCountsAsTheCharacter", "camera+.Gain", 2, 0, nullptr},
    {"NoNumber", "camera.Gain", 2, 0, nullptr},
    {"NoDot", "camera1Gain", 2, 0, nullptr},
    {"OtherPrefix", "kamera1.Gain", 2, 0, nullptr},
    {"NoCameras", "camera1.Gain", 0, 0, nullptr},
    {"Empty", "", 2, 0, nullptr},
    {"Null", nullptr, 2, 0, nullptr},
    {"DotLaterOnly", "cameraX1.Gain", 2, 0, nullptr},
};

class CameraSelector : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(CameraSelector, SelectsOnlyCamerasOneToCountWithOneCharacter) {
    const SelectorCase& c = GetParam();
    const auto selected = selectCamera(c.text, c.cameras);
    EXPECT_EQ(selected.number, c.number);
    if (c.number != 0) {
        ASSERT_NE(selected.rest, nullptr);
        EXPECT_STREQ(selected.rest, c.rest);
        // The rest points into the caller's text.
        EXPECT_EQ(selected.rest, c.text + std::strlen(c.text) - std::strlen(c.rest));
    }
}

INSTANTIATE_TEST_SUITE_P(Properties, CameraSelector, ::testing::ValuesIn(kSelectors));

struct ParameterCase {
    const char* name;
    const char* text;
    const char* key;
    const char* value;  // null: not found
    friend void PrintTo(const ParameterCase& c, std::ostream* os) { *os << c.name; }
};

// A key reaches up to the next '=' and a value up to the next ';'. So a segment without '='
// swallows what follows: in "a=1;b;c=2" the text before the second '=' is "b;c", and "c" is not
// found. Blanks are dropped around keys but belong to values.
const ParameterCase kParameters[] = {
    {"First", "fifo=1;fill=0", "fifo", "1"},
    {"Second", "fifo=1;fill=0", "fill", "0"},
    {"AnyLetterCase", "FiFo=1", "fifo", "1"},
    {"BlanksAroundKeyDropped", "  fifo  = 1 ;fill=0", "fifo", " 1 "},
    {"BlanksOfTheValueKept", "a=1; fill = x y ", "fill", " x y "},
    {"EmptyValue", "PassThru=;x=1", "PassThru", ""},
    {"ValueUpToTheEnd", "value=imageStatus", "value", "imageStatus"},
    {"EqualsInsideValue", "a=b=c;d=1", "a", "b=c"},
    {"WholeKeyOnly", "fifoX=1;fifo=2", "fifo", "2"},
    {"Missing", "fifo=1;fill=0", "value", nullptr},
    {"SegmentWithoutEqualsHidesTheRest", "x;fifo=1", "fifo", nullptr},
    {"SemicolonBeforeFirstEquals", ";fifo=1", "fifo", nullptr},
    {"NoEqualsAtAll", "fifo;fill", "fifo", nullptr},
    {"KeyWithoutValueSegmentAfterwards", "a=1;b;c=2", "c", nullptr},
    {"TrailingSemicolon", "a=1;", "b", nullptr},
    {"Empty", "", "fifo", nullptr},
    {"Null", nullptr, "fifo", nullptr},
};

class ParameterSearch : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ParameterSearch, FindsTheValueInTheCallersText) {
    const ParameterCase& c = GetParam();
    // Starts at -1 so that a failed search has to write 0 itself; a length left alone would be
    // noticed.
    int length = -1;
    const char* found = findParameter(c.text, c.key, &length);
    if (c.value == nullptr) {
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(length, 0);
        return;
    }
    ASSERT_NE(found, nullptr);
    // The value must lie in the caller's own text, not in a copy. The upper bound includes the
    // terminating zero, the place where an empty last value would start.
    EXPECT_GE(found, c.text);
    EXPECT_LE(found, c.text + std::strlen(c.text));
    // The found text runs on past the value, so the length decides: for "fifo" in "fifo=1;fill=0"
    // the pointer sees "1;fill=0" and only one character counts.
    EXPECT_EQ(std::string(found, static_cast<size_t>(length)), c.value);
}

INSTANTIATE_TEST_SUITE_P(Properties, ParameterSearch, ::testing::ValuesIn(kParameters));

// Leading blanks and one sign are accepted, reading stops at the first other character, and no
// digits give 0. Numbers beyond the int range stop at its limits instead of wrapping.
TEST(ParameterNumber, DecimalStartOfTheValueWithinItsLength) {
    EXPECT_EQ(parameterNumber(" -12x", 5), -12);
    EXPECT_EQ(parameterNumber("+7", 2), 7);
    EXPECT_EQ(parameterNumber("x1", 2), 0);
    EXPECT_EQ(parameterNumber("123", 2), 12);  // only the value's own characters
    EXPECT_EQ(parameterNumber("99999999999", 11), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant.
    EXPECT_EQ(parameterNumber("-99999999999", 12), -2147483647 - 1);
    EXPECT_EQ(parameterNumber(nullptr, 3), 0);
}

}  // namespace
}  // namespace pralix::test
