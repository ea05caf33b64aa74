// The calibration fit: pixel coordinates conditioned into the Din plane, an initial pose by a
// linear fit, then Levenberg-Marquardt on the pose and the polynomial's terms of degree 2 and up.
// Terms of degree 0 and 1 would only repeat the pose's affine part, so they stay 0; and the
// pose's perspective repeats, to second order, the quadratic correction (u, v)(e u + f v), so
// the u^2 coefficient of the first component and the v^2 coefficient of the second stay 0 too.
// Without that, a view straight onto the target leaves the fit without a unique solution.
#include "calib_fit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "calib.h"
#include "calib_mapping.h"

namespace pralix::calibtool {

namespace {

// Pose entries m0..m7 (m8 is 1) come first among the unknowns.
constexpr int kPoseUnknowns = 8;
// Below this ratio of the smallest to the largest pivot of the column-scaled least-squares
// problem the corners do not determine the model. The target of the tests, whole or in part,
// gives about 0.75 at order 1 and 1e-3 at order 3; dependent unknowns fall to rounding noise.
constexpr double kWorstConditioning = 1e-7;

int termCount(int order) { return (order + 1) * (order + 2) / 2; }

// The monomials u^i v^j in file order: i from 0 to order, within it j from 0 to order - i.
void monomials(int order, double u, double v, std::vector<double>& out) {
    out.clear();
    double ui = 1;
    for (int i = 0; i <= order; ++i) {
        double term = ui;
        for (int j = 0; j <= order - i; ++j) {
            out.push_back(term);
            term *= v;
        }
        ui *= u;
    }
}

// Dense least squares min |A x - b|^2 + damping |x|^2 (in column-scaled unknowns) by
// Householder QR with column pivoting, in double precision and in a fixed order of operations
// (no library kernels, so that a fit gives the same numbers on every machine).
struct LeastSquares {
    std::vector<double> x;
    double conditioning = 0;  // smallest / largest pivot of the scaled, undamped problem
};

LeastSquares solveLeastSquares(std::vector<double> a, size_t rows, size_t columns,
                               std::vector<double> b, double damping) {
    LeastSquares result;
    result.x.assign(columns, 0.0);
    std::vector<double> scale(columns, 0.0);
    for (size_t j = 0; j < columns; ++j) {
        double sum = 0;
        for (size_t i = 0; i < rows; ++i) sum += a[i * columns + j] * a[i * columns + j];
        scale[j] = sum > 0 ? std::sqrt(sum) : 1.0;
        for (size_t i = 0; i < rows; ++i) a[i * columns + j] /= scale[j];
    }
    if (damping > 0) {
        const double weight = std::sqrt(damping);
        for (size_t j = 0; j < columns; ++j) {
            for (size_t k = 0; k < columns; ++k) a.push_back(k == j ? weight : 0.0);
            b.push_back(0.0);
        }
        rows += columns;
    }
    std::vector<size_t> order(columns);
    std::iota(order.begin(), order.end(), size_t{0});
    std::vector<double> diagonal(columns, 0.0);
    const size_t steps = std::min(rows, columns);
    for (size_t k = 0; k < steps; ++k) {
        // Pivot: the remaining column of largest norm below row k.
        size_t best = k;
        double bestNorm = -1;
        for (size_t j = k; j < columns; ++j) {
            double sum = 0;
            for (size_t i = k; i < rows; ++i) sum += a[i * columns + j] * a[i * columns + j];
            if (sum > bestNorm) {
                bestNorm = sum;
                best = j;
            }
        }
        if (best != k) {
            for (size_t i = 0; i < rows; ++i) std::swap(a[i * columns + k], a[i * columns + best]);
            std::swap(order[k], order[best]);
        }
        const double norm = std::sqrt(bestNorm);
        if (norm == 0) break;
        const double alpha = a[k * columns + k] > 0 ? -norm : norm;
        // Householder vector v = x - alpha e1, stored in place of column k.
        a[k * columns + k] -= alpha;
        double vv = 0;
        for (size_t i = k; i < rows; ++i) vv += a[i * columns + k] * a[i * columns + k];
        if (vv > 0) {
            for (size_t j = k + 1; j < columns; ++j) {
                double dot = 0;
                for (size_t i = k; i < rows; ++i) dot += a[i * columns + k] * a[i * columns + j];
                const double f = 2 * dot / vv;
                for (size_t i = k; i < rows; ++i) a[i * columns + j] -= f * a[i * columns + k];
            }
            double dot = 0;
            for (size_t i = k; i < rows; ++i) dot += a[i * columns + k] * b[i];
            const double f = 2 * dot / vv;
            for (size_t i = k; i < rows; ++i) b[i] -= f * a[i * columns + k];
        }
        diagonal[k] = alpha;
    }
    const double largest = std::abs(diagonal[0]);
    const double smallest = std::abs(diagonal[steps - 1]);
    result.conditioning = largest > 0 && steps == columns ? smallest / largest : 0.0;
    // Back substitution; pivots at rounding level give 0 for their unknown.
    std::vector<double> y(columns, 0.0);
    for (size_t kk = steps; kk-- > 0;) {
        if (std::abs(diagonal[kk]) <= 1e-14 * largest) continue;
        double sum = b[kk];
        for (size_t j = kk + 1; j < steps; ++j) sum -= a[kk * columns + j] * y[j];
        y[kk] = sum / diagonal[kk];
    }
    for (size_t k = 0; k < columns; ++k) result.x[order[k]] = y[k] / scale[order[k]];
    return result;
}

// The model being fitted, in normalised object coordinates: object = (H(pin) - offset) / size.
struct Model {
    int order = 1;
    // The fitted polynomial coefficients: (term index, component 0 or 1).
    std::vector<std::pair<int, int>> fitted;
    std::vector<double> parameters;  // pose m0..m7, then one per fitted coefficient
};

struct Point2 {
    double x = 0;
    double y = 0;
};

Point2 project(const double m[9], double x, double y) {
    const double X = x * m[0] + y * m[3] + m[6];
    const double Y = x * m[1] + y * m[4] + m[7];
    const double W = x * m[2] + y * m[5] + m[8];
    if (W == 0) return {0, 0};
    return {X / W, Y / W};
}

// Residuals (model - measured) and, when jacobian is not null, their derivatives by every
// unknown, two rows per corner.
double evaluate(const Model& model, const std::vector<Point2>& din,
                const std::vector<Point2>& object, std::vector<double>& residuals,
                std::vector<double>* jacobian) {
    const size_t unknowns = model.parameters.size();
    const double* h = model.parameters.data();
    residuals.assign(2 * din.size(), 0.0);
    if (jacobian != nullptr) jacobian->assign(2 * din.size() * unknowns, 0.0);
    std::vector<double> terms;
    double cost = 0;
    for (size_t k = 0; k < din.size(); ++k) {
        monomials(model.order, din[k].x, din[k].y, terms);
        double p0 = din[k].x;
        double p1 = din[k].y;
        for (size_t t = 0; t < model.fitted.size(); ++t) {
            const double value =
                model.parameters[kPoseUnknowns + t] * terms[size_t(model.fitted[t].first)];
            (model.fitted[t].second == 0 ? p0 : p1) += value;
        }
        const double X = p0 * h[0] + p1 * h[3] + h[6];
        const double Y = p0 * h[1] + p1 * h[4] + h[7];
        const double W = p0 * h[2] + p1 * h[5] + 1;
        const double x = X / W;
        const double y = Y / W;
        residuals[2 * k] = x - object[k].x;
        residuals[2 * k + 1] = y - object[k].y;
        cost += residuals[2 * k] * residuals[2 * k] + residuals[2 * k + 1] * residuals[2 * k + 1];
        if (jacobian == nullptr) continue;
        double* rx = jacobian->data() + 2 * k * unknowns;
        double* ry = rx + unknowns;
        rx[0] = p0 / W;
        rx[3] = p1 / W;
        rx[6] = 1 / W;
        rx[2] = -x * p0 / W;
        rx[5] = -x * p1 / W;
        ry[1] = p0 / W;
        ry[4] = p1 / W;
        ry[7] = 1 / W;
        ry[2] = -y * p0 / W;
        ry[5] = -y * p1 / W;
        const double xByP0 = (h[0] - x * h[2]) / W;
        const double xByP1 = (h[3] - x * h[5]) / W;
        const double yByP0 = (h[1] - y * h[2]) / W;
        const double yByP1 = (h[4] - y * h[5]) / W;
        for (size_t t = 0; t < model.fitted.size(); ++t) {
            const double term = terms[size_t(model.fitted[t].first)];
            const bool first = model.fitted[t].second == 0;
            rx[kPoseUnknowns + t] = term * (first ? xByP0 : xByP1);
            ry[kPoseUnknowns + t] = term * (first ? yByP0 : yByP1);
        }
    }
    return cost;
}

// The written calibration as PralixCalib sees it, for the residuals.
struct CalibView {
    Calib calib{};
    CalibMatrix pose{};
    explicit CalibView(FittedCalibration& fitted) {
        calib.model = 3;
        std::copy(fitted.pixDin.begin(), fitted.pixDin.end(), calib.pixDin);
        calib.order = fitted.order;
        calib.polyCount = static_cast<int32_t>(fitted.polynomial.size() / 2);
        calib.poly = fitted.polynomial.data();
        std::copy(fitted.dinBox.begin(), fitted.dinBox.end(), calib.dinBox);
        std::copy(fitted.pinObj.begin(), fitted.pinObj.end(), pose.m);
    }
};

// Object position of a pixel through the written numbers, evaluated in double precision
// without the box (for the local scale only).
Point2 objectOf(const FittedCalibration& c, double row, double column) {
    double pixDin[9];
    double pinObj[9];
    for (int i = 0; i < 9; ++i) {
        pixDin[i] = c.pixDin[size_t(i)];
        pinObj[i] = c.pinObj[size_t(i)];
    }
    const Point2 din = project(pixDin, row, column);
    std::vector<double> terms;
    monomials(c.order, din.x, din.y, terms);
    double p0 = din.x;
    double p1 = din.y;
    for (size_t t = 0; t < terms.size(); ++t) {
        p0 += c.polynomial[2 * t] * terms[t];
        p1 += c.polynomial[2 * t + 1] * terms[t];
    }
    return project(pinObj, p0, p1);
}

// The misfit of one corner in pixels: the object misfit mapped back through the inverse of
// the mapping's local derivative at the corner.
std::array<double, 2> misfitOf(const FittedCalibration& fitted, const CalibView& view,
                               const TargetCorner& corner, double* objectMisfit) {
    const CalibPoint o =
        calib::pixToObj(&view.calib, {float(corner.row), float(corner.column)}, view.pose);
    const double e0 = double(o.x) - corner.down;
    const double e1 = double(o.y) - corner.across;
    if (objectMisfit != nullptr) *objectMisfit = std::hypot(e0, e1);
    constexpr double kStep = 0.5;
    const Point2 a = objectOf(fitted, corner.row - kStep, corner.column);
    const Point2 b = objectOf(fitted, corner.row + kStep, corner.column);
    const Point2 c = objectOf(fitted, corner.row, corner.column - kStep);
    const Point2 d = objectOf(fitted, corner.row, corner.column + kStep);
    const double j00 = (b.x - a.x) / (2 * kStep), j10 = (b.y - a.y) / (2 * kStep);
    const double j01 = (d.x - c.x) / (2 * kStep), j11 = (d.y - c.y) / (2 * kStep);
    const double det = j00 * j11 - j01 * j10;
    if (det == 0) return {0, 0};
    return {(j11 * e0 - j01 * e1) / det, (-j10 * e0 + j00 * e1) / det};
}

FitResiduals measureResiduals(FittedCalibration& fitted, const std::vector<TargetCorner>& corners) {
    FitResiduals r;
    r.corners = static_cast<int>(corners.size());
    const CalibView view(fitted);
    double sumPixels = 0;
    double sumObject = 0;
    for (const TargetCorner& corner : corners) {
        double object = 0;
        const std::array<double, 2> misfit = misfitOf(fitted, view, corner, &object);
        const double pixels = std::hypot(misfit[0], misfit[1]);
        r.misfits.push_back(misfit);
        sumPixels += pixels * pixels;
        sumObject += object * object;
        r.largestPixels = std::max(r.largestPixels, pixels);
        r.largestObject = std::max(r.largestObject, object);
    }
    if (!corners.empty()) {
        r.rmsPixels = std::sqrt(sumPixels / double(corners.size()));
        r.rmsObject = std::sqrt(sumObject / double(corners.size()));
    }
    return r;
}

std::string numberList(const float* values, size_t count) {
    std::string text;
    char one[32];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(one, sizeof one, "%.9g", static_cast<double>(values[i]));
        if (i > 0) text += ';';
        text += one;
    }
    return text;
}

}  // namespace

