// The calibration file loader: sections, keys, values, stops and results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calib_test_support.h"

namespace pralix::test {
namespace {

// Writes small calibration texts to temporary files, loads them, and compares the return value,
// parsed fields and pose exactly with expected ones. Most rules sit in one table, where failing
// rows also state their fields, because a result of 0 still leaves what was read before the stop.
// Separate tests cover value order, very long lines, a missing file, null arguments, and the cycle
// of init, load and free.
const std::string kPlain =
    "[Calib]\nModel=0\nPixDin=1;0;0;0;1;0;0;0;1\nDinBox=0;0;1000;1000\n[Pin]\n"
    "PinObj=0.1;0;0;0;0.1;0;5;7;1\n";

struct LoaderCase {
    const char* name;
    std::string contents;
    // 1 needs a [Calib] header, no list of wrong length that stops reading, and a polynomial that
    // suits the model: none for model 0, at least one pair for model 3. Model 2 gives 0.
    int result;
    int32_t model;
    // Stored as read and not weighed in the result: the row with Order=-2 and one pair still
    // expects 1.
    int32_t order;
    // Counts pairs, not numbers, so Polynomial=0;0;0.001;0;0;0.001 gives 3.
    int32_t polyCount;
    std::vector<float> pose;    // expected pose, nine values
    std::vector<float> dinBox;  // expected box, four values
    // GoogleTest finds this friend by argument-dependent lookup and prints the case name on
    // failure instead of the raw bytes of the struct.
    friend void PrintTo(const LoaderCase& c, std::ostream* os) { *os << c.name; }
};

// Expected whenever no valid PinObj in [Pin] was reached: the loader sets the pose to identity
// even when it then returns 0.
const std::vector<float> kId = {1, 0, 0, 0, 1, 0, 0, 0, 1};
const std::vector<float> kPose = {0.1f, 0, 0, 0, 0.1f, 0, 5, 7, 1};
const std::vector<float> kBox = {0, 0, 1000, 1000};
// A box that is missing, empty or of the wrong length stays at four zeros.
const std::vector<float> kNoBox = {0, 0, 0, 0};

class LoaderTable : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(LoaderTable, LoadsAsTheFileMeans) {
    const LoaderCase& c = GetParam();
    TempFile file(c.contents);
    OwnedCalib loaded;
    EXPECT_EQ(loaded.load(file.path()), c.result);
    EXPECT_EQ(loaded.calib.model, c.model);
    EXPECT_EQ(loaded.calib.order, c.order);
    EXPECT_EQ(loaded.calib.polyCount, c.polyCount);
    // Ties pointer and count together: poly is null exactly when there are no pairs, also after an
    // odd list has dropped an earlier valid one.
    EXPECT_EQ(loaded.calib.poly != nullptr, c.polyCount > 0);
    EXPECT_EQ(std::vector<float>(loaded.pose.m, loaded.pose.m + 9), c.pose);
    EXPECT_EQ(std::vector<float>(loaded.calib.dinBox, loaded.calib.dinBox + 4), c.dinBox);
}

// A list of wrong length for PixDin, DinBox or PinObj ends reading. DinBox=0;0;1000;1000; counts
// as five values, so the box stays zero and the following Order=2 is never seen. An odd Polynomial
// only clears the pairs, and Order=4 after it is still read. Key matching ignores case and
// surrounding blanks, but a tab before the equals sign makes the key unknown; model then keeps its
// default 0, which is why that row still returns 1.
INSTANTIATE_TEST_SUITE_P(
    Calib_Loader, LoaderTable,
    ::testing::Values(
        LoaderCase{"PlainModel0", kPlain, 1, 0, 0, 0, kPose, kBox},
        LoaderCase{"Model3WithoutPolynomial", "[Calib]\nModel=3\nDinBox=0;0;1000;1000\n", 0, 3, 0,
                   0, kId, kBox},
        LoaderCase{"Model3WithPolynomial",
                   "[Calib]\nModel=3\nOrder=1\nPolynomial=0;0;0.001;0;0;0.001\n", 1, 3, 1, 3, kId,
                   kNoBox},
        LoaderCase{"Model0WithPolynomial", "[Calib]\nModel=0\nPolynomial=1;2\n", 0, 0, 0, 1, kId,
                   kNoBox},
        LoaderCase{"OtherModel", "[Calib]\nModel=2\n", 0, 2, 0, 0, kId, kNoBox},
        LoaderCase{"OddPolynomialIsDroppedAndReadingGoesOn",
                   "[Calib]\nModel=3\nPolynomial=1;2\n polynomial = 1;2;3 \nOrder=4\n", 0, 3, 4, 0,
                   kId, kNoBox},
        LoaderCase{"LaterPolynomialReplacesEarlier",
                   "[Calib]\nModel=3\nPolynomial=1;2;3;4\nPolynomial=5;6\n", 1, 3, 0, 1, kId,
                   kNoBox},
        LoaderCase{"ShortPixDinStopsBeforePin",
                   "[Calib]\nModel=0\nDinBox=0;0;1000;1000\nPixDin=1;0;0;0;1;0;0;0\n[Pin]\n"
                   "PinObj=0.1;0;0;0;0.1;0;5;7;1\n",
                   0, 0, 0, 0, kId, kBox},
        LoaderCase{"TrailingSemicolonIsOneMoreValue",
                   "[Calib]\nModel=0\nDinBox=0;0;1000;1000;\nOrder=2\n", 0, 0, 0, 0, kId, kNoBox},
        LoaderCase{"ShortPinObjStops", "[Pin]\nPinObj=1;0;0;0;1;0;0;0\n[Calib]\nModel=0\n", 0, 0,
                   0, 0, kId, kNoBox},
        LoaderCase{"BlanksBeforeKeyAreIgnored", "[Calib]\n  Model=3\n", 0, 3, 0, 0, kId, kNoBox},
        LoaderCase{"IndentedHeaderIsNoHeader", "  [Calib]\nModel=0\n", 0, 0, 0, 0, kId, kNoBox},
        LoaderCase{"TabBeforeEqualsMakesKeyUnknown", "[Calib]\nModel\t=3\n", 1, 0, 0, 0, kId,
                   kNoBox},
        LoaderCase{"HeaderCaseAndTrailingBlanks", "[CALIB]   \nModel=3\nOrder=0\nPolynomial=1;1\n",
                   1, 3, 0, 1, kId, kNoBox},
        LoaderCase{"KeysOfOtherSectionsAreSkipped",
                   "Model=7\n[System]\nModel=5\n[Calib]\nPinObj=1;2;3;4;5;6;7;8;9\n[Pin]\n"
                   "Model=3\nOrder=9\n",
                   1, 0, 0, 0, kId, kNoBox},
        LoaderCase{"EmptyValueIsSkipped", "[Calib]\nModel=\nDinBox=  \nOrder=2\n", 1, 0, 2, 0,
                   kId, kNoBox},
        LoaderCase{"CrLfLineEnds", "[Calib]\r\nModel=0\r\nDinBox=0;0;1000;1000\r\n", 1, 0, 0, 0,
                   kId, kBox},
        LoaderCase{"IntegerReadsLeadingNumber", "[Calib]\nModel= 3abc\nOrder=-2x\nPolynomial=1;2\n",
                   1, 3, -2, 1, kId, kNoBox},
        LoaderCase{"IntegerSaturates", "[Calib]\nModel=0\nOrder=99999999999999\n", 1, 0,
                   2147483647, 0, kId, kNoBox},
        LoaderCase{"MalformedNumbersReadAsZeroOrLeadingPart",
                   "[Calib]\nModel=0\nDinBox= 1.5e1xyz;abc;;-2\n", 1, 0, 0, 0, kId,
                   {15, 0, 0, -2}},
        LoaderCase{"NoHeader", "Model=0\n", 0, 0, 0, 0, kId, kNoBox},
        LoaderCase{"EmptyFile", "", 0, 0, 0, 0, kId, kNoBox}),
    [](const ::testing::TestParamInfo<LoaderCase>& param) { return param.param.name; });

TEST(Calib_Loader, ReadsNineValuesAndPolynomialPairsInOrder) {
    TempFile file(
        "[Calib]\nModel=3\nPixDin=1;2;3;4;5;6;7;8;9\nOrder=1\n"
        "Polynomial=0.5;-0.25;0;0.01;0.02;0\n");
    OwnedCalib loaded;
    ASSERT_EQ(loaded.load(file.path()), 1);
    // Nine different values reveal a transposed or shifted matrix, which the identity used in the
    // table would hide.
    EXPECT_EQ(std::vector<float>(loaded.calib.pixDin, loaded.calib.pixDin + 9),
              (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(std::vector<float>(loaded.calib.poly, loaded.calib.poly + 6),
              (std::vector<float>{0.5f, -0.25f, 0, 0.01f, 0.02f, 0}));
}

TEST(Calib_Loader, ReadsLinesLongerThan4095CharactersWhole) {
    // 3000 pairs on one line, far beyond 4095 characters; cutting it anywhere would change the
    // number of values or turn its tail into a line of its own.
    std::string polynomial = "Polynomial=";
    // Appends 6000 single digits with separators between them and none at the end, since a
    // trailing semicolon would add a value, make the count odd and drop the polynomial. The line
    // comes to 11 + 6000 + 5999 = 12010 characters.
    for (int i = 0; i < 6000; ++i) {
        if (i > 0) polynomial += ';';
        polynomial += std::to_string(i % 10);
    }
    ASSERT_GT(polynomial.size(), 4095u);
    std::string pose = "PinObj=1;0;0;0;1;0;0;0;1";
    // The padding makes this line long as well without adding a value; blanks taken for a tenth
    // value would stop the load with 0.
    std::string longPin = pose + std::string(5000, ' ');
    TempFile file("[Calib]\nModel=3\n" + polynomial + "\n[Pin]\n" + longPin + "\n");
    OwnedCalib loaded;
    EXPECT_EQ(loaded.load(file.path()), 1);
    EXPECT_EQ(loaded.calib.polyCount, 3000);
    // The last value is 5999 % 10 = 9, so the end of the line was read and not just counted.
    EXPECT_EQ(loaded.calib.poly[5999], 9.0f);
}

TEST(Calib_Loader, MissingFileLeavesEverythingAsItWas) {
    TempFile file(kPlain);
    OwnedCalib loaded;
    // Loads successfully first, so that the later comparison runs against real values and a reset
    // by the failing call would show.
    ASSERT_EQ(loaded.load(file.path()), 1);
    Calib before = loaded.calib;
    CalibMatrix poseBefore = loaded.pose;
    EXPECT_EQ(loaded.load(file.path() + ".missing"), 0);
    // Comparing bytes covers all fields at once, including the value of the poly pointer.
    EXPECT_EQ(std::memcmp(&before, &loaded.calib, sizeof(Calib)), 0);
    EXPECT_EQ(std::memcmp(&poseBefore, &loaded.pose, sizeof(CalibMatrix)), 0);
}

TEST(Calib_Loader, NullArgumentsTouchNothing) {
    TempFile file(kPlain);
    OwnedCalib loaded;
    // A marker that no default produces, so even a reset to zero before the null check would be
    // noticed.
    loaded.calib.model = 42;
    EXPECT_EQ(__loadPose2D(nullptr, &loaded.calib, &loaded.pose), 0);
    EXPECT_EQ(__loadPose2D(file.path().c_str(), nullptr, &loaded.pose), 0);
    EXPECT_EQ(__loadPose2D(file.path().c_str(), &loaded.calib, nullptr), 0);
    EXPECT_EQ(loaded.calib.model, 42);
    // The test never writes the pose, so 9 is what a fresh OwnedCalib holds; a loader that set
    // identity before checking its arguments would leave 1 here.
    EXPECT_EQ(loaded.pose.m[0], 9.0f);
}

TEST(Calib_Lifecycle, InitAndFreeLeaveAnEmptyCalibration) {
    Calib calib;
    // Fills the struct with a nonzero pattern so that the zeros checked below can only come from
    // __initCalib.
    std::memset(&calib, 0x5a, sizeof(calib));
    EXPECT_EQ(__initCalib(&calib), &calib);
    Calib zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&calib, &zero, sizeof(Calib)), 0);

    // Includes a polynomial so that poly is set and __freeCalib has coefficients to deal with.
    TempFile file("[Calib]\nModel=3\nOrder=0\nPolynomial=1;2\n");
    CalibMatrix pose;
    ASSERT_EQ(__loadPose2D(file.path().c_str(), &calib, &pose), 1);
    __freeCalib(&calib);
    EXPECT_EQ(std::memcmp(&calib, &zero, sizeof(Calib)), 0);
    // Passes by returning: a null pointer has to be accepted without a crash.
    __freeCalib(nullptr);
}

}  // namespace
}  // namespace pralix::test
