// demogen: writes the demo's system folder (examples/demo): SimCam's scan images, flat-field
// references, calibration files, Mosaicor.ini and SimCam.ini.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "demo_model.h"
#include "image_file.h"

namespace {

bool writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pralix;
    if (argc != 2) {
        std::cerr
            << "usage: demogen FOLDER   (writes the demo's system folder, e.g. examples/demo)\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const demo::DemoSetup setup = demo::demoSetup();
    std::error_code error;
    bool ok = true;
    const auto report = [&](const std::string& problem) {
        std::cerr << "demogen: " << problem << "\n";
        ok = false;
    };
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
        if (!writeText(folder / demo::calibrationFile(camera), demo::calibrationText(camera)))
            report("cannot write " + (folder / demo::calibrationFile(camera)).string());
    }
    if (!writeText(folder / "Mosaicor.ini", demo::mosaicorIni(setup)))
        report("cannot write " + (folder / "Mosaicor.ini").string());
    if (!writeText(folder / "SimCam.ini", demo::simCamIni(setup)))
        report("cannot write " + (folder / "SimCam.ini").string());
    if (ok) std::cout << "demogen: wrote the demo into " << folder.string() << "\n";
    return ok ? 0 : 1;
}
