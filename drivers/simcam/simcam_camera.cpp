// Camera settings from "SimCam.ini", PNG/PGM/PPM image folders, and the pattern renderer.
#include "simcam_camera.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ini_file.h"
#include "paths.h"
#include "simcam_pattern.h"
#include "simcam_view.h"
#include "text_compare.h"

namespace pralix::simcam {

namespace {

// An image file's 8-bit grey or RGB samples (binary PGM, PPM or PNG).
struct PnmImage {
    int width = 0;
    int height = 0;
    // 1 for grey or 3 for R, G, B. The samples lie row by row without padding, so their count is
    // width x height x channels.
    int channels = 0;
    std::vector<uint8_t> samples;
};

// Skips blanks and comments from '#' to the end of the line, then reads decimal digits. On success
// at stands just behind the last digit read, ready for the next call; without a digit the result
// is false and number keeps its value.
bool readPnmNumber(const std::string& data, size_t& at, int& number) {
    while (at < data.size()) {
        if (data[at] == '#') {
            while (at < data.size() && data[at] != '\n') ++at;
        } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
        } else {
            break;
        }
    }
    if (at >= data.size() || !std::isdigit(static_cast<unsigned char>(data[at]))) return false;
    long value = 0;
    // Growth stops once the value has seven digits, so it is at most 9999999 and cannot overflow a
    // 32-bit long or the int it is stored in.
    while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])) &&
           value < 1000000)
        value = value * 10 + (data[at++] - '0');
    number = static_cast<int>(value);
    return true;
}

bool readPnm(const std::string& path, PnmImage& image, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields empty data and is therefore refused by the signature
    // check below.
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 2 || data[0] != 'P' || (data[1] != '5' && data[1] != '6')) {
        problem = "not a binary PGM or PPM file";
        return false;
    }
    image.channels = data[1] == '5' ? 1 : 3;
    size_t at = 2;
    int maxValue = 0;
    // The three header numbers are read in file order; the short-circuit stops at the first that
    // fails. Requiring at to lie before the end guarantees that there is a byte to step over
    // afterwards, so the subtraction in the length check cannot wrap.
    if (!readPnmNumber(data, at, image.width) || !readPnmNumber(data, at, image.height) ||
        !readPnmNumber(data, at, maxValue) || at >= data.size() || image.width <= 0 ||
        image.height <= 0 || maxValue <= 0 || maxValue > 255) {
        problem = "unreadable header (only 8-bit samples are read)";
        return false;
    }
    ++at;  // the single blank after the largest value
    // Counted in 64 bits: on a 32-bit target a product of two header numbers can wrap.
    const uint64_t samples = static_cast<uint64_t>(image.width) *
                             static_cast<uint64_t>(image.height) *
                             static_cast<uint64_t>(image.channels);
    // A 4x2 colour image needs 4 x 2 x 3 = 24 bytes from here on. Bytes after the last pixel are
    // ignored.
    if (static_cast<uint64_t>(data.size() - at) < samples) {
        problem = "file ends before its last pixel";
        return false;
    }
    // The narrowing loses nothing, because the count has just been found to be no larger than what
    // the file's data holds.
    const size_t bytes = static_cast<size_t>(samples);
    image.samples.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                         data.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    return true;
}

// An 8-bit PNG as grey or RGB samples (palette, 16-bit and alpha images converted by libpng;
// alpha dropped against black).
bool readPng(const std::string& path, PnmImage& image, std::string& problem) {
    // libpng's simplified interface reads in two steps: the begin call checks the version and
    // reads the header, and the finish call decodes into whatever format has been set in between.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        problem = std::string("not a readable PNG file (") + png.message + ")";
        return false;
    }
    const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    // Setting the format here is what makes libpng convert while decoding. A grey file stays at
    // one sample per pixel, and neither choice has an alpha channel.
    png.format = colour ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.channels = colour ? 3 : 1;
    const uint64_t samples =
        static_cast<uint64_t>(png.width) * png.height * static_cast<uint64_t>(image.channels);
    // Checked before the buffer is allocated, since the size comes straight from the header.
    // Leaving between the two steps means that libpng's read state has to be freed here.
    if (png.width > 65535 || png.height > 65535 || samples > static_cast<uint64_t>(INT32_MAX)) {
        png_image_free(&png);
        problem = "image too large";
        return false;
    }
    image.samples.resize(static_cast<size_t>(samples));
    png_color black{0, 0, 0};
    // A row stride of 0 means rows packed without padding, which is how samples was sized. The
    // colour given is the background that transparent pixels are blended with, so a fully
    // transparent one becomes black.
    if (png_image_finish_read(&png, &black, image.samples.data(), 0, nullptr) == 0) {
        problem = std::string("unreadable PNG data (") + png.message + ")";
        png_image_free(&png);
        return false;
    }
    return true;
}

