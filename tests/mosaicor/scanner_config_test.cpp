// The scanner objects, their geometry, the configuration value forms and the loader, built in
// the test program over SimCam: ring and output buffers, cell layout, point lists, paths,
// pass-through scans, and the bindings with the recording stand-in and the real libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config_values.h"
#include "configuration.h"
#include "driver_binding.h"
#include "ini_file.h"
#include "message_recorder.h"
#include "paths.h"
#include "port_table.h"
#include "recording_plugin.h"
#include "scanner.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

using mosaicor::CameraDriver;
using mosaicor::FloatPair;
using mosaicor::ImageSize;
using mosaicor::Scanner;
using mosaicor::ScannerCamera;

// ---------------------------------------------------------------------------------------------
// Value forms.

struct PathCase {
    // Shown by PrintTo in place of a dump of the struct's bytes when a case fails.
    const char* name;
    const char* value;     // null: no key
    // Written with forward slashes after "%s"; the test converts them to the system's separator.
    // Without "%s" the text is compared exactly as it stands.
    const char* resolved;  // "%s" stands for the system folder
    friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

// Relative paths are joined to the system folder and folded, while a drive letter, a share or a
// leading slash leaves the value unchanged, backslashes included. A missing or empty value gives
// an empty path, not the system folder.
const PathCase kPaths[] = {
    {"Missing", nullptr, ""},
    {"Empty", "", ""},
    {"RelativeWithBackslashes", "cal\\c1.txt", "%s/cal/c1.txt"},
    {"RelativeWithSlashes", "cal/c1.txt", "%s/cal/c1.txt"},
    {"DotIsFolded", ".\\cal\\..\\c1.txt", "%s/c1.txt"},
    {"DotWithSlashes", "./cal/../c1.txt", "%s/c1.txt"},
    {"DriveLetter", "D:\\c1.txt", "D:\\c1.txt"},
    {"Share", "\\\\srv\\c1.txt", "\\\\srv\\c1.txt"},
    {"Absolute", "/data/c1.txt", "/data/c1.txt"},
};

class ReadPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ReadPath, ResolvesAgainstTheSystemFolder) {
    const PathCase& c = GetParam();
    TempFolder folder;
    const std::string system = joinPath(folder.path(), "sys");
    // A null value writes no key at all and "" writes "K=" with nothing after it, so both ways of
    // having no path are covered.
    folder.write("t.ini", c.value != nullptr ? std::string("[S]\nK=") + c.value + "\n" : "[S]\n");
    std::string expected = c.resolved;
    if (const size_t at = expected.find("%s"); at != std::string::npos) {
        // Separators are converted before the folder is inserted, so the folder's own characters
        // stay as they are. The characters are swapped one for one, which keeps the position in at
        // valid for the replace.
        for (char& ch : expected) {
            if (ch == '/') ch = kPathSeparator;  // the system's separator after the folder
        }
        expected.replace(at, 2, system);
    }
    EXPECT_EQ(mosaicor::readPath(IniFile(folder.file("t.ini")), "S", "K", system), expected);
}

INSTANTIATE_TEST_SUITE_P(ConfigValues, ReadPath, ::testing::ValuesIn(kPaths));

struct PointListCase {
    const char* name;
    const char* text;
    // The number of points read, or minus the one-based position of the first point that is not
    // numeric.
    int result;
    std::vector<FloatPair> points;  // the list afterwards; it starts as {(9, 9)}
    friend void PrintTo(const PointListCase& c, std::ostream* os) { *os << c.name; }
};

// A numeric error keeps the old list: "(1,2) (a,b)" fails at point 2, returns -2 and leaves (9,9),
// although the first point was good. Text with no complete point is not an error: "" and "(1,2"
// return 0 and empty the list.
const PointListCase kPointLists[] = {
    {"Adjacent", "(1.5,2)(3,4)", 2, {{1.5f, 2.0f}, {3.0f, 4.0f}}},
    {"CommaBetween", "(1,2),(3,4)", 2, {{1.0f, 2.0f}, {3.0f, 4.0f}}},
    {"Empty", "", 0, {}},
    {"NotNumbers", "(a,b)", -1, {{9.0f, 9.0f}}},
    {"SecondNotNumbers", "(1,2) (a,b)", -2, {{9.0f, 9.0f}}},
    {"WithoutCommaIsSkipped", "x(3)(1,2)", 1, {{1.0f, 2.0f}}},
    {"Unclosed", "(1,2", 0, {}},
};

