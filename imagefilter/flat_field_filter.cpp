// CFlatFieldFilter: reading and normalising the reference, correcting images in cache-sized
// bands, and changing the target value.
#include "flat_field_filter.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <system_error>

#include "flat_field_kernels.h"
#include "image_filter.h"

namespace pralix::imagefilter {
namespace {

// A smallest or largest reference value as an integer, truncated toward zero. Values beyond the
// 32-bit range (float reference files) saturate; NaN gives 0.
int32_t truncateToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

// The value m_flat is normalised to: the target value, or 1 while the target value is 0 or below
// (such a filter refuses images, and m_flat stays finite until a usable target value is set).
double normaliser(int32_t targetValue) { return targetValue > 0 ? double(targetValue) : 1.0; }

// An empty path, a path that does not exist, and one whose existence cannot be determined
// (access denied and the like) all count as absent.
bool referenceExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    const bool exists = std::filesystem::exists(path, error);
    return exists && !error;
}

// Gives mat room for rows x cols elements of type without shrinking it: a larger buffer left by
// an earlier call is kept, so nothing is allocated after the first image of a size.
void reserveRows(cv::Mat& mat, int rows, int cols, int type) {
    if (mat.cols == cols && mat.type() == type && mat.rows >= rows && mat.isContinuous()) return;
    mat.create(rows, cols, type);
}

// Results below this bound cannot reach the conversion's overflow at 2^31 (its single-precision
// arithmetic is off by far less than the margin); see CFlatFieldFilter::execute.
constexpr double kSafeResult = 1073741824.0;  // 2^30

// Writes the largest value of Element (255 or 65535) into every element of destination (count
// elements) whose result quotient x gain + offset lies above it (at or above 256 or 65536), and
// saturate(nearest(offset)) into every element whose result is not a number (a zero quotient
// times an infinite gain), computing each result in double precision from the float values the
// conversion used. Every other element keeps what the conversion wrote. Above the largest value
// the conversion writes that value too, unless its integer conversion overflowed (results of
// 2^31 and more, infinity) and wrote 0, so this changes exactly the elements the overflow and
// NaN made wrong.
template <typename Element>
void saturateBeyondTheConversion(const float* quotient, Element* destination, size_t count,
                                 float gain, float offset) {
    constexpr double kBeyond = double(std::numeric_limits<Element>::max()) + 1.0;
    const Element zeroTimesGain = cv::saturate_cast<Element>(offset);
    for (size_t k = 0; k < count; ++k) {
        const double result = double(quotient[k]) * double(gain) + double(offset);
        if (result >= kBeyond) {
            destination[k] = std::numeric_limits<Element>::max();
        } else if (!(result == result)) {
            destination[k] = zeroTimesGain;
        }
    }
}

// Whether OpenCV's scaled conversion from float to 8 bits, as it runs now, rounds
// quotient x gain + offset once (fused multiply-add: its AVX2 code) or the product and the sum
// each (its SSE2 code, or with its optimisations switched off); nullopt when runs of different
// lengths disagree (its vector code and the code for short runs), which the kernels do not copy.
// The values are ones where the two roundings give different bytes: 0x1.ccccccp+1 x 1.25 - 3 is
// 1.49999988 rounded once, and 1.5 (an even half, so 2) rounded twice. Allocates nothing.
std::optional<bool> openCvFuses() {
    constexpr int kLong = 64;  // longer than any vector step
    float quotients[kLong];
    uchar bytes[kLong];
    const float probe = 0x1.ccccccp+1f;
    std::fill(quotients, quotients + kLong, probe);
    const cv::Mat quotientRun(1, kLong, CV_32F, quotients);
    cv::Mat byteRun(1, kLong, CV_8U, bytes);
    quotientRun.convertTo(byteRun, CV_8U, 1.25, -3.0);
    const bool longFused = bytes[0] == 1 && bytes[kLong - 1] == 1;
    const bool longPlain = bytes[0] == 2 && bytes[kLong - 1] == 2;
    cv::Mat shortByte(1, 1, CV_8U, bytes);
    quotientRun.colRange(0, 1).convertTo(shortByte, CV_8U, 1.25, -3.0);
    if (longFused && bytes[0] == 1) return true;
    if (longPlain && bytes[0] == 2) return false;
    return std::nullopt;
}

}  // namespace

