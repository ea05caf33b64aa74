// SimCam: deterministic images, synchronous and threaded delivery, faults, the call log.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "completion_recorder.h"
#include "driver_library.h"
#include "message_recorder.h"
#include "simcam_pattern.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

using simcam::rampByte;

// SimCam loaded and initialized on a system folder holding the given SimCam.ini.
class SimCamTest : public ::testing::Test {
protected:
    void start(const std::string& ini) {
        folder_.write("SimCam.ini", ini);
        ASSERT_TRUE(simCam_.isLoaded());
        MessageRecorder::instance().reset();
        ASSERT_EQ(simCam_.initialize(folder_.path().c_str(), MessageRecorder::procedure), 1);
        simCam_.command(0, "clearlog");
        CompletionRecorder::instance().reset();
    }
    void TearDown() override {
        if (simCam_.isLoaded()) simCam_.finalize();
    }
    // Opens port with the camera name and registers the recorder; returns (width, height).
    std::pair<int, int> open(int port, const char* name) {
        int info[2] = {0, 0};
        EXPECT_EQ(simCam_.openZeqPort(0, port, name, info), 1);
        EXPECT_EQ(simCam_.setCompleteCallback(0, port, CompletionRecorder::callback), 1);
        return {info[0], info[1]};
    }
    // Every row of the port's current image.
    std::vector<uint8_t> image(int port, int width, int height, int bytesPerPixel) {
        std::vector<uint8_t> bytes(static_cast<size_t>(width * height * bytesPerPixel));
        for (int row = 0; row < height; ++row) {
            EXPECT_EQ(simCam_.getZeqGrabRow(
                          0, port, &bytes[static_cast<size_t>(row * width * bytesPerPixel)], row, 0,
                          width - 1),
                      1);
        }
        return bytes;
    }

    TempFolder folder_;
    DriverLibrary simCam_{"SimCam.so"};
};

std::vector<uint8_t> ramp(uint32_t seed, uint32_t n, int width, int height, int bytesPerPixel) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < bytesPerPixel; ++k)
                bytes.push_back(rampByte(seed, n, static_cast<uint32_t>(x),
                                         static_cast<uint32_t>(y), static_cast<uint32_t>(k)));
    return bytes;
}

struct DepthCase {
    const char* name;
    int bitsPerPixel;
    friend void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }
};

class SimCamDepth : public SimCamTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(SimCamDepth, SynchronousImagesArePredictableByteForByte) {
    const int bits = GetParam().bitsPerPixel;
    start(
        "[SimCam]\nCameras=1\n[Camera1]\nName=A\nWidth=7\nHeight=5\nSeed=3\nSynchronous=1\n"
        "BitsPerPixel=" +
        std::to_string(bits) + "\n");
    const auto [width, height] = open(2, "A");
    ASSERT_EQ(width, 7);
    ASSERT_EQ(height, 5);
    EXPECT_EQ(simCam_.property(2, "PixelSize"), bits);
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(simCam_.doZeqGrab(0, 2), 1);
        // Reported on this thread before doZeqGrab returned.
        const auto calls = CompletionRecorder::instance().calls();
        ASSERT_EQ(calls.size(), n + 1);
        EXPECT_EQ(calls.back().port, 2);
        EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
        EXPECT_EQ(image(2, 7, 5, bits / 8), ramp(3, n, 7, 5, bits / 8)) << "image " << n;
    }
    EXPECT_EQ(simCam_.property(2, "GrabCount"), 3);
    EXPECT_EQ(simCam_.property(2, "ImageNumber"), 2);
}

INSTANTIATE_TEST_SUITE_P(SimCam, SimCamDepth,
                         ::testing::Values(DepthCase{"Grey8", 8}, DepthCase{"Bgr24", 24},
                                           DepthCase{"Bgra32", 32}));

