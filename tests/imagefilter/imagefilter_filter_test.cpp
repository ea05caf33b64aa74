// CFlatFieldFilter itself: colour keywords of the reference, and the band-wise correction
// compared bit for bit with the same operations on whole images.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "flat_field_filter.h"
#include "flat_field_kernels.h"
#include "imagefilter_test_support.h"

namespace pralix::test {
namespace {

using imagefilter::CFlatFieldFilter;

// A 2 x 2 colour reference, blue-green-red: brightest channel value 240, while its grey
// conversion peaks near 200; smallest channel value 20.
cv::Mat colourReference() {
    cv::Mat image(2, 2, CV_8UC3);
    image.at<cv::Vec3b>(0, 0) = {240, 200, 190};
    image.at<cv::Vec3b>(0, 1) = {20, 90, 160};
    image.at<cv::Vec3b>(1, 0) = {60, 60, 60};
    image.at<cv::Vec3b>(1, 1) = {100, 150, 200};
    return image;
}

struct KeywordCase {
    const char* name;
    const char* options;
    int type;        // reference type after colour handling
    int conversion;  // cvtColor code that turns the file's image into the reference, or -1
    friend void PrintTo(const KeywordCase& c, std::ostream* os) { *os << c.name; }
};

class KeywordTable : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordTable, ReadsAndConvertsTheReference) {
    const KeywordCase& c = GetParam();
    const cv::Mat file = colourReference();
    TempFile reference(file, ".png");
    CFlatFieldFilter filter(reference.path().c_str(), c.options);
    ASSERT_EQ(filter.referenceType(), c.type);
    EXPECT_EQ(filter.referenceWidth(), 2);
    EXPECT_EQ(filter.referenceHeight(), 2);
    // Minimum and maximum come from the colour image as read, for "gray" too.
    EXPECT_EQ(filter.calibMin(), 20);
    EXPECT_EQ(filter.calibMax(), 240);
    EXPECT_EQ(filter.targetValue(), 240);
    // A source equal to the converted reference comes out as the target value everywhere,
    // which holds only when the channels are in the converted order.
    cv::Mat source = file;
    if (c.conversion >= 0) cv::cvtColor(file, source, c.conversion);
    cv::Mat destination(source.size(), source.type());
    ASSERT_EQ(filter.execute(source, destination, nullptr), FILTER_OK);
    cv::Mat expected(source.size(), source.type(), cv::Scalar::all(240));
    EXPECT_EQ(cv::norm(destination, expected, cv::NORM_INF), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ImageFilter_Keyword, KeywordTable,
    ::testing::Values(KeywordCase{"NoFlagReadsUnchanged", nullptr, CV_8UC3, -1},
                      KeywordCase{"Bgra", "-fbgra", CV_8UC4, cv::COLOR_BGR2BGRA},
                      KeywordCase{"CapitalBgra", "-fBGRA", CV_8UC4, cv::COLOR_BGR2BGRA},
                      KeywordCase{"BlankAfterFlagReadsUnchanged", "-f bgra", CV_8UC3, -1},
                      KeywordCase{"Rgba", "-t0 -frgba", CV_8UC4, cv::COLOR_BGR2RGBA},
                      KeywordCase{"Rgb", "-frgb", CV_8UC3, cv::COLOR_BGR2RGB},
                      KeywordCase{"LongerTextAfterBgr", "-fbgrx", CV_8UC3, -1},
                      KeywordCase{"Gray", "-fgray", CV_8UC1, cv::COLOR_BGR2GRAY},
                      KeywordCase{"UnknownKeyword", "-fcmyk", CV_8UC3, -1}),
    [](const ::testing::TestParamInfo<KeywordCase>& param) { return param.param.name; });

TEST(ImageFilter_Keyword, ColourKeywordReadsGreyFileAsColour) {
    TempFile reference(cv::Mat(3, 5, CV_8UC1, cv::Scalar(90)), ".pgm");
    EXPECT_EQ(CFlatFieldFilter(reference.path().c_str(), "-fbgr").referenceType(), CV_8UC3);
    EXPECT_EQ(CFlatFieldFilter(reference.path().c_str(), "").referenceType(), CV_8UC1);
}

TEST(ImageFilter_Keyword, SixteenBitReferenceNeverMatches) {
    TempFile reference(cv::Mat(2, 2, CV_16UC1, cv::Scalar(1000)), ".png");
    CFlatFieldFilter filter(reference.path().c_str(), nullptr);
    EXPECT_EQ(filter.referenceType(), CV_16UC1);
    EXPECT_EQ(filter.calibMax(), 1000);
    cv::Mat source(2, 2, CV_8UC1, cv::Scalar(1));
    cv::Mat destination = source.clone();
    EXPECT_EQ(filter.execute(source, destination, nullptr), FILTER_NO_MATCH);
}

// Random images of several bands (the remainder joining the last band) with odd widths.
struct Images {
    cv::Mat reference;
    cv::Mat source;
    Images(int rows, int cols, int channels, uint64_t seed) {
        cv::RNG rng(seed);
        reference.create(rows, cols, CV_8UC(channels));
        rng.fill(reference, cv::RNG::UNIFORM, 1, 256);
        source.create(rows, cols, CV_8UC(channels));
        rng.fill(source, cv::RNG::UNIFORM, 0, 256);
    }
};

// The three operations on whole images, over the filter's own normalised reference.
cv::Mat wholeImage(const cv::Mat& source, const cv::Mat& flat, double gain, double offset) {
    cv::Mat work, quotient, destination;
    source.convertTo(work, CV_32F);
    cv::divide(work, flat, quotient);
    quotient.convertTo(destination, source.type(), gain, offset);
    return destination;
}

class BandTable : public ::testing::TestWithParam<int> {};

// The OpenCV operations in bands, which 8-bit images take only for gains that can overflow the
// conversion unless forced.
struct ForcedBands {
    ForcedBands() { imagefilter::forceFlatFieldPath(imagefilter::FlatFieldPath::Sequence, false); }
    ~ForcedBands() { imagefilter::clearForcedFlatFieldPath(); }
};

TEST_P(BandTable, EqualsWholeImageSequenceAndKeepsItsWorkingImages) {
    const ForcedBands bands;
    const int channels = GetParam();
    const int rows = 1100;
    const int cols = 257;
    const size_t rowBytes = size_t(cols) * channels * sizeof(float);
    ASSERT_GT(size_t(rows) * rowBytes, 3 * CFlatFieldFilter::kBandBytes);  // several bands
    Images images(rows, cols, channels, 17 + channels);
    CFlatFieldFilter filter(images.reference, "-t180");
    cv::Mat destination(images.source.size(), images.source.type());

    ASSERT_EQ(filter.execute(images.source, destination, "-g1.3 -o-7.25"), FILTER_OK);
    EXPECT_EQ(
        cv::norm(destination, wholeImage(images.source, filter.flat(), 1.3, -7.25), cv::NORM_INF),
        0);
    const uchar* work = filter.work().data;
    const uchar* quotient = filter.quotient().data;
    EXPECT_LT(filter.work().total() * filter.work().elemSize(),
              images.source.total() * 4 * channels)
        << "the float working images hold a band, not the whole image";

    for (double gain : {0.75, 2.0}) {
        Images next(rows, cols, channels, 99 + channels);
        ASSERT_EQ(filter.execute(next.source, destination, gain == 2.0 ? "-g2 -o3" : "-g0.75"),
                  FILTER_OK);
        EXPECT_EQ(
            cv::norm(destination, wholeImage(next.source, filter.flat(), gain, gain == 2.0 ? 3 : 0),
                     cv::NORM_INF),
            0);
        EXPECT_EQ(filter.work().data, work);
        EXPECT_EQ(filter.quotient().data, quotient);
    }
}

INSTANTIATE_TEST_SUITE_P(ImageFilter_Band, BandTable, ::testing::Values(1, 2, 3, 4),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::to_string(param.param) + "BytesPerPixel";
                         });

// Destinations that overlap the source: the result is that of reading the source whole first.
TEST(ImageFilter_Band, OverlappingDestinationGivesTheSameResult) {
    const int rows = 300;
    const int cols = 301;
    Images images(rows, cols, 3, 5);
    CFlatFieldFilter filter(images.reference, "-t200");
    const cv::Mat expected = wholeImage(images.source, filter.flat(), 1.1, 2);
    const size_t rowBytes = size_t(cols) * 3;
    for (int shift : {0, 1, -1, 150, -150}) {
        std::vector<uchar> buffer((rows + 300) * rowBytes);
        uchar* sourceData = buffer.data() + 150 * rowBytes;
        cv::Mat source(rows, cols, CV_8UC3, sourceData);
        images.source.copyTo(source);
        cv::Mat destination(rows, cols, CV_8UC3, sourceData + shift * long(rowBytes));
        ASSERT_EQ(filter.execute(source, destination, "-g1.1 -o2"), FILTER_OK);
        EXPECT_EQ(cv::norm(destination, expected, cv::NORM_INF), 0) << "shift " << shift;
    }
}

// Results beyond the 8-bit range at the edge of the integer conversion, on every path: one or
// several bands, a destination apart from the source or overlapping it (read whole first), one
// to four channels. Reference and target 128 make the quotient the source value, so
// source x gain is exact in float: 128 x (2^24 - 1) = 2^31 - 128 is the largest float result
// below 2^31, 128 x 2^24 = 2^31 the smallest at it.
struct BoundaryCase {
    const char* gain;
    const char* offset;
    uchar source;
    uchar expected;
};

const BoundaryCase kBoundaryCases[] = {
    {"16777215", "0", 128, 255},  // 2^31 - 128
    {"16777216", "0", 128, 255},  // 2^31
    {"16777216", "-256", 128, 255},
    {"33554432", "0", 128, 255},  // 2^32
    {"16777216", "0", 127, 255},  // 2^31 - 2^24
    {"1e30", "0", 1, 255},
    {"1e300", "0", 255, 255},  // infinite in float
    {"inf", "0", 1, 255},
    {"16777216", "5.5", 0, 6},  // 0 x gain: the offset, halves to even
    {"inf", "0", 0, 0},         // NaN: 0 x gain, the offset
    {"inf", "7.5", 0, 8},
    {"inf", "-3", 0, 0},
    {"1e300", "255", 0, 255},
};

// Each element of image equal to value.
bool allEqual(const cv::Mat& image, uchar value) {
    return cv::countNonZero(image.reshape(1) != value) == 0;
}

TEST(ImageFilter_Saturation, ResultsAtAndBeyond2To31SaturateOnEveryPath) {
    for (const int channels : {1, 2, 3, 4}) {
        for (const int rows : {3, 1100}) {  // one band, several bands
            const int cols = 257;
            const cv::Mat reference(rows, cols, CV_8UC(channels), cv::Scalar::all(128));
            CFlatFieldFilter filter(reference, "-t128");
            for (const bool overlapping : {false, true}) {
                const size_t rowBytes = size_t(cols) * channels;
                std::vector<uchar> buffer((rows + 1) * rowBytes);
                cv::Mat source(rows, cols, CV_8UC(channels), buffer.data());
                cv::Mat apart(rows, cols, CV_8UC(channels));
                cv::Mat shifted(rows, cols, CV_8UC(channels), buffer.data() + rowBytes);
                cv::Mat& destination = overlapping ? shifted : apart;
                for (const BoundaryCase& c : kBoundaryCases) {
                    source.setTo(cv::Scalar::all(c.source));
                    const std::string options = std::string("-g") + c.gain + " -o" + c.offset;
                    ASSERT_EQ(filter.execute(source, destination, options.c_str()), FILTER_OK);
                    EXPECT_TRUE(allEqual(destination, c.expected))
                        << options << ", source " << int(c.source) << ", " << channels
                        << " channels, " << rows << " rows" << (overlapping ? ", overlapping" : "");
                }
            }
        }
    }
}

// Random images under gains that overflow the conversion for some elements only: every element
// whose result stays below 256 is bit for bit the OpenCV sequence's, every other one is 255,
// and 0 x an infinite gain gives the offset.
TEST(ImageFilter_Saturation, EqualsTheOpenCVSequenceWhereItsConversionDoesNotOverflow) {
    for (const int channels : {1, 3}) {
        Images images(1100, 257, channels, 41 + channels);
        // Sources of 0, and some rows of small sources whose results stay in range.
        images.source.rowRange(0, 50).setTo(cv::Scalar::all(0));
        CFlatFieldFilter filter(images.reference, "-t2");
        cv::Mat destination(images.source.size(), images.source.type());
        for (const double gain : {0.5, 1e6, 16777216.0, 1e9, HUGE_VAL}) {
            const double offset = 3.5;
            const std::string options =
                (gain == HUGE_VAL ? std::string("-ginf") : "-g" + std::to_string(gain)) + " -o3.5";
            ASSERT_EQ(filter.execute(images.source, destination, options.c_str()), FILTER_OK);
            const cv::Mat sequence =
                wholeImage(images.source, filter.flat(), gain, offset).reshape(1);
            cv::Mat work, quotient;
            images.source.convertTo(work, CV_32F);
            cv::divide(work, filter.flat(), quotient);
            quotient = quotient.reshape(1);
            const cv::Mat result = destination.reshape(1);
            int overflowing = 0;
            for (int i = 0; i < result.rows; ++i) {
                for (int j = 0; j < result.cols; ++j) {
                    const double value = double(quotient.at<float>(i, j)) * double(float(gain)) +
                                         double(float(offset));
                    uchar expected = sequence.at<uchar>(i, j);
                    if (value != value) {
                        expected = 4;  // 3.5, halves to even
                    } else if (value >= 256.0) {
                        expected = 255;
                        if (value >= 2147483648.0) ++overflowing;
                    }
                    ASSERT_EQ(result.at<uchar>(i, j), expected)
                        << options << " at " << i << "," << j << ", " << channels << " channels";
                }
            }
            if (gain >= 1e9) {
                EXPECT_GT(overflowing, 0) << options;
            }
        }
    }
}

}  // namespace
}  // namespace pralix::test
