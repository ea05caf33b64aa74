// The demo's committed data: its calibrations map pixels as the generator's model does and undo
// its lens distortion, and flat-field correction plus resampling turn its camera images into
// the flat, straight scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "calib.h"
#include "demo_model.h"
#include "image_filter.h"
#include "paths.h"
#include "resampler.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

using demo::DemoCamera;
using demo::DemoSetup;
using demo::Point;

const std::string kDemo = joinPath(PRALIX_SOURCE_DIR, "examples/demo");

// A calibration file loaded through PralixCalib.
class LoadedCalibration {
public:
    explicit LoadedCalibration(const std::string& path) {
        __initCalib(&calib_);
        result_ = __loadPose2D(path.c_str(), &calib_, &pose_);
    }
    ~LoadedCalibration() { __freeCalib(&calib_); }
    LoadedCalibration(const LoadedCalibration&) = delete;
    LoadedCalibration& operator=(const LoadedCalibration&) = delete;

    int result() const { return result_; }
    Point toObject(Point pixel) const {
        const CalibPoint p = __pixToObj(&calib_, {float(pixel.first), float(pixel.second)}, pose_);
        return {p.x, p.y};
    }
    Point toPixel(Point object) const {
        const CalibPoint p =
            __objToPix(&calib_, {float(object.first), float(object.second)}, pose_);
        return {p.x, p.y};
    }

private:
    Calib calib_{};
    CalibMatrix pose_{};
    int result_ = 0;
};

double distance(Point a, Point b) { return std::hypot(a.first - b.first, a.second - b.second); }

// Pixel positions over the whole image, corners included.
std::vector<Point> pixelGrid(const DemoCamera& camera) {
    std::vector<Point> grid;
    for (int row = 0; row <= camera.height - 1; row += std::max(1, (camera.height - 1) / 15))
        for (int column = 0; column <= camera.width - 1;
             column += std::max(1, (camera.width - 1) / 20))
            grid.push_back({double(row), double(column)});
    grid.push_back({double(camera.height - 1), double(camera.width - 1)});
    return grid;
}

std::string calibrationPath(const DemoCamera& camera) {
    return joinPath(kDemo, demo::calibrationFile(camera));
}

// The calibration files are fitted to the cameras' small (320 x 240) images of the target: over
// the pixels that show a camera's cell they map as the lens does within about a tenth of a
// pixel RMS (0.3 mm per pixel) and 0.4 pixel at worst (measured 0.03 mm and 0.07 to 0.09 mm).
TEST(DemoCalibration, FittedFileMapsTheCellAsTheLensDoes) {
    for (const DemoCamera& camera : demo::demoSetup().cameras) {
        const LoadedCalibration calibration(calibrationPath(camera));
        ASSERT_EQ(calibration.result(), 1) << camera.name;
        double worst = 0, sum = 0;
        int count = 0;
        for (int row = 0; row < camera.height; row += 2) {
            for (int column = 0; column < camera.width; column += 2) {
                const Point pixel{double(row), double(column)};
                const Point lens = demo::pixelToObject(camera, pixel);
                if (lens.first < camera.topLeft.first ||
                    lens.first > camera.topLeft.first + camera.size.first ||
                    lens.second < camera.topLeft.second ||
                    lens.second > camera.topLeft.second + camera.size.second)
                    continue;
                const double d = distance(calibration.toObject(pixel), lens);
                worst = std::max(worst, d);
                sum += d * d;
                ++count;
            }
        }
        std::printf("%s: file against lens over the cell: RMS %.4f mm, worst %.4f mm\n",
                    camera.name.c_str(), std::sqrt(sum / count), worst);
        EXPECT_GT(count, 5000) << camera.name;
        EXPECT_LT(std::sqrt(sum / count), 0.04) << camera.name << ": mm, RMS";
        EXPECT_LT(worst, 0.12) << camera.name << ": mm, worst";
    }
}

