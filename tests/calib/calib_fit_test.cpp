// Calibrations fitted from rendered images of a ChArUco target: their accuracy against the known
// mapping, the rectified target through PralixResample, and calibtool fit's failures.
#include "calib_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "calib.h"
#include "charuco_target.h"
#include "child_process.h"
#include "resampler.h"
#include "target_scene.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

using calibtool::TargetCorner;
using calibtool::TargetSpec;

// The target of the examples: 12 x 9 squares of 20 units, markers of 15.
TargetSpec exampleTarget() { return {12, 9, 20, 15, "4X4_100"}; }

constexpr double kBoardPixelsPerUnit = 10;
constexpr int kBoardMargin = 100;

const cv::Mat& exampleBoard() {
    static const cv::Mat board =
        calibtool::drawTarget(exampleTarget(), kBoardPixelsPerUnit, kBoardMargin);
    return board;
}

// The whole target (240 x 180 units) at 4.25 pixels per unit (85 pixels per square) in the
// middle of a 1280 x 1024 image, turned, in perspective, with or without barrel distortion of
// about 4 pixels at the target's corners.
CameraModel wholeTargetCamera(bool distorted) {
    return CameraModel::make(4.25, 3.0, 2.5e-4, -1.5e-4, {90, 120}, distorted ? -1.4e-8 : 0,
                             {12, -9});
}

// A camera close to the target: 7 pixels per unit, about 180 x 145 units of its lower right
// part in view, the rest of the sheet cut off by the image's edges.
CameraModel partialViewCamera() {
    return CameraModel::make(7.0, -4.0, -2e-4, 3e-4, {110, 150}, -1.2e-8, {-20, 15});
}

// A loaded calibration file.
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
    ObjectPoint toObject(Pixel p) const {
        const CalibPoint o = __pixToObj(&calib_, {float(p.row), float(p.column)}, pose_);
        return {o.x, o.y};
    }

private:
    Calib calib_{};
    CalibMatrix pose_{};
    int result_ = 0;
};

struct Accuracy {
    double rms = 0;
    double worst = 0;
    int points = 0;
};

// Pixels on a grid of 8 inside the convex hull of the corners: the fitted file's object point,
// taken back through the true mapping, against the pixel itself.
Accuracy measure(const LoadedCalibration& calibration, const CameraModel& camera,
                 const std::vector<TargetCorner>& corners) {
    std::vector<cv::Point2f> points;
    for (const TargetCorner& c : corners) points.emplace_back(float(c.column), float(c.row));
    std::vector<cv::Point2f> hull;
    cv::convexHull(points, hull);
    Accuracy a;
    double sum = 0;
    for (int row = 0; row < camera.height; row += 8) {
        for (int column = 0; column < camera.width; column += 8) {
            if (cv::pointPolygonTest(hull, cv::Point2f(float(column), float(row)), false) < 0)
                continue;
            const Pixel back = camera.toPixel(calibration.toObject({double(row), double(column)}));
            const double error = std::hypot(back.row - row, back.column - column);
            sum += error * error;
            a.worst = std::max(a.worst, error);
            ++a.points;
        }
    }
    if (a.points > 0) a.rms = std::sqrt(sum / a.points);
    return a;
}

// Renders, finds the corners, fits, writes the file; returns the corners.
std::vector<TargetCorner> fitRendered(const CameraModel& camera, int order, const std::string& path,
                                      cv::Mat* image = nullptr) {
    const cv::Mat rendered =
        renderTarget(exampleBoard(), kBoardPixelsPerUnit, kBoardMargin, camera, 0.8, 2.0);
    if (image != nullptr) *image = rendered;
    const std::vector<TargetCorner> corners = calibtool::findCorners(rendered, exampleTarget());
    const calibtool::FitOutcome outcome = calibtool::fitCalibration(corners, order);
    EXPECT_EQ(outcome.status, calibtool::FitStatus::Ok) << outcome.problem;
    std::ofstream(path) << calibtool::calibrationText(outcome.calibration, outcome.residuals);
    std::printf("  %zu corners, residuals RMS %.4f px, largest %.4f px\n", corners.size(),
                outcome.residuals.rmsPixels, outcome.residuals.largestPixels);
    return corners;
}