class ParsePointList : public ::testing::TestWithParam<PointListCase> {};

TEST_P(ParsePointList, ReadsEveryPointOrNothing) {
    const PointListCase& c = GetParam();
    // The starting value differs from all the points in the table, so a list left untouched can be
    // told from one that was replaced.
    std::vector<FloatPair> list = {{9.0f, 9.0f}};
    EXPECT_EQ(mosaicor::parsePointList(c.text, list), c.result);
    EXPECT_EQ(list, c.points);
}

INSTANTIATE_TEST_SUITE_P(ConfigValues, ParsePointList, ::testing::ValuesIn(kPointLists));

// An empty element counts as not a number, so "10,,20", "10," and the empty text fail like
// "10,20,x". A blank before a number is accepted.
TEST(ConfigValues, FloatListReplacesOnlyWhenEveryElementIsANumber) {
    std::vector<float> list = {7.0f};
    for (const char* text : {"10,20,x", "", "10,,20", "10,"}) {
        EXPECT_FALSE(mosaicor::parseFloatList(text, list)) << text;
        EXPECT_EQ(list, std::vector<float>{7.0f}) << text;
    }
    EXPECT_TRUE(mosaicor::parseFloatList("0, 90,180.5", list));
    EXPECT_EQ(list, (std::vector<float>{0.0f, 90.0f, 180.5f}));
}

TEST(ConfigValues, WritePointRewritesWithSixSignificantDigits) {
    TempFolder folder;
    folder.write("t.ini", "[S]\nSize_x=100.1234567\nOther=1\n");
    const IniFile ini(folder.file("t.ini"));
    // The value read keeps the full float precision; rounding happens only when it is written.
    // Size_y is missing, so the default 2.5 takes its place.
    EXPECT_EQ(mosaicor::readPoint(ini, "S", "Size", 1.0f, 2.5f), FloatPair(100.1234567f, 2.5f));
    mosaicor::writePoint(ini, "S", "Size", 1.0f, 2.5f);
    // Size_x is rewritten in place from the file's own value, not from the default 1. The missing
    // Size_y is added at the end of the section, and Other is untouched.
    EXPECT_EQ(folder.readLines("t.ini"), "[S]\nSize_x=100.123\nOther=1\nSize_y=2.5\n");
}

// ---------------------------------------------------------------------------------------------
// Scanner objects over SimCam: ports 1 ("A", 640 x 480, 8 bit) and 2 ("B", 64 x 48, 24 bit)
// open on the driver and entered in the port table as pass-through ports; the scanner sits on
// port 9.

class ScannerObjects : public ::testing::Test {
protected:
    // The order matters: the driver is built on the folder that already holds SimCam.ini, the
    // ports are opened on that driver, and the scanner comes last because it takes the driver's
    // pointer.
    void SetUp() override {
        MessageRecorder::instance().reset();
        folder_.write("SimCam.ini",
                      "[SimCam]\nCameras=2\nPorts=16\n"
                      "[Camera1]\nName=A\nWidth=640\nHeight=480\nSynchronous=1\n"
                      "[Camera2]\nName=B\nWidth=64\nHeight=48\nBitsPerPixel=24\n"
                      "Synchronous=1\n");
        driver_ = std::make_unique<CameraDriver>(joinPath(PRALIX_LIB_DIR, "SimCam.so"),
                                                 folder_.path(), &MessageRecorder::procedure);
        ASSERT_TRUE(driver_->isLoaded());
        driver_->verbose = 1;
        openPort(1, "A");
        openPort(2, "B");
        scanner_ = std::make_unique<Scanner>(driver_.get(), "Scanner0001", 0, 9);
        // Drops the messages of the set-up, so that tests can compare the recorded lines exactly.
        MessageRecorder::instance().reset();
    }
    // portTable is global and its entries point at this test's driver. They are cleared before
    // driver_ is destroyed, or the next test would find dangling pointers. The scanner goes first,
    // as it was built on the same driver.
    void TearDown() override {
        scanner_.reset();
        for (auto& entry : mosaicor::portTable) entry.clear();
    }