int cornersNeeded(int order) {
    if (order < kLowestOrder) order = kLowestOrder;
    return kPoseUnknowns + 2 * (termCount(order) - 3) - (order >= 2 ? 2 : 0);
}

FitOutcome fitCalibration(const std::vector<TargetCorner>& corners, int order) {
    FitOutcome outcome;
    if (order < kLowestOrder || order > kHighestOrder) {
        outcome.status = FitStatus::BadOrder;
        outcome.problem = "the order must be 1 to 4, not " + std::to_string(order);
        return outcome;
    }
    const int needed = cornersNeeded(order);
    if (static_cast<int>(corners.size()) < needed) {
        outcome.status = FitStatus::TooFewCorners;
        outcome.problem = "found " + std::to_string(corners.size()) + " corners; order " +
                          std::to_string(order) + " needs at least " + std::to_string(needed);
        return outcome;
    }
    const auto illConditioned = [&](const std::string& why) {
        outcome.status = FitStatus::IllConditioned;
        outcome.problem = "the fit is ill-conditioned: " + why +
                          " (spread the corners over the image, or take a lower order)";
        return outcome;
    };

    // Conditioning of the pixel coordinates: the corners' bounding box centred on 0, its longer
    // side spanning -1 to 1.
    double rowLow = corners[0].row, rowHigh = rowLow;
    double columnLow = corners[0].column, columnHigh = columnLow;
    double downLow = corners[0].down, downHigh = downLow;
    double acrossLow = corners[0].across, acrossHigh = acrossLow;
    for (const TargetCorner& c : corners) {
        rowLow = std::min(rowLow, c.row);
        rowHigh = std::max(rowHigh, c.row);
        columnLow = std::min(columnLow, c.column);
        columnHigh = std::max(columnHigh, c.column);
        downLow = std::min(downLow, c.down);
        downHigh = std::max(downHigh, c.down);
        acrossLow = std::min(acrossLow, c.across);
        acrossHigh = std::max(acrossHigh, c.across);
    }
    // The corners must span the image plane: spread across their main direction at least a
    // twentieth of the spread along it (a single row of corners fixes no mapping off that row),
    // and a polynomial of order N needs corners on N + 1 distinct rows and columns of the
    // target to be measured in both directions.
    {
        double meanRow = 0, meanColumn = 0;
        for (const TargetCorner& c : corners) {
            meanRow += c.row;
            meanColumn += c.column;
        }
        meanRow /= double(corners.size());
        meanColumn /= double(corners.size());
        double srr = 0, scc = 0, src = 0;
        for (const TargetCorner& c : corners) {
            srr += (c.row - meanRow) * (c.row - meanRow);
            scc += (c.column - meanColumn) * (c.column - meanColumn);
            src += (c.row - meanRow) * (c.column - meanColumn);
        }
        const double mid = (srr + scc) / 2;
        const double spread = std::sqrt(std::max(0.0, mid * mid - (srr * scc - src * src)));
        const double major = mid + spread, minor = std::max(0.0, mid - spread);
        if (!(major > 0) || std::sqrt(minor / major) < 0.05)
            return illConditioned("the corners lie on a line");
        std::vector<double> downs, acrosses;
        for (const TargetCorner& c : corners) {
            downs.push_back(c.down);
            acrosses.push_back(c.across);
        }
        std::sort(downs.begin(), downs.end());
        std::sort(acrosses.begin(), acrosses.end());
        const auto distinct = [](std::vector<double>& v) {
            return static_cast<int>(std::unique(v.begin(), v.end()) - v.begin());
        };
        const int rows = distinct(downs), columns = distinct(acrosses);
        if (rows < order + 1 || columns < order + 1)
            return illConditioned(
                "order " + std::to_string(order) + " needs corners on at least " +
                std::to_string(order + 1) + " rows and columns of the target; they lie on " +
                std::to_string(rows) + " rows and " + std::to_string(columns) + " columns");
    }
    const double half = std::max(rowHigh - rowLow, columnHigh - columnLow) / 2;
    const double objectHalf = std::max(downHigh - downLow, acrossHigh - acrossLow) / 2;
    if (!(half > 0) || !(objectHalf > 0))
        return illConditioned("every corner was found at one place");
    FittedCalibration& fitted = outcome.calibration;
    fitted.order = order;
    const float scale = static_cast<float>(1 / half);
    fitted.pixDin = {scale,
                     0,
                     0,
                     0,
                     scale,
                     0,
                     static_cast<float>(-(rowLow + rowHigh) / 2 / half),
                     static_cast<float>(-(columnLow + columnHigh) / 2 / half),
                     1};
    double pixDin[9];
    for (int i = 0; i < 9; ++i) pixDin[i] = fitted.pixDin[size_t(i)];
    const Point2 objectCentre{(downLow + downHigh) / 2, (acrossLow + acrossHigh) / 2};
    std::vector<Point2> din;
    std::vector<Point2> object;
    for (const TargetCorner& c : corners) {
        din.push_back(project(pixDin, c.row, c.column));
        object.push_back(
            {(c.down - objectCentre.x) / objectHalf, (c.across - objectCentre.y) / objectHalf});
    }

    // Start: the projective pose alone, linear in m0..m7 once multiplied by the denominator.
    Model model;
    model.order = order;
    {
        const size_t rows = 2 * din.size();
        std::vector<double> a(rows * kPoseUnknowns, 0.0);
        std::vector<double> b(rows, 0.0);
        for (size_t k = 0; k < din.size(); ++k) {
            const double u = din[k].x, v = din[k].y, x = object[k].x, y = object[k].y;
            double* rx = &a[2 * k * kPoseUnknowns];
            double* ry = rx + kPoseUnknowns;
            rx[0] = u, rx[2] = -x * u, rx[3] = v, rx[5] = -x * v, rx[6] = 1;
            ry[1] = u, ry[2] = -y * u, ry[4] = v, ry[5] = -y * v, ry[7] = 1;
            b[2 * k] = x;
            b[2 * k + 1] = y;
        }
        const LeastSquares start = solveLeastSquares(a, rows, kPoseUnknowns, b, 0);
        if (start.conditioning < kWorstConditioning)
            return illConditioned("the corners do not determine the pose (they lie on a line?)");
        model.parameters = start.x;
    }
    {
        int t = 0;
        for (int i = 0; i <= order; ++i) {
            for (int j = 0; j <= order - i; ++j, ++t) {
                if (i + j < 2) continue;
                if (!(i == 2 && j == 0)) model.fitted.push_back({t, 0});  // u^2 of the first
                if (!(i == 0 && j == 2)) model.fitted.push_back({t, 1});  // v^2 of the second
            }
        }
        model.parameters.resize(kPoseUnknowns + model.fitted.size(), 0.0);
    }

    // Levenberg-Marquardt on the pose and the fitted terms together.
    const size_t unknowns = model.parameters.size();
    std::vector<double> residuals;
    std::vector<double> jacobian;
    double cost = evaluate(model, din, object, residuals, &jacobian);
    double damping = 1e-6;
    for (int iteration = 0; iteration < 200; ++iteration) {
        std::vector<double> negative(residuals.size());
        for (size_t i = 0; i < residuals.size(); ++i) negative[i] = -residuals[i];
        const LeastSquares step =
            solveLeastSquares(jacobian, residuals.size(), unknowns, negative, damping);
        Model trial = model;
        double stepSize = 0;
        double size = 0;
        for (size_t i = 0; i < unknowns; ++i) {
            trial.parameters[i] += step.x[i];
            stepSize += step.x[i] * step.x[i];
            size += model.parameters[i] * model.parameters[i];
        }
        std::vector<double> trialResiduals;
        const double trialCost = evaluate(trial, din, object, trialResiduals, nullptr);
        if (trialCost < cost) {
            const bool converged = cost - trialCost <= 1e-14 * cost || stepSize <= 1e-24 * size;
            model = trial;
            cost = evaluate(model, din, object, residuals, &jacobian);
            damping = std::max(damping / 10, 1e-12);
            if (converged) break;
        } else {
            damping *= 10;
            if (damping > 1e6) break;
        }
    }
    const LeastSquares settled =
        solveLeastSquares(jacobian, residuals.size(), unknowns, residuals, 0);
    if (settled.conditioning < kWorstConditioning)
        return illConditioned("the corners do not determine the polynomial of order " +
                              std::to_string(order));

    // Back to object units: object = normalised * objectHalf + objectCentre, i.e. the pose
    // followed by that scaling and shift (row vector times matrix: pose first).
    const double* h = model.parameters.data();
    const double pose[9] = {
        h[0] * objectHalf + objectCentre.x * h[2], h[1] * objectHalf + objectCentre.y * h[2], h[2],
        h[3] * objectHalf + objectCentre.x * h[5], h[4] * objectHalf + objectCentre.y * h[5], h[5],
        h[6] * objectHalf + objectCentre.x,        h[7] * objectHalf + objectCentre.y,        1};
    for (int i = 0; i < 9; ++i) fitted.pinObj[size_t(i)] = static_cast<float>(pose[i]);
    fitted.polynomial.assign(2 * size_t(termCount(order)), 0.0f);
    for (size_t t = 0; t < model.fitted.size(); ++t)
        fitted.polynomial[2 * size_t(model.fitted[t].first) + size_t(model.fitted[t].second)] =
            static_cast<float>(model.parameters[kPoseUnknowns + t]);

    // The box: around the corners' Din positions and their Pin positions (the point mapping
    // clamps Din points from pixels but Pin points from objects, so both must be inside),
    // grown by half the typical distance between neighbouring corners, so that the squares
    // around the outermost corners are mapped too.
    std::vector<Point2> pin;
    {
        std::vector<double> terms;
        for (const Point2& d : din) {
            monomials(order, d.x, d.y, terms);
            Point2 p = d;
            for (size_t t = 0; t < terms.size(); ++t) {
                p.x += double(fitted.polynomial[2 * t]) * terms[t];
                p.y += double(fitted.polynomial[2 * t + 1]) * terms[t];
            }
            pin.push_back(p);
        }
    }
    double uLow = din[0].x, uHigh = uLow, vLow = din[0].y, vHigh = vLow;
    std::vector<double> nearest;
    for (size_t k = 0; k < din.size(); ++k) {
        uLow = std::min({uLow, din[k].x, pin[k].x});
        uHigh = std::max({uHigh, din[k].x, pin[k].x});
        vLow = std::min({vLow, din[k].y, pin[k].y});
        vHigh = std::max({vHigh, din[k].y, pin[k].y});
        double closest = INFINITY;
        for (size_t m = 0; m < din.size(); ++m) {
            const double d = std::hypot(din[m].x - din[k].x, din[m].y - din[k].y);
            if (d > 1e-9) closest = std::min(closest, d);
        }
        if (std::isfinite(closest)) nearest.push_back(closest);
    }
    double margin = 0;
    if (!nearest.empty()) {
        std::nth_element(nearest.begin(), nearest.begin() + std::ptrdiff_t(nearest.size() / 2),
                         nearest.end());
        margin = nearest[nearest.size() / 2] / 2;
    }
    fitted.dinBox = {static_cast<float>(uLow - margin), static_cast<float>(vLow - margin),
                     static_cast<float>(uHigh + margin), static_cast<float>(vHigh + margin)};
    outcome.residuals = measureResiduals(fitted, corners);
    return outcome;
}