TEST(CalibFit_Accuracy, FittedFileFollowsTheTrueMapping) {
    struct Case {
        const char* name;
        CameraModel camera;
        int order;
        size_t minimumCorners;
    };
    const Case cases[] = {
        {"order 1, whole target, perspective only", wholeTargetCamera(false), 1, 88},
        {"order 3, whole target, distorted", wholeTargetCamera(true), 3, 88},
        {"order 3, partial view, distorted", partialViewCamera(), 3, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::printf("%s\n", c.name);
        TempFolder folder;
        const std::string path = folder.file("fit.cal");
        const std::vector<TargetCorner> corners = fitRendered(c.camera, c.order, path);
        ASSERT_GE(corners.size(), c.minimumCorners);
        if (c.minimumCorners < 88) {
            EXPECT_LT(corners.size(), 88u) << "the view is not partial";
        }
        const LoadedCalibration calibration(path);
        ASSERT_EQ(calibration.result(), 1);
        const Accuracy a = measure(calibration, c.camera, corners);
        std::printf("  against the true mapping: RMS %.4f px, worst %.4f px over %d pixels\n",
                    a.rms, a.worst, a.points);
        EXPECT_GT(a.points, 1000);
        EXPECT_LT(a.rms, 0.1);
        EXPECT_LT(a.worst, 0.3);
    }
}

// Two images of one target position, each showing a different part of it and uniform grey
// elsewhere (a cover over the rest): corners near the cover's edge are pulled by it. calibtool
// fit on both must follow the true mapping as closely as on the whole view.
TEST(CalibFit_Accuracy, PartialViewsFitAsWellAsTheWholeView) {
    TempFolder folder;
    const CameraModel camera = wholeTargetCamera(true);
    const cv::Mat whole =
        renderTarget(exampleBoard(), kBoardPixelsPerUnit, kBoardMargin, camera, 0.8, 2.0);
    // The left part up to a slanted edge, and the right part from another one: the two overlap
    // in a band of the middle, and each edge cuts through squares and markers.
    cv::Mat left = whole.clone(), right = whole.clone();
    for (int row = 0; row < whole.rows; ++row) {
        const int edge = 600 + row / 8;
        left(cv::Rect(edge, row, whole.cols - edge, 1)).setTo(128);
        right(cv::Rect(0, row, edge - 90, 1)).setTo(128);
    }
    cv::imwrite(folder.file("left.png"), left);
    cv::imwrite(folder.file("right.png"), right);
    auto child = ChildProcess::start({"sh", "-c",
                                      "cd '" + folder.path() +
                                          "' && '" CALIBTOOL "' fit --squares 12x9 --square 20 "
                                          "--marker 15 --dict 4X4_100 --order 3 --out fit.cal "
                                          "left.png right.png > output.txt 2>&1"});
    ASSERT_NE(child, nullptr);
    const std::optional<int> status = child->waitForExit(std::chrono::seconds(120));
    const std::string output = folder.read("output.txt");
    std::printf("%s", output.c_str());
    ASSERT_EQ(status, 0) << output;
    const LoadedCalibration calibration(folder.file("fit.cal"));
    ASSERT_EQ(calibration.result(), 1);
    // Measured over the whole target's corners, as for the whole view.
    const Accuracy a = measure(calibration, camera, calibtool::findCorners(whole, exampleTarget()));
    std::printf("  two partial views against the true mapping: RMS %.4f px, worst %.4f px\n", a.rms,
                a.worst);
    EXPECT_GT(a.points, 1000);
    EXPECT_LT(a.rms, 0.03);
    EXPECT_LT(a.worst, 0.1);
}

// Corners found wrongly (a speck of dust, glare) are dropped by the rule and the rest fit as if
// they had not been there; corners that are merely noisy stay.
TEST(CalibFit_Outliers, WrongCornersAreDroppedAndTheRestKept) {
    const CameraModel camera = wholeTargetCamera(true);
    const cv::Mat image =
        renderTarget(exampleBoard(), kBoardPixelsPerUnit, kBoardMargin, camera, 0.8, 2.0);
    const std::vector<TargetCorner> clean = calibtool::findCorners(image, exampleTarget());
    ASSERT_EQ(clean.size(), 88u);
    const calibtool::FitOutcome good = calibtool::fitRejectingOutliers(clean, 3);
    ASSERT_EQ(good.status, calibtool::FitStatus::Ok) << good.problem;
    EXPECT_TRUE(good.outliers.empty());
    // Three corners moved by 0.6, 2 and 5 pixels.
    std::vector<TargetCorner> spoiled = clean;
    const struct {
        size_t index;
        double row, column;
    } moves[] = {{5, 0.6, 0}, {40, -1.2, 1.6}, {70, 3, -4}};
    for (const auto& m : moves) {
        spoiled[m.index].row += m.row;
        spoiled[m.index].column += m.column;
    }
    const calibtool::FitOutcome fitted = calibtool::fitRejectingOutliers(spoiled, 3);
    ASSERT_EQ(fitted.status, calibtool::FitStatus::Ok) << fitted.problem;
    EXPECT_EQ(fitted.outliers, (std::vector<size_t>{5, 40, 70}));
    ASSERT_EQ(fitted.outlierMisfits.size(), 3u);
    EXPECT_NEAR(std::hypot(fitted.outlierMisfits[2][0], fitted.outlierMisfits[2][1]), 5, 0.2);
    EXPECT_LT(fitted.residuals.largestPixels, good.residuals.largestPixels + 0.02);
    EXPECT_EQ(fitted.residuals.corners, 85);
}

// The report picture: written beside --out by default (fit.cal gives fit_report.png) or where
// --report says: the image reduced, corners used in green, those beside a cover in orange,
// misfits as yellow arrows.
TEST(CalibFit_Report, ShowsTheCornersUsedAndDropped) {
    TempFolder folder;
    const CameraModel camera = wholeTargetCamera(true);
    cv::Mat left =
        renderTarget(exampleBoard(), kBoardPixelsPerUnit, kBoardMargin, camera, 0.8, 2.0);
    for (int row = 0; row < left.rows; ++row)
        left(cv::Rect(640 + row / 8, row, left.cols - 640 - row / 8, 1)).setTo(128);
    // A 2560-pixel-wide copy: reduced to 1000 pixels in the report.
    cv::Mat wide;
    cv::resize(left, wide, cv::Size(), 2, 2, cv::INTER_CUBIC);
    cv::imwrite(folder.file("left.png"), wide);
    const std::string fit = "'" CALIBTOOL
                            "' fit --squares 12x9 --square 20 --marker 15 "
                            "--dict 4X4_100 ";
    for (const auto& [arguments, report] :
         {std::pair<std::string, std::string>{"--out fit.cal left.png", "fit_report.png"},
          {"--out fit.cal --report picture.png left.png", "picture.png"}}) {
        SCOPED_TRACE(report);
        auto child = ChildProcess::start(
            {"sh", "-c",
             "cd '" + folder.path() + "' && " + fit + arguments + " > output.txt 2>&1"});
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->waitForExit(std::chrono::seconds(120)), 0) << folder.read("output.txt");
        EXPECT_NE(folder.read("output.txt").find("report     " + report), std::string::npos)
            << folder.read("output.txt");
        const cv::Mat picture = cv::imread(folder.file(report), cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        EXPECT_LE(picture.cols, 1000);
        EXPECT_GT(picture.rows, 2 * 1024 * 1000 / 2560);
        const auto count = [&](cv::Scalar colour) {
            cv::Mat same;
            cv::inRange(picture, colour, colour, same);
            return cv::countNonZero(same);
        };
        EXPECT_GT(count({0, 200, 0}), 500) << "used corners, green";
        EXPECT_GT(count({0, 140, 255}), 50) << "corners beside the cover, orange";
        EXPECT_GT(count({0, 230, 255}), 50) << "misfit arrows, yellow";
        std::filesystem::remove(folder.file(report));
    }
    // A refused fit writes no report unless it was asked for by name.
    auto child = ChildProcess::start({"sh", "-c",
                                      "cd '" + folder.path() + "' && " + fit +
                                          "--max-rms 0.001 --out fit.cal left.png "
                                          "> output.txt 2>&1"});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->waitForExit(std::chrono::seconds(120)), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.file("fit_report.png")));
}