bool readImageFile(const std::filesystem::path& path, PnmImage& image, std::string& problem) {
    // The extension alone selects the PNG reader, in upper or lower case. Any other name goes to
    // readPnm, which refuses data that does not start with P5 or P6.
    if (equalsIgnoringCase(path.extension().string(), ".png"))
        return readPng(path.string(), image, problem);
    return readPnm(path.string(), image, problem);
}

// Converts to the camera's pixel layout: grey to B = G = R, RGB to grey as (R + 2G + B) / 4,
// and a fourth byte of 255 at 32 bits.
std::vector<uint8_t> convert(const PnmImage& image, int bytesPerPixel) {
    const size_t pixels = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    std::vector<uint8_t> out(pixels * static_cast<size_t>(bytesPerPixel));
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* s = &image.samples[i * static_cast<size_t>(image.channels)];
        uint8_t* d = &out[i * static_cast<size_t>(bytesPerPixel)];
        const uint8_t r = s[0];
        // A grey image has one sample per pixel, so that sample stands in for green and blue as
        // well; reading s[1] or s[2] would take the neighbouring pixels.
        const uint8_t g = image.channels == 3 ? s[1] : s[0];
        const uint8_t b = image.channels == 3 ? s[2] : s[0];
        if (bytesPerPixel == 1) {
            // R 200, G 100, B 40 gives (200 + 200 + 40) / 4 = 110. The sum is formed as int and is
            // at most 1020, so the result fits in a byte.
            d[0] = image.channels == 1 ? s[0] : static_cast<uint8_t>((r + 2 * g + b) / 4);
        } else {
            d[0] = b;
            d[1] = g;
            d[2] = r;
            if (bytesPerPixel == 4) d[3] = 255;
        }
    }
    return out;
}

bool hasImageExtension(const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    return equalsIgnoringCase(extension, ".pgm") || equalsIgnoringCase(extension, ".ppm") ||
           equalsIgnoringCase(extension, ".png");
}

// The folder's images in name order. Without Width and Height in SimCam.ini (sizeFromFiles)
// the camera takes the size of the first readable file; files of another size are left out.
void loadFolder(CameraConfig& camera, const std::string& folder, bool sizeFromFiles,
                std::vector<std::string>& problems) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> files;
    // With the error code passed, a folder that cannot be opened gives an empty range instead of
    // an exception. The camera then gets two messages, this one and the one about having no usable
    // image.
    for (const auto& item : fs::directory_iterator(folder, error)) {
        if (item.is_regular_file(error) && hasImageExtension(item.path()))
            files.push_back(item.path());
    }
    if (error) problems.push_back("SimCam: " + camera.name + ": cannot read folder " + folder);
    // The order of a directory listing is unspecified. Sorting fixes which frame renderImage shows
    // for a given image number.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        PnmImage image;
        std::string problem;
        // A file that cannot be read is reported and skipped, so one bad file does not cost the
        // camera its other images.
        if (!readImageFile(file, image, problem)) {
            problems.push_back("SimCam: " + file.string() + ": " + problem);
            continue;
        }
        // The frame list stays empty until a file is accepted, so a file refused for its size
        // below leaves the choice to the next one. The file that sets the size then passes the
        // comparison with it and becomes the first frame.
        if (sizeFromFiles && camera.frames.empty()) {
            // The same bound as a configured size: an image's bytes must fit in 31 bits.
            if (image.width > 65535 || image.height > 65535 ||
                static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height) *
                        static_cast<uint64_t>(camera.bytesPerPixel()) >
                    static_cast<uint64_t>(INT32_MAX)) {
                problems.push_back("SimCam: " + file.string() + ": unusable size " +
                                   std::to_string(image.width) + "x" +
                                   std::to_string(image.height));
                continue;
            }
            camera.width = image.width;
            camera.height = image.height;
        }
        // All frames must have the camera's size, because renderImage copies a whole frame into
        // the caller's buffer without checking its length.
        if (image.width != camera.width || image.height != camera.height) {
            problems.push_back("SimCam: " + file.string() + ": size " +
                               std::to_string(image.width) + "x" + std::to_string(image.height) +
                               " differs from camera " + camera.name);
        } else {
            // Converted once while loading, so that delivering a frame later is a plain copy.
            camera.frames.push_back(convert(image, camera.bytesPerPixel()));
        }
    }
    if (camera.frames.empty())
        problems.push_back("SimCam: " + camera.name + ": no usable image in " + folder);
}

