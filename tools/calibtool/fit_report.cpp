// Drawing the fit report with OpenCV's drawing functions.
#include "fit_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

namespace pralix::calibtool {

namespace {

// Colours (B, G, R): used corners green, each reason of a dropped corner its own colour.
const cv::Scalar kUsed(0, 200, 0);
const cv::Scalar kArrow(0, 230, 255);
const cv::Scalar kText(255, 255, 255);
const cv::Scalar kBackground(40, 40, 40);

// The used flag is tested first, so the reason of a used corner, Outlier by default, does not turn
// it red.
cv::Scalar colourOf(const ReportCorner& corner) {
    if (corner.used) return kUsed;
    switch (corner.reason) {
        case DropReason::LeavesImage:
            return {255, 120, 0};  // blue
        case DropReason::NotOnTarget:
            return {0, 140, 255};  // orange
        case DropReason::Outlier:
            return {0, 0, 255};  // red
    }
    // A reason added to DropReason needs its own case above; without one it ends here and is drawn
    // like a used corner.
    return kUsed;
}

// 1, 2 or 5 times a power of ten, near value.
double roundFactor(double value) {
    // Zero, negative, infinite and not-a-number values give 1. A residual that is not a number
    // does reach this line: std::max in drawReport then returns its first argument unchanged.
    if (!(value > 0) || !std::isfinite(value)) return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    // Each step holds up to 1.5 times itself: 140 gives 100, 250 gives 200, 700 gives 500, and 800
    // passes all three and gives 10 x 100 = 1000.
    for (double step : {1.0, 2.0, 5.0}) {
        if (value < step * power * 1.5) return step * power;
    }
    return 10 * power;
}

// The point is the left end of the baseline, not the top of the text. The legend measures its
// entries with the same font and size 0.5, so change them together.
void text(cv::Mat& image, const std::string& line, cv::Point at, const cv::Scalar& colour) {
    cv::putText(image, line, at, cv::FONT_HERSHEY_SIMPLEX, 0.5, colour, 1, cv::LINE_AA);
}

}  // namespace

ReportImage reduceForReport(const std::string& name, const cv::Mat& grey) {
    ReportImage image;
    image.name = name;
    // Only the width counts: 4000 pixels across give a scale of 0.25, while a narrow but tall
    // image keeps its size. Images are never enlarged.
    image.scale = grey.cols > kReportWidth ? double(kReportWidth) / grey.cols : 1.0;
    if (image.scale < 1)
        cv::resize(grey, image.reduced, cv::Size(), image.scale, image.scale, cv::INTER_AREA);
    else
        image.reduced = grey.clone();
    return image;
}

cv::Mat drawReport(const std::vector<ReportImage>& images, double rmsPixels, double largestPixels) {
    double meanScale = 0;
    for (const ReportImage& image : images) meanScale += image.scale;
    meanScale = images.empty() ? 1 : meanScale / double(images.size());
    // An arrow is also shrunk by its image's scale, hence the division by the mean scale. With an
    // RMS of 0.12 px at scale 0.5 this is 250, rounded to 200, and the RMS arrow is 0.12 x 0.5 x
    // 200 = 12 pixels long. The lower bound of 1e-6 avoids a division by zero for a perfect fit.
    const double magnification = roundFactor(15 / std::max(rmsPixels, 1e-6) / meanScale);

    constexpr int kLegendHeight = 100;
    constexpr int kTitleHeight = 24;
    int width = 640;
    int height = kLegendHeight;
    for (const ReportImage& image : images) {
        width = std::max(width, image.reduced.cols);
        height += kTitleHeight + image.reduced.rows;
    }
    cv::Mat report(height, width, CV_8UC3, kBackground);

    char line[200];
    std::snprintf(line, sizeof line, "residuals of the corners used: RMS %.4f px, largest %.4f px",
                  rmsPixels, largestPixels);
    text(report, line, {10, 20}, kText);
    std::snprintf(line, sizeof line,
                  "arrows: misfit x %g (from the corner found to where the "
                  "calibration puts it)",
                  magnification);
    text(report, line, {10, 42}, kArrow);
    int x = 10;
    // The entries are sample corners passed through colourOf, so the legend's colours cannot drift
    // from those in the images.
    const struct {
        const char* name;
        ReportCorner example;
    } legend[] = {
        {"used", {0, 0, {}, true, DropReason::Outlier}},
        {dropReasonText(DropReason::LeavesImage), {0, 0, {}, false, DropReason::LeavesImage}},
        {dropReasonText(DropReason::NotOnTarget), {0, 0, {}, false, DropReason::NotOnTarget}},
        {dropReasonText(DropReason::Outlier), {0, 0, {}, false, DropReason::Outlier}},
    };
    int y = 70;
    for (const auto& entry : legend) {
        const cv::Scalar colour = colourOf(entry.example);
        const int textWidth =
            cv::getTextSize(entry.name, cv::FONT_HERSHEY_SIMPLEX, 0.5, 1, nullptr).width;
        // An entry that would pass the right edge starts a new row. The legend's 100 pixels hold
        // baselines at 70 and 92; a third row at 114 would meet the first image's title.
        if (x + 20 + textWidth > width - 10) {
            x = 10;
            y += 22;
        }
        cv::circle(report, {x + 5, y - 5}, 5, colour, 2, cv::LINE_8);
        text(report, entry.name, {x + 16, y}, colour);
        x += 16 + textWidth + 24;
    }

    int top = kLegendHeight;
    for (const ReportImage& image : images) {
        int used = 0, dropped = 0;
        for (const ReportCorner& c : image.corners) (c.used ? used : dropped)++;
        // The file name without its folder, so that the line fits.
        const size_t slash = image.name.find_last_of("/\\");
        const std::string name =
            slash == std::string::npos ? image.name : image.name.substr(slash + 1);
        std::snprintf(line, sizeof line, "%s: %d corners used, %d dropped (shown at %.0f %%)",
                      name.c_str(), used, dropped, image.scale * 100);
        text(report, line, {10, top + 17}, kText);
        top += kTitleHeight;
        // The panel is a view into the report, not a copy. cvtColor writes in place because size
        // and type already match, and the drawing calls clip at the panel's edges, so a long arrow
        // stays out of the neighbouring images.
        cv::Mat panel = report(cv::Rect(0, top, image.reduced.cols, image.reduced.rows));
        cv::cvtColor(image.reduced, panel, cv::COLOR_GRAY2BGR);
        for (const ReportCorner& c : image.corners) {
            // Image pixel (r, c) is the centre of reduced pixel (r + 0.5) scale - 0.5.
            const cv::Point2d at((c.column + 0.5) * image.scale - 0.5,
                                 (c.row + 0.5) * image.scale - 0.5);
            // Misfits are stored as (row, column) and points as (x, y), hence index 1 for x. A
            // misfit of 0.1 px at scale 0.25 and magnification 500 moves the tip by 12.5 pixels.
            const cv::Point2d tip(at.x + c.misfit[1] * image.scale * magnification,
                                  at.y + c.misfit[0] * image.scale * magnification);
            cv::arrowedLine(panel, at, tip, kArrow, 1, cv::LINE_8, 0, 0.2);
            cv::circle(panel, at, 4, colourOf(c), c.used ? 1 : 2, cv::LINE_8);
        }
        top += image.reduced.rows;
    }
    return report;
}

}  // namespace pralix::calibtool