TEST_F(SimCamTest, NamesCountsAndOpenFailures) {
    start("[SimCam]\nCameras=2\nPorts=8\n[Camera1]\nName=A\n[Camera2]\nName=B\nFailCallback=1\n");
    EXPECT_EQ(simCam_.getZeqNoOfSupportedCameras(), 2);
    EXPECT_EQ(simCam_.names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(simCam_.getZeqMaxNoOfPorts(0), 8);
    int info[2] = {0, 0};
    EXPECT_EQ(simCam_.openZeqPort(0, 1, "a", info), 0);  // names are exact
    EXPECT_EQ(simCam_.openZeqPort(0, 8, "A", info), 0);  // beyond Ports
    EXPECT_EQ(simCam_.openZeqPort(0, 1, "A", info), 1);
    EXPECT_EQ(info[0], 64);
    EXPECT_EQ(info[1], 48);
    EXPECT_EQ(simCam_.openZeqPort(0, 1, "B", info), 0);  // already open
    EXPECT_EQ(simCam_.openZeqPort(0, 2, "B", info), 1);
    EXPECT_EQ(simCam_.setCompleteCallback(0, 2, CompletionRecorder::callback), 0);
    EXPECT_EQ(simCam_.getZeqGrabRow(0, 1, info, 0, 0, 0), 0);  // no image yet
    EXPECT_EQ(simCam_.doZeqGrab(0, 5), 0);                     // not open
}

TEST_F(SimCamTest, InjectedFaults) {
    start(
        "[SimCam]\nCameras=1\n[Camera1]\nName=A\nWidth=4\nHeight=8\nSynchronous=1\nFailRow=5\n"
        "DropImage=1\n");
    open(0, "A");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
    // Image 1 was produced but not reported.
    EXPECT_EQ(CompletionRecorder::instance().calls().size(), 2u);
    EXPECT_EQ(simCam_.property(0, "ImageCount"), 3);
    uint8_t row[4];
    EXPECT_EQ(simCam_.getZeqGrabRow(0, 0, row, 4, 0, 3), 1);
    EXPECT_EQ(simCam_.getZeqGrabRow(0, 0, row, 5, 0, 3), 0);
    EXPECT_EQ(simCam_.setProperty(0, 0, "FailRow", -1), 1);
    EXPECT_EQ(simCam_.getZeqGrabRow(0, 0, row, 5, 0, 3), 1);
    EXPECT_EQ(row[0], rampByte(1, 2, 0, 5, 0));
    EXPECT_EQ(simCam_.getZeqGrabRow(0, 0, row, 8, 0, 3), 0);  // outside the image
    EXPECT_EQ(simCam_.getZeqGrabRow(0, 0, row, 0, 2, 4), 0);
    int low = 0, high = 0;
    EXPECT_EQ(simCam_.getPropertyRange(0, 0, "FailRow", &low, &high), 1);
    EXPECT_EQ(high, 7);
}

// The random faults of SimCam.ini, each at a rate of 1 on a camera of its own so that the
// outcome is certain, and counted by kind.
TEST_F(SimCamTest, RandomFaultsAtFullRate) {
    start(
        "[SimCam]\nCameras=5\nPorts=8\n"
        "[Camera1]\nName=Rows\nWidth=4\nHeight=2\nSynchronous=1\nFaultRowRate=1\n"
        "[Camera2]\nName=Lose\nWidth=4\nHeight=2\nSynchronous=1\nFaultLoseRate=1\n"
        "[Camera3]\nName=Twice\nWidth=4\nHeight=2\nSynchronous=1\nFaultTwiceRate=1.0\n"
        "[Camera4]\nName=Late\nWidth=4\nHeight=2\nSynchronous=1\nFaultDelayMax=30\n"
        "[Camera5]\nName=Shut\nFaultOpenRate=1\n");
    EXPECT_EQ(simCam_.command(0, "faults"), "rows=0;lost=0;twice=0;delayed=0;opens=0");
    open(0, "Rows");
    open(1, "Lose");
    open(2, "Twice");
    open(3, "Late");
    int info[2];
    EXPECT_EQ(simCam_.openZeqPort(0, 4, "Shut", info), 0);
    ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
    uint8_t row[4];
    EXPECT_EQ(simCam_.getZeqGrabRow(0, 0, row, 0, 0, 3), 0);
    ASSERT_EQ(simCam_.doZeqGrab(0, 1), 1);
    ASSERT_EQ(simCam_.doZeqGrab(0, 2), 1);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(simCam_.doZeqGrab(0, 3), 1);
    int ports[4] = {0, 0, 0, 0};
    for (const auto& call : CompletionRecorder::instance().calls()) ++ports[call.port];
    EXPECT_EQ(ports[0], 1);
    EXPECT_EQ(ports[1], 0);  // produced, never reported
    EXPECT_EQ(ports[2], 2);  // one image, reported twice
    EXPECT_EQ(ports[3], 10);
    EXPECT_EQ(simCam_.property(2, "ImageCount"), 1);
    const std::string counts = simCam_.command(0, "faults");
    EXPECT_EQ(counts.substr(0, counts.find(";delayed=")), "rows=1;lost=1;twice=1");
    EXPECT_NE(counts.find(";delayed="), std::string::npos);
    EXPECT_NE(counts.substr(counts.find(";delayed=")), ";delayed=0;opens=1");  // some delayed
    EXPECT_EQ(counts.substr(counts.rfind(";opens=")), ";opens=1");
}

TEST_F(SimCamTest, FlatPatternAndImageFolder) {
    // Two grey 3x2 images and a 3x2 colour image; one file of the wrong size is skipped.
    std::filesystem::create_directories(folder_.file("img"));
    std::filesystem::create_directories(folder_.file("rgb"));
    folder_.write("img/a.pgm", std::string("P5\n# first\n3 2\n255\n") + "\x01\x02\x03\x04\x05\x06");
    folder_.write("img/b.pgm", std::string("P5 3 2 255 ") + "\x0A\x0B\x0C\x0D\x0E\x0F");
    folder_.write("img/c.pgm", std::string("P5 2 2 255 ") + "\x00\x00\x00\x00");
    folder_.write("rgb/a.ppm", std::string("P6 3 2 255\n") + std::string("\x10\x20\x30", 3) +
                                   std::string(15, '\x01'));
    start(
        "[SimCam]\nCameras=3\n[Camera1]\nName=F\nWidth=3\nHeight=2\nSynchronous=1\nFolder=img\n"
        "[Camera2]\nName=C\nWidth=3\nHeight=2\nBitsPerPixel=24\nSynchronous=1\nFolder=rgb\n"
        "[Camera3]\nName=P\nWidth=3\nHeight=2\nSynchronous=1\nPattern=flat\nValue=200\n");
    open(0, "F");
    open(1, "C");
    open(2, "P");
    const std::vector<uint8_t> a = {1, 2, 3, 4, 5, 6}, b = {10, 11, 12, 13, 14, 15};
    for (const auto& expected : {a, b, a}) {
        ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
        EXPECT_EQ(image(0, 3, 2, 1), expected);
    }
    ASSERT_EQ(simCam_.doZeqGrab(0, 1), 1);
    const auto colour = image(1, 3, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(colour.begin(), colour.begin() + 3),
              (std::vector<uint8_t>{0x30, 0x20, 0x10}));  // B, G, R
    ASSERT_EQ(simCam_.doZeqGrab(0, 2), 1);
    EXPECT_EQ(image(2, 3, 2, 1), std::vector<uint8_t>(6, 200));
}

// PNG files as a folder camera's images (what calibtool board writes), and a folder camera
// without Width and Height takes the size of its first image; a file of another size is left out.
TEST_F(SimCamTest, PngFolderTakesItsSizeFromTheFirstImage) {
    std::filesystem::create_directories(folder_.file("png"));
    const auto writePng = [&](const char* name, int width, int height, uint32_t format,
                              const std::vector<uint8_t>& samples) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(width);
        png.height = static_cast<png_uint_32>(height);
        png.format = format;
        ASSERT_NE(png_image_write_to_file(&png, folder_.file(name).c_str(), 0, samples.data(), 0,
                                          nullptr),
                  0);
    };
    const std::vector<uint8_t> grey = {1, 2, 3, 4, 5, 6, 7, 8};  // 4 x 2
    writePng("png/1.png", 4, 2, PNG_FORMAT_GRAY, grey);
    std::vector<uint8_t> rgb;  // 4 x 2, pixel i = (i, 2i, 3i)
    for (uint8_t i = 0; i < 8; ++i) rgb.insert(rgb.end(), {i, uint8_t(2 * i), uint8_t(3 * i)});
    writePng("png/2.png", 4, 2, PNG_FORMAT_RGB, rgb);
    writePng("png/3.png", 2, 2, PNG_FORMAT_GRAY, {9, 9, 9, 9});
    start(
        "[SimCam]\nCameras=2\n[Camera1]\nName=G\nSynchronous=1\nFolder=png\n"
        "[Camera2]\nName=C\nBitsPerPixel=24\nSynchronous=1\nFolder=png\n");
    EXPECT_EQ(open(0, "G"), std::make_pair(4, 2));
    EXPECT_EQ(open(1, "C"), std::make_pair(4, 2));
    ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
    EXPECT_EQ(image(0, 4, 2, 1), grey);
    ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
    std::vector<uint8_t> greyOfRgb;  // (R + 2G + B) / 4
    for (int i = 0; i < 8; ++i) greyOfRgb.push_back(static_cast<uint8_t>((i + 4 * i + 3 * i) / 4));
    EXPECT_EQ(image(0, 4, 2, 1), greyOfRgb);
    ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
    EXPECT_EQ(image(0, 4, 2, 1), grey);  // the 2 x 2 file was left out
    ASSERT_EQ(simCam_.doZeqGrab(0, 1), 1);
    ASSERT_EQ(simCam_.doZeqGrab(0, 1), 1);
    const auto colour = image(1, 4, 2, 3);
    EXPECT_EQ(std::vector<uint8_t>(colour.begin() + 3, colour.begin() + 6),
              (std::vector<uint8_t>{3, 2, 1}));  // pixel 1 as B, G, R
}

