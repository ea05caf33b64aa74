// demogen: writes the demo's system folder (examples/demo): SimCam's scan images, flat-field
// references, the cameras' images of the calibration target and the calibration files fitted
// to them (as calibtool fit does), Mosaicor.ini, SimCam.ini and the flat-field folder's
// SimCam.ini.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "calib_fit.h"
#include "charuco_target.h"
#include "demo_model.h"
#include "image_file.h"

namespace {

// Builds a whole demo folder from the setup that demoSetup returns. main draws the calibration
// target once, then for each camera renders the scans, the flat field and a view of that target,
// and fits the calibration to the corners found in that same view. The ini files come last and do
// not depend on the fits. writeText opens its file in binary, so line ends stay as the text has
// them, and closes it before testing the stream, so that a failed last flush counts as a failure
// too.
bool writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

// Returns 0 after a full write or a help request, 1 when at least one problem was reported, and 2
// for a wrong command line, in which case nothing is written.
int main(int argc, char** argv) {
    using namespace pralix;
    constexpr const char* kUsage =
        "usage: demogen FOLDER   (writes the demo's system folder, e.g. examples/demo)\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    // A folder whose name starts with '-' is taken as a mistyped option, not written into.
    if (argc != 2 || argv[1][0] == '-' || argv[1][0] == '\0') {
        if (argc == 2) std::cerr << "demogen: unknown option '" << argv[1] << "'\n";
        std::cerr << kUsage;
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const demo::DemoSetup setup = demo::demoSetup();
    // With this argument create_directories returns its failure instead of throwing, so the run
    // can report it and go on. A folder that exists already is no error, so the demo can be
    // written over an earlier one.
    std::error_code error;
    bool ok = true;
    // Reporting does not stop the run; it only clears ok, which decides the last message and the
    // exit status.
    const auto report = [&](const std::string& problem) {
        std::cerr << "demogen: " << problem << "\n";
        ok = false;
    };
    // The printed target, 10 pixels per millimetre.
    const calibtool::TargetSpec spec{setup.targetSquaresAcross, setup.targetSquaresDown,
                                     setup.targetSquare, setup.targetMarker,
                                     setup.targetDictionary};
    constexpr double kTargetPixelsPerUnit = 10;
    constexpr int kTargetMargin = 50;
    const cv::Mat printed = calibtool::drawTarget(spec, kTargetPixelsPerUnit, kTargetMargin);
    // Takes the pixel pointer of printed, which keeps owning the memory, so printed must outlive
    // target. Scale and margin must be the ones drawTarget was given.
    const simcam::PrintedTarget target{printed.data,         printed.cols,  printed.rows,
                                       kTargetPixelsPerUnit, kTargetMargin, setup.targetOrigin};
    // The folders come first because opening a file for writing does not create missing ones.
    for (const char* sub : {"calibration", demo::kFlatFieldFolder}) {
        std::filesystem::create_directories(folder / sub, error);
        if (error) report("cannot create " + (folder / sub).string() + ": " + error.message());
    }
    for (const demo::DemoCamera& camera : setup.cameras) {
        std::filesystem::create_directories(folder / camera.name, error);
        if (error)
            report("cannot create " + (folder / camera.name).string() + ": " + error.message());
        for (int scan = 0; scan < setup.scans; ++scan) {
            const std::vector<uint8_t> image = demo::renderScan(setup, camera, scan);
            const std::string problem = host::writeImage(
                (folder / demo::scanFile(camera, scan)).string(),
                {camera.width, camera.height, 1, image.data()}, host::ImageFormat::Pnm);
            if (!problem.empty()) report(problem);
        }
        const std::vector<uint8_t> flat = demo::renderFlat(setup, camera);
        const std::string problem =
            host::writeImage((folder / demo::flatFile(camera)).string(),
                             {camera.width, camera.height, 1, flat.data()}, host::ImageFormat::Png);
        if (!problem.empty()) report(problem);
        // The calibration: the camera's image of the target, its corners, the fit.
        std::vector<uint8_t> view = demo::renderTarget(setup, camera, target);
        const std::string targetProblem =
            host::writeImage((folder / demo::targetFile(camera)).string(),
                             {camera.width, camera.height, 1, view.data()}, host::ImageFormat::Png);
        if (!targetProblem.empty()) report(targetProblem);
        // cv::Mat takes rows before columns, hence the height first. It wraps the bytes of view
        // without copying them, so view must stay alive and unresized while grey is in use.
        const cv::Mat grey(camera.height, camera.width, CV_8U, view.data());
        std::vector<calibtool::TargetCorner> corners = calibtool::findCorners(grey, spec);
        // findCorners gets only the image and the spec, so it cannot know where the target lies.
        // Adding the origin brings the corners into the setup's coordinates: with an origin of (5,
        // 20), a corner at down 10, across 30 becomes 15, 50.
        for (calibtool::TargetCorner& corner : corners) {
            corner.down += setup.targetOrigin.first;
            corner.across += setup.targetOrigin.second;
        }
        const calibtool::FitOutcome fit = calibtool::fitRejectingOutliers(corners, setup.fitOrder);
        // A camera whose fit fails gets no calibration file from this run, but its images are
        // already written, and the other cameras and the ini files still follow.
        if (fit.status != calibtool::FitStatus::Ok) {
            report(camera.name + ": " + fit.problem);
            continue;
        }
        std::cout << "demogen: " << camera.name << ": " << corners.size()
                  << " corners, residuals RMS " << fit.residuals.rmsPixels << " px, largest "
                  << fit.residuals.largestPixels << " px\n";
        if (!writeText(folder / demo::calibrationFile(camera),
                       calibtool::calibrationText(fit.calibration, fit.residuals)))
            report("cannot write " + (folder / demo::calibrationFile(camera)).string());
    }
    if (!writeText(folder / "Mosaicor.ini", demo::mosaicorIni(setup)))
        report("cannot write " + (folder / "Mosaicor.ini").string());
    if (!writeText(folder / "SimCam.ini", demo::simCamIni(setup)))
        report("cannot write " + (folder / "SimCam.ini").string());
    // Has the same file name as the one above but its own folder, so neither replaces the other.
    const std::filesystem::path flatIni = folder / demo::kFlatFieldFolder / "SimCam.ini";
    if (!writeText(flatIni, demo::flatFieldSimCamIni(setup)))
        report("cannot write " + flatIni.string());
    if (ok) std::cout << "demogen: wrote the demo into " << folder.string() << "\n";
    return ok ? 0 : 1;
}
