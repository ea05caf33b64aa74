// CFlatFieldFilter: one flat-field correction filter with its normalised reference image.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "filter_options.h"

namespace pralix::imagefilter {

// A flat-field filter: reads its reference image once, at construction, keeps it normalised to
// the target value, and corrects images against it. Not thread-safe: the caller serialises all
// calls on one filter (execute writes the working images, changeTargetValue rewrites m_flat);
// different filters are independent.
//
// Per element: destination = saturate(nearest(source / (reference / target) * gain + offset)).
// Where the reference is 0 the normalised reference holds +infinity, so the quotient is 0 and the
// element comes out as saturate(nearest(offset)); without that the quotient would be an
// infinity or NaN whose 8-bit value depends on the processor. Every result above 255 gives 255
// (above 65535 gives 65535 for 16-bit images, which only the C++ interface passes), also those
// of 2^31 and beyond (huge gains or target values, an infinite gain), where OpenCV's scaled
// conversion overflows to 0; a zero quotient times an infinite gain (NaN) is taken as 0 and
// gives saturate(nearest(offset)), like a zero quotient times any finite gain. Elsewhere the
// result is bit for bit that of OpenCV's three operations on the processor at hand, which
// rounds quotient x gain + offset once (fused multiply-add, its AVX2 code) or twice.
//
// 8-bit images with gains that cannot reach the overflow take one fused pass (SSE2, AVX2 or
// AVX-512, chosen at run time; flat_field_kernels.h) instead of the three operations, with
// m_flat made in registers from the 8-bit reference while that gives the same values.
class CFlatFieldFilter {
public:
    // Copies both texts (null counts as empty), reads "-t" and "-f" from options, and loads the
    // reference image when referencePath names something that exists. A reference that is
    // absent, whose existence cannot be determined, or that cannot be decoded leaves a filter
    // without a reference: geometry, type, calibmin and calibmax 0.
    CFlatFieldFilter(const char* referencePath, const char* options);
    // A filter over a reference already in memory, taken as a file read unchanged would give
    // it (any depth and channel count); "-f" is not consulted and m_referencePath stays empty.
    CFlatFieldFilter(const cv::Mat& reference, const char* options);
    virtual ~CFlatFieldFilter() = default;
    CFlatFieldFilter(const CFlatFieldFilter&) = delete;
    CFlatFieldFilter& operator=(const CFlatFieldFilter&) = delete;

    // Corrects source into destination (headers over the caller's buffers; destination may be
    // the source's buffer or overlap it), with "-g" and "-o" read from options. Returns one of
    // the FILTER_ codes of image_filter.h: FILTER_OK, FILTER_BAD_SOURCE (empty source),
    // FILTER_BAD_DESTINATION (empty, or geometry or type other than the source's),
    // FILTER_NO_MATCH, FILTER_BAD_GAIN_OFFSET. Throws cv::Exception when the working images
    // cannot be allocated.
    int32_t execute(const cv::Mat& source, const cv::Mat& destination, const char* options);

    // Makes newValue the target value, rescaling m_flat when it differs from the current one.
    void changeTargetValue(int32_t newValue);

    int32_t targetValue() const { return m_targetValue; }
    int32_t referenceType() const { return m_referenceType; }
    int32_t calibMin() const { return m_calibMin; }
    int32_t calibMax() const { return m_calibMax; }
    int32_t referenceWidth() const { return m_referenceWidth; }
    int32_t referenceHeight() const { return m_referenceHeight; }
    const std::string& referencePath() const { return m_referencePath; }
    const std::string& options() const { return m_options; }
    const cv::Mat& flat() const { return m_flat; }
    const cv::Mat& quotient() const { return m_quotient; }
    const cv::Mat& work() const { return m_work; }
    // Whether m_flat equals, for every 8-bit reference value, float(value) x float(1 / target
    // value) (a zero value aside), so that 8-bit images can be corrected with m_flat made in
    // registers from the 8-bit reference. Always false for references of other depths.
    bool flatFromReference() const { return m_flatFromReference; }

    // Bytes of the float working band: images are corrected in bands of whole rows this large
    // (at least one row), so that the float band, with the bands of m_flat, the source and the
    // destination it meets, stays in the processor's second-level cache instead of being
    // written to memory whole. Measured on 2048 x 2048 images (bench/imagefilter_bench.cpp):
    // bands of 128 to 512 KiB are equally fast within the noise, smaller ones are slower.
    static constexpr size_t kBandBytes = 256 * 1024;

private:
    void loadReference(ColourLayout layout);
    // Makes reference (after colour handling) the filter's reference; minimum and maximum are
    // its smallest and largest element as measured before the colour handling.
    void adoptReference(const cv::Mat& reference, double minimum, double maximum);
    // Sets m_largestQuotient from m_flat, and m_flatFromReference from m_flatValues, after each
    // change of m_flat.
    void measureFlat();
    // The fused pass over 8-bit elements; false where it does not apply and the OpenCV
    // operations must run.
    bool executeFused(const cv::Mat& source, const cv::Mat& destination, float gain, float offset);

    std::string m_referencePath;
    std::string m_options;  // kept as given, not consulted again
    int32_t m_targetValue = 0;
    int32_t m_referenceType = 0;
    int32_t m_calibMin = 0;
    int32_t m_calibMax = 0;
    int32_t m_referenceWidth = 0;
    int32_t m_referenceHeight = 0;
    cv::Mat m_flat;      // reference / target value, 32-bit float, reference channels
    cv::Mat m_quotient;  // band of m_work / m_flat, written over m_work (shares its storage)
    cv::Mat m_work;      // band of the source as 32-bit float, reused between calls
    // For 8-bit references: the reference after colour handling (continuous), and what m_flat
    // holds for each of the 256 reference values, computed by the same OpenCV operations that
    // made and rescaled m_flat (+infinity for 0).
    cv::Mat m_reference;
    cv::Mat m_flatValues;
    bool m_flatFromReference = false;
    // Upper bound of every quotient source / m_flat (0 without a reference): tells execute
    // whether a gain can take a result to where the integer conversion overflows.
    double m_largestQuotient = 0.0;
};

}  // namespace pralix::imagefilter