// An image must fit in 2 GiB - 1 bytes, on 32-bit targets as on 64-bit ones (a size computed in
// 32 bits would wrap): larger sizes fall back to 64 x 48, as other unusable sizes do. The third
// camera is exactly 2 GiB.
TEST_F(SimCamTest, ImageSizesBeyondTwoGibibytesAreRefused) {
    start(
        "[SimCam]\nCameras=5\n"
        "[Camera1]\nName=A\nWidth=65535\nHeight=65535\nBitsPerPixel=32\n"
        "[Camera2]\nName=B\nWidth=46341\nHeight=46341\n"
        "[Camera3]\nName=C\nWidth=32768\nHeight=16384\nBitsPerPixel=32\n"
        "[Camera4]\nName=E\nWidth=65535\nHeight=2\nBitsPerPixel=24\nSynchronous=1\n");
    EXPECT_EQ(open(0, "A"), std::make_pair(64, 48));
    EXPECT_EQ(open(1, "B"), std::make_pair(64, 48));
    EXPECT_EQ(open(2, "C"), std::make_pair(64, 48));
    // The widest rows stay usable.
    EXPECT_EQ(open(3, "E"), std::make_pair(65535, 2));
    ASSERT_EQ(simCam_.doZeqGrab(0, 3), 1);
    EXPECT_EQ(image(3, 65535, 2, 3), ramp(4, 0, 65535, 2, 3));
}