// Without the polynomial the same distorted view cannot be fitted that well: the accuracy
// above comes from the distortion model, not from a lenient measure.
TEST(CalibFit_Accuracy, DistortionNeedsThePolynomial) {
    TempFolder folder;
    const CameraModel camera = wholeTargetCamera(true);
    const std::vector<TargetCorner> corners = fitRendered(camera, 1, folder.file("fit.cal"));
    const LoadedCalibration calibration(folder.file("fit.cal"));
    const Accuracy a = measure(calibration, camera, corners);
    std::printf("  order 1 on the distorted view: RMS %.4f px, worst %.4f px\n", a.rms, a.worst);
    EXPECT_GT(a.worst, 0.5);
}

// The fitted file through the resampler: the target comes out upright and unmirrored, every
// corner where its object coordinates put it.
TEST(CalibFit_Resample, RectifiedTargetShowsCornersAtTheirObjectPositions) {
    TempFolder folder;
    const CameraModel camera = wholeTargetCamera(true);
    cv::Mat image;
    fitRendered(camera, 3, folder.file("fit.cal"), &image);
    // 2 output pixels per unit over the target's whole sheet of 240 x 180 units.
    constexpr double kPitch = 0.5;
    const int rows = int(180 / kPitch), columns = int(240 / kPitch);
    ResamplerHandle resampler = CreateResampler(folder.file("fit.cal").c_str(), image.rows,
                                                image.cols, 90, 120, 180, 240, 0, rows, columns);
    ASSERT_NE(resampler, nullptr);
    cv::Mat rectified(rows, columns, CV_8U);
    uint32_t length = uint32_t(rows * columns);
    ASSERT_NE(
        ResampleBuffer(resampler, image.data, image.rows, image.cols, 1, rectified.data, &length),
        nullptr);
    ReleaseResampler(resampler);
    // Output pixel (i, j) shows object (i, j) x pitch.
    const std::vector<TargetCorner> corners = calibtool::findCorners(rectified, exampleTarget());
    EXPECT_GE(corners.size(), 80u);
    double worst = 0;
    for (const TargetCorner& c : corners) {
        worst = std::max(worst, std::hypot(c.row * kPitch - c.down, c.column * kPitch - c.across));
    }
    std::printf("  rectified corners within %.4f units of their object positions\n", worst);
    EXPECT_LT(worst, 0.1);
    // The top-left square is black, the white gap beside it (around its marker) white.
    EXPECT_LT(rectified.at<uint8_t>(int(10 / kPitch), int(10 / kPitch)), 60);
    EXPECT_GT(rectified.at<uint8_t>(int(10 / kPitch), int(21.5 / kPitch)), 150);
}