    // The driver returns the image width in info[0] and the height in info[1]. A failed assertion
    // leaves only this helper, before the port is entered in the table; the calling test goes on.
    void openPort(int port, const char* name) {
        int info[2] = {0, 0};
        ASSERT_EQ(driver_->openZeqPort(0, port, name, info), 1);
        mosaicor::portTable[port].driver = driver_.get();
        mosaicor::portTable[port].width = info[0];
        mosaicor::portTable[port].height = info[1];
    }

    // Writes Mosaicor.ini with the recording stand-in as resampler (by full path: the test
    // program is not beside it) and loads Scanner0001.
    bool load(const std::string& sections, const std::string& resampler = RecordingPlugin::path()) {
        folder_.write("Mosaicor.ini", "[Config]\nResampleDLL=" + resampler + "\n" + sections);
        // Restarts the handle numbers as well as the log, so the first resampler that a load
        // creates is r1.
        plugin_.clear();
        return mosaicor::loadScannerConfig(*scanner_, "Scanner0001");
    }

    // at() throws when the loader made fewer cameras than a test expects, instead of reading past
    // the end.
    ScannerCamera& camera(size_t i) { return *scanner_->cameras.at(i); }
    // Bypasses the loader and does no layout itself; the geometry tests call setScans afterwards
    // to set the scanner's width, height and image.
    void addCamera(int port, int width, int height) {
        scanner_->cameras.push_back(
            std::make_unique<ScannerCamera>(scanner_.get(), driver_.get(), port, width, height));
    }

    // Members are destroyed in reverse order, so the scanner goes before the driver it points to,
    // and the folder outlives both.
    TempFolder folder_;
    std::unique_ptr<CameraDriver> driver_;
    std::unique_ptr<Scanner> scanner_;
    RecordingPlugin plugin_;
};

TEST_F(ScannerObjects, NewCameraOwnsTenZeroedBuffersOfItsImageSize) {
    addCamera(1, 640, 480);
    const ScannerCamera& c = camera(0);
    EXPECT_EQ(c.bytesPerPixel, 1);
    EXPECT_EQ(c.ringSize, 10u);
    ASSERT_EQ(c.ring.size(), 10u);
    EXPECT_EQ(c.imageBytes(), 640u * 480u);
    const std::vector<uint8_t> zeros(640 * 480, 0);
    for (const auto& buffer : c.ring)
        EXPECT_EQ(std::memcmp(buffer.get(), zeros.data(), 640 * 480), 0);
    // A camera built directly has no output yet; in the tests that use the loader it is allocated
    // during the load.
    EXPECT_EQ(c.output, nullptr);
}

struct PixelSizeCase {
    const char* name;
    bool hasGetProperty;
    // Has no effect when hasGetProperty is false, because reportBits is then not installed.
    int bits;
    int bytesPerPixel;
    friend void PrintTo(const PixelSizeCase& c, std::ostream* os) { *os << c.name; }
};

// Whole bytes are counted and the result is at least 1: 24 bits give 3, 7 bits give 1 rather than
// 0, and -16 gives 1. A driver that cannot be asked counts as 8 bit.
const PixelSizeCase kPixelSizes[] = {
    {"NoGetProperty", false, 0, 1}, {"Eight", true, 8, 1},      {"TwentyFour", true, 24, 3},
    {"Zero", true, 0, 1},           {"Four", true, 4, 1},       {"Seven", true, 7, 1},
    {"Sixteen", true, 16, 2},       {"Negative", true, -16, 1},
};

// A plain function pointer cannot carry captured state, so the test hands the bit count to
// reportBits through this variable.
int reportedBits = 0;
int reportBits(int, int, const char*, int* value) {
    *value = reportedBits;
    return 1;
}