// "Uniform" (a grey value, 0 to 255) and "Lighting" (falloff;rowGradient;columnGradient).
void readUniformTarget(const IniFile& ini, const std::string& section, CameraConfig& camera,
                       std::vector<std::string>& problems) {
    const std::string uniform = ini.readString(section, "Uniform", "", 63);
    if (!uniform.empty()) {
        char* end = nullptr;
        const double grey = std::strtod(uniform.c_str(), &end);
        // Refuses text without a number, text after the number ("12a") and values out of range.
        // The range test is written as a negation so that NaN, which fails both comparisons, is
        // refused too. Fractions such as 128.5 are accepted.
        if (end == uniform.c_str() || *end != '\0' || !(grey >= 0 && grey <= 255)) {
            problems.push_back("SimCam: " + camera.name +
                               ": Uniform must be a grey value from 0 to 255, not " + uniform);
        } else {
            // A value of 0 or more makes renderImage draw the uniform target ahead of any loaded
            // frame or pattern.
            camera.uniform = grey;
        }
    }
    const std::string lighting = ini.readString(section, "Lighting", "", 255);
    if (!lighting.empty()) {
        double values[3] = {0, 0, 0};
        const char* at = lighting.c_str();
        bool ok = true;
        for (int i = 0; i < 3 && ok; ++i) {
            char* end = nullptr;
            values[i] = std::strtod(at, &end);
            // The first two numbers must end at a ';' and the third at the end of the text.
            // "0.2;0.1" fails at its second number, which meets the end instead of a ';'. The loop
            // then stops, so the pointer advanced past the terminator is not read.
            ok = end != at && *end == (i < 2 ? ';' : '\0');
            at = end + 1;
        }
        if (!ok) {
            problems.push_back("SimCam: " + camera.name +
                               ": Lighting must be FALLOFF;ROWGRADIENT;COLUMNGRADIENT, not " +
                               lighting + "; even light taken");
        } else {
            // Assigned only when all three numbers were read, so a partly readable text changes
            // nothing.
            camera.lighting = {values[0], values[1], values[2]};
        }
    }
}

// Numbers separated by ';', as many as values holds; false for any other text or a number that
// is not finite.
bool readNumbers(const std::string& text, std::vector<double>& values) {
    // The size of values on entry is the count expected: with two, "1;2" is accepted, while "1"
    // and "1;2;3" are not. After a failure values may be partly overwritten, so callers must not
    // use them.
    const char* at = text.c_str();
    for (size_t i = 0; i < values.size(); ++i) {
        char* end = nullptr;
        values[i] = std::strtod(at, &end);
        // strtod also accepts "inf" and "nan", hence the test for finite numbers. An empty text
        // fails because nothing is consumed.
        if (end == at || !std::isfinite(values[i]) || *end != (i + 1 < values.size() ? ';' : '\0'))
            return false;
        at = end + 1;
    }
    return true;
}

