// Least-squares fit of a calibration (pixel -> Din conditioning, distortion polynomial, pose) to
// target corners whose pixel and object positions are known, and the text of its file. Plain
// C++, no image library: the corners come from wherever they were found.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pralix::calibtool {

// One target corner: where the image shows it and where it lies on the target.
struct TargetCorner {
    int id = 0;
    double row = 0;     // pixel row; (r, c) is the centre of pixel r, c
    double column = 0;  // pixel column
    double down = 0;    // object: distance down the target from its top-left outer corner
    double across = 0;  // object: distance across the target
};

// The fitted model, as the calibration file holds it (single-precision numbers).
struct FittedCalibration {
    std::array<float, 9> pixDin{};  // pixel -> Din: centred on the corners, scaled to about +-1
    int order = 3;
    std::vector<float> polynomial;  // (order + 1)(order + 2)/2 pairs, terms u^i v^j, i outer
    std::array<float, 4> dinBox{};  // min u; min v; max u; max v
    std::array<float, 9> pinObj{};  // Pin -> object, the pose
};

// How well the written (single-precision) calibration maps the corners onto their object
// positions. Object residuals are in the target's units; pixel residuals are the same misfits
// converted into pixels through the mapping's local scale at each corner.
struct FitResiduals {
    int corners = 0;
    // Each corner's misfit in pixels (row, column): where the corner's object position lies,
    // through the written calibration, less where the image shows it.
    std::vector<std::array<double, 2>> misfits;
    double rmsPixels = 0;
    double largestPixels = 0;
    double rmsObject = 0;
    double largestObject = 0;
};

enum class FitStatus {
    Ok,
    BadOrder,        // order outside 1..4
    TooFewCorners,   // fewer corners than the order needs
    IllConditioned,  // the corners do not determine the model (too few distinct places, a line)
};

struct FitOutcome {
    FitStatus status = FitStatus::Ok;
    FittedCalibration calibration;
    FitResiduals residuals;  // of the corners the fit kept
    std::string problem;     // what went wrong, for the user; empty when Ok
    // fitRejectingOutliers only: the corners it dropped (indices into its input, ascending),
    // their misfits in pixels against the final calibration, and the last limit applied.
    std::vector<size_t> outliers;
    std::vector<std::array<double, 2>> outlierMisfits;
    double outlierLimit = 0;
};

// The rule by which fitRejectingOutliers drops corners: a misfit above
// max(sigmas x 1.4826 x the median misfit, floorPixels). 1.4826 x the median is the standard
// deviation that a normal distribution with that median absolute value has; the floor keeps a
// very good fit from dropping corners that are merely its noise.
struct OutlierRule {
    double sigmas = 3;
    double floorPixels = 0.25;
};

// The orders the fit takes.
constexpr int kLowestOrder = 1;
constexpr int kHighestOrder = 4;

// Corners that a fit of this order needs: as many as the model has unknowns (pose 8, two per
// polynomial term of degree 2 and more, less the two quadratic coefficients that the pose's
// perspective stands for), so that every unknown is measured twice over: 8, 12, 20 or 30.
int cornersNeeded(int order);

// Fits the model of the given order to the corners. Several corners may share an id (the same
// corner seen in several images); each counts as one measurement.
FitOutcome fitCalibration(const std::vector<TargetCorner>& corners, int order);

// Fits, then drops every corner whose misfit breaks the rule and fits the rest again, until
// no corner breaks it or dropping more would leave fewer corners than the order needs (the
// worst ones are then dropped first). At most 10 rounds.
FitOutcome fitRejectingOutliers(const std::vector<TargetCorner>& corners, int order,
                                OutlierRule rule = {});

// Each corner's misfit in pixels (row, column) through a fitted calibration.
std::vector<std::array<double, 2>> cornerMisfits(const FittedCalibration& calibration,
                                                 const std::vector<TargetCorner>& corners);

// The calibration file for the fitted model; [System] notes the corners and residuals.
std::string calibrationText(const FittedCalibration& calibration, const FitResiduals& residuals);

}  // namespace pralix::calibtool