class CameraPixelSize : public ::testing::TestWithParam<PixelSizeCase> {};

TEST_P(CameraPixelSize, BytesPerPixelFromTheDriversBits) {
    const PixelSizeCase& c = GetParam();
    CameraDriver driver("", "", nullptr);  // nothing loaded: the entry point is set by hand
    reportedBits = c.bits;
    // Must be set before the ScannerCamera is built, because the pixel size is already expected
    // right after construction.
    if (c.hasGetProperty) driver.getProperty = &reportBits;
    Scanner scanner(&driver, "Scanner0001", 0, 9);
    ScannerCamera camera(&scanner, &driver, 1, 4, 2);
    EXPECT_EQ(camera.bytesPerPixel, c.bytesPerPixel);
    // The image is 4 x 2, so 8 pixels: 24 bits per pixel make 24 bytes.
    EXPECT_EQ(camera.imageBytes(), static_cast<uint32_t>(8 * c.bytesPerPixel));
}

INSTANTIATE_TEST_SUITE_P(Scanner, CameraPixelSize, ::testing::ValuesIn(kPixelSizes));

struct FifoCase {
    const char* name;
    const char* fifo;
    uint32_t used;
    uint32_t ringSize;
    // Whether a message about the Fifo value is expected, which is the case for values outside 0
    // to 255.
    bool reported;
    friend void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }
};

// Fifo is limited to 0 to 255, and the ring has Fifo + 1 buffers but at least 10. So 9 still gives
// 10, 10 gives 11, and 300 is cut to 255 and gives 256.
const FifoCase kFifos[] = {
    {"Default", "", 0, 10, false},       {"Nine", "9", 9, 10, false},
    {"Ten", "10", 10, 11, false},        {"Twelve", "12", 12, 13, false},
    {"Largest", "255", 255, 256, false}, {"TooLarge", "300", 255, 256, true},
    {"Negative", "-1", 0, 10, true},
};

class RingWithFifo : public ScannerObjects, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(RingWithFifo, HasMoreBuffersThanFifo) {
    const FifoCase& c = GetParam();
    // The empty text leaves the key out, so that case tests the default rather than an empty
    // value.
    const std::string fifoLine = *c.fifo != '\0' ? std::string("Fifo=") + c.fifo + "\n" : "";
    ASSERT_TRUE(load("[Scanner0001]\n[Scanner0001.Camera1]\nPort=2\n" + fifoLine));
    EXPECT_EQ(camera(0).fifo, c.used);
    EXPECT_EQ(camera(0).ringSize, c.ringSize);
    EXPECT_EQ(camera(0).ring.size(), c.ringSize);
    // Port 2 is the 24 bit camera: 64 x 48 x 3 = 9216 bytes in each ring buffer, whatever the Fifo
    // value.
    EXPECT_EQ(camera(0).imageBytes(), 64u * 48u * 3u);
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("Scanner0001: Fifo").size(),
              c.reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Loader, RingWithFifo, ::testing::ValuesIn(kFifos));

