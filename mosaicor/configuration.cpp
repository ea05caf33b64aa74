// Reading scanner sections of "Mosaicor.ini" into scanners, and writing them back.
#include "configuration.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>

#include "calib_check.h"
#include "calib_file.h"
#include "config_values.h"
#include "debug_output.h"
#include "driver_binding.h"
#include "ini_file.h"
#include "paths.h"
#include "port_table.h"
#include "process_memory.h"
#include "scanner.h"
#include "text_format.h"

namespace pralix::mosaicor {

namespace {

// The address space still free, for messages about memory: "N MiB", or "an unknown amount".
std::string availableMemoryText() {
    const std::optional<uint64_t> available = availableAddressSpace();
    if (!available) return "an unknown amount";
    return formatText("%.0f MiB", static_cast<double>(*available) / 1048576.0);
}

// Bytes of a resampler's sample maps and taps for one region of rows x columns: 16 per pixel.
uint64_t regionBytes(int64_t rows, int64_t columns) {
    return 16 * static_cast<uint64_t>(std::max<int64_t>(rows, 0)) *
           static_cast<uint64_t>(std::max<int64_t>(columns, 0));
}

// The scanner's first images still need memory after the open: the taps each resampler derives
// from its maps at its first image (8 bytes per output pixel of the selected calibration set).
// Refused here, with what it needs and what is free, rather than failing image after image.
bool firstImagesFit(const Scanner& scanner) {
    uint64_t needs = 0;
    for (const auto& camera : scanner.cameras) {
        const ImageSize output = camera->outputSize();
        needs += regionBytes(output.height, output.width) / 2;
    }
    const std::optional<uint64_t> available = availableAddressSpace();
    if (!available || *available >= needs) return true;
    if (scanner.driver != nullptr) {
        scanner.driver->message(formatText(
            "%s: not enough memory for the first images: they need %.0f MiB more, %s of address "
            "space available\n",
            scanner.name.c_str(), static_cast<double>(needs) / 1048576.0,
            availableMemoryText().c_str()));
    }
    return false;
}

constexpr const char* kDefaultFilterLibrary = "PralixImageFilter.dll";
constexpr const char* kDefaultResampleLibrary = "PralixResample.dll";
constexpr int kMaxFifo = 255;

// Size / pitch rounded half away from zero (the float quotient widened to double), when the
// result is a pixel count from 0 to INT32_MAX.
std::optional<int32_t> resampledCount(float size, float pitch) {
    const double count = std::round(static_cast<double>(size / pitch));
    if (!(count >= 0.0 && count <= INT32_MAX)) return std::nullopt;  // NaN fails too
    return static_cast<int32_t>(count);
}

// The scanner section's keys that the camera sections build on.
struct ScannerKeys {
    std::string filterLibrary;    // Config FilterDLL
    std::string resampleLibrary;  // Config ResampleDLL
    int cameras = 1;
    FloatPair size;
    FloatPair pitch;
    int threaded = 1;
};

// What carries over from one calibration section to the next, and from camera to camera.
struct RunningValues {
    int resampleMode = 0;
    FloatPair topLeft;
};

// Why a port cannot be a member camera of scanner, as the word of the message, or null when
// it can: "port" for a number that is no port index, "driver" for a port that is not open as a
// pass-through port (also the scanner's own).
const char* invalidPortWord(const Scanner& scanner, int port) {
    if (port < 0) return "port";
    if (port >= kPortCount)
        return portTable[port % kPortCount].driver != nullptr ? "port" : "driver";
    const PortEntry& entry = portTable[port];
    if (port == scanner.portIndex || entry.driver == nullptr || entry.scanner != nullptr)
        return "driver";
    return nullptr;
}

// A calibration file that loads but does not map as it says (a polynomial that is not applied,
// numbers that are not finite) is used as the resampler loads it; one line says what is wrong.
void reportCalibrationProblems(const CameraDriver& host, const std::string& section,
                               const std::string& calibFile, int port) {
    Calib calib{};  // zeroed, as __initCalib leaves it
    CalibMatrix pose{};
    std::vector<std::string> problems;
    bool loaded = true;
    try {
        loaded = calib::loadCalibFile(calibFile.c_str(), &calib, &pose) != 0;
        if (loaded) problems = calib::calibrationProblems(calib, pose);
    } catch (const std::bad_alloc&) {
        loaded = true;  // short of memory: the resampler's own load decides
        problems.clear();
    }
    std::free(calib.poly);  // the loader allocates it with malloc, as __freeCalib frees it
    if (!loaded) {
        // The resampler reads the file with the same loader: it runs uncalibrated.
        host.message(
            formatText("%s: calibration of port %d not used as written: %s does not "
                       "load; its images are not rectified\n",
                       section.c_str(), port, calibFile.c_str()));
        return;
    }
    if (problems.empty()) return;
    std::string text;
    for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
    host.message(formatText("%s: calibration %s for port %d: %s\n", section.c_str(),
                            calibFile.c_str(), port, text.c_str()));
}

// The calibration sets of one camera: the camera section, then "%s.Calib%d" with K = 1, 2, ...
// until a section has neither Prefilter nor CalibFile. False when an output buffer cannot be
// had (the message is out).
bool loadCalibrations(const IniFile& ini, Scanner& scanner, ScannerCamera& camera,
                      const std::string& section, const std::string& cameraSection,
                      const ScannerKeys& keys, RunningValues& running) {
    const CameraDriver& host = *scanner.driver;
    const int port = camera.portIndex;
    std::string calibSection = cameraSection;
    std::string prefilter = readPath(ini, calibSection, "Prefilter", host.systemPath);
    std::string options = ini.readString(calibSection, "PrefilterOptions", "", 31);
    std::string calibFile = readPath(ini, calibSection, "CalibFile", host.systemPath);
    FloatPair lastSize{0.0f, 0.0f};
    for (int k = 0;; ++k) {
        if (k >= 1 && prefilter.empty() && calibFile.empty()) break;

        if (!prefilter.empty() && fileExists(prefilter)) {
            const std::string library =
                ini.readString(calibSection, "FilterDLL", keys.filterLibrary, 1023);
            camera.prefilters.push_back(bindFilter(library, prefilter, options));
        } else {
            if (!prefilter.empty()) {
                host.explain(formatText("%s: missing prefilter %s for port %d\n", section.c_str(),
                                        prefilter.c_str(), port),
                             formatText("%s: prefilter of port %d not used as written: %s does "
                                        "not exist; its images are not flat-field corrected\n",
                                        section.c_str(), port, prefilter.c_str()));
            }
            camera.prefilters.push_back(nullptr);
        }
        if (!calibFile.empty() && !fileExists(calibFile)) {
            host.explain(formatText("%s: missing calibratrion %s for port %d\n", section.c_str(),
                                    calibFile.c_str(), port),
                         formatText("%s: calibration of port %d not used as written: %s does "
                                    "not exist; its images are not rectified\n",
                                    section.c_str(), port, calibFile.c_str()));
        } else if (!calibFile.empty()) {
            reportCalibrationProblems(host, section, calibFile, port);
        }

        const std::string library =
            ini.readString(calibSection, "ResampleDLL", keys.resampleLibrary, 1023);
        const std::string centers = ini.readString(calibSection, "Centers", "", 255);
        const std::string angles = ini.readString(calibSection, "Angles", "", 127);
        const float angle =
            static_cast<float>(std::atof(ini.readString(calibSection, "Angle", "0", 31).c_str()));
        running.resampleMode = ini.readInt(calibSection, "ResampleMode", running.resampleMode);
        running.topLeft =
            readPoint(ini, calibSection, "TopLeft", running.topLeft.first, running.topLeft.second);
        const FloatPair size = readPoint(ini, calibSection, "Size", keys.size.first,
                                         keys.size.second / static_cast<float>(keys.cameras));
        lastSize = size;

        // The x extent sets the rows, the y extent the columns: member images lie side by
        // side along y in the assembled image.
        const float centerX = running.topLeft.first + size.first * 0.5f;
        const float centerY = running.topLeft.second + size.second * 0.5f;
        const auto rows = resampledCount(size.first, keys.pitch.first);
        const auto columns = resampledCount(size.second, keys.pitch.second);
        if (!rows || !columns || !mosaicor::imageBytes(*columns, *rows, camera.bytesPerPixel)) {
            host.message(formatText(
                "%s: resampled image size out of range for port %d, (%gx%g) %d bit\n",
                section.c_str(), port, static_cast<double>(size.second / keys.pitch.second),
                static_cast<double>(size.first / keys.pitch.first), camera.bytesPerPixel * 8));
            return false;
        }

        // The resampler makes its sample maps (8 bytes per output pixel) when it is created and
        // its taps (8 more) at its first image: a set that cannot have them is refused here,
        // with what it needs and what is free, rather than failing image after image.
        if (const std::optional<uint64_t> available = availableAddressSpace();
            available && *available < regionBytes(*rows, *columns)) {
            host.message(formatText(
                "%s: not enough memory for the resampler of port %d, (%dx%d): its maps need "
                "about %.0f MiB, %s of address space available\n",
                section.c_str(), port, static_cast<int>(*columns), static_cast<int>(*rows),
                static_cast<double>(regionBytes(*rows, *columns)) / 1048576.0,
                availableMemoryText().c_str()));
            return false;
        }
        camera.calibrations.push_back(bindResampler(library, calibFile, camera.height, camera.width,
                                                    centerX, centerY, size.first, size.second,
                                                    *rows, *columns, angle));
        ResamplerBinding& binding = *camera.calibrations.back();
        if (camera.calibrations.size() == 1) {
            camera.selectCalibration(0);
            if (!camera.output) {
                const ImageSize output = camera.outputSize();
                host.message(
                    formatText("%s: no memory for the image of port %d, (%lldx%lld) "
                               "%d bit\n",
                               section.c_str(), port, static_cast<long long>(output.width),
                               static_cast<long long>(output.height), camera.bytesPerPixel * 8));
                return false;
            }
        }
        if (binding.SetResampleMode != nullptr)
            binding.SetResampleMode(binding.handle, static_cast<uint32_t>(running.resampleMode));
        parsePointList(centers, binding.centers);
        parseFloatList(angles, binding.angles);
        const int offsetX = ini.readInt(calibSection, "CropOffset_x", 0);
        const int offsetY = ini.readInt(calibSection, "CropOffset_y", 0);
        const int sizeX = ini.readInt(calibSection, "CropSize_x", 0);
        const int sizeY = ini.readInt(calibSection, "CropSize_y", 0);
        if (binding.SetCrop != nullptr)
            binding.SetCrop(binding.handle, offsetX, offsetY, sizeX, sizeY);

        calibSection = formatText("%s.Calib%d", cameraSection.c_str(), k + 1);
        prefilter = readPath(ini, calibSection, "Prefilter", host.systemPath);
        options = ini.readString(calibSection, "PrefilterOptions", "", 31);
        calibFile = readPath(ini, calibSection, "CalibFile", host.systemPath);
    }
    // The next camera's field starts where this one's (last) field ends along y, in object
    // units like TopLeft itself.
    running.topLeft.second += lastSize.second;
    return true;
}

// Fifo of a camera section, clamped to 0 to 255 with a message when it lies outside.
uint32_t readFifo(const IniFile& ini, const Scanner& scanner, const std::string& cameraSection,
                  int port) {
    const int fifo = ini.readInt(cameraSection, "Fifo", 0);
    const int used = std::clamp(fifo, 0, kMaxFifo);
    if (used != fifo) {
        scanner.driver->explain(
            formatText("%s: Fifo %d for port %d out of range 0 to %d, %d used\n",
                       scanner.name.c_str(), fifo, port, kMaxFifo, used),
            formatText("%s: Fifo of port %d not used as written: %d lies "
                       "outside 0 to %d, %d used\n",
                       scanner.name.c_str(), port, fifo, kMaxFifo, used));
    }
    return static_cast<uint32_t>(used);
}

}  // namespace

std::string configPath(const std::string& systemPath) {
    return joinPath(systemPath, kConfigFileName);
}

void writeFirstStartConfig(CameraDriver& cameraDriver, const std::string& path) {
    // The placeholder tells the user which key names the camera driver library.
    IniFile(path).writeString(kConfigSection, "CameraDriver", "<cameradriver.dll>");
    Scanner scanner(&cameraDriver, "Scanner0001", 0, 0);
    writeScannerConfig(scanner, scanner.name);
}

bool loadScannerConfig(Scanner& scanner, const std::string& section) {
    if (scanner.driver == nullptr) return false;
    const CameraDriver& host = *scanner.driver;
    const std::string path = configPath(host.systemPath);
    const IniFile ini(path);

    ScannerKeys keys;
    keys.filterLibrary = ini.readString(kConfigSection, "FilterDLL", kDefaultFilterLibrary, 1023);
    keys.resampleLibrary =
        ini.readString(kConfigSection, "ResampleDLL", kDefaultResampleLibrary, 1023);
    const int configMode = ini.readInt(kConfigSection, "ResampleMode", 0);

    RunningValues running;
    running.resampleMode = ini.readInt(section, "ResampleMode", configMode);
    keys.cameras = ini.readInt(section, "Cameras", 1);
    const int scans = ini.readInt(section, "Scans", 1);
    const int overlap = ini.readInt(section, "Overlap", 0);
    const int activeGrabTimeout = ini.readInt(section, "ActiveGrabTimeout", 0);
    const int minScans = ini.readInt(section, "MinScans", 0);
    running.topLeft = readPoint(ini, section, "TopLeft", 0.0f, 0.0f);
    keys.size = readPoint(ini, section, "Size", 100.0f, 120.0f);
    keys.pitch = readPoint(ini, section, "Pitch", 1.0f, 1.0f);
    const std::string passThru = ini.readString(section, "PassThru", "1,-1", 255);
    const int active = ini.readInt(section, "Active", 0);
    keys.threaded = ini.readInt(section, "Threaded", 1);

    for (int n = 1; n <= keys.cameras; ++n) {
        const std::string cameraSection = formatText("%s.Camera%d", section.c_str(), n);
        const int port = ini.readInt(cameraSection, "Port", -1);
        if (const char* word = invalidPortWord(scanner, port)) {
            host.explain(formatText("%s: invalid %s for port %d in %s\n", section.c_str(), word,
                                    port, path.c_str()),
                         formatText("%s: camera %d not used as written: Port %d in %s is not a "
                                    "camera port the host has open; the scanner does not open\n",
                                    section.c_str(), n, port, path.c_str()));
            // The open has failed. A section without Port is where the camera sections end:
            // reading on would only repeat this message up to a mistyped Cameras count.
            if (ini.readString(cameraSection, "Port", "", 31).empty()) break;
            continue;
        }
        const PortEntry& entry = portTable[port];
        scanner.cameras.push_back(std::make_unique<ScannerCamera>(&scanner, scanner.driver, port,
                                                                  entry.width, entry.height));
        ScannerCamera& camera = *scanner.cameras.back();
        if (!camera.hasRing()) {
            host.message(formatText("%s: camera image too big for port %d, (%dx%d) %d bit\n",
                                    section.c_str(), port, camera.width, camera.height,
                                    camera.bytesPerPixel * 8));
            return false;
        }
        scanner.setScans(static_cast<unsigned>(scanner.scans));

        camera.fifo = readFifo(ini, scanner, cameraSection, port);
        if (camera.fifo >= camera.ringSize) {
            camera.freeBuffers();
            if (!camera.allocateRing(camera.fifo + 1)) {
                host.message(formatText("%s: no memory for %u images of port %d, (%dx%d) %d bit\n",
                                        section.c_str(), camera.fifo + 1, port, camera.width,
                                        camera.height, camera.bytesPerPixel * 8));
                return false;
            }
        }
        camera.threaded = ini.readInt(cameraSection, "Threaded", keys.threaded != 0 ? 1 : 0) != 0;

        if (!loadCalibrations(ini, scanner, camera, section, cameraSection, keys, running))
            return false;
    }

    const bool hasImage = scanner.setScans(static_cast<unsigned>(scans));
    scanner.activeGrabTimeout = activeGrabTimeout;
    scanner.minScans = minScans;
    scanner.overlap =
        static_cast<int32_t>(static_cast<unsigned>(overlap) % static_cast<unsigned>(scanner.scans));
    scanner.setPassThru(passThru);
    scanner.active = active != 0;
    return hasImage && static_cast<int64_t>(scanner.cameras.size()) == keys.cameras &&
           firstImagesFit(scanner);
}

int writeScannerConfig(Scanner& scanner, const std::string& section) {
    if (scanner.driver == nullptr) return 1;
    const std::string path = configPath(scanner.driver->systemPath);
    const IniFile ini(path);
    // A write that fails (a read-only file) fails for every key: one line says so.
    bool failed = false;
    // Keys not taken from the scanner are read with their defaults and written back: existing
    // values stay (integers in plain decimal), missing ones appear with their defaults. The
    // read limits are the loader's, so nothing the loader would read is cut.
    const auto put = [&ini, &failed](const std::string& s, const char* key,
                                     const std::string& value) {
        if (!ini.writeString(s, key, value)) failed = true;
    };
    const auto keepText = [&ini, &put](const std::string& s, const char* key,
                                       const char* defaultValue, size_t limit) {
        put(s, key, ini.readString(s, key, defaultValue, limit));
    };
    const auto keepInt = [&ini, &put](const std::string& s, const char* key, int defaultValue) {
        put(s, key, std::to_string(ini.readInt(s, key, defaultValue)));
    };
    const auto putInt = [&put](const std::string& s, const char* key, long long value) {
        put(s, key, std::to_string(value));
    };

    keepText(kConfigSection, "CameraDriver", "", 2047);
    keepText(kConfigSection, "FilterDLL", kDefaultFilterLibrary, 1023);
    keepText(kConfigSection, "ResampleDLL", kDefaultResampleLibrary, 1023);
    keepInt(kConfigSection, "ResampleMode", 1);
    keepInt(kConfigSection, "Verbose", 0);

    putInt(section, "Cameras", static_cast<long long>(scanner.cameras.size()));
    putInt(section, "Scans", scanner.scans);
    putInt(section, "Overlap", scanner.overlap);
    putInt(section, "ActiveGrabTimeout", scanner.activeGrabTimeout);
    putInt(section, "MinScans", scanner.minScans);
    writePoint(ini, section, "Scale", 1.0f, 1.0f);
    writePoint(ini, section, "TopLeft", 0.0f, 0.0f);
    writePoint(ini, section, "Size", 100.0f, 120.0f);
    writePoint(ini, section, "Pitch", 1.0f, 1.0f);
    keepText(section, "PassThru", "1,-1", 511);
    putInt(section, "Active", scanner.active ? 1 : 0);
    keepInt(section, "Threaded", 1);

    if (!scanner.cameras.empty()) {
        for (size_t n = 1; n <= scanner.cameras.size(); ++n) {
            const std::string cameraSection =
                formatText("%s.Camera%u", section.c_str(), static_cast<unsigned>(n));
            putInt(cameraSection, "Port", scanner.cameras[n - 1]->portIndex);
            keepText(cameraSection, "Prefilter", "", 1023);
            keepText(cameraSection, "CalibFile", "", 1023);
        }
    } else {
        const std::string cameraSection = formatText("%s.Camera%d", section.c_str(), 1);
        keepInt(cameraSection, "Port", 0);
        keepText(cameraSection, "Prefilter", "", 1023);
        keepText(cameraSection, "CalibFile", "", 1023);
    }
    if (failed) {
        outputDebugString(
            ("Mosaicor: cannot write " + path + ": " + section + "'s settings are not saved\n")
                .c_str());
    }
    return 1;
}

}  // namespace pralix::mosaicor