// calibtool fit on files: exit status, messages, and no file written on failure.
TEST(CalibFit_Command, StatusAndMessages) {
    TempFolder folder;
    cv::Mat image = renderTarget(exampleBoard(), kBoardPixelsPerUnit, kBoardMargin,
                                 wholeTargetCamera(true), 0.8, 2.0);
    const CameraModel camera = wholeTargetCamera(true);
    cv::imwrite(folder.file("target.png"), image);
    cv::imwrite(folder.file("blank.png"), cv::Mat(200, 300, CV_8U, cv::Scalar(180)));
    // Three corners by three: the view around object (100, 120).
    const Pixel middle = camera.toPixel({100, 120});
    cv::imwrite(folder.file("few.png"),
                image(cv::Rect(int(middle.column) - 150, int(middle.row) - 150, 300, 300)));
    // One row of corners (down = 80) and the markers on either side of it, seen straight on:
    // every corner on one line. The markers reach 17.5 units (74 pixels) from the row, the
    // next rows of corners lie 85 pixels off.
    const CameraModel straight = CameraModel::make(4.25, 0, 0, 0, {90, 120}, 0, {0, 0});
    const cv::Mat straightImage =
        renderTarget(exampleBoard(), kBoardPixelsPerUnit, kBoardMargin, straight, 0.8, 2.0);
    const int line = int(std::lround(straight.toPixel({80, 120}).row));
    cv::imwrite(folder.file("line.png"),
                straightImage(cv::Rect(0, line - 79, straightImage.cols, 159)));
    folder.write("text.png", "not an image\n");
    // The view as a 10-bit camera stores it in a 16-bit PNG: samples 0 to 1023.
    cv::Mat tenBits;
    image.convertTo(tenBits, CV_16U, 4.0);
    cv::imwrite(folder.file("ten_bits.png"), tenBits);
    // The header of a PNG of 16000 x 16000 pixels (decoding it would take gigabytes).
    folder.write("huge.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x3e\x80\0\0\x3e\x80"
                                         "\x08\0\0\0\0",
                                         29));
    // The same view scaled to 0.7: the target is not where target.png shows it.
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(), 0.7, 0.7, cv::INTER_AREA);
    cv::imwrite(folder.file("scaled.png"), scaled);

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        const char* message;
    };
    const std::vector<std::string> target = {"--squares", "12x9",   "--square", "20",    "--marker",
                                             "15",        "--dict", "4X4_100",  "--out", "out.cal"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> all = target;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"good image", with({"target.png"}), 0, "residuals  RMS 0.0"},
        {"the outlier rule is printed", with({"target.png"}), 0,
         "outliers   0 dropped: misfit above max(3 x 1.4826 x median misfit, 0.25 px) = "},
        // Order 2 misses the 4 px of barrel distortion by up to a pixel: refused by default,
        // written within limits the user chose.
        {"several images",
         with({"target.png", "target.png", "--order", "2", "--max-rms", "0.5", "--max-error", "2"}),
         0, "176 used"},
        {"order too low for the lens", with({"target.png", "--order", "2"}), 1,
         "above --max-rms 0.3 px, largest 1.004 px above --max-error 1 px"},
        {"no target", with({"blank.png"}), 1, "found 0 corners; order 3 needs at least 20"},
        {"too few corners", with({"few.png"}), 1, "corners; order 3 needs at least 20"},
        {"corners on a line", with({"line.png", "--order", "1"}), 1, "ill-conditioned"},
        {"unreadable image", with({"text.png"}), 2, "cannot read the image 'text.png'"},
        {"missing image", with({"missing.png"}), 2, "cannot read the image"},
        {"no image", with({}), 2, "give one or more images"},
        {"order 5", with({"target.png", "--order", "5"}), 2, "--order needs 1, 2, 3 or 4"},
        {"16-bit image of a 10-bit camera", with({"ten_bits.png"}), 0, "ten_bits.png: 88 corners"},
        {"image too large", with({"huge.png"}), 2,
         "'huge.png' is 16000 x 16000 pixels; fit takes images of up to 100 megapixels"},
        {"images disagree", with({"target.png", "scaled.png"}), 1, "'scaled.png' shows the target"},
        {"origin beyond float's precision", with({"target.png", "--origin", "1e15,0"}), 1,
         "above --max-rms 0.3 px"},
        {"tight RMS limit", with({"target.png", "--max-rms", "0.001"}), 1,
         "above --max-rms 0.001 px"},
        {"tight largest limit", with({"target.png", "--max-error", "0.01"}), 1,
         "above --max-error 0.01 px"},
        {"limit not a number", with({"target.png", "--max-rms", "x"}), 2,
         "--max-rms needs a number of pixels above 0"},
        {"small dictionary",
         {"--squares", "12x9", "--square", "20", "--marker", "15", "--dict", "4X4_50", "--out",
          "out.cal", "target.png"},
         2,
         "needs 54 markers; dictionary 4X4_50 holds 50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(folder.file("out.cal"));
        std::filesystem::remove(folder.file("output.txt"));
        std::string script = "cd '" + folder.path() + "' && '" CALIBTOOL "' fit";
        for (const std::string& a : c.arguments) script += " '" + a + "'";
        auto child = ChildProcess::start({"sh", "-c", script + " > output.txt 2>&1"});
        ASSERT_NE(child, nullptr);
        const std::optional<int> status = child->waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value());
        std::ifstream in(folder.file("output.txt"));
        const std::string output((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
        EXPECT_EQ(*status, c.status) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        EXPECT_EQ(std::filesystem::exists(folder.file("out.cal")), c.status == 0) << output;
        if (c.status == 0) {
            const LoadedCalibration calibration(folder.file("out.cal"));
            EXPECT_EQ(calibration.result(), 1);
        }
    }
}