struct ScanCase {
    const char* name;
    // Lines added to the scanner's section; keys left out take their defaults.
    const char* keys;
    int32_t scans;
    int32_t overlap;
    std::vector<int32_t> passThru;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

// Overlap is brought into the range below Scans: with 4 scans, 5 becomes 1 and -1 becomes 3.
// PassThru defaults to the first and last scan. Negative numbers count from the end, so with 5
// scans -5 is 1 and -2 is 4; 7 and -6 fall outside and are dropped, while 0 is kept as 0.
const ScanCase kScanCases[] = {
    {"Defaults", "", 1, 0, {1, 1}},
    {"OverlapAboveScans", "Scans=4\nOverlap=5\n", 4, 1, {1, 4}},
    {"NegativeOverlap", "Scans=4\nOverlap=-1\n", 4, 3, {1, 4}},
    {"FirstAndLast", "Scans=5\n", 5, 0, {1, 5}},
    {"ZeroScans", "Scans=0\n", 1, 0, {1, 1}},
    {"None", "Scans=5\nPassThru=-\n", 5, 0, {}},
    {"EmptyText", "Scans=5\nPassThru=\n", 5, 0, {}},
    {"BeyondScans", "Scans=5\nPassThru=7,-6\n", 5, 0, {}},
    {"Every", "Scans=5\nPassThru=0\n", 5, 0, {0}},
    {"FromTheEnd", "Scans=5\nPassThru=-5,-2\n", 5, 0, {1, 4}},
    {"PiecesWithoutDigits", "Scans=5\nPassThru= 3,x,\n", 5, 0, {3, 0}},
};

class ScanKeys : public ScannerObjects, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanKeys, OverlapAndPassThruFollowScans) {
    const ScanCase& c = GetParam();
    // Cameras=0 keeps ports and calibrations out of the test, so only the scanner's own keys
    // matter.
    ASSERT_TRUE(load(std::string("[Scanner0001]\nCameras=0\n") + c.keys));
    EXPECT_EQ(scanner_->scans, c.scans);
    EXPECT_EQ(scanner_->overlap, c.overlap);
    EXPECT_EQ(scanner_->passThru, c.passThru);
}

INSTANTIATE_TEST_SUITE_P(Loader, ScanKeys, ::testing::ValuesIn(kScanCases));

TEST_F(ScannerObjects, ScannerKeysReachTheScanner) {
    ASSERT_TRUE(
        load("[Scanner0001]\nCameras=1\nActiveGrabTimeout=250\nMinScans=2\nActive=1\n"
             "Threaded=0\n[Scanner0001.Camera1]\nPort=1\n"));
    EXPECT_EQ(scanner_->activeGrabTimeout, 250);
    EXPECT_EQ(scanner_->minScans, 2);
    EXPECT_TRUE(scanner_->active);
    // Threaded stands in the scanner's section but takes effect on the camera.
    EXPECT_FALSE(camera(0).threaded);
    EXPECT_EQ(camera(0).grabberIndex, 0);
}

TEST_F(ScannerObjects, OutputKeptAcrossCalibrationsOfEqualSize) {
    // Sets 0 and 1 use the default size and differ only in their file; set 2 changes Size_x, which
    // governs the number of rows.
    ASSERT_TRUE(
        load("[Scanner0001]\n[Scanner0001.Camera1]\nPort=1\nCalibFile=a.txt\n"
             "[Scanner0001.Camera1.Calib1]\nCalibFile=b.txt\n"
             "[Scanner0001.Camera1.Calib2]\nCalibFile=c.txt\nSize_x=50\n"));
    ScannerCamera& c = camera(0);
    ASSERT_EQ(c.calibrations.size(), 3u);
    ASSERT_EQ(c.prefilters.size(), 3u);  // index-aligned, all empty
    for (const auto& prefilter : c.prefilters) EXPECT_EQ(prefilter, nullptr);
    EXPECT_EQ(c.activeCalibration, 0u);
    ASSERT_NE(c.output, nullptr);  // allocated at the open, 120 x 100
    EXPECT_EQ(c.outputLength, 120u * 100u);
    // Kept to check that switching between sets of equal size does not reallocate.
    const uint8_t* first = c.output.get();
    EXPECT_EQ(c.selectCalibration(1), c.calibrations[1].get());
    EXPECT_EQ(c.output.get(), first);
    EXPECT_EQ(c.activeCalibration, 1u);
    EXPECT_EQ(c.selectCalibration(2), c.calibrations[2].get());
    // 120 columns x 50 rows at one byte per pixel give 6000 bytes, down from 12000, so the length
    // follows the active set.
    EXPECT_EQ(c.outputLength, 120u * 50u);
    EXPECT_EQ(c.outputSize().width, 120);
    EXPECT_EQ(c.outputSize().height, 50);
    // No calibration 3: nothing changes.
    const uint8_t* third = c.output.get();
    // Null is the only sign of an index out of range. Set 2 stays active with its buffer, so a
    // caller that ignores the result still has a consistent camera.
    EXPECT_EQ(c.selectCalibration(3), nullptr);
    EXPECT_EQ(c.activeCalibration, 2u);
    EXPECT_EQ(c.output.get(), third);
}