// A camera that photographs a printed target lying in the object plane (keys Target,
// TargetPixelsPerUnit, TargetOrigin, TargetBackground, View, Distortion): its one image is
// rendered here with the demo's camera model and the camera's Lighting. A value that cannot be
// used leaves the camera without an image, so that it cannot be opened rather than show a
// picture other than the one configured.
void loadTarget(const IniFile& ini, const std::string& section, const std::string& systemPath,
                CameraConfig& camera, std::vector<std::string>& problems) {
    const std::string prefix = "SimCam: " + camera.name + ": ";
    // A refusal clears this flag but does not end the function, so several bad keys and an
    // unreadable image are all reported in one run. The flag is tested before anything is
    // rendered.
    bool ok = true;
    const auto refuse = [&](const std::string& problem) {
        problems.push_back(prefix + problem + "; the camera cannot be opened");
        ok = false;
    };
    // Reads a key that must hold exactly count numbers. Bad text is refused and gives an empty
    // vector, so the range checks below test for empty before they index.
    const auto read = [&](const char* key, size_t count, const char* form, const char* fallback) {
        std::vector<double> values(count);
        const std::string text = ini.readString(section, key, fallback, 255);
        if (!readNumbers(text, values)) {
            refuse(std::string(key) + " must be " + form + ", not '" + text + "'");
            values.clear();
        }
        return values;
    };
    const std::vector<double> pixelsPerUnit = read("TargetPixelsPerUnit", 1, "a number", "10");
    const std::vector<double> origin = read("TargetOrigin", 2, "X;Y", "0;0");
    const std::vector<double> background = read("TargetBackground", 1, "a number", "0.25");
    // The lower bound follows from r (1 + Distortion r²), which must keep growing out to the
    // corners. At -0.2 it turns back at r = 1 / sqrt(0.6), about 1.29 half widths, just beyond the
    // corner of a 4:3 image at 1.25.
    const std::vector<double> distortion = read("Distortion", 1, "a number", "0");
    if (!pixelsPerUnit.empty() && !(pixelsPerUnit[0] > 0))
        refuse("TargetPixelsPerUnit must be above 0");
    if (!background.empty() && !(background[0] >= 0 && background[0] <= 1))
        refuse("TargetBackground must be a reflectance from 0 to 1");
    // Below -0.2 the image of a pincushion lens folds over within the image corners.
    if (!distortion.empty() && !(distortion[0] >= -0.2 && distortion[0] <= 0.5))
        refuse("Distortion must be from -0.2 to 0.5");
    const std::string path =
        isAbsolutePath(camera.target) ? camera.target : joinPath(systemPath, camera.target);
    PnmImage image;
    std::string problem;
    if (!readImageFile(path, image, problem)) refuse(path + ": " + problem);
    // From here on the vectors hold the expected number of values and the image has been read, so
    // they can be used without further tests.
    if (!ok) return;
    // The print is reduced to one grey byte per pixel. The target refers to this buffer through a
    // pointer, so the buffer must live until the view has been sampled.
    const std::vector<uint8_t> print = convert(image, 1);
    const PrintedTarget target{print.data(),     image.width, image.height,
                               pixelsPerUnit[0], 0,           Point{origin[0], origin[1]}};
    std::vector<double> view(4);
    const std::string viewText = ini.readString(section, "View", "", 255);
    if (viewText.empty()) {
        // The target's centre at the image centre, not turned, the whole target over 90 % of
        // the image's width or height.
        const double down = image.height / pixelsPerUnit[0];
        // A 400x300 print at 10 pixels per unit is 30 units down and 40 across. On a 64x48 camera
        // both ratios are 0.625, so the scale is 0.625 / 0.9, about 0.694 units per pixel. With
        // the origin at 0;0 the view is centred on 15;20: X runs down the rows and Y across the
        // columns. The larger ratio decides, so that the whole print fits.
        const double across = image.width / pixelsPerUnit[0];
        view = {origin[0] + down / 2, origin[1] + across / 2, 0,
                std::max(down / camera.height, across / camera.width) / 0.9};
    } else if (!readNumbers(viewText, view) || !(view[3] > 0)) {
        // The flag was tested earlier, so a refusal at this point has to return by itself;
        // otherwise the rendering would go on with an unusable scale.
        refuse("View must be X;Y;DEGREES;UNITS_PER_PIXEL with UNITS_PER_PIXEL above 0, not '" +
               viewText + "'");
        return;
    }
    // Pixels normalised by half the image width around the centre, as the lighting is: the
    // pixel r half widths from the centre sees the object point r (1 + Distortion r²) away.
    const double halfWidth = camera.width / 2.0;
    // Lengths are passed in half widths. For 64x48 the fourth argument is 2 x 64 / 64 + 1 = 3,
    // well beyond the corner at 1.25; using the longer side keeps it beyond the corner for upright
    // images too.
    const Lens lens =
        makeLens(camera.width, camera.height, halfWidth,
                 2.0 * std::max(camera.width, camera.height) / camera.width + 1, {view[0], view[1]},
                 view[2], static_cast<float>(distortion[0]), view[3]);
    // The first function gives the reflectance at an object point, the second the light at a
    // pixel. The reflectance starts as the background, which remains wherever printedReflectance
    // does not write a value.
    std::vector<double> light = sampleView(
        lens, camera.width, camera.height,
        [&](Point object) {
            double reflectance = background[0];
            printedReflectance(target, object, reflectance);
            return reflectance;
        },
        [&](int row, int column) {
            return lightAt(camera.lighting, camera.width, camera.height, row, column);
        });
    // Blurred while the values are still floating point, so that rounding to grey bytes happens
    // once, at the end.
    blurView(light, camera.width, camera.height);
    PnmImage shown;
    shown.width = camera.width;
    shown.height = camera.height;
    shown.channels = 1;
    shown.samples.resize(light.size());
    for (size_t i = 0; i < light.size(); ++i) shown.samples[i] = greyByte(light[i]);
    // The grey picture passes through convert to get the camera's pixel size, with the grey
    // repeated in B, G and R. As it is the camera's single frame, renderImage finds it for every
    // image number.
    camera.frames.push_back(convert(shown, camera.bytesPerPixel()));
}

}  // namespace