CFlatFieldFilter::CFlatFieldFilter(const char* referencePath, const char* options)
    : m_referencePath(referencePath != nullptr ? referencePath : ""),
      m_options(options != nullptr ? options : "") {
    m_targetValue = readTargetOption(options);
    const ColourLayout layout = readColourOption(options);
    if (referenceExists(m_referencePath)) loadReference(layout);
}

CFlatFieldFilter::CFlatFieldFilter(const cv::Mat& reference, const char* options)
    : m_options(options != nullptr ? options : "") {
    m_targetValue = readTargetOption(options);
    if (reference.empty()) return;
    double minimum = 0.0;
    double maximum = 0.0;
    cv::minMaxIdx(reference.reshape(1), &minimum, &maximum);
    adoptReference(reference, minimum, maximum);
}

void CFlatFieldFilter::loadReference(ColourLayout layout) {
    cv::Mat reference;
    double minimum = 0.0;
    double maximum = 0.0;
    try {
        const cv::Mat read =
            cv::imread(m_referencePath,
                       layout == ColourLayout::Unchanged ? cv::IMREAD_UNCHANGED : cv::IMREAD_COLOR);
        // Not decodable (also a directory): no reference, whatever the colour keyword.
        if (read.empty()) return;
        // Smallest and largest element over all channels of the image as read; for "gray" that is
        // the colour image before the conversion.
        cv::minMaxIdx(read.reshape(1), &minimum, &maximum);
        switch (layout) {
            case ColourLayout::Bgra:
                cv::cvtColor(read, reference, cv::COLOR_BGR2BGRA);
                break;
            case ColourLayout::Rgba:
                cv::cvtColor(read, reference, cv::COLOR_BGR2RGBA);
                break;
            case ColourLayout::Rgb:
                cv::cvtColor(read, reference, cv::COLOR_BGR2RGB);
                break;
            case ColourLayout::Gray:
                cv::cvtColor(read, reference, cv::COLOR_BGR2GRAY);
                break;
            case ColourLayout::Bgr:
            case ColourLayout::Unchanged:
                reference = read;
                break;
        }
    } catch (const cv::Exception&) {
        return;  // a file OpenCV cannot make sense of: no reference
    }
    adoptReference(reference, minimum, maximum);
}

void CFlatFieldFilter::adoptReference(const cv::Mat& reference, double minimum, double maximum) {
    m_calibMin = truncateToInt(minimum);
    m_calibMax = truncateToInt(maximum);
    if (m_targetValue == 0) m_targetValue = m_calibMax;

    reference.convertTo(m_flat, CV_32F);
    const cv::Mat zeros = m_flat.reshape(1) == 0;
    // Scale by the reciprocal, computed in double: m_flat = reference / target value.
    m_flat.convertTo(m_flat, -1, 1.0 / normaliser(m_targetValue));
    m_flat.reshape(1).setTo(std::numeric_limits<float>::infinity(), zeros);
    if (reference.depth() == CV_8U) {
        // The same operations on each of the 256 values, so that m_flatValues[v] is what m_flat
        // holds wherever the reference is v.
        cv::Mat values(1, 256, CV_8U);
        for (int v = 0; v < 256; ++v) values.at<uchar>(v) = uchar(v);
        values.convertTo(m_flatValues, CV_32F);
        m_flatValues.convertTo(m_flatValues, -1, 1.0 / normaliser(m_targetValue));
        m_flatValues.at<float>(0) = std::numeric_limits<float>::infinity();
        m_reference = reference.clone();
    }
    m_referenceWidth = reference.cols;
    m_referenceHeight = reference.rows;
    m_referenceType = reference.type();
    measureFlat();
}