// Without its resampler library a calibration leaves the camera's own image in output: that
// size is the cell size, and the buffer holds it.
TEST_F(ScannerObjects, CameraSizeGovernsWhenTheResamplerLibraryIsMissing) {
    ASSERT_TRUE(
        load("[Scanner0001]\nCameras=2\nPitch_x=0.25\n"
             "[Scanner0001.Camera1]\nPort=1\n[Scanner0001.Camera2]\nPort=2\n",
             "NoSuchResampler.dll"));
    ScannerCamera& c = camera(0);
    ASSERT_EQ(c.calibrations.size(), 1u);
    EXPECT_FALSE(c.calibrations[0]->isLoaded());
    EXPECT_EQ(c.calibrations[0]->handle, nullptr);
    // The default Size_x of 100 divided by the pitch of 0.25 gives 400 rows. The value is kept in
    // the set although no resampler exists to use it.
    EXPECT_EQ(c.calibrations[0]->outRows, 400);  // what the resampler would have made
    EXPECT_EQ(c.outputSize().width, 640);
    EXPECT_EQ(c.outputSize().height, 480);
    EXPECT_EQ(c.outputLength, 640u * 480u);
    // The second camera's buffer follows its own pixel size of 3 bytes, even though the assembled
    // image uses 1.
    EXPECT_EQ(camera(1).outputLength, 64u * 48u * 3u);
    // Cells stand side by side, so the widths add up to 640 + 64, while the height is that of the
    // taller camera.
    EXPECT_EQ(scanner_->width, 704);
    EXPECT_EQ(scanner_->height, 480);
    EXPECT_EQ(scanner_->bytesPerPixel, 1);  // the first camera's
    EXPECT_EQ(scanner_->imageSize, 704 * 480);
    // The recording library was never loaded in this test, so an entry here would mean that
    // another library than the configured one was used.
    EXPECT_EQ(plugin_.log(), "");
}

TEST_F(ScannerObjects, CentersAndAnglesOfEachSetCycleThroughTheScans) {
    ASSERT_TRUE(
        load("[Scanner0001]\n[Scanner0001.Camera1]\nPort=1\n"
             "Centers=(10,20)(30,40)\nAngles=0,90,180\n"
             "[Scanner0001.Camera1.Calib1]\nCalibFile=b.txt\nAngle=5\n"
             "Centers=(a,b)\nAngles=10,20,x\n"));
    const auto& set0 = *camera(0).calibrations[0];
    const auto& set1 = *camera(0).calibrations[1];
    // Centres and angles are separate lists and need not have the same length.
    EXPECT_EQ(set0.centers, (std::vector<FloatPair>{{10, 20}, {30, 40}}));
    EXPECT_EQ(set0.angles, (std::vector<float>{0, 90, 180}));
    // Unparsable lists keep the single centre and angle of creation.
    EXPECT_EQ(set1.centers, (std::vector<FloatPair>{{50, 60}}));
    EXPECT_EQ(set1.angles, (std::vector<float>{5}));
    // Removes the lines written while loading. The live resampler keeps its number, so it is still
    // r1 in the lines below.
    plugin_.clear();
    for (unsigned scan = 0; scan < 4; ++scan) camera(0).calibrations[0]->applyScanRoi(scan);
    // Each list wraps at its own length. Scan 2 takes centre 2 % 2 = 0 and angle 2 % 3 = 2, giving
    // 10 20 180; scan 3 takes centre 1 and starts the angles again at 0.
    EXPECT_EQ(plugin_.log(),
              "SetROI r1 10 20 0\nSetROI r1 30 40 90\nSetROI r1 10 20 180\nSetROI r1 30 40 0\n");
}

TEST_F(ScannerObjects, NoCentersNeverMovesTheRegion) {
    // An empty key is not the same as an unparsable one: it empties the list, where bad text would
    // keep the single default centre.
    ASSERT_TRUE(load("[Scanner0001]\n[Scanner0001.Camera1]\nPort=1\nCenters=\n"));
    EXPECT_TRUE(camera(0).calibrations[0]->centers.empty());
    plugin_.clear();
    // With no centre to choose, applyScanRoi returns without calling SetROI and without indexing
    // the empty list.
    camera(0).calibrations[0]->applyScanRoi(0);
    EXPECT_EQ(plugin_.log(), "");
}

