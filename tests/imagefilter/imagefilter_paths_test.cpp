// Every code path of the correction (the OpenCV operations in bands, and the fused pass with
// SSE2, AVX2 and AVX-512, with the reference made in registers or read as float), each forced in
// turn, compared byte for byte with OpenCV's three operations on whole images: all 65536
// (source, reference) pairs of 8-bit images, OpenCV's fused and unfused scaled conversion,
// target values, gains and offsets, changes of the target value by command, and 16-bit images.
#include <gtest/gtest.h>

#include <limits>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "filter_commands.h"
#include "flat_field_filter.h"
#include "flat_field_kernels.h"
#include "image_filter.h"

namespace pralix::test {
namespace {

using imagefilter::CFlatFieldFilter;
using imagefilter::FlatFieldPath;

// One forced path; stream forces the float reference where the 8-bit one would do.
struct PathCase {
    FlatFieldPath path;
    bool stream;
    const char* name;
};

const PathCase kPaths[] = {
    {FlatFieldPath::Sequence, false, "OpenCV in bands"},
    {FlatFieldPath::Sse2, false, "SSE2"},
    {FlatFieldPath::Sse2, true, "SSE2, float reference"},
    {FlatFieldPath::Avx2, false, "AVX2"},
    {FlatFieldPath::Avx2, true, "AVX2, float reference"},
    {FlatFieldPath::Avx512, false, "AVX-512"},
    {FlatFieldPath::Avx512, true, "AVX-512, float reference"},
};

// Forces a path for the life of the object; OpenCV's optimised code (and with it its fused
// scaled conversion on processors with AVX2) switched off while unoptimised is set.
class ForcedPath {
public:
    ForcedPath(const PathCase& path, bool unoptimised) {
        imagefilter::forceFlatFieldPath(path.path, path.stream);
        cv::setUseOptimized(!unoptimised);
    }
    ~ForcedPath() {
        imagefilter::clearForcedFlatFieldPath();
        cv::setUseOptimized(true);
    }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

// rows x cols elements (channels each): reference value row % 256, source value
// (column element) % 256, so that with at least 256 rows and 256 elements per row every
// (source, reference) pair occurs. 257 x 257 elements leave one over each vector step.
struct AllPairs {
    cv::Mat reference;
    cv::Mat source;
    AllPairs(int rows, int cols, int channels) {
        reference.create(rows, cols, CV_8UC(channels));
        source.create(rows, cols, CV_8UC(channels));
        const int perRow = cols * channels;
        for (int r = 0; r < rows; ++r) {
            for (int k = 0; k < perRow; ++k) {
                reference.ptr<uchar>(r)[k] = uchar(r % 256);
                source.ptr<uchar>(r)[k] = uchar(k % 256);
            }
        }
    }
};

// The normalised reference as the design makes it: the float conversion, the scaled conversion
// by 1 / target value (computed in double), +infinity where the reference is 0, and each later
// change of target value a scaled conversion by old / new.
cv::Mat normalised(const cv::Mat& reference, const std::vector<int>& targets) {
    cv::Mat flat;
    reference.convertTo(flat, CV_32F);
    const cv::Mat zeros = flat.reshape(1) == 0;
    flat.convertTo(flat, -1, 1.0 / targets.front());
    flat.reshape(1).setTo(std::numeric_limits<float>::infinity(), zeros);
    for (size_t i = 1; i < targets.size(); ++i) {
        if (targets[i] != targets[i - 1])
            flat.convertTo(flat, -1, double(targets[i - 1]) / double(targets[i]));
    }
    return flat;
}

// OpenCV's three operations on whole images.
cv::Mat sequence(const cv::Mat& source, const cv::Mat& flat, double gain, double offset) {
    cv::Mat work, quotient, destination;
    source.convertTo(work, CV_32F);
    cv::divide(work, flat, quotient);
    quotient.convertTo(destination, source.type(), gain, offset);
    return destination;
}

// The whole-image sequence as the filter documents it for 8- and 16-bit images: every result
// above the largest value (computed in double from the float quotient, gain and offset) gives
// the largest value, also where OpenCV's integer conversion overflows (2^31 and more) and
// writes 0. (Gains are finite here, so there is no NaN.)
cv::Mat saturatedSequence(const cv::Mat& source, const cv::Mat& flat, double gain, double offset) {
    cv::Mat result = sequence(source, flat, gain, offset);
    cv::Mat work, quotient;
    source.convertTo(work, CV_32F);
    cv::divide(work, flat, quotient);
    const bool sixteen = source.depth() == CV_16U;
    const double beyond = sixteen ? 65536.0 : 256.0;
    const cv::Mat q = quotient.reshape(1);
    cv::Mat r = result.reshape(1);
    for (int i = 0; i < r.rows; ++i) {
        for (int j = 0; j < r.cols; ++j) {
            const double value =
                double(q.at<float>(i, j)) * double(float(gain)) + double(float(offset));
            if (value < beyond) continue;
            if (sixteen) {
                r.at<uint16_t>(i, j) = 65535;
            } else {
                r.at<uchar>(i, j) = 255;
            }
        }
    }
    return result;
}

// Gains and offsets as option texts with their values: ordinary ones, tiny and large gains
// (below the bound where the conversion could overflow), negative and extreme offsets.
struct GainOffset {
    const char* options;
    double gain;
    double offset;
};

const GainOffset kGainOffsets[] = {
    {"", 1.0, 0.0},
    {"-g1.25 -o-3", 1.25, -3.0},
    {"-g0.5 -o0.5", 0.5, 0.5},
    {"-g2.7 -o-0.5", 2.7, -0.5},
    {"-g1e-30 -o-256", 1e-30, -256.0},
    {"-g0.999 -o255", 0.999, 255.0},
    {"-g1000 -o-255.5", 1000.0, -255.5},
    {"-g3.3e-3 -o17.25", 3.3e-3, 17.25},
};

// Every path, OpenCV fused and unfused, every (source, reference) pair, several target values
// and then changes of the target value by command: each output byte equals the whole-image
// sequence over the reference normalised as the design says (saturated where a large target
// value and gain take results to where its integer conversion overflows).
TEST(ImageFilter_Paths, EveryPathEqualsTheWholeImageSequenceForEveryPair) {
    // Target values: 180, then changes by command, among them 0 (back to calibmax, 255) and
    // values far above the reference's range (tiny normalised values).
    const std::vector<int> commanded = {180, 7, 255, 1, 0, 97, 100000, 3, 180};
    for (const int channels : {1, 3}) {
        const AllPairs images(257, 257, channels);
        for (const bool unoptimised : {false, true}) {
            for (const PathCase& path : kPaths) {
                if (!imagefilter::isFlatFieldPathSupported(path.path)) continue;
                const ForcedPath forced(path, unoptimised);
                CFlatFieldFilter filter(images.reference, "-t180");
                ASSERT_EQ(filter.calibMax(), 255);
                std::vector<int> targets;
                cv::Mat destination(images.source.size(), images.source.type());
                for (const int given : commanded) {
                    if (!targets.empty()) {
                        const std::string command = "set;targetvalue=" + std::to_string(given);
                        char reply[64];
                        // Above 255 the command refuses; such targets are set directly.
                        if (given > 255) {
                            filter.changeTargetValue(given);
                        } else {
                            ASSERT_GT(imagefilter::executeCommand(filter, command.c_str(), reply,
                                                                  sizeof reply),
                                      0)
                                << command;
                        }
                    }
                    targets.push_back(filter.targetValue());
                    const cv::Mat flat = normalised(images.reference, targets);
                    ASSERT_EQ(cv::norm(filter.flat(), flat, cv::NORM_INF), 0);
                    for (const GainOffset& g : kGainOffsets) {
                        destination.setTo(cv::Scalar::all(77));
                        ASSERT_EQ(filter.execute(images.source, destination, g.options), FILTER_OK);
                        const cv::Mat expected =
                            saturatedSequence(images.source, flat, g.gain, g.offset);
                        cv::Mat differing = (destination != expected);
                        ASSERT_EQ(cv::countNonZero(differing.reshape(1)), 0)
                            << path.name << (unoptimised ? ", OpenCV unoptimised" : "") << ", "
                            << channels << " channel(s), target " << filter.targetValue()
                            << ", options '" << g.options << "'";
                    }
                }
            }
        }
    }
}

// The 8-bit reference stands in for the float one exactly when both give the same values: so
// for a freshly normalised reference, and the pass still equals the sequence when rescalings by
// the target value have left the float reference a unit off.
TEST(ImageFilter_Paths, ReferenceInRegistersOnlyWhereItEqualsTheFloatReference) {
    const AllPairs images(256, 256, 1);
    CFlatFieldFilter filter(images.reference, "-t180");
    EXPECT_TRUE(filter.flatFromReference());
    bool sawFloatOnly = false;
    std::vector<int> targets = {180};
    cv::Mat destination(images.source.size(), images.source.type());
    for (int step = 0; step < 40; ++step) {
        const int next = 1 + (step * 37 + 11) % 255;
        filter.changeTargetValue(next);
        targets.push_back(next);
        const cv::Mat flat = normalised(images.reference, targets);
        // What the filter decided, checked against the values themselves.
        const float inverse = float(1.0 / next);
        bool equal = true;
        for (int v = 1; v < 256; ++v) equal = equal && flat.at<float>(v, 0) == float(v) * inverse;
        EXPECT_EQ(filter.flatFromReference(), equal) << "target " << next;
        sawFloatOnly = sawFloatOnly || !equal;
        ASSERT_EQ(filter.execute(images.source, destination, "-g1.25 -o-3"), FILTER_OK);
        ASSERT_EQ(cv::norm(destination, sequence(images.source, flat, 1.25, -3), cv::NORM_INF), 0)
            << "target " << next;
    }
    EXPECT_TRUE(sawFloatOnly) << "no rescaling left the float reference off the product";
}

// Gain 0 is refused on every path and leaves the destination alone.
TEST(ImageFilter_Paths, GainZeroIsRefusedOnEveryPath) {
    const AllPairs images(256, 256, 1);
    for (const PathCase& path : kPaths) {
        if (!imagefilter::isFlatFieldPathSupported(path.path)) continue;
        const ForcedPath forced(path, false);
        CFlatFieldFilter filter(images.reference, "-t100");
        cv::Mat destination(images.source.size(), images.source.type(), cv::Scalar(9));
        EXPECT_EQ(filter.execute(images.source, destination, "-g0 -o-3"), FILTER_BAD_GAIN_OFFSET);
        EXPECT_EQ(cv::countNonZero(destination != 9), 0) << path.name;
    }
}

// Destinations that share the source's buffer, in place or starting before it, and row-wise
// (not continuous) images: on every path the result of reading the source whole first.
TEST(ImageFilter_Paths, SharedAndStridedBuffersOnEveryPath) {
    const AllPairs images(257, 257, 1);
    for (const PathCase& path : kPaths) {
        if (!imagefilter::isFlatFieldPathSupported(path.path)) continue;
        const ForcedPath forced(path, false);
        CFlatFieldFilter filter(images.reference, "-t200");
        const cv::Mat expected = sequence(images.source, filter.flat(), 1.1, 2);
        const size_t rowBytes = 257;
        for (const long shift : {0L, -1L, -5L, -63L, -64L, -257L}) {
            std::vector<uchar> buffer(size_t(257 + 2) * rowBytes);
            uchar* sourceData = buffer.data() + rowBytes;
            cv::Mat source(257, 257, CV_8UC1, sourceData);
            images.source.copyTo(source);
            cv::Mat destination(257, 257, CV_8UC1, sourceData + shift);
            ASSERT_EQ(filter.execute(source, destination, "-g1.1 -o2"), FILTER_OK);
            EXPECT_EQ(cv::norm(destination, expected, cv::NORM_INF), 0)
                << path.name << ", shift " << shift;
        }
        // Views into wider images: rows apart.
        cv::Mat wideSource(257, 300, CV_8UC1, cv::Scalar(0));
        cv::Mat wideDestination(257, 311, CV_8UC1, cv::Scalar(0));
        cv::Mat source = wideSource.colRange(0, 257);
        cv::Mat destination = wideDestination.colRange(5, 262);
        images.source.copyTo(source);
        ASSERT_EQ(filter.execute(source, destination, "-g1.1 -o2"), FILTER_OK);
        EXPECT_EQ(cv::norm(destination, expected, cv::NORM_INF), 0) << path.name << ", views";
    }
}

// 16-bit references with 16-bit sources (through the C++ interface; the exports pass 8-bit
// images only) take OpenCV's operations on every forced path: every reference value, zero and
// tiny ones among them, against random sources; results beyond 65535 give 65535, also where the
// integer conversion overflows (gains of 1000 and 1e9 over a reference value of 1).
TEST(ImageFilter_Paths, SixteenBitImagesEqualTheSequenceOnEveryPath) {
    cv::Mat reference(256, 256, CV_16UC1);
    for (int v = 0; v < 65536; ++v) reference.at<uint16_t>(v / 256, v % 256) = uint16_t(v);
    cv::Mat source(256, 256, CV_16UC1);
    cv::RNG(3).fill(source, cv::RNG::UNIFORM, 0, 65536);
    for (const PathCase& path : kPaths) {
        if (!imagefilter::isFlatFieldPathSupported(path.path)) continue;
        const ForcedPath forced(path, false);
        CFlatFieldFilter filter(reference, "-t40000");
        EXPECT_FALSE(filter.flatFromReference());
        const cv::Mat flat = normalised(reference, {40000});
        cv::Mat destination(source.size(), source.type());
        std::vector<GainOffset> gainOffsets(std::begin(kGainOffsets), std::end(kGainOffsets));
        gainOffsets.push_back({"-g1e9 -o3", 1e9, 3.0});
        for (const GainOffset& g : gainOffsets) {
            ASSERT_EQ(filter.execute(source, destination, g.options), FILTER_OK);
            EXPECT_EQ(cv::norm(destination, saturatedSequence(source, flat, g.gain, g.offset),
                               cv::NORM_INF),
                      0)
                << path.name << ", options '" << g.options << "'";
        }
        cv::Mat eightBit(256, 256, CV_8UC1, cv::Scalar(1));
        EXPECT_EQ(filter.execute(eightBit, eightBit, nullptr), FILTER_NO_MATCH);
    }
}

}  // namespace
}  // namespace pralix::test