// A uniform target under the camera's lighting replaces its images: the light falls off with
// the distance from the centre (in half image widths) and changes along rows and columns.
TEST_F(SimCamTest, UniformTargetUnderItsLighting) {
    std::filesystem::create_directories(folder_.file("img"));
    folder_.write("img/a.pgm", std::string("P5 8 4 255 ") + std::string(32, '\x01'));
    start(
        "[SimCam]\nCameras=3\n"
        "[Camera1]\nName=U\nWidth=8\nHeight=4\nSynchronous=1\nFolder=img\nUniform=200.5\n"
        "Lighting=0.5;0.2;-0.3\n"
        "[Camera2]\nName=C\nWidth=8\nHeight=4\nBitsPerPixel=32\nSynchronous=1\nUniform=100\n"
        "[Camera3]\nName=E\nWidth=8\nHeight=4\nSynchronous=1\nUniform=300\n"
        "Lighting=0.5;x;0\n");
    open(0, "U");
    open(1, "C");
    open(2, "E");
    std::vector<uint8_t> expected;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const double u = (y - 1.5) / 4, v = (x - 3.5) / 4;
            const double light =
                (1 - 0.5 * (u * u + v * v)) * (1 + 0.2 * (y / 3.0 - 0.5) - 0.3 * (x / 7.0 - 0.5));
            expected.push_back(static_cast<uint8_t>(std::lround(200.5 * light)));
        }
    }
    for (int n = 0; n < 2; ++n) {
        ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
        EXPECT_EQ(image(0, 8, 4, 1), expected) << "image " << n;
    }
    EXPECT_EQ(expected[0], 115);  // the corner: 200.5 (1 - 0.5 * 0.906) (1 - 0.1 + 0.15)
    // Even light by default; colour pixels are grey, the fourth byte 255.
    ASSERT_EQ(simCam_.doZeqGrab(0, 1), 1);
    const std::vector<uint8_t> colour = image(1, 8, 4, 4);
    for (size_t i = 0; i < colour.size(); ++i) EXPECT_EQ(colour[i], i % 4 == 3 ? 255 : 100);
    // An unusable grey leaves the camera's own pattern.
    ASSERT_EQ(simCam_.doZeqGrab(0, 2), 1);
    EXPECT_EQ(image(2, 8, 4, 1), ramp(3, 0, 8, 4, 1));
}