int32_t CFlatFieldFilter::execute(const cv::Mat& source, const cv::Mat& destination,
                                  const char* options) {
    const double gain = readGainOption(options);
    const double offset = readOffsetOption(options);
    if (source.empty()) return FILTER_BAD_SOURCE;
    if (destination.empty() || destination.size() != source.size() ||
        destination.type() != source.type())
        return FILTER_BAD_DESTINATION;
    if (source.cols != m_referenceWidth || source.rows != m_referenceHeight ||
        source.type() != m_referenceType)
        return FILTER_NO_MATCH;
    // Written so that NaN fails every test.
    if (!(gain > 0.0) || !(offset >= -256.0 && offset <= 255.0) || m_targetValue <= 0)
        return FILTER_BAD_GAIN_OFFSET;

    // The scaled conversion computes quotient x gain + offset in float, with gain and offset
    // rounded to float, and converts the result to an integer before saturating it to 8 bits: a
    // result of 2^31 or more (or infinity) overflows that integer and comes out as 0, and a NaN
    // (a zero quotient times an infinite gain) as whatever the processor gives. Such results are
    // made 255 and the offset respectively after each band of the OpenCV operations; that pass
    // runs only when the largest quotient the reference allows can take a result near 2^31,
    // which ordinary gains and target values never do: they take the fused pass over 8-bit
    // images, or else the plain three operations.
    const float floatGain = float(gain);
    const float floatOffset = float(offset);
    const double largestResult = m_largestQuotient * double(floatGain) + 256.0;
    const bool mayOverflow = !(largestResult < kSafeResult);
    if (!mayOverflow && executeFused(source, destination, floatGain, floatOffset)) return FILTER_OK;

    // The same three operations as on whole images (float conversion, division, scaled
    // conversion), band by band: each element's result does not depend on the band it is in,
    // while the float band stays in the cache. Every band has at least bandRows rows (the
    // remainder joins the last band), so each OpenCV call sees a run long enough for its vector
    // path, as it would on the whole image. The division writes over the converted band, which
    // is not read again: one float band instead of two, which leaves room in the cache for the
    // band of m_flat that the division streams in.
    const int rows = source.rows;
    const int floatType = CV_MAKETYPE(CV_32F, source.channels());
    const size_t rowBytes = size_t(source.cols) * size_t(source.channels()) * sizeof(float);
    int bandRows = int(std::clamp<size_t>(kBandBytes / rowBytes, 1, size_t(rows)));
    // A destination that starts inside the source, after its start, would overwrite source rows
    // of later bands before they are read: such a call reads the source whole first.
    const uchar* sourceEnd = source.data + source.total() * source.elemSize();
    if (destination.data > source.data && destination.data < sourceEnd) bandRows = rows;
    const int capacity = rows < 2 * bandRows ? rows : 2 * bandRows - 1;
    reserveRows(m_work, capacity, source.cols, floatType);
    m_quotient = m_work;

    for (int top = 0; top < rows;) {
        const int count = rows - top < 2 * bandRows ? rows - top : bandRows;
        cv::Mat band = m_work.rowRange(0, count);
        cv::Mat target = destination.rowRange(top, top + count);
        source.rowRange(top, top + count).convertTo(band, CV_32F);
        cv::divide(band, m_flat.rowRange(top, top + count), band);
        band.convertTo(target, source.type(), gain, offset);
        if (mayOverflow) {
            const size_t elements = size_t(source.cols) * size_t(source.channels());
            for (int i = 0; i < count; ++i) {
                if (source.depth() == CV_8U) {
                    saturateBeyondTheConversion(band.ptr<float>(i), target.ptr<uchar>(i), elements,
                                                floatGain, floatOffset);
                } else if (source.depth() == CV_16U) {
                    saturateBeyondTheConversion(band.ptr<float>(i), target.ptr<uint16_t>(i),
                                                elements, floatGain, floatOffset);
                }
            }
        }
        top += count;
    }
    return FILTER_OK;
}

