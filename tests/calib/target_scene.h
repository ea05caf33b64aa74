// A camera looking at a ChArUco target through a known mapping (a projective pose and radial
// lens distortion), and its rendered images: what the fit tests measure against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "charuco_target.h"

namespace pralix::test {

struct Pixel {
    double row = 0;
    double column = 0;
};

struct ObjectPoint {
    double down = 0;
    double across = 0;
};

// object -> ideal pixel by a projective mapping (row vector (down, across, 1) times pose), then
// the lens: pixel = centre + (ideal - centre)(1 + k |ideal - centre|^2). A real lens distorts
// in this direction, so the pixel -> object mapping that a fit must find is no polynomial.
struct CameraModel {
    int width = 1280;
    int height = 1024;
    double pose[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double k = 0;
    Pixel centre;

    // Scale (pixels per unit), turn (degrees), perspective (m2, m5 of the pose) and the object
    // point that appears at the image centre (before distortion).
    static CameraModel make(double pixelsPerUnit, double degrees, double perspectiveDown,
                            double perspectiveAcross, ObjectPoint middle, double k,
                            Pixel distortionCentreOffset) {
        CameraModel m;
        const double turn = degrees * M_PI / 180;
        const double c = pixelsPerUnit * std::cos(turn), s = pixelsPerUnit * std::sin(turn);
        const double w = middle.down * perspectiveDown + middle.across * perspectiveAcross + 1;
        const double rowCentre = (m.height - 1) / 2.0, columnCentre = (m.width - 1) / 2.0;
        const double pose[9] = {c,
                                s,
                                perspectiveDown,
                                -s,
                                c,
                                perspectiveAcross,
                                rowCentre * w - (middle.down * c - middle.across * s),
                                columnCentre * w - (middle.down * s + middle.across * c),
                                1};
        std::copy(pose, pose + 9, m.pose);
        m.k = k;
        m.centre = {rowCentre + distortionCentreOffset.row,
                    columnCentre + distortionCentreOffset.column};
        return m;
    }

    Pixel toPixel(ObjectPoint o) const {
        const double X = o.down * pose[0] + o.across * pose[3] + pose[6];
        const double Y = o.down * pose[1] + o.across * pose[4] + pose[7];
        const double W = o.down * pose[2] + o.across * pose[5] + pose[8];
        const double r = X / W - centre.row, c = Y / W - centre.column;
        const double f = 1 + k * (r * r + c * c);
        return {centre.row + r * f, centre.column + c * f};
    }

    ObjectPoint toObject(Pixel p) const {
        // Undistort: solve rho_ideal (1 + k rho_ideal^2) = rho by Newton's method.
        const double r = p.row - centre.row, c = p.column - centre.column;
        const double rho = std::hypot(r, c);
        double ideal = rho;
        for (int i = 0; i < 20 && k != 0; ++i)
            ideal -= (ideal * (1 + k * ideal * ideal) - rho) / (1 + 3 * k * ideal * ideal);
        const double f = rho > 0 ? ideal / rho : 1;
        const double x = centre.row + r * f, y = centre.column + c * f;
        // Inverse pose by Cramer's rule on (x, y, 1) = (d, a, 1) pose / w.
        const double* m = pose;
        const double a00 = m[0] - x * m[2], a01 = m[3] - x * m[5], b0 = x * m[8] - m[6];
        const double a10 = m[1] - y * m[2], a11 = m[4] - y * m[5], b1 = y * m[8] - m[7];
        const double det = a00 * a11 - a01 * a10;
        return {(b0 * a11 - a01 * b1) / det, (a00 * b1 - b0 * a10) / det};
    }
};

// The image of the target (drawn at boardPixelsPerUnit with boardMargin pixels of margin; its
// top-left outer corner is at object (0, 0)) through the camera: 4 x 4 samples per pixel,
// black 25 and white 215, a Gaussian blur of blurSigma pixels and Gaussian noise of noiseSigma
// grey levels (a fixed seed). Outside the printed sheet the scene is grey 90.
inline cv::Mat renderTarget(const cv::Mat& board, double boardPixelsPerUnit, int boardMargin,
                            const CameraModel& camera, double blurSigma, double noiseSigma) {
    // Object positions at the pixel corners; inside a pixel they are interpolated bilinearly
    // (the mapping is smooth: the interpolation error is far below a thousandth of a pixel).
    const int w = camera.width, h = camera.height;
    std::vector<ObjectPoint> grid(size_t(w + 1) * size_t(h + 1));
    for (int i = 0; i <= h; ++i)
        for (int j = 0; j <= w; ++j)
            grid[size_t(i) * size_t(w + 1) + size_t(j)] = camera.toObject({i - 0.5, j - 0.5});
    constexpr int kSamples = 4;
    cv::Mat image(h, w, CV_32F);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            const ObjectPoint& p00 = grid[size_t(i) * size_t(w + 1) + size_t(j)];
            const ObjectPoint& p01 = grid[size_t(i) * size_t(w + 1) + size_t(j + 1)];
            const ObjectPoint& p10 = grid[size_t(i + 1) * size_t(w + 1) + size_t(j)];
            const ObjectPoint& p11 = grid[size_t(i + 1) * size_t(w + 1) + size_t(j + 1)];
            double sum = 0;
            for (int si = 0; si < kSamples; ++si) {
                const double fy = (si + 0.5) / kSamples;
                for (int sj = 0; sj < kSamples; ++sj) {
                    const double fx = (sj + 0.5) / kSamples;
                    const double down = (1 - fy) * ((1 - fx) * p00.down + fx * p01.down) +
                                        fy * ((1 - fx) * p10.down + fx * p11.down);
                    const double across = (1 - fy) * ((1 - fx) * p00.across + fx * p01.across) +
                                          fy * ((1 - fx) * p10.across + fx * p11.across);
                    const double br = std::floor(boardMargin + down * boardPixelsPerUnit);
                    const double bc = std::floor(boardMargin + across * boardPixelsPerUnit);
                    if (br < 0 || bc < 0 || br >= board.rows || bc >= board.cols) {
                        sum += 90;
                    } else {
                        sum += 25 + board.at<uint8_t>(int(br), int(bc)) * (190.0 / 255);
                    }
                }
            }
            image.at<float>(i, j) = float(sum / (kSamples * kSamples));
        }
    }
    if (blurSigma > 0) cv::GaussianBlur(image, image, cv::Size(0, 0), blurSigma);
    if (noiseSigma > 0) {
        cv::Mat noise(h, w, CV_32F);
        cv::RNG random(12345);
        random.fill(noise, cv::RNG::NORMAL, 0.0, noiseSigma);
        image += noise;
    }
    cv::Mat grey;
    image.convertTo(grey, CV_8U);
    return grey;
}

}  // namespace pralix::test