// ---------------------------------------------------------------------------------------------
// Geometry.

TEST_F(ScannerObjects, TwoCamerasThreeScans) {
    addCamera(1, 640, 480);
    addCamera(1, 640, 480);
    // Lays out the image for the cameras present: two widths of 640 side by side and three bands
    // of 480 rows below each other.
    ASSERT_TRUE(scanner_->setScans(3));
    EXPECT_EQ(scanner_->width, 1280);
    EXPECT_EQ(scanner_->height, 1440);
    EXPECT_EQ(scanner_->imageSize, 1280 * 1440);
    EXPECT_EQ(scanner_->cellOffset(0, 0), 0u);
    // Camera 1's cell of scan 2 starts at row 960, column 640.
    EXPECT_EQ(scanner_->cellOffset(2, 1), 960u * 1280u + 640u);
    // A scan index past the end is held at the last scan, so 7 gives the offset of scan 2 and
    // stays inside the image.
    EXPECT_EQ(scanner_->cellOffset(7, 1), scanner_->cellOffset(2, 1));  // last scan
    // An unchanged byte size keeps the buffer.
    const uint8_t* image = scanner_->image.get();
    ASSERT_TRUE(scanner_->setScans(3));
    EXPECT_EQ(scanner_->image.get(), image);
    // Zero is raised to one scan, so the image never has a height of 0 here.
    ASSERT_TRUE(scanner_->setScans(0));
    EXPECT_EQ(scanner_->scans, 1);
    EXPECT_EQ(scanner_->height, 480);
    EXPECT_EQ(scanner_->imageSize, 1280 * 480);
}

TEST_F(ScannerObjects, BandIsAsHighAsTheHighestCameraAndUsesTheFirstPixelSize) {
    addCamera(2, 64, 48);  // 3 bytes per pixel
    addCamera(1, 100, 40);
    // The band can be asked for before setScans: the widths 64 + 100 and the larger of 48 and 40
    // rows.
    const ImageSize band = scanner_->bandSize();
    EXPECT_EQ(band.width, 164);
    EXPECT_EQ(band.height, 48);
    ASSERT_TRUE(scanner_->setScans(2));
    EXPECT_EQ(scanner_->bytesPerPixel, 3);
    // The first camera's 3 bytes apply to the whole image, although the second camera delivers 1
    // byte per pixel: 164 x 96 x 3 = 47232.
    EXPECT_EQ(scanner_->imageSize, 164 * 96 * 3);
    // Scan 1 starts at row 48 and camera 1 at column 64, so the offset is (7872 + 64) x 3 = 23808
    // bytes.
    EXPECT_EQ(scanner_->cellOffset(1, 1), (48u * 164u + 64u) * 3u);
}

TEST_F(ScannerObjects, ImageThatDoesNotFitIsReportedAndTheOpenFails) {
    // Without a resampler the two cells are 640 x 480 each, so 5000 scans need 1280 x 2400000 =
    // 3072000000 bytes, more than a signed 32-bit number can hold.
    EXPECT_FALSE(
        load("[Scanner0001]\nCameras=2\nScans=5000\n"
             "[Scanner0001.Camera1]\nPort=1\nPitch_x=0.01\n[Scanner0001.Camera2]\n"
             "Port=1\n",
             "NoSuchResampler.dll"));
    // After the failure the scanner has neither a buffer nor a size, so no dimensions remain that
    // would describe an image that does not exist.
    EXPECT_EQ(scanner_->image, nullptr);
    EXPECT_EQ(scanner_->width, 0);
    EXPECT_EQ(scanner_->height, 0);
    const std::vector<std::string> expected = {
        "Scanner0001: final image too big, (1280x2400000) 8 bit - 3072.0 MB\n"};
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("Scanner0001: final"), expected);
}