// A target camera photographs a printed image lying in the object plane. The print: 40 x 20
// pixels, its top-left quadrant black, the rest white; the cameras are 80 x 40 pixels, so that
// a view that swapped rows and columns, or mirrored either, would show the black elsewhere.
TEST_F(SimCamTest, TargetCameraShowsThePrintWhereItsViewPutsIt) {
    std::string print;
    for (int row = 0; row < 20; ++row)
        for (int column = 0; column < 40; ++column)
            print += row < 10 && column < 20 ? '\x00' : '\xFF';
    folder_.write("print.pgm", "P5 40 20 255\n" + print);
    // 1: 2 print pixels per unit, the print's corner at (100, 200): it covers x 100..110,
    // y 200..220, which View shows exactly, 0.25 units per pixel. 2: the same print seen whole
    // by default, 24 bits per pixel, the light rising down the rows. 3: turned by 180 degrees.
    const std::string common = "Width=80\nHeight=40\nSynchronous=1\nTarget=print.pgm\n";
    start("[SimCam]\nCameras=3\n[Camera1]\nName=A\n" + common +
          "TargetPixelsPerUnit=2\nTargetOrigin=100;200\nView=105;210;0;0.25\n"
          "[Camera2]\nName=B\nBitsPerPixel=24\nLighting=0;0.5;0\n" +
          common + "[Camera3]\nName=C\n" + common +
          "TargetPixelsPerUnit=2\nTargetOrigin=100;200\nView=105;210;180;0.25\n");
    EXPECT_TRUE(MessageRecorder::instance().lines().empty());
    open(0, "A");
    open(1, "B");
    open(2, "C");
    // Printed black reflects 0.06, white 0.85, the background around the print 0.25.
    constexpr uint8_t kBlack = 15, kWhite = 217;
    ASSERT_EQ(simCam_.doZeqGrab(0, 0), 1);
    const std::vector<uint8_t> a = image(0, 80, 40, 1);
    const auto at = [](const std::vector<uint8_t>& bytes, int row, int column, int depth = 1) {
        return bytes[static_cast<size_t>((row * 80 + column) * depth)];
    };
    EXPECT_EQ(at(a, 5, 10), kBlack);
    EXPECT_EQ(at(a, 5, 70), kWhite);
    EXPECT_EQ(at(a, 30, 10), kWhite);
    EXPECT_EQ(at(a, 30, 70), kWhite);
    // The quadrant's edges lie between rows 19 and 20 and columns 39 and 40; the blur spreads
    // them over one pixel each side.
    EXPECT_EQ(at(a, 18, 10), kBlack);
    EXPECT_EQ(at(a, 21, 10), kWhite);
    EXPECT_EQ(at(a, 5, 38), kBlack);
    EXPECT_EQ(at(a, 5, 41), kWhite);
    // Seen whole: 90 % of the image (0.5556 units per pixel), the background around it.
    ASSERT_EQ(simCam_.doZeqGrab(0, 1), 1);
    const std::vector<uint8_t> b = image(1, 80, 40, 3);
    // The light at a row, blurred as the scene is: (1 2 1) / 4, the edge rows repeated.
    const auto light = [](int row) {
        const auto even = [](int r) { return 1 + 0.5 * (std::clamp(r, 0, 39) / 39.0 - 0.5); };
        return (even(row - 1) + 2 * even(row) + even(row + 1)) / 4;
    };
    EXPECT_EQ(at(b, 0, 0, 3), std::lround(0.25 * 255 * light(0)));
    EXPECT_EQ(at(b, 39, 79, 3), std::lround(0.25 * 255 * light(39)));
    EXPECT_EQ(at(b, 8, 20, 3), std::lround(0.06 * 255 * light(8)));
    EXPECT_EQ(at(b, 30, 60, 3), std::lround(0.85 * 255 * light(30)));
    EXPECT_EQ(b[3 * (30 * 80 + 60) + 1], at(b, 30, 60, 3));  // grey: B = G = R
    // Turned half round: the black quadrant at the bottom right.
    ASSERT_EQ(simCam_.doZeqGrab(0, 2), 1);
    const std::vector<uint8_t> c = image(2, 80, 40, 1);
    EXPECT_EQ(at(c, 34, 69), kBlack);
    EXPECT_EQ(at(c, 5, 10), kWhite);
    EXPECT_EQ(at(c, 5, 70), kWhite);
    EXPECT_EQ(at(c, 30, 10), kWhite);
}

