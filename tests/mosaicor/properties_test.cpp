// What a scanner answers to properties and commands, with SimCam underneath recording what
// reaches the driver: the scanner's own properties, forwarding to member cameras, the commands
// that reset, clear and trigger the assembled image, the status reply and statistics, the
// calibration switch and the prefilter's parameters.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "acquisition_fixture.h"
#include "debug_output_capture.h"
#include "recording_plugin.h"

namespace pralix::test {
namespace {

// The lines of a SimCam log that begin with prefix.
std::vector<std::string> linesOf(const std::string& log, const std::string& prefix) {
    // Order and repeated lines are kept, so comparing the result checks both the sequence of
    // driver calls and how often each was made.
    std::vector<std::string> found;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

using Lines = std::vector<std::string>;

// Ports 1 and 3 hold camera "A" (16 x 8, 8 bit), port 2 camera "B" (8 x 4, 24 bit).
class ScannerProperties : public AcquisitionTest {
protected:
    // Adds a second port for camera "A", so a scanner can have two members of equal size. The log
    // is cleared afterwards to drop the calls made by opening.
    void SetUp() override {
        AcquisitionTest::SetUp();
        openPort(3, "A");
        simCam_.command(0, "clearlog");
    }

    // Mosaicor.ini with the given libraries and sections; the scanner opened on port 9.
    Scanner& open(const std::string& sections, const std::string& filter = "RecordingPlugin.so",
                  const std::string& resampler = "NoSuchResampler.so") {
        // The file has to be complete before openScanner, which works from these sections. By
        // default the resampler names a library that does not exist and the filter is the
        // recording plugin.
        folder_.write("Mosaicor.ini", "[Config]\nFilterDLL=" + library(filter.c_str()) +
                                          "\nResampleDLL=" + library(resampler.c_str()) + "\n" +
                                          sections);
        Scanner& scanner = openScanner("Scanner0001", 9);
        // Opening leaves driver calls and messages behind; both are dropped so that a test can
        // compare the whole log with what its own calls caused.
        simCam_.command(0, "clearlog");
        MessageRecorder::instance().reset();
        return scanner;
    }

    // Two cameras of camera "A", on ports 1 and 3, not threaded, no grab timeout.
    Scanner& openTwo(int scans) {
        // The two 16 x 8 cells lie side by side and the scans below each other, so the assembled
        // image is 32 wide and 8 x scans high: 24 for three scans.
        return open("[Scanner0001]\nCameras=2\nScans=" + std::to_string(scans) +
                    "\nThreaded=0\nActiveGrabTimeout=0\nPassThru=-\n"
                    "[Scanner0001.Camera1]\nPort=1\n[Scanner0001.Camera2]\nPort=3\n");
    }

    std::string command(Scanner& scanner, const char* word, const char* parameters,
                        int* result = nullptr) {
        // The buffer is filled with 'z' first, so an empty reply counts as empty only if the
        // command wrote the terminating zero itself.
        char reply[512];
        std::memset(reply, 'z', sizeof reply);
        const int r = scanner.execCmd(word, parameters, reply, static_cast<int>(sizeof reply));
        if (result != nullptr) *result = r;
        return reply;
    }
};

// ---------------------------------------------------------------------------------------------
// Reading.

struct GetCase {
    // One read per row. Result and driver line are separate because a name may be refused by the
    // scanner without a question to the driver, or refused by the driver after one.
    const char* name;
    const char* property;
    int result;
    int value;              // when the result is 1
    const char* driverLog;  // the getProperty line SimCam must have, or "" for none at all
    friend void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }
};

// A scanner of two cameras, 3 scans, whose last assembled image took 100 ms.
const GetCase kGets[] = {
    {"PixelSizeInAnyCase", "pixelsize", 1, 8, ""},
    {"Width", "Width", 1, 32, ""},
    {"Height", "HEIGHT", 1, 24, ""},
    {"ScanCount", "ScanCount", 1, 3, ""},
    {"ScanTime", "ScanTime", 1, 100, ""},
    {"TrigTimeTruncated", "TrigTime", 1, 33, ""},
    {"Count", "Count", 1, 0, ""},
    {"Verbose", "Verbose", 1, 0, ""},
    {"UnknownNameIsNotForwarded", "Gain", 0, 0, ""},
    {"SecondCameraWithGrabberZero", "camera2.Gain", 0, 0, "getProperty 0 3 Gain"},
    {"SecondCameraAnswers", "Camera2.Height", 1, 8, "getProperty 0 3 Height"},
    {"ThirdCameraOfTwoIsAName", "camera3.Gain", 0, 0, ""},
    {"TenthCameraIsAName", "camera10.Gain", 0, 0, ""},
};

// The expected numbers follow from the setup: width 2 x 16 = 32, height 3 x 8 = 24, and trigger
// time 100 / 3 = 33 with the fraction dropped.
class ScannerGet : public ScannerProperties, public ::testing::WithParamInterface<GetCase> {};

TEST_P(ScannerGet, AnswersItsOwnNamesAndAsksTheSelectedCamerasPort) {
    const GetCase& c = GetParam();
    Scanner& scanner = openTwo(3);
    // Set by hand, since no image is assembled in this test; the ScanTime and TrigTime rows depend
    // on it.
    scanner.scanTime = 100;
    // A value no row expects. It must still be there after a refused read, which shows that a
    // failure leaves the caller's variable alone.
    int value = -777;
    EXPECT_EQ(scanner.getProperty(c.property, &value), c.result);
    EXPECT_EQ(value, c.result == 1 ? c.value : -777);
    const Lines asked = linesOf(driverLog(), "getProperty");
    // An unknown plain name is not forwarded when reading, unlike when setting, where it goes to
    // the cameras' ports.
    if (*c.driverLog == '\0') {
        EXPECT_EQ(asked, Lines{});
    } else {
        EXPECT_EQ(asked, Lines{c.driverLog});
    }
}

INSTANTIATE_TEST_SUITE_P(Properties, ScannerGet, ::testing::ValuesIn(kGets));

// Without member cameras even the scanner's own names are refused, for reading and for setting
// alike.
TEST_F(ScannerProperties, ScannerWithoutCamerasAnswersNoProperty) {
    Scanner& scanner = openEmptyScanner("Scanner0002", 10);
    int value = 0;
    EXPECT_EQ(scanner.getProperty("ScanCount", &value), 0);
    EXPECT_EQ(scanner.setProperty("Overlap", 1), 0);
}

// ---------------------------------------------------------------------------------------------
// Setting the scanner's own properties.

struct SetCase {
    // The value read back may differ from the one set, because some properties are brought into
    // range: with 5 scans an overlap of 7 becomes 7 mod 5 = 2.
    const char* name;
    const char* property;
    int value;
    const char* readBack;
    int expected;
    friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};

// On a scanner of 5 scans.
const SetCase kSets[] = {
    {"OverlapModuloScans", "Overlap", 7, "Overlap", 2},
    {"OverlapTakenUnsigned", "overlap", -1, "Overlap", 0},  // 4294967295 mod 5
    {"CountModuloScans", "Count", 7, "Count", 2},
    {"ScanCountZeroIsOne", "ScanCount", 0, "ScanCount", 1},
    {"ActiveGrabTimeout", "ActiveGrabTimeout", 250, "ActiveGrabTimeout", 250},
    {"MinScanCount", "MinScanCount", -2, "MinScanCount", -2},
    {"Verbose", "VERBOSE", 3, "Verbose", 3},
};

class ScannerSet : public ScannerProperties, public ::testing::WithParamInterface<SetCase> {};

// Reads each value back through getProperty, so setter and getter are checked together. The driver
// log must stay without setProperty lines, since the scanner keeps these names to itself.
TEST_P(ScannerSet, ChangesTheScannerWithoutAskingTheDriver) {
    const SetCase& c = GetParam();
    Scanner& scanner = openTwo(5);
    EXPECT_EQ(scanner.setProperty(c.property, c.value), 1);
    int value = -777;
    EXPECT_EQ(scanner.getProperty(c.readBack, &value), 1);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(linesOf(driverLog(), "setProperty"), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Properties, ScannerSet, ::testing::ValuesIn(kSets));

TEST_F(ScannerProperties, ScanCountResizesTheImageAndRewritesTheSection) {
    Scanner& scanner = openTwo(4);
    // The scanner was opened directly by the fixture, so the test supplies the hook through which
    // a new scan count gets written to the file.
    scanner.saveConfig = [](Scanner& self) {
        return mosaicor::writeScannerConfig(self, self.name);
    };
    EXPECT_EQ(scanner.setProperty("ScanCount", 0), 1);
    EXPECT_EQ(scanner.scans, 1);
    EXPECT_EQ(scanner.height, 8);
    // One scan of 8 lines at a width of 32 with one byte per pixel gives 256 bytes, down from 1024
    // for four scans.
    EXPECT_EQ(scanner.imageSize, 32 * 8);
    const std::string written = folder_.readLines("Mosaicor.ini");
    // Checks exact text, so the order of the keys directly below the section's heading counts too,
    // not just their values.
    EXPECT_NE(written.find("[Scanner0001]\nCameras=2\nScans=1\n"), std::string::npos) << written;
}

// A read-only Mosaicor.ini stays as it is: the scan count changes, the write is refused with
// one debug line.
TEST_F(ScannerProperties, ScanCountLeavesAReadOnlyFile) {
    Scanner& scanner = openTwo(4);
    scanner.saveConfig = [](Scanner& self) {
        return mosaicor::writeScannerConfig(self, self.name);
    };
    namespace fs = std::filesystem;
    const fs::path file = folder_.file("Mosaicor.ini");
    const std::string before = folder_.read("Mosaicor.ini");
    // Write permission is taken from owner, group and others, so that no class of user is left
    // with it.
    const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    fs::permissions(file, writable, fs::perm_options::remove);
    DebugOutputCapture capture;
    capture.start();
    // The result is 1 although nothing could be saved: it tells of the change in memory, and the
    // debug line alone tells of the refused write.
    EXPECT_EQ(scanner.setProperty("ScanCount", 2), 1);
    const std::string debugOutput = capture.finish();
    // Permission comes back before the checks, so the file does not stay read-only when one of
    // them fails.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(scanner.scans, 2);
    EXPECT_EQ(folder_.read("Mosaicor.ini"), before);
    const std::string line =
        "Mosaicor: cannot write " + file.string() + ": Scanner0001's settings are not saved\n";
    EXPECT_NE(debugOutput.find(line), std::string::npos) << debugOutput;
    // The first and the last occurrence are at the same place only if the line was written once.
    EXPECT_EQ(debugOutput.find(line), debugOutput.rfind(line)) << "one line: " << debugOutput;
}

// A negative number counts back from the last scan, so -1 of four scans is scan 4. A number beyond
// the scans is still accepted with result 1, but it replaces the list with an empty one.
TEST_F(ScannerProperties, PassThruValueIsAListOfOneScan) {
    Scanner& scanner = openTwo(4);
    EXPECT_EQ(scanner.setProperty("PassThru", -1), 1);
    EXPECT_EQ(scanner.passThru, std::vector<int32_t>{4});
    EXPECT_EQ(scanner.setProperty("PassThru", 9), 1);  // beyond the scans: an empty list
    EXPECT_EQ(scanner.passThru, std::vector<int32_t>{});
}

// Cameras on ports 1, 1 and 3: each port hears an unknown name once.
TEST_F(ScannerProperties, ContinuousOffStopsTheTimerAndReachesEachPortOnce) {
    Scanner& scanner = open(
        "[Scanner0001]\nCameras=3\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n"
        "[Scanner0001.Camera2]\nPort=1\n[Scanner0001.Camera3]\nPort=3\n");
    // The timer must be running beforehand; otherwise an id of 0 after the call would prove
    // nothing.
    scanner.restartTimer(600000);
    ASSERT_NE(scanner.timerId(), 0u);
    // SimCam does not know the name: the result is 0.
    EXPECT_EQ(scanner.setProperty("Continuous", 0), 0);
    EXPECT_EQ(scanner.timerId(), 0u);
    // Ports are counted, not cameras: three cameras on ports 1, 1 and 3 cause two calls. The timer
    // was stopped even though the driver's refusal made the result 0.
    EXPECT_EQ(linesOf(driverLog(), "setProperty"),
              (Lines{"setProperty 0 1 Continuous 0", "setProperty 0 3 Continuous 0"}));

    // Any other value leaves the timer; a name every port accepts gives 1.
    scanner.restartTimer(600000);
    simCam_.command(0, "clearlog");
    EXPECT_EQ(scanner.setProperty("Continous", 1), 0);
    EXPECT_NE(scanner.timerId(), 0u);
    EXPECT_EQ(scanner.setProperty("Delay", 0), 1);
    EXPECT_EQ(linesOf(driverLog(), "setProperty"),
              (Lines{"setProperty 0 1 Continous 1", "setProperty 0 3 Continous 1",
                     "setProperty 0 1 Delay 0", "setProperty 0 3 Delay 0"}));
    scanner.restartTimer(0);
}

// Camera number and port number differ here: "camera2.Delay" arrives on port 3 as "Delay". With
// two cameras "camera3." is no selector, so the entire text is taken as a name, sent to both ports
// and refused.
TEST_F(ScannerProperties, CameraSelectorSetsOnThatCamerasPortOnly) {
    Scanner& scanner = openTwo(2);
    EXPECT_EQ(scanner.setProperty("camera2.Delay", 5), 1);
    EXPECT_EQ(scanner.setProperty("camera3.Delay", 5), 0);  // a name for both ports: unknown
    EXPECT_EQ(linesOf(driverLog(), "setProperty"),
              (Lines{"setProperty 0 3 Delay 5", "setProperty 0 1 camera3.Delay 5",
                     "setProperty 0 3 camera3.Delay 5"}));
}

// ---------------------------------------------------------------------------------------------
// Commands on the assembled image.

constexpr int kImage = -1;  // a band that still holds the image placed before the command

// Each row starts from the same state: the first of three bands holds an image, the other two hold
// the untouched byte, and the camera stands at scan 1.
struct ScanCommandCase {
    const char* name;
    const char* command;
    const char* parameters;
    bool ringsCleared;
    int scanIndex;           // of the camera afterwards
    std::vector<int> bands;  // per band: kImage, or the byte it holds
    size_t completions;
    friend void PrintTo(const ScanCommandCase& c, std::ostream* os) { *os << c.name; }
};

// Differs from every fill byte used in the table (0, 7, 0xFE and 255), so a band that was skipped
// cannot be mistaken for a filled one.
constexpr int kUntouchedBand = 0xEE;

// Filling starts at the camera's scan index. Reset first sets it to 0, so "fill=7" covers the
// placed image too; clear and trig leave it at 1 and spare band 0. Without a fill, reset writes
// nothing while clear and trig write zeros. A negative fill means no filling for reset and trig,
// but clear takes its low byte: -2 gives 0xFE.
const ScanCommandCase kScanCommands[] = {
    {"ResetClearingRingsAndFillingZero", "reset", "fifo=1;fill=0", true, 0, {0, 0, 0}, 0},
    {"ResetWithoutFill", "RESET", "fifo=0;fill=-1", false, 0, {kImage, 0xEE, 0xEE}, 0},
    {"ResetFillsFromTheRestartedScan", "reset", "fill=7", false, 0, {7, 7, 7}, 0},
    {"ResetDoesNotSeeFifoBehindASegmentWithoutEquals",
     "reset",
     "x;fifo=1",
     false,
     0,
     {kImage, 0xEE, 0xEE},
     0},
    {"ClearWithoutFillIsZero", "clear", "", false, 1, {kImage, 0, 0}, 0},
    {"ClearTakesAnyFillsLowByte", "clear", "fill=-2", false, 1, {kImage, 0xFE, 0xFE}, 0},
    {"TrigFillsAndCompletes", "trig", "fill=255", false, 1, {kImage, 255, 255}, 1},
    {"TrigWithNegativeFillDoesNotFill", "trig", "fill=-1", false, 1, {kImage, 0xEE, 0xEE}, 1},
    {"TrigWithoutFillIsZero", "Trig", "", false, 1, {kImage, 0, 0}, 1},
};

class ScanCommand : public ScannerProperties,
                    public ::testing::WithParamInterface<ScanCommandCase> {};

// Uses one camera, so a band of the assembled image is exactly one camera image of 16 x 8 = 128
// bytes, and the bands follow each other without gaps.
TEST_P(ScanCommand, ResetsFillsOrDeliversTheAssembledImage) {
    const ScanCommandCase& c = GetParam();
    Scanner& scanner = open(
        "[Scanner0001]\nScans=3\nThreaded=0\nActiveGrabTimeout=0\nPassThru=-\n"
        "[Scanner0001.Camera1]\nPort=1\n");
    ScannerCamera& camera = *scanner.cameras[0];
    scanner.completeCallback = &CompletionRecorder::callback;
    // The marking has to come before the grab, which then overwrites band 0 only.
    std::memset(scanner.image.get(), kUntouchedBand, static_cast<size_t>(scanner.imageSize));
    grab(1);
    ASSERT_EQ(camera.scanIndex, 1);
    // Drops whatever the grab reported, so that the completions counted below come from the
    // command alone.
    CompletionRecorder::instance().reset();
    const size_t band = kWidthA * kHeightA;
    // A copy, because reset with a fill overwrites the band itself; bands expected to be unchanged
    // are compared with it.
    const std::vector<uint8_t> placed = bytes(scanner.image.get(), band);
    ASSERT_EQ(placed, imageA(0));

    int result = -1;
    EXPECT_EQ(command(scanner, c.command, c.parameters, &result), "");
    EXPECT_EQ(result, 1);

    EXPECT_EQ(camera.scanIndex, c.scanIndex);
    for (size_t b = 0; b < c.bands.size(); ++b) {
        const std::vector<uint8_t> expected =
            c.bands[b] == kImage ? placed
                                 : std::vector<uint8_t>(band, static_cast<uint8_t>(c.bands[b]));
        EXPECT_EQ(bytes(scanner.image.get() + b * band, band), expected) << "band " << b;
    }
    // The grab left image data in the camera's ring. One nonzero byte in any slot is enough to
    // show that the ring was not cleared, and only "fifo=1" may clear it.
    bool ringHoldsData = false;
    for (const auto& slot : camera.ring)
        ringHoldsData = ringHoldsData || std::any_of(slot.get(), slot.get() + band,
                                                     [](uint8_t v) { return v != 0; });
    EXPECT_EQ(ringHoldsData, !c.ringsCleared);
    const auto calls = CompletionRecorder::instance().calls();
    ASSERT_EQ(calls.size(), c.completions);
    // A completion carries the scanner's own port 9, not port 1 of the camera whose image was
    // placed.
    for (const auto& call : calls) {
        EXPECT_EQ(call.grabber, 0);
        EXPECT_EQ(call.port, 9);
    }
    // Reset, clear and trig are handled by the scanner itself; none of them may be forwarded to
    // the cameras.
    EXPECT_EQ(linesOf(driverLog(), "execCmd"), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Properties, ScanCommand, ::testing::ValuesIn(kScanCommands));

// ---------------------------------------------------------------------------------------------
// Other commands and forwarding.

TEST_F(ScannerProperties, SetPassThruTakesTheListAndWithoutOneGoesToTheCameras) {
    // In the list, as in the property, -1 stands for the last scan: "1,-1" of four scans gives 1
    // and 4.
    Scanner& scanner = openTwo(4);
    int result = -1;
    EXPECT_EQ(command(scanner, "set", "PassThru=1,-1", &result), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(scanner.passThru, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(linesOf(driverLog(), "execCmd"), Lines{});

    // An empty value is no list: the old one stays, and the command goes on to both cameras with
    // its parameters unchanged.
    command(scanner, "set", "PassThru=;x=1", &result);
    EXPECT_EQ(result, 0);  // SimCam knows no "set"
    EXPECT_EQ(scanner.passThru, (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(linesOf(driverLog(), "execCmd"),
              (Lines{"execCmd 0 1 set PassThru=;x=1", "execCmd 0 3 set PassThru=;x=1"}));
}

// Commands go to each camera, not to each port as properties do: port 1 has two cameras and hears
// "ping" twice, which gives three replies joined in camera order.
TEST_F(ScannerProperties, UnknownCommandsReachEveryCameraAndTheirRepliesFollowEachOther) {
    Scanner& scanner = open(
        "[Scanner0001]\nCameras=3\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n"
        "[Scanner0001.Camera2]\nPort=1\n[Scanner0001.Camera3]\nPort=3\n");
    int result = -1;
    EXPECT_EQ(command(scanner, "ping", "a=1", &result), "pongpongpong");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(linesOf(driverLog(), "execCmd"),
              (Lines{"execCmd 0 1 ping a=1", "execCmd 0 1 ping a=1", "execCmd 0 3 ping a=1"}));
    // One camera refusing makes the result 0; "get" without imageStatus is forwarded too.
    EXPECT_EQ(command(scanner, "get", "value=other", &result), "");
    EXPECT_EQ(result, 0);
    // The log still holds the lines of "ping", so the longer prefix picks out "get" on port 3. It
    // arrives once although port 1 is asked as well.
    EXPECT_EQ(linesOf(driverLog(), "execCmd 0 3 get").size(), 1u);
}

TEST_F(ScannerProperties, SelectorInTheParametersSendsTheRestToThatCameraOnly) {
    Scanner& scanner = openTwo(2);
    // The command word is dropped and the text behind the selector takes its place: the driver
    // gets "snap" as its command and the full "camera1.snap" as its parameters.
    command(scanner, "C", "camera1.snap");
    EXPECT_EQ(linesOf(driverLog(), "execCmd"), Lines{"execCmd 0 1 snap camera1.snap"});
    simCam_.command(0, "clearlog");
    int result = -1;
    EXPECT_EQ(command(scanner, "ignored", "camera2.ping", &result), "pong");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(linesOf(driverLog(), "execCmd"), Lines{"execCmd 0 3 ping camera2.ping"});
}

// The reply numbers cameras from 0 while selectors count from 1. The missing blank before
// 'activeGrabTime' is part of the expected text.
TEST_F(ScannerProperties, ImageStatusOfAFreshScanner) {
    Scanner& scanner = open("[Scanner0001]\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n");
    int result = -1;
    EXPECT_EQ(command(scanner, "get", "value=imageStatus", &result),
              "{'imageCount': 0, 'activeGrabTimeoutCount': 0,'activeGrabTime': 0, 'trigTime': 0, "
              "'camera0': {'imageCount': 0, 'activeGrabTimeoutCount': 0}}");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(linesOf(driverLog(), "execCmd"), Lines{});
}

TEST_F(ScannerProperties, ImageStatusAndStatisticsShowTheCounters) {
    // Ten scans make the division visible: a scan time of 120 ms gives a trigger period of 120 /
    // 10 = 12 ms.
    Scanner& scanner = openTwo(10);
    scanner.imageCount = 5;
    scanner.activeGrabTimeoutCount = 1;
    scanner.scanTime = 120;
    scanner.cameras[0]->imageCount = 50;
    scanner.cameras[1]->imageCount = 49;
    scanner.cameras[1]->timeoutCount = 1;
    // Set apart from the camera's image count so that the statistics can be told apart: "image
    // count" in a camera's line is this scan index, 3, while "total" is the image count, 49.
    scanner.cameras[1]->scanIndex = 3;
    EXPECT_EQ(command(scanner, "get", "value=imageStatus"),
              "{'imageCount': 5, 'activeGrabTimeoutCount': 1,'activeGrabTime': 120, "
              "'trigTime': 12, 'camera0': {'imageCount': 50, 'activeGrabTimeoutCount': 0}, "
              "'camera1': {'imageCount': 49, 'activeGrabTimeoutCount': 1}}");

    int result = -1;
    // The statistics leave as messages, not as a reply, so the command returns an empty text with
    // result 1.
    EXPECT_EQ(command(scanner, "stat", "", &result), "");
    EXPECT_EQ(result, 1);
    // Regardless of verbose.
    EXPECT_EQ(
        MessageRecorder::instance().lines(),
        (Lines{std::string(51, '-') + "\n",
               "Scanner0001: last scan 120 ms, avg trig period 12 ms\n",
               " Image count 5 timeout count 1\n", " Cam[1] image count 0 total 50 timeouts 0\n",
               " Cam[2] image count 3 total 49 timeouts 1\n"}));
}

// The reply keeps whole pieces within the host's capacity and always ends with a zero.
struct ReplySizeCase {
    const char* name;
    const char* command;
    const char* parameters;
    int capacity;
    const char* reply;  // null: the buffer is not touched
    friend void PrintTo(const ReplySizeCase& c, std::ostream* os) { *os << c.name; }
};

// A piece is written only if it fits together with the terminating zero. The first status piece
// has 80 characters and fits 100 bytes; camera0's would bring it to 139, so the reply ends before
// it, without a closing brace. Two "pong" replies need 8 + 1 = 9 bytes: a capacity of 9 holds
// both, one of 6 just the first.
const ReplySizeCase kReplySizes[] = {
    {"StatusFirstPieceOnly", "get", "value=imageStatus", 100,
     "{'imageCount': 0, 'activeGrabTimeoutCount': 0,'activeGrabTime': 0, 'trigTime': 0"},
    {"StatusNoPieceFits", "get", "value=imageStatus", 20, ""},
    {"StatusOneByte", "get", "value=imageStatus", 1, ""},
    {"StatusNoRoom", "get", "value=imageStatus", 0, nullptr},
    {"StatusNegativeRoom", "get", "value=imageStatus", -5, nullptr},
    {"CameraRepliesThatFit", "ping", "", 6, "pong"},
    {"CameraRepliesExactly", "ping", "", 9, "pongpong"},
};

class ReplySize : public ScannerProperties, public ::testing::WithParamInterface<ReplySizeCase> {};

TEST_P(ReplySize, StaysWithinTheHostsBuffer) {
    const ReplySizeCase& c = GetParam();
    Scanner& scanner = openTwo(1);
    // Longer than any capacity in the table, so a write past the stated capacity lands in bytes
    // that the loop below inspects.
    std::vector<char> buffer(200, 'z');
    // Clamped only for the loop's start; the call itself gets the negative capacity as it stands,
    // and then the whole buffer must be unchanged.
    const int capacity = std::max(c.capacity, 0);
    scanner.execCmd(c.command, c.parameters, buffer.data(), c.capacity);
    for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 'z') << "byte " << i << " beyond the capacity";
    if (c.reply == nullptr) {
        EXPECT_EQ(buffer[0], 'z');
    } else {
        EXPECT_EQ(std::string(buffer.data()), c.reply);
    }
}

INSTANTIATE_TEST_SUITE_P(Properties, ReplySize, ::testing::ValuesIn(kReplySizes));

// ---------------------------------------------------------------------------------------------
// Calibration sets.

TEST_F(ScannerProperties, CalibSwitchesEveryCameraAndRestartsTheScan) {
    // Lets the switch report its steps, which are compared further down. open() resets the
    // recorder, so messages from opening the scanner do not mix in.
    driver_->verbose = 1;
    // Camera 1: two sets of one output size, the second with a prefilter and no calibration
    // file. Camera 2: the second set is half as high.
    Scanner& scanner = open(
        "[Scanner0001]\nCameras=2\nScans=2\nThreaded=0\nActiveGrabTimeout=0\nPassThru=-\n"
        "[Scanner0001.Camera1]\nPort=1\nCalibFile=a.txt\n"
        "[Scanner0001.Camera1.Calib1]\nPrefilter=ref.pgm\n"
        "[Scanner0001.Camera2]\nPort=3\nCalibFile=a.txt\n"
        "[Scanner0001.Camera2.Calib1]\nCalibFile=b.txt\nSize_x=50\n",
        "RecordingPlugin.so", "RecordingPlugin.so");
    ScannerCamera& first = *scanner.cameras[0];
    ScannerCamera& second = *scanner.cameras[1];
    ASSERT_EQ(first.calibrations.size(), 2u);
    ASSERT_EQ(second.calibrations.size(), 2u);
    // Kept as an address: after the switch it must be the same one, since both sets of camera 1
    // need an equally large buffer.
    const uint8_t* firstOutput = first.output.get();
    const auto firstSize = first.outputSize();
    const auto secondSize = second.outputSize();
    // Asks for the size of a set that is not active yet. The check after it makes sure that the
    // two sets differ in height, or the test would not exercise a change of size.
    const auto secondTarget = second.outputSizeOf(1);
    ASSERT_NE(secondTarget.height, secondSize.height);
    // Moves the cameras on to scan 1, so that the restart at 0 after a successful switch, and its
    // absence after a refused one, can be seen.
    scanner.setCount(1);
    const int width = scanner.width;
    const int height = scanner.height;

    // A set that a camera lacks: nothing changes, nothing is said.
    EXPECT_EQ(scanner.setProperty("Calib", 5), 0);
    EXPECT_EQ(scanner.setProperty("Calib", -1), 0);
    EXPECT_EQ(first.activeCalibration, 0u);
    EXPECT_EQ(first.scanIndex, 1);
    EXPECT_EQ(scanner.height, height);
    EXPECT_EQ(MessageRecorder::instance().lines(), Lines{});

    EXPECT_EQ(scanner.setProperty("calib", 1), 1);
    EXPECT_EQ(first.activeCalibration, 1u);
    EXPECT_EQ(second.activeCalibration, 1u);
    EXPECT_EQ(first.output.get(), firstOutput);  // same size: the buffer stays
    EXPECT_EQ(first.outputSize().height, firstSize.height);
    // The output buffer's length follows the new set at one byte per pixel.
    EXPECT_EQ(second.outputLength, static_cast<uint32_t>(secondTarget.width * secondTarget.height));
    EXPECT_EQ(first.scanIndex, 0);
    EXPECT_EQ(second.scanIndex, 0);
    EXPECT_EQ(scanner.width, width);
    // Each scan is as high as the tallest camera image, so the lower image of camera 2 does not
    // shrink the cell: two scans of the greater height remain.
    EXPECT_EQ(scanner.height, 2 * std::max(firstSize.height, secondTarget.height));
    EXPECT_EQ(scanner.imageSize, scanner.width * scanner.height);

    // Each camera reports its prefilter first and then its calibration, camera 1 before camera 2,
    // and the scanner's summary comes last. Only the beginning of the summary is compared.
    const Lines messages = MessageRecorder::instance().lines();
    ASSERT_EQ(messages.size(), 5u);
    EXPECT_EQ(messages[0], "Scanner0001 Camera 1: prefilter " + folder_.file("ref.pgm") + "  \n");
    EXPECT_EQ(messages[1], "Scanner0001 Camera 1: calibration in pixels\n");
    EXPECT_EQ(messages[2], "Scanner0001 Camera 2: no prefilter\n");
    EXPECT_EQ(messages[3], "Scanner0001 Camera 2: calibration " + folder_.file("b.txt") + "\n");
    EXPECT_EQ(messages[4].rfind("Scanner0001: setCalib[1] in ", 0), 0u) << messages[4];

    // And back.
    EXPECT_EQ(scanner.setProperty("Calib", 0), 1);
    // Switching back has to restore camera 2's larger output as well, not just the number of the
    // active set.
    EXPECT_EQ(second.outputSize().height, secondSize.height);
    EXPECT_EQ(scanner.height, height);
}

// A switch whose assembled image cannot be had is not reported as done.
TEST_F(ScannerProperties, CalibFailsWhenTheNewImageIsTooBig) {
    // Set 1 gives 20000 x 20000 cells: one fits, six scans of them do not.
    Scanner& scanner = open(
        "[Scanner0001]\nScans=6\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\nCalibFile=a.txt\n"
        "[Scanner0001.Camera1.Calib1]\nCalibFile=b.txt\nSize_x=20000\nSize_y=20000\n",
        "RecordingPlugin.so", "RecordingPlugin.so");
    // One cell has 20000 x 20000 = 400,000,000 bytes. Six make 2,400,000,000, more than a signed
    // 32-bit size can hold (2,147,483,647).
    EXPECT_EQ(scanner.setProperty("Calib", 1), 0);
    // After the failed switch the scanner has no image at all, rather than an old one of the wrong
    // size. A later switch has to work from this state.
    EXPECT_EQ(scanner.image, nullptr);
    EXPECT_EQ(
        MessageRecorder::instance().linesStartingWith("Scanner0001: final image too big").size(),
        1u);
    // Back to a set that fits.
    EXPECT_EQ(scanner.setProperty("Calib", 0), 1);
    EXPECT_NE(scanner.image, nullptr);
}

// ---------------------------------------------------------------------------------------------
// The prefilter's parameters, with the flat-field filter (reference: 16 x 8 pixels of 100).

struct PrefilterCase {
    const char* name;
    const char* filterLibrary;
    bool set;
    const char* property;
    int value;  // set: the value given; get: the value expected when the result is 1
    int result;
    const char* driverLine;  // what reaches SimCam, or "" for nothing
    friend void PrintTo(const PrefilterCase& c, std::ostream* os) { *os << c.name; }
};

// The real filter instead of the recording plugin, because these cases depend on a filter that
// refuses some values and names.
const char* const kFlatField = "PralixImageFilter.so";

// The filter is asked first. If it refuses, or if there is none, the name goes to the driver on
// that camera's port, without "camera1." but still with "prefilter.". SimCam does not know such
// names, so the result is 0 in those rows.
const PrefilterCase kPrefilterCases[] = {
    {"SetGoesToTheFilter", kFlatField, true, "camera1.prefilter.targetvalue", 128, 1, ""},
    {"ReadAsksTheFilter", kFlatField, false, "camera1.PREFILTER.targetvalue", 100, 1, ""},
    {"RefusedSetGoesToTheDriver", kFlatField, true, "camera1.prefilter.targetvalue", 300, 0,
     "setProperty 0 1 prefilter.targetvalue 300"},
    {"RefusedReadGoesToTheDriver", kFlatField, false, "camera1.prefilter.gain", 0, 0,
     "getProperty 0 1 prefilter.gain"},
    {"CameraWithoutPrefilterReadsFromTheDriver", kFlatField, false, "camera2.prefilter.targetvalue",
     0, 0, "getProperty 0 3 prefilter.targetvalue"},
    {"CameraWithoutPrefilterSetsOnTheDriver", kFlatField, true, "camera2.prefilter.targetvalue", 5,
     0, "setProperty 0 3 prefilter.targetvalue 5"},
    {"FilterLibraryMissingSetGoesToTheDriver", "NoSuchFilter.so", true,
     "camera1.prefilter.targetvalue", 5, 0, "setProperty 0 1 prefilter.targetvalue 5"},
    {"FilterLibraryMissingReadGoesToTheDriver", "NoSuchFilter.so", false,
     "camera1.prefilter.targetvalue", 0, 0, "getProperty 0 1 prefilter.targetvalue"},
};

class PrefilterParameter : public ScannerProperties,
                           public ::testing::WithParamInterface<PrefilterCase> {};

TEST_P(PrefilterParameter, TravelsAsACommandToTheActiveSetsFilter) {
    const PrefilterCase& c = GetParam();
    Scanner& scanner = open(
        "[Scanner0001]\nCameras=2\nThreaded=0\n"
        "[Scanner0001.Camera1]\nPort=1\nPrefilter=ref.pgm\n[Scanner0001.Camera2]\nPort=3\n",
        c.filterLibrary);
    // Holds for the rows with a missing filter library too: the prefilter entry exists, and it is
    // the later command that finds no filter to take it.
    ASSERT_NE(scanner.cameras[0]->prefilters.at(0), nullptr);
    int value = -777;
    const int result =
        c.set ? scanner.setProperty(c.property, c.value) : scanner.getProperty(c.property, &value);
    EXPECT_EQ(result, c.result);
    if (!c.set) {
        EXPECT_EQ(value, c.result == 1 ? c.value : -777);
    }
    // Read once and searched twice. Lines for setting come before lines for reading whatever their
    // order in the log, which does no harm because a row expects one line at most.
    const std::string log = driverLog();
    Lines reached = linesOf(log, "setProperty");
    for (const std::string& line : linesOf(log, "getProperty")) reached.push_back(line);
    const std::string driverLine = c.driverLine;
    if (driverLine.empty()) {
        EXPECT_EQ(reached, Lines{});
    } else {
        EXPECT_EQ(reached, Lines{driverLine});
    }
}

INSTANTIATE_TEST_SUITE_P(Properties, PrefilterParameter, ::testing::ValuesIn(kPrefilterCases));

// A name too long for the filter's command text is not sent cut short: it goes to the driver.
TEST_F(ScannerProperties, PrefilterCommandThatDoesNotFitGoesToTheDriver) {
    Scanner& scanner =
        open("[Scanner0001]\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\nPrefilter=ref.pgm\n");
    RecordingPlugin plugin;
    // The bytes are 4 for "set;", 250 for the name, 2 for "=5" and 1 for the terminating zero.
    const std::string parameter(250, 'x');  // "set;" + 250 + "=5" needs 257 bytes
    EXPECT_EQ(scanner.setProperty(("camera1.prefilter." + parameter).c_str(), 5), 0);
    // Nothing may reach the filter, not even a shortened command, which could have set some other
    // parameter.
    EXPECT_EQ(plugin.log().find("ExecuteCommand"), std::string::npos) << plugin.log();
    EXPECT_EQ(linesOf(driverLog(), "setProperty"),
              Lines{"setProperty 0 1 prefilter." + parameter + " 5"});
    // One that fits reaches the filter, which echoes it.
    EXPECT_EQ(scanner.setProperty("camera1.prefilter.targetvalue", 5), 1);
    EXPECT_NE(plugin.log().find("ExecuteCommand f1 set;targetvalue=5"), std::string::npos)
        << plugin.log();
}

TEST_F(ScannerProperties, PrefilterTargetSetIsReadBack) {
    // Needs the real filter, which keeps the value it was given; the test sets 128 and reads it
    // back through the same selector.
    Scanner& scanner =
        open("[Scanner0001]\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\nPrefilter=ref.pgm\n",
             kFlatField);
    EXPECT_EQ(scanner.setProperty("camera1.prefilter.targetvalue", 128), 1);
    int value = 0;
    EXPECT_EQ(scanner.getProperty("camera1.prefilter.targetvalue", &value), 1);
    EXPECT_EQ(value, 128);
    // Without a selector the name goes to every camera, which sends it to its own filter.
    EXPECT_EQ(scanner.setProperty("prefilter.targetvalue", 0), 1);  // 0: the calibmax, 100
    EXPECT_EQ(scanner.getProperty("camera1.prefilter.targetvalue", &value), 1);
    EXPECT_EQ(value, 100);
    EXPECT_EQ(linesOf(driverLog(), "setProperty"), Lines{});
}

}  // namespace
}  // namespace pralix::test