// The resampler looks up every rectified pixel with object -> pixel: that mapping must take
// each belt point back to the pixel that shows it.
TEST(DemoCalibration, ObjectToPixelUndoesTheDistortion) {
    for (const DemoCamera& camera : demo::demoSetup().cameras) {
        const LoadedCalibration calibration(calibrationPath(camera));
        double worstPixel = 0;
        for (Point pixel : pixelGrid(camera)) {
            const Point object = calibration.toObject(pixel);
            const bool inCell = object.first >= camera.topLeft.first &&
                                object.first <= camera.topLeft.first + camera.size.first &&
                                object.second >= camera.topLeft.second &&
                                object.second <= camera.topLeft.second + camera.size.second;
            if (inCell)
                worstPixel = std::max(worstPixel, distance(calibration.toPixel(object), pixel));
        }
        std::printf("%s: %.4f px, ", camera.name.c_str(), worstPixel);
        // One Newton step inverts the fitted polynomial (about 30 pixels of distortion at the
        // image corners) to within a tenth of a pixel (measured 0.05 and 0.09).
        EXPECT_LT(worstPixel, 0.1) << camera.name << ": pixels off after pixel -> object -> pixel";
        double worstObject = 0;
        for (double along = 0; along <= camera.size.first; along += 2.5) {
            for (double across = 0; across <= camera.size.second; across += 2.5) {
                const Point object{camera.topLeft.first + along, camera.topLeft.second + across};
                worstObject =
                    std::max(worstObject,
                             distance(calibration.toObject(calibration.toPixel(object)), object));
            }
        }
        std::printf("%.4f mm\n", worstObject);
        EXPECT_LT(worstObject, demo::demoSetup().pitch / 4)
            << camera.name << ": mm off over the camera's cell";
    }
}

// The images really are distorted: a straight belt line near the cell's edge is a curve of
// pixels.
TEST(DemoCalibration, StraightBeltLinesAreCurvedInTheImages) {
    for (const DemoCamera& camera : demo::demoSetup().cameras) {
        const LoadedCalibration calibration(calibrationPath(camera));
        const double along = camera.topLeft.first + 1;
        const Point first = calibration.toPixel({along, camera.topLeft.second});
        const Point last = calibration.toPixel({along, camera.topLeft.second + camera.size.second});
        double bow = 0;
        for (double across = 0; across <= camera.size.second; across += 1) {
            const Point p = calibration.toPixel({along, camera.topLeft.second + across});
            // Distance of p from the chord first-last.
            const double dx = last.first - first.first;
            const double dy = last.second - first.second;
            bow = std::max(bow,
                           std::abs(dx * (p.second - first.second) - dy * (p.first - first.first)) /
                               std::hypot(dx, dy));
        }
        std::printf("%s bow %.2f px\n", camera.name.c_str(), bow);
        EXPECT_GT(bow, 3.0) << camera.name << ": pixels of bow";
    }
}

std::vector<uint8_t> readPgm(const std::string& path, int width, int height) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string header =
        "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    EXPECT_EQ(data.substr(0, header.size()), header) << path;
    EXPECT_EQ(data.size(), header.size() + size_t(width) * size_t(height)) << path;
    if (data.size() != header.size() + size_t(width) * size_t(height)) return {};
    return std::vector<uint8_t>(data.begin() + std::ptrdiff_t(header.size()), data.end());
}