// A lens with barrel distortion shows more of the scene towards the image's edges: an edge of
// the print comes closer to the image centre.
TEST_F(SimCamTest, TargetCameraDistortionPullsTheEdgesIn) {
    folder_.write("print.pgm", "P5 1 1 255\n" + std::string(1, '\xFF'));
    // One white unit square at (0, 0)..(1, 1); the views show 1.6 units across 80 pixels.
    const std::string common =
        "Width=80\nHeight=40\nSynchronous=1\nTarget=print.pgm\nTargetPixelsPerUnit=1\n"
        "View=0.5;0.5;0;0.02\n";
    start("[SimCam]\nCameras=2\n[Camera1]\nName=A\n" + common +
          "[Camera2]\nName=B\nDistortion=0.2\n" + common);
    open(0, "A");
    open(1, "B");
    const auto firstWhite = [&](int port) {
        EXPECT_EQ(simCam_.doZeqGrab(0, port), 1);
        const std::vector<uint8_t> bytes = image(port, 80, 40, 1);
        int column = 0;
        while (column < 80 && bytes[20 * 80 + column] < 140) ++column;
        return column;
    };
    // Without distortion the square's side, 0.5 units from the centre, lies 25 pixels from it
    // (between columns 14 and 15; blurred, column 15 is the first above the middle grey).
    EXPECT_EQ(firstWhite(0), 15);
    // With it the pixel r half widths out sees r (1 + 0.2 r²) (0.8 units per half width): the
    // side is seen at r = 0.5855, 23.4 pixels from the centre, in column 16.
    EXPECT_EQ(firstWhite(1), 16);
}

// A target camera whose values cannot be used says why, on a line of its own, and cannot be
// opened rather than show something else.
TEST_F(SimCamTest, TargetValuesThatCannotBeUsedAreRefused) {
    folder_.write("print.pgm", "P5 2 2 255\n" + std::string(4, '\x80'));
    folder_.write("bad.pgm", "P5 2 2 255\n");
    struct Case {
        const char* keys;
        const char* says;
    };
    const Case cases[] = {
        {"Target=missing.png", "missing.png: not a readable PNG file"},
        {"Target=bad.pgm", "bad.pgm: file ends before its last pixel"},
        {"Target=print.pgm\nTargetPixelsPerUnit=0", "TargetPixelsPerUnit must be above 0"},
        {"Target=print.pgm\nTargetPixelsPerUnit=ten", "TargetPixelsPerUnit must be a number"},
        {"Target=print.pgm\nTargetOrigin=1", "TargetOrigin must be X;Y, not '1'"},
        {"Target=print.pgm\nTargetOrigin=1;2;3", "TargetOrigin must be X;Y"},
        {"Target=print.pgm\nTargetBackground=1.5", "TargetBackground must be a reflectance"},
        {"Target=print.pgm\nDistortion=0.6", "Distortion must be from -0.2 to 0.5"},
        {"Target=print.pgm\nDistortion=nan", "Distortion must be a number"},
        {"Target=print.pgm\nView=1;2;3", "View must be X;Y;DEGREES;UNITS_PER_PIXEL"},
        {"Target=print.pgm\nView=1;2;3;0", "UNITS_PER_PIXEL above 0, not '1;2;3;0'"},
    };
    std::string ini = "[SimCam]\nCameras=" + std::to_string(std::size(cases) + 1) + "\n";
    for (size_t i = 0; i < std::size(cases); ++i)
        ini += "[Camera" + std::to_string(i + 1) + "]\nName=T" + std::to_string(i) + "\n" +
               cases[i].keys + "\n";
    // Target and Folder both: the target is shown, the folder left alone.
    ini += "[Camera" + std::to_string(std::size(cases) + 1) +
           "]\nName=Both\nTarget=print.pgm\nFolder=.\n";
    start(ini);
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string name(1, 'T');
        name += std::to_string(i);
        const std::vector<std::string> lines =
            MessageRecorder::instance().linesStartingWith("SimCam: " + name + ": ");
        ASSERT_EQ(lines.size(), 1u) << cases[i].keys;
        EXPECT_NE(lines[0].find(cases[i].says), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("the camera cannot be opened"), std::string::npos) << lines[0];
        int info[2] = {0, 0};
        EXPECT_EQ(simCam_.openZeqPort(0, 0, name.c_str(), info), 0) << cases[i].keys;
    }
    EXPECT_EQ(
        MessageRecorder::instance().linesStartingWith("SimCam: Both: "),
        std::vector<std::string>{"SimCam: Both: Target and Folder both given; Target taken\n"});
    EXPECT_EQ(open(0, "Both"), std::make_pair(64, 48));
}