// Runs a shell script in folder; its exit status and its output (both streams).
std::pair<int, std::string> runScript(const TempFolder& folder, const std::string& script) {
    std::filesystem::remove(folder.file("output.txt"));
    auto child = ChildProcess::start(
        {"sh", "-c", "cd '" + folder.path() + "' && { " + script + "; } > output.txt 2>&1"});
    if (child == nullptr) return {-1, "cannot start sh"};
    const std::optional<int> status = child->waitForExit(std::chrono::seconds(120));
    return {status.value_or(-1), folder.read("output.txt")};
}

// A failed write at --out leaves whatever was there: a previous calibration when the file size
// limit stops the write, a folder, a read-only file. Nothing else appears beside it.
TEST(CalibFit_Command, FailedWriteKeepsWhatWasAtOut) {
    TempFolder folder;
    cv::imwrite(folder.file("target.png"),
                renderTarget(exampleBoard(), kBoardPixelsPerUnit, kBoardMargin,
                             wholeTargetCamera(false), 0.8, 2.0));
    const std::string fit = "'" CALIBTOOL
                            "' fit --squares 12x9 --square 20 --marker 15 "
                            "--dict 4X4_100 --out ";
    const std::string previous = "[Calib]\nModel=0\n";
    struct Case {
        const char* name;
        const char* prepare;  // shell commands that make what lies at out
        // Shell commands before calibtool runs. A limit of one block of 512 bytes leaves room
        // for the output, not for a calibration file (above 540 bytes).
        const char* limit;
        const char* message;
    };
    const Case cases[] = {
        {"file size limit", "printf '%s' \"$PREVIOUS\" > out.cal", "trap '' XFSZ; ulimit -f 1",
         "cannot write 'out.cal': File too large"},
        {"a folder", "mkdir out.cal", ":", "cannot write 'out.cal': it is a folder"},
        {"a read-only file", "printf '%s' \"$PREVIOUS\" > out.cal; chmod a-w out.cal", ":",
         "cannot write 'out.cal': it is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder.file("out.cal"));
        const auto [status, output] =
            runScript(folder, std::string("PREVIOUS='") + previous + "'; " + c.prepare + "; (" +
                                  c.limit + "; exec " + fit + "out.cal target.png)");
        EXPECT_EQ(status, 2) << output;
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        if (std::filesystem::is_directory(folder.file("out.cal")))
            EXPECT_TRUE(std::filesystem::is_empty(folder.file("out.cal")));
        else
            EXPECT_EQ(folder.read("out.cal"), "[Calib]\nModel=0\n");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"out.cal", "output.txt", "target.png"}));
    }
    // A good write replaces the previous file and keeps its permissions.
    std::filesystem::remove_all(folder.file("out.cal"));
    const auto [status, output] =
        runScript(folder, "printf old > out.cal; chmod 640 out.cal; " + fit + "out.cal target.png");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(folder.read("out.cal").find("[Calib]"), std::string::npos);
    EXPECT_EQ(
        std::filesystem::status(folder.file("out.cal")).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
            std::filesystem::perms::group_read);
}

}  // namespace
}  // namespace pralix::test
