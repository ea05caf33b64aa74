// The exports of PralixImageFilter: creation, descriptor checks, and the correction of small
// images against references written by the tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagefilter_test_support.h"

namespace pralix::test {
namespace {

// The copy flag matters: callers pass temporary vectors that are gone by the time the matrix is
// used, and without the copy it would point into freed memory. The vector first becomes a column
// of n elements, which reshape turns into a single-channel matrix of one row and n columns.
cv::Mat row(const std::vector<uchar>& values) { return cv::Mat(values, true).reshape(1, 1); }

TEST(ImageFilter_Create, AcceptsOnlyTheFlatFieldKind) {
    for (const char* kind : {"f", "F"}) {
        // Creation succeeds without a reference path, so a non-null handle here depends on the
        // kind alone. The handle is released in the same pass of the loop.
        FilterHandle handle = CreateFilter(kind, nullptr, nullptr);
        EXPECT_NE(handle, nullptr) << kind;
        EXPECT_EQ(ReleaseFilter(handle), FILTER_OK);
    }
    // The whole string has to match, not just its first letter: "ff" and "fF" begin with an
    // accepted letter and are still refused.
    for (const char* kind : {"ff", "g", "", "fF"})
        EXPECT_EQ(CreateFilter(kind, nullptr, ""), nullptr) << kind;
    EXPECT_EQ(CreateFilter(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(ReleaseFilter(nullptr), FILTER_NULL_HANDLE);
}

// Filters whose reference is missing or unusable: created, refusing every image.
struct NoReferenceCase {
    const char* name;
    // Names the sort of path instead of holding it, because the temporary file's name is known
    // only once the test runs; the test body turns the value into a real path.
    enum Path { Null, Empty, Missing, Undecodable, Directory } path;
    const char* options;
    // The number given with -t, or 0 without one, since the target then falls back on a calibmax
    // that is itself 0 when no reference was loaded.
    int32_t targetValue;
    friend void PrintTo(const NoReferenceCase& c, std::ostream* os) { *os << c.name; }
};

class NoReferenceTable : public ::testing::TestWithParam<NoReferenceCase> {};

TEST_P(NoReferenceTable, CreatesAFilterThatRefusesEveryImage) {
    const NoReferenceCase& c = GetParam();
    // Plain text under an image extension: the file exists and can be opened, but no decoder
    // accepts its contents.
    TempFile garbage(std::string("not an image at all"), ".png");
    const std::string undecodable = garbage.path();
    // Built from the name of a file that does exist, so the folder is valid and just the file is
    // absent.
    const std::string missing = undecodable + ".missing";
    const std::string directory = std::filesystem::temp_directory_path().string();
    // Points into the strings above, which are named locals so that the pointer is still valid
    // when the filter is created.
    const char* path = nullptr;
    switch (c.path) {
        case NoReferenceCase::Null:
            path = nullptr;
            break;
        case NoReferenceCase::Empty:
            path = "";
            break;
        case NoReferenceCase::Missing:
            path = missing.c_str();
            break;
        case NoReferenceCase::Undecodable:
            path = undecodable.c_str();
            break;
        case NoReferenceCase::Directory:
            path = directory.c_str();
            break;
    }
    Filter filter(path, c.options);
    // Creation must succeed even with an unusable reference; the failure is reported later, by
    // execute. Without a handle the checks below would mean nothing, so the test stops here.
    ASSERT_NE(filter.handle(), nullptr);
    cv::Mat source(2, 2, CV_8UC1, cv::Scalar(7));
    // 9 differs from the source's 7 and from 0, so a copied source or a cleared destination would
    // both be noticed.
    cv::Mat destination(2, 2, CV_8UC1, cv::Scalar(9));
    EXPECT_EQ(filter.execute(source, destination, nullptr), FILTER_NO_MATCH);
    EXPECT_EQ(cv::countNonZero(destination != 9), 0);
    // Commands keep working on a filter without a reference, and both calibration values read as
    // 0.
    EXPECT_EQ(filter.command("get;value=calibmax").reply, "get;calibmax=0");
    EXPECT_EQ(filter.get("calibmin"), 0);
    EXPECT_EQ(filter.get("targetvalue"), c.targetValue);
}

// The -f variants ask for different pixel formats of the same undecodable file, and all must end
// in the same state as no path at all. "-fbgra -t9" also shows that the target option is still
// read after a format option and in spite of the failed load.
INSTANTIATE_TEST_SUITE_P(
    ImageFilter_Create, NoReferenceTable,
    ::testing::Values(
        NoReferenceCase{"NullPath", NoReferenceCase::Null, nullptr, 0},
        NoReferenceCase{"EmptyPath", NoReferenceCase::Empty, "-t50", 50},
        NoReferenceCase{"MissingFile", NoReferenceCase::Missing, "-t7", 7},
        NoReferenceCase{"UndecodableUnchanged", NoReferenceCase::Undecodable, "", 0},
        NoReferenceCase{"UndecodableBgr", NoReferenceCase::Undecodable, "-fbgr", 0},
        NoReferenceCase{"UndecodableGray", NoReferenceCase::Undecodable, "-fgray", 0},
        NoReferenceCase{"UndecodableBgra", NoReferenceCase::Undecodable, "-fbgra -t9", 9},
        NoReferenceCase{"UndecodableRgba", NoReferenceCase::Undecodable, "-frgba", 0},
        NoReferenceCase{"UndecodableRgb", NoReferenceCase::Undecodable, "-frgb", 0},
        NoReferenceCase{"DirectoryGray", NoReferenceCase::Directory, "-fgray", 0},
        NoReferenceCase{"DirectoryUnchanged", NoReferenceCase::Directory, nullptr, 0}),
    [](const ::testing::TestParamInfo<NoReferenceCase>& param) { return param.param.name; });

// Descriptor checks, in their order. The filter's reference is 4 x 4 grey, so a 4 x 4 x 1 source
// passes every check.
struct DescriptorCase {
    const char* name;
    bool sourceGiven;
    // The first three numbers multiply to the byte count, the third being the bytes per pixel: {4,
    // 4, 1} is 16 bytes.
    FilterImage source;  // data: nullptr or kBuffer, replaced by a real buffer
    bool destinationGiven;
    FilterImage destination;
    // Passed to ExecuteFilter, not to the creation of the filter, which gets no options in this
    // test.
    const char* options;
    int32_t result;
    friend void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.name; }
};

uint8_t bufferMark;
// Serves as a marker to compare against. The test swaps it for a vector's storage before the call,
// as the single byte behind it could not hold an image.
uint8_t* const kBuffer = &bufferMark;  // stands for a real buffer in the table

class DescriptorTable : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTable, ChecksInOrderAndLeavesTheDestinationUntouched) {
    const DescriptorCase& c = GetParam();
    TempFile reference(cv::Mat(4, 4, CV_8UC1, cv::Scalar(100)), ".pgm");
    Filter filter(reference.path().c_str(), nullptr);
    // 256 bytes cover the small images of the table, the largest being 4 x 4 x 5 = 80 bytes. Rows
    // that claim far more, such as 65536 x 65536 x 4, depend on being refused before a pixel is
    // read or written.
    std::vector<uint8_t> in(256, 100);
    std::vector<uint8_t> out(256, 0xAB);
    // The row is const, so the descriptors are copied before their data pointers are replaced.
    FilterImage source = c.source;
    FilterImage destination = c.destination;
    if (source.data == kBuffer) source.data = in.data();
    if (destination.data == kBuffer) destination.data = out.data();
    // When a Given flag is false a null pointer is passed and the descriptor in the row is
    // ignored; such rows hold kGood merely to fill the field.
    EXPECT_EQ(ExecuteFilter(filter.handle(), c.sourceGiven ? &source : nullptr,
                            c.destinationGiven ? &destination : nullptr, c.options),
              c.result);
    // The successful row does write its result, so the fill pattern is expected to survive in
    // failing rows alone.
    if (c.result != FILTER_OK) {
        EXPECT_EQ(out, std::vector<uint8_t>(256, 0xAB));
    }
}

const FilterImage kGood{4, 4, 1, kBuffer};

// Rows with two faults pin the order of the checks. Five bytes per pixel is a bad source when the
// destination is valid, but a null destination is reported first, so the pixel size is judged
// after both descriptors were found present. A geometry mismatch likewise comes before the bad
// gain "-g0". The negative rows use -4 x -4 because the product is 16, the same as a good image,
// so a check of the product alone would let them through. 8 x 2 x 1 and 4 x 2 x 2 also give 16
// bytes, which shows that equal byte counts are not enough.
INSTANTIATE_TEST_SUITE_P(
    ImageFilter_Execute, DescriptorTable,
    ::testing::Values(
        DescriptorCase{"Valid", true, kGood, true, kGood, nullptr, FILTER_OK},
        DescriptorCase{"NullSourceBeforeNullDestination", false, kGood, false, kGood, nullptr,
                       FILTER_BAD_SOURCE},
        DescriptorCase{"SourceDataNullBeforeBadDestination",
                       true,
                       {4, 4, 1, nullptr},
                       true,
                       {0, 4, 1, kBuffer},
                       nullptr,
                       FILTER_BAD_SOURCE},
        DescriptorCase{"SourceByteCountZero",
                       true,
                       {0, 4, 1, kBuffer},
                       true,
                       kGood,
                       nullptr,
                       FILTER_BAD_SOURCE},
        DescriptorCase{"SourceBytesPerPixelZero",
                       true,
                       {4, 4, 0, kBuffer},
                       true,
                       kGood,
                       nullptr,
                       FILTER_BAD_SOURCE},
        DescriptorCase{"NullDestination", true, kGood, false, kGood, nullptr,
                       FILTER_BAD_DESTINATION},
        DescriptorCase{"DestinationDataNull",
                       true,
                       kGood,
                       true,
                       {4, 4, 1, nullptr},
                       nullptr,
                       FILTER_BAD_DESTINATION},
        DescriptorCase{"FiveBytesPerPixelWithValidDestination",
                       true,
                       {4, 4, 5, kBuffer},
                       true,
                       {4, 4, 5, kBuffer},
                       nullptr,
                       FILTER_BAD_SOURCE},
        DescriptorCase{"FiveBytesPerPixelWithNullDestination",
                       true,
                       {4, 4, 5, kBuffer},
                       false,
                       kGood,
                       nullptr,
                       FILTER_BAD_DESTINATION},
        DescriptorCase{"ByteCountsDiffer",
                       true,
                       kGood,
                       true,
                       {4, 4, 2, kBuffer},
                       nullptr,
                       FILTER_BAD_DESTINATION},
        DescriptorCase{"SameByteCountOtherShape",
                       true,
                       kGood,
                       true,
                       {8, 2, 1, kBuffer},
                       nullptr,
                       FILTER_BAD_DESTINATION},
        DescriptorCase{"SameByteCountOtherPixelSize",
                       true,
                       kGood,
                       true,
                       {4, 2, 2, kBuffer},
                       nullptr,
                       FILTER_BAD_DESTINATION},
        DescriptorCase{"NegativeSourceSize",
                       true,
                       {-4, -4, 1, kBuffer},
                       true,
                       kGood,
                       nullptr,
                       FILTER_BAD_SOURCE},
        DescriptorCase{"NegativeDestinationSize",
                       true,
                       kGood,
                       true,
                       {-4, -4, 1, kBuffer},
                       nullptr,
                       FILTER_BAD_DESTINATION},
        // 65537 x 65536 bytes wrap to 65536 in 32 bits, the count of a 256 x 256 destination.
        DescriptorCase{"SourceCountBeyond32Bits",
                       true,
                       {65537, 65536, 1, kBuffer},
                       true,
                       {256, 256, 1, kBuffer},
                       nullptr,
                       FILTER_BAD_SOURCE},
        DescriptorCase{"DestinationCountBeyond32Bits",
                       true,
                       kGood,
                       true,
                       {65536, 65536, 4, kBuffer},
                       nullptr,
                       FILTER_BAD_DESTINATION},
        DescriptorCase{"OtherGeometryThanReference",
                       true,
                       {2, 8, 1, kBuffer},
                       true,
                       {2, 8, 1, kBuffer},
                       nullptr,
                       FILTER_NO_MATCH},
        DescriptorCase{"OtherChannelsThanReference",
                       true,
                       {4, 4, 3, kBuffer},
                       true,
                       {4, 4, 3, kBuffer},
                       nullptr,
                       FILTER_NO_MATCH},
        DescriptorCase{"MismatchBeforeBadGain",
                       true,
                       {2, 8, 1, kBuffer},
                       true,
                       {2, 8, 1, kBuffer},
                       "-g0",
                       FILTER_NO_MATCH}),
    [](const ::testing::TestParamInfo<DescriptorCase>& param) { return param.param.name; });

// Every argument is null here, so the result shows that the handle is checked ahead of the source,
// the destination and the options.
TEST(ImageFilter_Execute, NullHandleComesFirst) {
    EXPECT_EQ(ExecuteFilter(nullptr, nullptr, nullptr, nullptr), FILTER_NULL_HANDLE);
}

// One grey reference row, one source row, the creation and call options, and the result.
struct CorrectionCase {
    const char* name;
    std::vector<uchar> reference;
    std::vector<uchar> source;
    // Read once when the filter is created; the rows use it for the target value (-t).
    const char* createOptions;
    // Read at the call; gain (-g) and offset (-o) come from here, so they can change from one
    // image to the next.
    const char* executeOptions;
    int32_t result;
    std::vector<uchar> expected;  // when the result is FILTER_OK
    friend void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.name; }
};

class CorrectionTable : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(CorrectionTable, CorrectsAgainstTheReference) {
    const CorrectionCase& c = GetParam();
    // PGM stores grey values without loss, so the filter sees exactly the numbers of the row.
    TempFile reference(row(c.reference), ".pgm");
    Filter filter(reference.path().c_str(), c.createOptions);
    const cv::Mat source = row(c.source);
    // Allocated in advance with the source's size and type, as the filter writes into the caller's
    // buffer. The fill value shows whether a refused call wrote anything.
    cv::Mat destination(source.size(), source.type(), cv::Scalar(0xAB));
    // Stops on a wrong result, because the branches below choose their check by the expected code
    // and would compare the wrong thing.
    ASSERT_EQ(filter.execute(source, destination, c.executeOptions), c.result);
    if (c.result == FILTER_OK) {
        EXPECT_EQ(std::vector<uchar>(destination.begin<uchar>(), destination.end<uchar>()),
                  c.expected);
    } else {
        EXPECT_EQ(cv::countNonZero(destination != 0xAB), 0);
    }
}

const std::vector<uchar> k100(4, 100);
// Four equal elements, the same length as k100, so a uniform source or result can be paired with
// it.
std::vector<uchar> all(uchar value) { return std::vector<uchar>(4, value); }

// The rows follow source * target / reference * gain + offset, with calibmax as the target when
// none or 0 is given. "OptionsFoundAnywhere" gives 100 * 50 / 100 * 2 - 20 = 80. Clamping to
// 0..255 comes last: in "HalfGain" the product 150 * 200 / 100 = 300 is halved to 150, where an
// early clamp would have led to about 127. Halves go to the even neighbour, so 1.5 and 2.5 both
// become 2. The gain must be above 0 and the offset within -256 to 255, both ends included.
INSTANTIATE_TEST_SUITE_P(
    ImageFilter_Correction, CorrectionTable,
    ::testing::Values(
        CorrectionCase{"UniformReferenceIsIdentity", k100, k100, nullptr, nullptr, FILTER_OK, k100},
        CorrectionCase{"TargetOption", k100, k100, "-t200", nullptr, FILTER_OK, all(200)},
        CorrectionCase{"TargetZeroMeansCalibMax", k100, all(50), "-t0", nullptr, FILTER_OK,
                       all(50)},
        CorrectionCase{"Gain", k100, k100, nullptr, "-g2", FILTER_OK, all(200)},
        CorrectionCase{"NegativeOffset", k100, k100, nullptr, "-o-20", FILTER_OK, all(80)},
        CorrectionCase{"SaturatesAbove255", k100, all(150), "-t200", nullptr, FILTER_OK, all(255)},
        CorrectionCase{"HalfGain", k100, all(150), "-t200", "-g0.5", FILTER_OK, all(150)},
        CorrectionCase{"PerElementReference",
                       {50, 100, 50, 100},
                       {25, 50, 25, 50},
                       "-t100",
                       nullptr,
                       FILTER_OK,
                       all(50)},
        CorrectionCase{
            "HalvesRoundToEven", k100, {1, 2, 3, 4}, nullptr, "-o0.5", FILTER_OK, {2, 2, 4, 4}},
        CorrectionCase{"OptionsFoundAnywhere", k100, k100, "x-t50", "-fgray -o-20 -g2", FILTER_OK,
                       all(80)},
        CorrectionCase{"GainZero", k100, k100, nullptr, "-g0", FILTER_BAD_GAIN_OFFSET, {}},
        CorrectionCase{"GainNegative", k100, k100, nullptr, "-g-1", FILTER_BAD_GAIN_OFFSET, {}},
        CorrectionCase{"Offset255Accepted", k100, all(0), nullptr, "-o255", FILTER_OK, all(255)},
        CorrectionCase{
            "OffsetAbove255", k100, k100, nullptr, "-o255.5", FILTER_BAD_GAIN_OFFSET, {}},
        CorrectionCase{"OffsetMinus256Accepted", k100, k100, nullptr, "-o-256", FILTER_OK, all(0)},
        CorrectionCase{
            "OffsetBelowMinus256", k100, k100, nullptr, "-o-256.5", FILTER_BAD_GAIN_OFFSET, {}},
        CorrectionCase{
            "OffsetNotANumber", k100, k100, nullptr, "-onan", FILTER_BAD_GAIN_OFFSET, {}},
        // Where the reference is 0 the element comes out as the offset, whatever the source.
        CorrectionCase{"ZeroReferenceGivesOffset",
                       {0, 0, 100, 100},
                       {0, 200, 50, 100},
                       nullptr,
                       "-o10",
                       FILTER_OK,
                       {10, 10, 60, 110}},
        // Results at or beyond 2^31 (where the scaled conversion to integers overflows) saturate
        // like any other result above 255; a NaN result (0 times an infinite gain) is taken as
        // 0 times the gain and comes out as the offset.
        CorrectionCase{"GainOf1e8Saturates", all(50), all(120), nullptr, "-g1e8", FILTER_OK,
                       all(255)},
        CorrectionCase{"GainOf9e6Saturates", all(50), all(120), nullptr, "-g9e6", FILTER_OK,
                       all(255)},
        CorrectionCase{"GainBeyondFloatSaturates", all(50), all(120), nullptr, "-g1e300", FILTER_OK,
                       all(255)},
        CorrectionCase{"InfiniteGainSaturates", all(50), all(120), nullptr, "-ginf", FILTER_OK,
                       all(255)},
        CorrectionCase{"HugeTargetSaturates", all(50), all(120), "-t99999999999", nullptr,
                       FILTER_OK, all(255)},
        CorrectionCase{"BrighterNeverTurnsDarker",
                       all(50),
                       {1, 100, 255, 0},
                       "-t255",
                       "-g4e6",
                       FILTER_OK,
                       {255, 255, 255, 0}},
        CorrectionCase{"InfiniteGainTimesZeroGivesOffset",
                       {50, 50, 0, 0},
                       {0, 120, 0, 120},
                       nullptr,
                       "-ginf -o7",
                       FILTER_OK,
                       {7, 255, 7, 7}},
        CorrectionCase{
            "NegativeTargetRefusesImages", k100, k100, "-t-5", nullptr, FILTER_BAD_GAIN_OFFSET, {}},
        CorrectionCase{"BlackReferenceWithoutTargetRefusesImages",
                       all(0),
                       k100,
                       nullptr,
                       nullptr,
                       FILTER_BAD_GAIN_OFFSET,
                       {}}),
    [](const ::testing::TestParamInfo<CorrectionCase>& param) { return param.param.name; });

TEST(ImageFilter_Correction, ChangingTheTargetValueRescales) {
    TempFile reference(row({50, 100, 150, 200}), ".pgm");
    Filter filter(reference.path().c_str(), "-t100");
    // The source equals the reference, so the quotient is 1 everywhere and each element comes out
    // as the target itself, e.g. 50 * 150 / 50 = 150.
    const cv::Mat source = row({50, 100, 150, 200});
    cv::Mat destination(source.size(), source.type());
    // A successful command returns the length of its reply, so above 0 means the new target was
    // taken.
    ASSERT_GT(filter.command("set;targetvalue=150").result, 0);
    // Same filter, no new creation: the correction has to follow the target set by the command,
    // not the 100 given at creation.
    ASSERT_EQ(filter.execute(source, destination, nullptr), FILTER_OK);
    // The comparison yields a mask that is non-zero where an element differs, so a count of 0
    // means that all elements match.
    EXPECT_EQ(cv::countNonZero(destination != 150), 0);
    ASSERT_GT(filter.command("set;targetvalue=0").result, 0);  // back to calibmax, 200
    ASSERT_EQ(filter.execute(source, destination, nullptr), FILTER_OK);
    EXPECT_EQ(cv::countNonZero(destination != 200), 0);
}

TEST(ImageFilter_Correction, UnusableTargetValueCanBeReplacedByCommand) {
    TempFile reference(row({50, 0, 150, 200}), ".pgm");
    // A negative target does not stop creation; it makes execute refuse images until a usable
    // target is set.
    Filter filter(reference.path().c_str(), "-t-5");
    const cv::Mat source = row({50, 90, 150, 200});
    cv::Mat destination(source.size(), source.type());
    EXPECT_EQ(filter.execute(source, destination, nullptr), FILTER_BAD_GAIN_OFFSET);
    // The earlier refusal must leave no lasting mark: after this command the same filter, source
    // and destination work.
    ASSERT_GT(filter.command("set;targetvalue=120").result, 0);
    ASSERT_EQ(filter.execute(source, destination, nullptr), FILTER_OK);
    // The second element's reference is 0, so its source of 90 is ignored and the offset, here 0,
    // comes out. The others equal their reference and become the target 120.
    EXPECT_EQ(std::vector<uchar>(destination.begin<uchar>(), destination.end<uchar>()),
              (std::vector<uchar>{120, 0, 120, 120}));
}

TEST(ImageFilter_Correction, CorrectsInPlace) {
    TempFile reference(row({50, 100, 200, 250}), ".pgm");
    Filter filter(reference.path().c_str(), "-t100");
    cv::Mat image = row({25, 50, 100, 125});
    // Source and destination share one buffer, so each element has to be read before its result
    // overwrites it. The values are chosen to end up alike: 25 * 100 / 50, 50 * 100 / 100, 100 *
    // 100 / 200 and 125 * 100 / 250 are all 50.
    ASSERT_EQ(filter.execute(image, image, nullptr), FILTER_OK);
    EXPECT_EQ(cv::countNonZero(image != 50), 0);
}

}  // namespace
}  // namespace pralix::test