std::vector<std::array<double, 2>> cornerMisfits(const FittedCalibration& calibration,
                                                 const std::vector<TargetCorner>& corners) {
    FittedCalibration copy = calibration;
    const CalibView view(copy);
    std::vector<std::array<double, 2>> misfits;
    for (const TargetCorner& corner : corners)
        misfits.push_back(misfitOf(copy, view, corner, nullptr));
    return misfits;
}

FitOutcome fitRejectingOutliers(const std::vector<TargetCorner>& corners, int order,
                                OutlierRule rule) {
    std::vector<size_t> kept(corners.size());
    std::iota(kept.begin(), kept.end(), size_t{0});
    std::vector<TargetCorner> used = corners;
    FitOutcome outcome = fitCalibration(used, order);
    double limit = 0;
    for (int round = 0; round < 10 && outcome.status == FitStatus::Ok; ++round) {
        std::vector<double> lengths;
        for (const auto& m : outcome.residuals.misfits) lengths.push_back(std::hypot(m[0], m[1]));
        std::vector<double> sorted = lengths;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                         sorted.end());
        limit = std::max(rule.sigmas * 1.4826 * sorted[sorted.size() / 2], rule.floorPixels);
        // The corners above the limit, worst first, as many as the order can spare.
        std::vector<size_t> above;
        for (size_t k = 0; k < lengths.size(); ++k) {
            if (!(lengths[k] <= limit)) above.push_back(k);
        }
        if (above.empty()) break;
        std::sort(above.begin(), above.end(),
                  [&](size_t a, size_t b) { return lengths[a] > lengths[b]; });
        const size_t spare = used.size() - std::min(used.size(), size_t(cornersNeeded(order)));
        if (spare == 0) break;
        if (above.size() > spare) above.resize(spare);
        std::vector<bool> drop(used.size(), false);
        for (size_t k : above) drop[k] = true;
        std::vector<TargetCorner> next;
        std::vector<size_t> nextKept;
        for (size_t k = 0; k < used.size(); ++k) {
            if (drop[k]) continue;
            next.push_back(used[k]);
            nextKept.push_back(kept[k]);
        }
        FitOutcome refit = fitCalibration(next, order);
        if (refit.status != FitStatus::Ok) break;  // keep the last good fit and its corners
        used = std::move(next);
        kept = std::move(nextKept);
        outcome = std::move(refit);
    }
    // Only corners actually left out of the final fit count as dropped.
    std::vector<bool> isKept(corners.size(), false);
    for (size_t k : kept) isKept[k] = true;
    std::vector<TargetCorner> dropped;
    for (size_t k = 0; k < corners.size(); ++k) {
        if (!isKept[k]) {
            outcome.outliers.push_back(k);
            dropped.push_back(corners[k]);
        }
    }
    if (outcome.status == FitStatus::Ok) {
        outcome.outlierMisfits = cornerMisfits(outcome.calibration, dropped);
        outcome.outlierLimit = limit;
    }
    return outcome;
}

std::string calibrationText(const FittedCalibration& c, const FitResiduals& residuals) {
    char notes[256];
    std::snprintf(notes, sizeof notes,
                  "Fitted=calibtool fit\nCorners=%d\nRmsPixels=%.4f\nLargestPixels=%.4f\n",
                  residuals.corners, residuals.rmsPixels, residuals.largestPixels);
    return std::string("[System]\n") + notes +
           "[Calib]\n"
           "Model=3\n"
           "PixDin=" +
           numberList(c.pixDin.data(), 9) + "\nOrder=" + std::to_string(c.order) +
           "\nPolynomial=" + numberList(c.polynomial.data(), c.polynomial.size()) +
           "\nDinBox=" + numberList(c.dinBox.data(), 4) +
           "\n[Pin]\nPinObj=" + numberList(c.pinObj.data(), 9) + "\n";
}

}  // namespace pralix::calibtool