TEST_F(SimCamTest, LogRecordsCallsWithTheirArguments) {
    start("[SimCam]\nCameras=1\n[Camera1]\nName=A\nWidth=4\nHeight=2\nSynchronous=1\n");
    int info[2];
    simCam_.openZeqPort(1, 3, "A", info);
    simCam_.doZeqGrab(1, 3);
    uint8_t row[4];
    simCam_.getZeqGrabRow(1, 3, row, 1, 0, 3);
    simCam_.setProperty(1, 3, "Delay", 0);
    simCam_.execCmd(1, 3, "ping", "a=1", nullptr, 0);
    simCam_.closeZeqPort(1, 3);
    EXPECT_EQ(simCam_.command(0, "log"),
              "openZeqPort 1 3 A\ndoZeqGrab 1 3\ngetZeqGrabRow 1 3 1 0 3\n"
              "setProperty 1 3 Delay 0\nexecCmd 1 3 ping a=1\ncloseZeqPort 1 3\n");
    char small[8];
    EXPECT_EQ(simCam_.execCmd(0, 0, "log", "", small, sizeof small), 0);  // did not fit
    EXPECT_STREQ(small, "openZeq");
    simCam_.command(0, "clearlog");
    EXPECT_EQ(simCam_.command(0, "log"), "");
}

// Threaded delivery.

TEST_F(SimCamTest, GrabIsReportedOnTheCameraThread) {
    start("[SimCam]\nCameras=1\n[Camera1]\nName=A\nWidth=5\nHeight=3\nDelay=1\n");
    open(3, "A");
    ASSERT_EQ(simCam_.doZeqGrab(0, 3), 1);
    auto& recorder = CompletionRecorder::instance();
    ASSERT_TRUE(recorder.waitForCalls(1));
    EXPECT_NE(recorder.calls()[0].thread, std::this_thread::get_id());
    EXPECT_EQ(recorder.calls()[0].port, 3);
    EXPECT_EQ(image(3, 5, 3, 1), ramp(1, 0, 5, 3, 1));
    ASSERT_EQ(simCam_.doZeqGrab(0, 3), 1);
    ASSERT_EQ(simCam_.doZeqGrab(0, 3), 1);
    ASSERT_TRUE(recorder.waitForCalls(3));
}

TEST_F(SimCamTest, FramePeriodDeliversWithoutGrabs) {
    start("[SimCam]\nCameras=1\n[Camera1]\nName=A\nFramePeriod=2\n");
    open(0, "A");
    ASSERT_TRUE(CompletionRecorder::instance().waitForCalls(3));
    EXPECT_EQ(simCam_.property(0, "GrabCount"), 0);
    simCam_.closeZeqPort(0, 0);  // stops and joins the camera thread while it delivers
}

// A host that closes the port from inside its completion callback.
DriverLibrary* closingDriver = nullptr;
void closeFromCallback(int grabber, int port) {
    closingDriver->closeZeqPort(grabber, port);
    CompletionRecorder::callback(grabber, port);
}

TEST_F(SimCamTest, ClosingThePortInsideItsCallbackDoesNotHang) {
    start("[SimCam]\nCameras=1\n[Camera1]\nName=A\n");
    int info[2];
    ASSERT_EQ(simCam_.openZeqPort(0, 1, "A", info), 1);
    closingDriver = &simCam_;
    ASSERT_EQ(simCam_.setCompleteCallback(0, 1, closeFromCallback), 1);
    ASSERT_EQ(simCam_.doZeqGrab(0, 1), 1);
    ASSERT_TRUE(CompletionRecorder::instance().waitForCalls(1));
    EXPECT_EQ(simCam_.doZeqGrab(0, 1), 0);  // closed
    // finalize (TearDown) joins the thread that closed its own port.
}

}  // namespace
}  // namespace pralix::test
