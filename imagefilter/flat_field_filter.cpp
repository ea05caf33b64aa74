// CFlatFieldFilter: reading and normalising the reference, correcting images in cache-sized
// bands, and changing the target value.
#include "flat_field_filter.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>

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

// Writes 255 into every element of destination (count elements) whose result
// quotient x gain + offset lies at or above 256, and saturate(nearest(offset)) into every
// element whose result is not a number (a zero quotient times an infinite gain), computing each
// result in double precision from the float values the conversion used. Every other element
// keeps what the conversion wrote. At or above 256 the conversion writes 255 too, unless its
// integer conversion overflowed (results of 2^31 and more, infinity) and wrote 0, so this
// changes exactly the elements the overflow and NaN made wrong.
void saturateBeyondTheConversion(const float* quotient, uchar* destination, size_t count,
                                 float gain, float offset) {
    const uchar zeroTimesGain = cv::saturate_cast<uchar>(offset);
    for (size_t k = 0; k < count; ++k) {
        const double result = double(quotient[k]) * double(gain) + double(offset);
        if (result >= 256.0) {
            destination[k] = 255;
        } else if (!(result == result)) {
            destination[k] = zeroTimesGain;
        }
    }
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
    measureFlat();

    m_referenceWidth = reference.cols;
    m_referenceHeight = reference.rows;
    m_referenceType = reference.type();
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

    // The scaled conversion computes quotient x gain + offset in float, with gain and offset
    // rounded to float, and converts the result to an integer before saturating it to 8 bits: a
    // result of 2^31 or more (or infinity) overflows that integer and comes out as 0, and a NaN
    // (a zero quotient times an infinite gain) as whatever the processor gives. Such results are
    // made 255 and the offset respectively after each band; that pass runs only when the
    // largest quotient the reference allows can take a result near 2^31, which ordinary gains
    // and target values never do, so they keep the plain three operations.
    const float floatGain = float(gain);
    const float floatOffset = float(offset);
    const double largestResult = m_largestQuotient * double(floatGain) + 256.0;
    const bool mayOverflow = !(largestResult < kSafeResult);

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
                saturateBeyondTheConversion(band.ptr<float>(i), target.ptr<uchar>(i), elements,
                                            floatGain, floatOffset);
            }
        }
        top += count;
    }
    return FILTER_OK;
}

void CFlatFieldFilter::measureFlat() {
    // Sources are 8-bit, so no quotient exceeds 255 / the smallest element of m_flat (positive,
    // or infinite where the reference is 0); a little more, for the float division's rounding.
    m_largestQuotient = 0.0;
    if (m_flat.empty()) return;
    double smallest = 0.0;
    cv::minMaxIdx(m_flat.reshape(1), &smallest, nullptr);
    m_largestQuotient = smallest > 0.0 ? 256.0 / smallest : std::numeric_limits<double>::infinity();
}

void CFlatFieldFilter::changeTargetValue(int32_t newValue) {
    if (newValue == m_targetValue) return;
    // m_flat = reference / normaliser(old) becomes reference / normaliser(new); infinities (zero
    // reference elements) stay infinite.
    const double factor = normaliser(m_targetValue) / normaliser(newValue);
    if (!m_flat.empty()) m_flat.convertTo(m_flat, -1, factor);
    measureFlat();
    m_targetValue = newValue;
}

}  // namespace pralix::imagefilter