bool CFlatFieldFilter::executeFused(const cv::Mat& source, const cv::Mat& destination, float gain,
                                    float offset) {
    const FlatFieldPath path = chosenFlatFieldPath();
    if (path == FlatFieldPath::Sequence || source.depth() != CV_8U) return false;
    // A destination that starts inside the source, after its start, would overwrite source
    // elements before they are read.
    const uchar* sourceEnd = source.data + source.total() * source.elemSize();
    if (destination.data > source.data && destination.data < sourceEnd) return false;
    // Asked of OpenCV on every image (no allocation, well under a microsecond), since its
    // choice of code can change at run time (cv::setUseOptimized).
    const std::optional<bool> fused = openCvFuses();
    if (!fused) return false;

    FlatFieldRun run;
    run.gain = gain;
    run.offset = offset;
    run.fused = *fused;
    run.inverse = float(1.0 / double(m_targetValue));
    const bool fromReference = m_flatFromReference && !isFlatStreamForced();
    void (*const kernel)(const FlatFieldRun&) = path == FlatFieldPath::Avx512 ? correctRunAvx512
                                                : path == FlatFieldPath::Avx2 ? correctRunAvx2
                                                                              : correctRunSse2;
    // Whole images in one run where every buffer is continuous (always so through the
    // exports), else row by row.
    // (m_flat and m_reference are continuous: made by convertTo and clone.)
    const bool continuous = source.isContinuous() && destination.isContinuous();
    const int runs = continuous ? 1 : source.rows;
    const size_t elementsPerRun =
        size_t(continuous ? source.rows : 1) * size_t(source.cols) * size_t(source.channels());
    for (int i = 0; i < runs; ++i) {
        run.source = source.ptr<uchar>(i);
        run.destination = const_cast<uchar*>(destination.ptr<uchar>(i));
        run.flat = fromReference ? nullptr : m_flat.ptr<float>(i);
        run.reference = fromReference ? m_reference.ptr<uchar>(i) : nullptr;
        run.count = elementsPerRun;
        kernel(run);
    }
    return true;
}

void CFlatFieldFilter::measureFlat() {
    // Sources have the reference's type: through the exports 8-bit, so no quotient exceeds
    // 255 / the smallest element of m_flat (positive, or infinite where the reference is 0), and
    // through the C++ interface also 16-bit, up to 65535 / that element; a little more, for the
    // float division's rounding. (Other depths get no saturation pass.)
    m_largestQuotient = 0.0;
    m_flatFromReference = false;
    if (m_flat.empty()) return;
    double smallest = 0.0;
    cv::minMaxIdx(m_flat.reshape(1), &smallest, nullptr);
    const double largestSource = CV_MAT_DEPTH(m_referenceType) == CV_16U ? 65536.0 : 256.0;
    m_largestQuotient =
        smallest > 0.0 ? largestSource / smallest : std::numeric_limits<double>::infinity();

    // float(value) x float(1 / target value) is one float multiply, as OpenCV's scaled conversion
    // of the 8-bit reference is; successive rescalings by changes of the target value can leave
    // m_flat a unit off that product, and then only m_flat itself will do.
    if (m_flatValues.empty() || m_targetValue <= 0) return;
    const float inverse = float(1.0 / double(m_targetValue));
    bool equal = true;
    for (int v = 1; v < 256 && equal; ++v) equal = m_flatValues.at<float>(v) == float(v) * inverse;
    m_flatFromReference = equal;
}

void CFlatFieldFilter::changeTargetValue(int32_t newValue) {
    if (newValue == m_targetValue) return;
    // m_flat = reference / normaliser(old) becomes reference / normaliser(new); infinities (zero
    // reference elements) stay infinite.
    const double factor = normaliser(m_targetValue) / normaliser(newValue);
    if (!m_flat.empty()) m_flat.convertTo(m_flat, -1, factor);
    if (!m_flatValues.empty()) m_flatValues.convertTo(m_flatValues, -1, factor);
    m_targetValue = newValue;
    measureFlat();
}

}  // namespace pralix::imagefilter
