// The calibration workflow on SimCam's target cameras, run as docs/calibration.md writes it:
// board -> target cameras -> grab -> fit -> scanner -> rectified cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>

#include "charuco_target.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

// The shell block that follows the marker comment in docs/calibration.md, with its BIN and DIR
// lines pointing at this build and at folder.
std::string documentedScript(const std::string& folder) {
    std::ifstream doc(PRALIX_SOURCE_DIR "/docs/calibration.md");
    std::string line, script;
    bool marked = false, inside = false;
    while (std::getline(doc, line)) {
        if (!marked) {
            marked = line.rfind("<!-- The test SimulatedCalibration", 0) == 0;
        } else if (!inside) {
            inside = line == "```sh";
        } else if (line == "```") {
            return script;
        } else if (line.rfind("BIN=", 0) == 0) {
            script += "BIN='" PRALIX_BIN_DIR "'\n";
        } else if (line.rfind("DIR=", 0) == 0) {
            script += "DIR='" + folder + "'\n";
        } else {
            script += line + "\n";
        }
    }
    return {};
}

TEST(SimulatedCalibration, DocumentedWorkflowRectifiesTheBoard) {
    TempFolder folder;
    const std::string script = documentedScript(folder.file("system"));
    ASSERT_NE(script.find("calibtool fit"), std::string::npos) << "no marked block in the doc";
    folder.write("workflow.sh", script);
    const std::string log = folder.file("workflow.log");
    const int status = std::system(("cd '" PRALIX_SOURCE_DIR "' && bash -e '" +
                                    folder.file("workflow.sh") + "' > '" + log + "' 2>&1")
                                       .c_str());
    const std::string output = folder.read("workflow.log");
    ASSERT_EQ(status, 0) << output;
    // Both calibrations loaded: no line that a configuration is not used as written.
    EXPECT_EQ(output.find("not as configured"), std::string::npos) << output;
    // The rectified scanner image: object x 40..140 down, y 20..220 across, 0.25 per pixel.
    const cv::Mat scan =
        cv::imread(folder.file("system/scan/Scanner0001_0001.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(scan.cols, 800);
    ASSERT_EQ(scan.rows, 400);
    const std::vector<calibtool::TargetCorner> corners =
        calibtool::findCorners(scan, {12, 9, 20, 15, "4X4_100"});
    // The corners at x 60..120 and y 40..200 lie inside the image with room for the corner
    // search: 4 rows of 9.
    EXPECT_GE(corners.size(), 36u);
    int left = 0, right = 0;
    double worst = 0, sum = 0;
    for (const calibtool::TargetCorner& corner : corners) {
        const double x = 40 + corner.row * 0.25, y = 20 + corner.column * 0.25;
        const double miss = std::hypot(x - corner.down, y - corner.across);
        worst = std::max(worst, miss);
        sum += miss * miss;
        (corner.across < 120 ? left : right) += 1;
    }
    // Each camera's cell shows its part of the board, both in the one object frame.
    EXPECT_GE(left, 12);
    EXPECT_GE(right, 12);
    std::printf("  %zu corners in the scanner image, RMS %.4f mm, worst %.4f mm from their place\n",
                corners.size(), std::sqrt(sum / std::max<size_t>(corners.size(), 1)), worst);
    EXPECT_LT(worst, 0.1);
}

}  // namespace
}  // namespace pralix::test