std::vector<CameraConfig> readCameras(const std::string& systemPath, int count,
                                      std::vector<std::string>& problems) {
    const IniFile ini(joinPath(systemPath, "SimCam.ini"));
    std::vector<CameraConfig> cameras;
    // Sections are numbered from 1. Each pass adds one camera whatever its settings, so the result
    // has count entries in section order and problems are reported beside it rather than by
    // leaving a camera out.
    for (int i = 1; i <= count; ++i) {
        const std::string section = "Camera" + std::to_string(i);
        CameraConfig camera;
        camera.name = ini.readString(section, "Name", "Cam" + std::to_string(i), 255);
        camera.width = ini.readInt(section, "Width", 64);
        camera.height = ini.readInt(section, "Height", 48);
        camera.bitsPerPixel = ini.readInt(section, "BitsPerPixel", 8);
        camera.pattern = ini.readString(section, "Pattern", "ramp", 31);
        camera.value = ini.readInt(section, "Value", 0);
        // The default seed is the camera's number, so cameras without a Seed key get different
        // ones.
        camera.seed = static_cast<uint32_t>(ini.readInt(section, "Seed", i));
        camera.folder = ini.readString(section, "Folder", "", 1023);
        camera.target = ini.readString(section, "Target", "", 1023);
        camera.framePeriod = std::max(0, ini.readInt(section, "FramePeriod", 0));
        camera.synchronous = ini.readInt(section, "Synchronous", 0) != 0;
        camera.failRow = ini.readInt(section, "FailRow", -1);
        camera.dropImage = ini.readInt(section, "DropImage", -1);
        camera.delay = std::max(0, ini.readInt(section, "Delay", 0));
        camera.failCallback = ini.readInt(section, "FailCallback", 0) != 0;
        const auto rate = [&](const char* key) {
            // Text that is not a number counts as 0, and the result is limited to the range 0 to
            // 1: "2" gives 1, "-1" gives 0.
            const double value = std::atof(ini.readString(section, key, "0", 31).c_str());
            return std::clamp(value, 0.0, 1.0);
        };
        camera.faultRowRate = rate("FaultRowRate");
        camera.faultLoseRate = rate("FaultLoseRate");
        camera.faultTwiceRate = rate("FaultTwiceRate");
        camera.faultOpenRate = rate("FaultOpenRate");
        camera.faultDelayMax = std::max(0, ini.readInt(section, "FaultDelayMax", 0));
        camera.faultSeed = static_cast<uint32_t>(ini.readInt(section, "FaultSeed", i));
        readUniformTarget(ini, section, camera, problems);
        // Settled before the size is checked, because that check multiplies by the bytes per
        // pixel.
        if (camera.bitsPerPixel != 8 && camera.bitsPerPixel != 24 && camera.bitsPerPixel != 32) {
            problems.push_back("SimCam: " + camera.name +
                               ": BitsPerPixel must be 8, 24 or 32; 8 taken");
            camera.bitsPerPixel = 8;
        }
        // An image's byte count must fit in 31 bits (what a host's buffer size holds), counted
        // in 64 bits so that it cannot wrap on a 32-bit target.
        if (camera.width <= 0 || camera.height <= 0 || camera.width > 65535 ||
            camera.height > 65535 ||
            static_cast<uint64_t>(camera.width) * static_cast<uint64_t>(camera.height) *
                    static_cast<uint64_t>(camera.bytesPerPixel()) >
                static_cast<uint64_t>(INT32_MAX)) {
            // For example, 30000x30000 fits at 8 bits with 900 million bytes but not at 24 bits
            // with 2700 million. Both sides are replaced together, even if just one of them was
            // out of range.
            problems.push_back("SimCam: " + camera.name + ": unusable size " +
                               std::to_string(camera.width) + "x" + std::to_string(camera.height) +
                               ", 64x48 taken");
            camera.width = 64;
            camera.height = 48;
        }
        // Compared without regard to case and stored as written, so renderImage has to compare the
        // same way.
        if (!equalsIgnoringCase(camera.pattern, "ramp") &&
            !equalsIgnoringCase(camera.pattern, "flat")) {
            problems.push_back("SimCam: " + camera.name + ": unknown pattern " + camera.pattern +
                               ", ramp taken");
            camera.pattern = "ramp";
        }
        // Loading comes last because it depends on the pixel size, the image size and the lighting
        // settled above; frames are converted to the first and rendered or checked against the
        // second.
        if (!camera.target.empty()) {
            if (!camera.folder.empty()) {
                problems.push_back("SimCam: " + camera.name +
                                   ": Target and Folder both given; Target taken");
                camera.folder.clear();
            }
            loadTarget(ini, section, systemPath, camera, problems);
        } else if (!camera.folder.empty()) {
            const std::string folder =
                isAbsolutePath(camera.folder) ? camera.folder : joinPath(systemPath, camera.folder);
            // The keys are read again as text, since the numbers above no longer show whether they
            // were given. Both must be absent: with Width=640 alone the height stays at its
            // default and only 640x48 files are accepted.
            const bool sizeFromFiles = ini.readString(section, "Width", "", 31).empty() &&
                                       ini.readString(section, "Height", "", 31).empty();
            loadFolder(camera, folder, sizeFromFiles, problems);
        }
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

void renderImage(const CameraConfig& camera, uint32_t n, uint8_t* out) {
    // The sources are tried in a fixed order: uniform target, loaded frames, flat pattern, ramp.
    // Whichever is used, out must have room for a whole image of the camera.
    if (camera.uniform >= 0) {
        const int bpp = camera.bytesPerPixel();
        for (int y = 0; y < camera.height; ++y) {
            for (int x = 0; x < camera.width; ++x) {
                const uint8_t value =
                    uniformByte(camera.uniform, camera.lighting, camera.width, camera.height, y, x);
                // Colour images get the same value in B, G and R; the fourth byte at 32 bits is
                // 255, as in convert.
                for (int k = 0; k < bpp; ++k) *out++ = k < 3 ? value : 255;
            }
        }
        return;
    }
    if (!camera.frames.empty()) {
        // The frames repeat in a cycle: with three of them, image 7 shows frame 1. The test for an
        // empty list also keeps the remainder from dividing by zero.
        const auto& frame = camera.frames[n % camera.frames.size()];
        std::memcpy(out, frame.data(), frame.size());
        return;
    }
    if (equalsIgnoringCase(camera.pattern, "flat")) {
        // The lowest eight bits of the value are used, so 266 gives 10 and -1 gives 255. The fill
        // covers the fourth byte of 32-bit pixels as well.
        std::memset(out, camera.value & 0xFF, camera.imageBytes());
        return;
    }
    const uint32_t bpp = static_cast<uint32_t>(camera.bytesPerPixel());
    // The nesting of row, column and byte matches the packed layout, so out simply moves forward
    // and ends just behind the image. The image number enters each byte's calculation along with
    // the seed and the position.
    for (uint32_t y = 0; y < static_cast<uint32_t>(camera.height); ++y) {
        for (uint32_t x = 0; x < static_cast<uint32_t>(camera.width); ++x) {
            for (uint32_t k = 0; k < bpp; ++k) *out++ = rampByte(camera.seed, n, x, y, k);
        }
    }
}

}  // namespace pralix::simcam