// What Mosaicor makes of one camera image: flat-field correction with the camera's reference,
// then resampling through calibrationFile into the camera's cell.
std::vector<uint8_t> correctAndRectify(const DemoSetup& setup, const DemoCamera& camera,
                                       std::vector<uint8_t> image,
                                       const std::string& calibrationFile, bool flatField,
                                       int& rows, int& columns) {
    if (flatField) {
        const std::string options = "-t" + std::to_string(setup.targetValue) + " -fgray";
        FilterHandle filter =
            CreateFilter("f", joinPath(kDemo, demo::flatFile(camera)).c_str(), options.c_str());
        EXPECT_NE(filter, nullptr);
        FilterImage frame{camera.height, camera.width, 1, image.data()};
        EXPECT_EQ(ExecuteFilter(filter, &frame, &frame, ""), 0);
        ReleaseFilter(filter);
    }
    rows = static_cast<int>(std::lround(camera.size.first / setup.pitch));
    columns = static_cast<int>(std::lround(camera.size.second / setup.pitch));
    ResamplerHandle resampler =
        CreateResampler(calibrationFile.c_str(), camera.height, camera.width,
                        float(camera.topLeft.first + camera.size.first / 2),
                        float(camera.topLeft.second + camera.size.second / 2),
                        float(camera.size.first), float(camera.size.second), 0, rows, columns);
    EXPECT_NE(resampler, nullptr);
    std::vector<uint8_t> cell(size_t(rows) * size_t(columns));
    uint32_t length = uint32_t(cell.size());
    EXPECT_NE(ResampleBuffer(resampler, image.data(), camera.height, camera.width, 1, cell.data(),
                             &length),
              nullptr);
    ReleaseResampler(resampler);
    return cell;
}

// Mean absolute difference between a rectified cell of scan s and the ideal one: the belt's
// reflectance seen under perfectly even light, scaled to the filter's target value.
double differenceFromScene(const DemoSetup& setup, const DemoCamera& camera, int scan,
                           const std::vector<uint8_t>& cell, int rows, int columns) {
    double sum = 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const Point belt{camera.topLeft.first + i * setup.pitch + scan * setup.scanAdvance,
                             camera.topLeft.second + j * setup.pitch};
            const double ideal =
                setup.targetValue * demo::reflectance(setup, belt) / setup.flatTarget;
            sum += std::abs(cell[size_t(i) * size_t(columns) + size_t(j)] - ideal);
        }
    }
    return sum / (double(rows) * double(columns));
}

TEST(DemoPipeline, CorrectedCellsShowTheEvenStraightScene) {
    const DemoSetup setup = demo::demoSetup();
    TempFolder folder;
    for (const DemoCamera& camera : setup.cameras) {
        // The same calibration with its polynomial zeroed: the pose alone, distortion left in.
        std::ifstream in(calibrationPath(camera));
        std::string undistorted;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Polynomial=", 0) == 0) {
                line = "Polynomial=0";
                for (int k = 1; k < 20; ++k) line += ";0";
            }
            undistorted += line + "\n";
        }
        folder.write(camera.name + "_plain.cal", undistorted);
        for (int scan = 0; scan < setup.scans; ++scan) {
            const std::vector<uint8_t> image =
                readPgm(joinPath(kDemo, demo::scanFile(camera, scan)), camera.width, camera.height);
            ASSERT_FALSE(image.empty());
            int rows = 0, columns = 0;
            const std::vector<uint8_t> cell = correctAndRectify(
                setup, camera, image, calibrationPath(camera), true, rows, columns);
            const double corrected = differenceFromScene(setup, camera, scan, cell, rows, columns);
            const std::vector<uint8_t> unevenCell = correctAndRectify(
                setup, camera, image, calibrationPath(camera), false, rows, columns);
            const double withoutFlatField =
                differenceFromScene(setup, camera, scan, unevenCell, rows, columns);
            const std::vector<uint8_t> distortedCell = correctAndRectify(
                setup, camera, image, folder.file(camera.name + "_plain.cal"), true, rows, columns);
            const double withoutDistortion =
                differenceFromScene(setup, camera, scan, distortedCell, rows, columns);
            EXPECT_EQ(rows, 200);
            EXPECT_EQ(columns, 320);
            std::printf("%s scan %d: %.2f, without flat field %.2f, without distortion %.2f\n",
                        camera.name.c_str(), scan + 1, corrected, withoutFlatField,
                        withoutDistortion);
            EXPECT_LT(corrected, 10.0) << camera.name << " scan " << scan + 1;
            EXPECT_GT(withoutFlatField, 2 * corrected) << camera.name << " scan " << scan + 1;
            EXPECT_GT(withoutDistortion, 2 * corrected) << camera.name << " scan " << scan + 1;
        }
    }
}

}  // namespace
}  // namespace pralix::test