TEST_F(ScannerObjects, CameraImageThatDoesNotFitFailsTheOpen) {
    // The loader takes the camera's size from the port table, so changing the entry is enough;
    // SimCam itself stays at 640 x 480. 70000 x 70000 is 4900000000 bytes, which does not fit in
    // 32 bits.
    mosaicor::portTable[1].width = 70000;
    mosaicor::portTable[1].height = 70000;
    EXPECT_FALSE(load("[Scanner0001]\n[Scanner0001.Camera1]\nPort=1\n"));
    // The camera object is still in the scanner after the failed load, only without its ring.
    EXPECT_FALSE(camera(0).hasRing());
    const std::vector<std::string> expected = {
        "Scanner0001: camera image too big for port 1, (70000x70000) 8 bit\n"};
    // The prefix matches the scanner's messages in general, so this also checks that no second
    // error follows the first.
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("Scanner0001"), expected);
}

// ---------------------------------------------------------------------------------------------
// Bindings.

TEST(Bindings, EmptyReferenceMeansNoPrefilter) {
    // The reference decides, not the library or the options: without one there is no binding
    // object at all.
    EXPECT_EQ(mosaicor::bindFilter("PralixImageFilter.dll", "", "-t 1"), nullptr);
}

TEST(Bindings, MissingLibraryLeavesABindingThatDoesNothing) {
    // With a reference the result is an object even when the library cannot be loaded, so callers
    // have to check handle as well as the pointer.
    auto filter = mosaicor::bindFilter("NoSuchFilter.dll", "ref.pgm", "");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->module, nullptr);
    EXPECT_EQ(filter->handle, nullptr);
    EXPECT_EQ(filter->kind, "f");
    auto resampler = mosaicor::bindResampler("NoSuchResampler.dll", "", 4, 4, 1, 1, 2, 2, 2, 2, 0);
    EXPECT_FALSE(resampler->isLoaded());
    EXPECT_EQ(resampler->handle, nullptr);
    EXPECT_FALSE(resampler->createInstance());
    // Passes when it simply returns: with no library loaded there is no SetROI to call.
    resampler->applyScanRoi(3);
}

TEST(Bindings, RealLibrariesCreateTheirInstances) {
    TempFolder folder;
    // A binary PGM header for 8 columns by 4 rows with a maximum of 255, followed by 32 pixels of
    // value 0x40.
    std::string reference = "P5\n8 4\n255\n";
    reference.append(32, '\x40');
    folder.write("flat.pgm", reference);
    auto filter = mosaicor::bindFilter(joinPath(PRALIX_LIB_DIR, "PralixImageFilter.so"),
                                       folder.file("flat.pgm"), "-t 128");
    ASSERT_NE(filter, nullptr);
    ASSERT_NE(filter->module, nullptr);
    ASSERT_NE(filter->handle, nullptr);
    ASSERT_NE(filter->ExecuteFilter, nullptr);
    std::vector<uint8_t> pixels(32, 0x20);
    // The rows come first, so 4, 8, 1 matches the 8 x 4 reference. The same image is passed as
    // source and destination below, which makes the filter work in place.
    const FilterImage image{4, 8, 1, pixels.data()};
    EXPECT_EQ(filter->ExecuteFilter(filter->handle, &image, &image, ""), FILTER_OK);
    EXPECT_EQ(pixels[0], 0x40);  // 32 * 128 / 64

    auto resampler = mosaicor::bindResampler(
        joinPath(PRALIX_LIB_DIR, "PralixResample.so"),
        joinPath(PRALIX_SOURCE_DIR, "examples/calib/example.cal"), 48, 64, 0, 0, 10, 12, 20, 24, 0);
    // Checked before the handle and the entry point, since neither can be expected when the
    // library did not load.
    ASSERT_TRUE(resampler->isLoaded());
    EXPECT_NE(resampler->handle, nullptr);
    EXPECT_NE(resampler->ResampleBuffer, nullptr);
    EXPECT_TRUE(resampler->createInstance());  // releases the first instance, makes another
}

}  // namespace
}  // namespace pralix::test
