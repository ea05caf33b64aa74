// The ChArUco calibration target: its description, the printable image, and finding its corners
// in a camera image (OpenCV's aruco module).
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "calib_fit.h"

namespace pralix::calibtool {

// A ChArUco target: squaresAcross x squaresDown chessboard squares, the top-left one black, an
// ArUco marker in every white square. Lengths are in object units (e.g. millimetres).
struct TargetSpec {
    int squaresAcross = 12;
    int squaresDown = 9;
    double square = 20;
    double marker = 15;
    std::string dictionary = "4X4_100";  // OpenCV's name without "DICT_"
};

// Reads "12x9" into across and down. Returns false for anything else.
bool readSquares(const std::string& text, int& across, int& down);

// Checks the target: 2 to 1000 squares each way; a known dictionary that holds a marker for
// every white square; a marker of at least a quarter of the square, and small enough to leave
// a white border of one marker cell around it in its square (for 4 x 4 markers: at most 3/4 of
// the square). Returns the problem, empty when usable.
std::string checkTarget(const TargetSpec& target);

// The cells across one of the target's markers, its black frame included (bits + 2); 0 for an
// unknown dictionary.
int markerCells(const TargetSpec& target);

// The printable target at pixelsPerUnit: the squares (each square x pixelsPerUnit pixels,
// which must be a whole number) inside a white margin of marginPixels on every side. The
// target's top-left outer corner is the edge between pixels marginPixels - 1 and marginPixels,
// i.e. at pixel position marginPixels - 0.5 when (r, c) is the centre of pixel r, c.
cv::Mat drawTarget(const TargetSpec& target, double pixelsPerUnit, int marginPixels);

// Why a corner found in an image is not used.
enum class DropReason {
    LeavesImage,  // its refinement window (and the margin checked around it) leaves the image
    NotOnTarget,  // its window shows more than the target's black and white squares: the edge
                  // of a cover or of the visible part, glare, a shadow
    Outlier,      // the fit: its misfit is far above the other corners' (OutlierRule)
};

// A short name of the reason, for messages and the report's legend.
const char* dropReasonText(DropReason reason);

struct DroppedCorner {
    TargetCorner corner;
    DropReason reason = DropReason::Outlier;
};

// Finds the target's inner corners in an 8-bit grey image, each refined to sub-pixel accuracy,
// with its id and its object position (down, across) from the target's top-left outer corner.
// An image without the target gives no corners. A corner is kept only when its refinement
// window, and 2 pixels around it, lie inside the image and show nothing but the four squares
// that meet at the corner, each of one grey level (the window of a corner beside a cover or
// beside the edge of the visible target would pull the corner towards that edge); the others
// go to dropped, when given, with their reason.
std::vector<TargetCorner> findCorners(const cv::Mat& grey, const TargetSpec& target,
                                      std::vector<DroppedCorner>* dropped = nullptr);

}  // namespace pralix::calibtool
