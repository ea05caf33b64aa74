// The picture of a fit: each image reduced, the corners used and dropped, and each corner's
// misfit drawn as a magnified arrow, with the residuals written on it.
#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calib_fit.h"
#include "charuco_target.h"

namespace pralix::calibtool {

// One corner as the report shows it: where the image shows it (full-size pixels), its misfit
// in pixels (row, column) against the fitted calibration, and whether and why it was dropped.
struct ReportCorner {
    double row = 0;
    double column = 0;
    std::array<double, 2> misfit{};
    bool used = true;
    DropReason reason = DropReason::Outlier;  // when not used
};

struct ReportImage {
    std::string name;
    cv::Mat reduced;   // 8-bit grey, at most kReportWidth wide
    double scale = 1;  // reduced pixels per image pixel
    std::vector<ReportCorner> corners;
};

// Reduced images are at most this wide.
constexpr int kReportWidth = 1000;

// The image reduced for the report, and the scale it was reduced by.
ReportImage reduceForReport(const std::string& name, const cv::Mat& grey);

// The report: a legend with the residuals (RMS and largest of the corners used, in pixels)
// and the arrows' magnification, then the images one below the other. The magnification is
// 1, 2 or 5 times a power of ten, chosen so that an arrow of the RMS misfit is about 15
// pixels of the reduced image long.
cv::Mat drawReport(const std::vector<ReportImage>& images, double rmsPixels, double largestPixels);

}  // namespace pralix::calibtool
