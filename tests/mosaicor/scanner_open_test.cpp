// Opening scanner ports through Mosaicor's exports with SimCam underneath: the loader's port
// checks and messages, what reaches the filter and resampler libraries, closing, grabbing,
// rewriting the section.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "process_memory.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

#include "message_box_capture.h"
#include "message_recorder.h"
#include "mosaicor_fixture.h"
#include "recording_plugin.h"

namespace pralix::test {
namespace {

// Camera "A" 640 x 480 at 8 bit and "B" 64 x 48 at 24 bit; 80 ports.
const char* const kSimCamIni =
    "[SimCam]\nCameras=2\nPorts=80\n"
    "[Camera1]\nName=A\nWidth=640\nHeight=480\nSynchronous=1\n"
    "[Camera2]\nName=B\nWidth=64\nHeight=48\nBitsPerPixel=24\nSynchronous=1\n";

// The scanner port used by every test.
constexpr int kScannerPort = 5;

class ScannerOpen : public MosaicorTest {
protected:
    void SetUp() override {
        MosaicorTest::SetUp();
        MessageRecorder::instance().reset();
    }

    // Writes SimCam.ini and Mosaicor.ini ("[Config]" naming SimCam and, unless the config text
    // says otherwise, the recording stand-in for both libraries, then the given sections) and
    // initializes Mosaicor with the message recorder.
    void start(const std::string& sections, const std::string& config =
                                                "Verbose=1\nFilterDLL=RecordingPlugin.dll\n"
                                                "ResampleDLL=RecordingPlugin.dll\n") {
        folder_.write("SimCam.ini", kSimCamIni);
        folder_.write("Mosaicor.ini", "[Config]\nCameraDriver=SimCam.dll\n" + config + sections);
        ASSERT_EQ(mosaicor_.initialize(folder_.path().c_str(), &MessageRecorder::procedure), 1);
        plugin_.clear();
    }

    bool open(int port, const char* name) {
        int info[2] = {-1, -1};
        const bool opened = mosaicor_.openZeqPort(0, port, name, info) == 1;
        info_[0] = info[0];
        info_[1] = info[1];
        return opened;
    }
    bool openScanner() { return open(kScannerPort, "Scanner0001"); }

    std::vector<std::string> scannerMessages() const {
        return MessageRecorder::instance().linesStartingWith("Scanner0001");
    }
    std::string path(const std::string& name) const { return folder_.file(name); }

    int info_[2] = {-1, -1};
    RecordingPlugin plugin_;
};

struct InvalidPortCase {
    const char* name;
    const char* portLine;    // the camera section's Port line, or "" for none
    int openAsPassThrough;   // a further port opened with camera "A", or -1
    bool openSecondScanner;  // Scanner0002 (no cameras) open on port 6
    const char* word;
    int reportedPort;
    friend void PrintTo(const InvalidPortCase& c, std::ostream* os) { *os << c.name; }
};

const InvalidPortCase kInvalidPorts[] = {
    {"OwnPort", "Port=5\n", -1, false, "driver", 5},
    {"PortNotOpen", "Port=3\n", -1, false, "driver", 3},
    {"ScannerPort", "Port=6\n", -1, true, "driver", 6},
    {"Above127WhoseRemainderIsOpen", "Port=200\n", 72, false, "port", 200},
    {"Above127WhoseRemainderIsNotOpen", "Port=200\n", -1, false, "driver", 200},
    {"Negative", "Port=-7\n", -1, false, "port", -7},
    {"Missing", "", -1, false, "port", -1},
};

class InvalidMemberPort : public ScannerOpen,
                          public ::testing::WithParamInterface<InvalidPortCase> {};

TEST_P(InvalidMemberPort, IsReportedAndTheScannerDoesNotOpen) {
    const InvalidPortCase& c = GetParam();
    start(std::string("[Scanner0001]\nCameras=1\n[Scanner0001.Camera1]\n") + c.portLine +
          "[Scanner0002]\nCameras=0\n");
    ASSERT_TRUE(open(1, "A"));
    if (c.openAsPassThrough >= 0) {
        ASSERT_TRUE(open(c.openAsPassThrough, "A"));
    }
    if (c.openSecondScanner) {
        ASSERT_TRUE(open(6, "Scanner0002"));
    }
    EXPECT_FALSE(openScanner());
    const std::vector<std::string> expected = {"Scanner0001: invalid " + std::string(c.word) +
                                               " for port " + std::to_string(c.reportedPort) +
                                               " in " + path("Mosaicor.ini") + "\n"};
    EXPECT_EQ(scannerMessages(), expected);
    EXPECT_EQ(plugin_.log(), "");  // nothing was bound for a camera that was skipped
    // The port stayed free.
    EXPECT_TRUE(open(kScannerPort, "B"));
}

INSTANTIATE_TEST_SUITE_P(Loader, InvalidMemberPort, ::testing::ValuesIn(kInvalidPorts));

// Without Verbose the loader's informational line gives way to a plain one of its own: a user
// learns that the configuration is not used as written either way.
TEST_F(ScannerOpen, WithoutVerboseAnUnusedConfigurationIsStillSaid) {
    start("[Scanner0001]\n[Scanner0001.Camera1]\nPort=3\n", "Verbose=0\n");
    EXPECT_FALSE(openScanner());
    EXPECT_EQ(scannerMessages(),
              std::vector<std::string>{"Scanner0001: camera 1 not used as written: Port 3 in " +
                                       path("Mosaicor.ini") +
                                       " is not a camera port the host has open; the scanner "
                                       "does not open\n"});
}

struct CameraCountCase {
    const char* name;
    const char* sections;
    bool opens;
    std::vector<std::string> messages;  // "%p" stands for the file's path
    friend void PrintTo(const CameraCountCase& c, std::ostream* os) { *os << c.name; }
};

const CameraCountCase kCameraCounts[] = {
    {"None", "[Scanner0001]\nCameras=0\n", true, {}},
    {"MinusOne", "[Scanner0001]\nCameras=-1\n[Scanner0001.Camera1]\nPort=1\n", false, {}},
    {"DefaultIsOne", "[Scanner0001]\n[Scanner0001.Camera1]\nPort=1\n", true, {}},
    {"ThreeWithTwoSections",
     "[Scanner0001]\nCameras=3\n[Scanner0001.Camera1]\nPort=1\n[Scanner0001.Camera2]\nPort=1\n",
     false,
     {"Scanner0001: invalid port for port -1 in %p\n"}},
    // A mistyped count stops at the first section without Port, with one message.
    {"HugeCount",
     "[Scanner0001]\nCameras=2147483647\n[Scanner0001.Camera1]\nPort=1\n",
     false,
     {"Scanner0001: invalid port for port -1 in %p\n"}},
};

class CameraCount : public ScannerOpen, public ::testing::WithParamInterface<CameraCountCase> {};

TEST_P(CameraCount, OpensExactlyWhenEveryCameraWasCreated) {
    const CameraCountCase& c = GetParam();
    start(c.sections);
    ASSERT_TRUE(open(1, "A"));
    EXPECT_EQ(openScanner(), c.opens);
    std::vector<std::string> expected;
    for (std::string line : c.messages) {
        line.replace(line.find("%p"), 2, path("Mosaicor.ini"));
        expected.push_back(line);
    }
    EXPECT_EQ(scannerMessages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Loader, CameraCount, ::testing::ValuesIn(kCameraCounts));

TEST_F(ScannerOpen, CreateResamplerGetsTheCalibrationSetsGeometry) {
    start(
        "[Scanner0001]\nSize_x=100\nSize_y=120\nPitch_x=0.25\nPitch_y=0.5\n"
        "[Scanner0001.Camera1]\nPort=1\nCalibFile=cal\\c1.txt\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    const std::string calib = joinPath(path("cal"), "c1.txt");
    EXPECT_EQ(plugin_.log(), "CreateResampler r1 [" + calib +
                                 "] 480 640 50 60 100 120 0 400 240\n"
                                 "SetResampleMode r1 0\n"
                                 "SetCrop r1 0 0 0 0\n");
    // The resampled image is 240 columns wide and 400 rows high.
    EXPECT_EQ(info_[0], 240);
    EXPECT_EQ(info_[1], 400);
    const std::vector<std::string> expected = {"Scanner0001: missing calibratrion " + calib +
                                               " for port 1\n"};
    EXPECT_EQ(scannerMessages(), expected);
    plugin_.clear();
    mosaicor_.closeZeqPort(0, kScannerPort);
    EXPECT_EQ(plugin_.log(), "ReleaseResampler r1\n");
}

// A calibration file that loads but does not map as it says is bound as it is, with one line
// saying what is wrong; a good one gives no line.
TEST_F(ScannerOpen, CalibrationThatDoesNotMapAsItSaysGetsOneLine) {
    const std::string head = "[Calib]\nModel=3\nPixDin=1;0;0;0;1;0;-640;-512;1\nOrder=3\n";
    const std::string pairs10 =
        "Polynomial=0;0;0;0;0;0;0;-2e-8;0;0;0;0;-2e-8;0;0;0;0;-2e-8;-2e-8;0\n";
    const std::string box = "DinBox=-640;-512;640;512\n";
    folder_.write("good.cal", head + pairs10 + box + "[Pin]\nPinObj=0.1;0;0;0;0.1;0;0;0;1\n");
    folder_.write("pairs13.cal", head +
                                     "Polynomial=0;0;0;0;0;0;0;-2e-8;0;0;0;0;-2e-8;0;0;0;0;-2e-8;"
                                     "-2e-8;0;0;0;0;0;0;0\n" +
                                     box + "[Pin]\nPinObj=0.1;0;0;0;0.1;0;0;0;1\n");
    folder_.write("nan.cal", head + pairs10 + box + "[Pin]\nPinObj=0.1;0;0;0;nan;0;0;0;1\n");
    start(
        "[Scanner0001]\nCameras=3\n"
        "[Scanner0001.Camera1]\nPort=1\nCalibFile=good.cal\n"
        "[Scanner0001.Camera2]\nPort=1\nCalibFile=pairs13.cal\n"
        "[Scanner0001.Camera3]\nPort=1\nCalibFile=nan.cal\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    const std::vector<std::string> expected = {
        "Scanner0001: calibration " + path("pairs13.cal") +
            " for port 1: Polynomial has 13 pairs; order 3 needs 10: no distortion correction "
            "is applied\n",
        "Scanner0001: calibration " + path("nan.cal") +
            " for port 1: PinObj holds a number that is not finite: points map to NaN\n"};
    EXPECT_EQ(scannerMessages(), expected);
}

struct RoundingCase {
    const char* name;
    const char* size;  // Size_x and Size_y lines
    const char* pitch;
    int width;   // columns: Size_y / Pitch_y
    int height;  // rows: Size_x / Pitch_x
    friend void PrintTo(const RoundingCase& c, std::ostream* os) { *os << c.name; }
};

const RoundingCase kRoundings[] = {
    {"HalfRoundsUp", "Size_x=10\nSize_y=10\n", "Pitch_x=4\nPitch_y=8\n", 1, 3},
    {"Exact", "Size_x=10\nSize_y=10\n", "Pitch_x=1\nPitch_y=0.5\n", 20, 10},
    {"BelowHalfRoundsDown", "Size_x=10\nSize_y=7\n", "Pitch_x=3\nPitch_y=2.9\n", 2, 3},
};

class ResampledSize : public ScannerOpen, public ::testing::WithParamInterface<RoundingCase> {};

TEST_P(ResampledSize, RoundsHalvesAwayFromZero) {
    const RoundingCase& c = GetParam();
    start(std::string("[Scanner0001]\n") + c.size + c.pitch + "[Scanner0001.Camera1]\nPort=1\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    EXPECT_EQ(info_[0], c.width);
    EXPECT_EQ(info_[1], c.height);
}

INSTANTIATE_TEST_SUITE_P(Loader, ResampledSize, ::testing::ValuesIn(kRoundings));

TEST_F(ScannerOpen, UnusablePitchFailsTheOpenWithAMessage) {
    start("[Scanner0001]\nPitch_x=0\n[Scanner0001.Camera1]\nPort=1\n");
    ASSERT_TRUE(open(1, "A"));
    EXPECT_FALSE(openScanner());
    const std::vector<std::string> expected = {
        "Scanner0001: resampled image size out of range for port 1, (120xinf) 8 bit\n"};
    EXPECT_EQ(scannerMessages(), expected);
    EXPECT_EQ(plugin_.log(), "");
}

// Mode, top-left and the end of the calibration list, across sets and cameras.
TEST_F(ScannerOpen, DefaultsCarryOverFromSetToSetAndCameraToCamera) {
    start(
        "[Scanner0001]\nCameras=2\nSize_x=40\nSize_y=60\nTopLeft_x=1\nTopLeft_y=2\n"
        "ResampleMode=2\n"
        "[Scanner0001.Camera1]\nPort=1\nAngle=12.5\nCropOffset_x=4\nCropOffset_y=5\n"
        "CropSize_x=6\nCropSize_y=7\n"
        "[Scanner0001.Camera1.Calib1]\nCalibFile=c2.txt\nTopLeft_y=10\nResampleMode=1\n"
        "Size_y=20\n"
        // Neither Prefilter nor CalibFile: the list ends here, Calib3 is never read.
        "[Scanner0001.Camera1.Calib2]\nCenters=(1,2)\n"
        "[Scanner0001.Camera1.Calib3]\nCalibFile=c3.txt\n"
        "[Scanner0001.Camera2]\nPort=1\n",
        "Verbose=1\nResampleMode=3\nResampleDLL=RecordingPlugin.dll\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    EXPECT_EQ(plugin_.log(),
              // Camera 1, set 0: the scanner's top-left and mode, Size_y 60 / 2 cameras.
              "CreateResampler r1 [] 480 640 21 17 40 30 12.5 40 30\n"
              "SetResampleMode r1 2\n"
              "SetCrop r1 4 5 6 7\n"
              // Set 1: its own TopLeft_y, mode and Size_y; TopLeft_x and the rest by default.
              "CreateResampler r2 [" +
                  path("c2.txt") +
                  "] 480 640 21 20 40 20 0 40 20\n"
                  "SetResampleMode r2 1\n"
                  "SetCrop r2 0 0 0 0\n"
                  // Camera 2: TopLeft_y 10 advanced by the last set's Size_y 20; mode 1 runs on.
                  "CreateResampler r3 [] 480 640 21 45 40 30 0 40 30\n"
                  "SetResampleMode r3 1\n"
                  "SetCrop r3 0 0 0 0\n");
    EXPECT_EQ(info_[0], 60);  // two cells of 30 columns (set 0 of each camera is active)
    EXPECT_EQ(info_[1], 40);
    plugin_.clear();
    mosaicor_.closeZeqPort(0, kScannerPort);
    EXPECT_EQ(plugin_.log(), "ReleaseResampler r1\nReleaseResampler r2\nReleaseResampler r3\n");
}

TEST_F(ScannerOpen, PrefiltersPerCalibrationSetAndReleaseOrder) {
    folder_.write("ref.pgm", "P5\n1 1\n255\n\x80");
    start(
        "[Scanner0001]\nCameras=2\n"
        "[Scanner0001.Camera1]\nPort=1\nPrefilter=ref.pgm\nPrefilterOptions=-t 200 -g 1.5\n"
        "[Scanner0001.Camera1.Calib1]\nPrefilter=missing.pgm\nCalibFile=c.txt\n"
        "[Scanner0001.Camera2]\nPort=1\nPrefilter=.\\ref.pgm\nFilterDLL=NoSuchFilter.dll\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    const std::string log = plugin_.log();
    EXPECT_EQ(log.find("CreateFilter f1 f [" + path("ref.pgm") + "] [-t 200 -g 1.5]\n"), 0u) << log;
    EXPECT_EQ(log.find("CreateFilter f2"), std::string::npos) << log;  // library missing
    const std::vector<std::string> expected = {
        "Scanner0001: missing prefilter " + path("missing.pgm") + " for port 1\n",
        "Scanner0001: missing calibratrion " + path("c.txt") + " for port 1\n"};
    EXPECT_EQ(scannerMessages(), expected);
    plugin_.clear();
    mosaicor_.closeZeqPort(0, kScannerPort);
    // Per camera: its resamplers in order, then its filters.
    EXPECT_EQ(plugin_.log(),
              "ReleaseResampler r1\nReleaseResampler r2\nReleaseFilter f1\nReleaseResampler r3\n");
}

TEST_F(ScannerOpen, GrabTriggersEachMemberPortOnceAndRowsComeFromTheImage) {
    start(
        "[Scanner0001]\nCameras=3\nScans=2\nPitch_x=10\nPitch_y=10\n"
        "[Scanner0001.Camera1]\nPort=1\n[Scanner0001.Camera2]\nPort=1\n"
        "[Scanner0001.Camera3]\nPort=2\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(open(2, "B"));
    ASSERT_TRUE(openScanner());
    EXPECT_EQ(info_[0], 12);  // three cells of 120 / 3 / 10 = 4 columns
    EXPECT_EQ(info_[1], 20);  // two bands of 100 / 10 = 10 rows
    clearDriverLog();
    EXPECT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    // Each trigger reports its image at once; the rows of port 1 are read once for both of
    // its cameras.
    std::string expected = "doZeqGrab 0 1\n";
    for (int r = 0; r < 480; ++r) expected += "getZeqGrabRow 0 1 " + std::to_string(r) + " 0 639\n";
    expected += "doZeqGrab 0 2\n";
    for (int r = 0; r < 48; ++r) expected += "getZeqGrabRow 0 2 " + std::to_string(r) + " 0 63\n";
    EXPECT_EQ(driverLog(), expected);
    uint8_t row[12];
    EXPECT_EQ(mosaicor_.getZeqGrabRow(0, kScannerPort, row, 19, 0, 11), 1);
    EXPECT_EQ(mosaicor_.getZeqGrabRow(1, kScannerPort, row, 19, 0, 11), 0);  // other grabber
}

TEST_F(ScannerOpen, ClosingTheScannerLeavesItsMemberPortsOpen) {
    start(
        "[Scanner0001]\nCameras=2\n[Scanner0001.Camera1]\nPort=1\n"
        "[Scanner0001.Camera2]\nPort=2\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(open(2, "B"));
    ASSERT_TRUE(openScanner());
    clearDriverLog();
    mosaicor_.closeZeqPort(0, kScannerPort);
    EXPECT_EQ(driverLog(), "");
    EXPECT_EQ(mosaicor_.command(1, "ping"), "pong");
    EXPECT_EQ(mosaicor_.command(2, "ping"), "pong");
    EXPECT_TRUE(openScanner());  // the port is free again, the members still open
}

TEST_F(ScannerOpen, ConfigureCameraRewritesTheSectionAndKeepsWhatItDoesNotOwn) {
    start(
        "[Scanner0001]\nCameras=1\nSize_x=100.1234567\nOverlap=5\nScans=4\nPassThru=2\n"
        "[Scanner0001.Camera1]\nPort=0x1\nCalibFile=c.txt\nFifo=12\n",
        "Verbose=1\nResampleDLL=RecordingPlugin.dll\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    EXPECT_NE(plugin_.log().find("SetResampleMode r1 0\n"), std::string::npos);  // no key: 0
    EXPECT_EQ(mosaicor_.configureCamera(nullptr, "Scanner0001"), 1);
    const std::vector<std::string> expected = {
        "Config/CameraDriver=SimCam.dll",
        "Config/Verbose=1",
        "Config/ResampleDLL=RecordingPlugin.dll",
        "Config/FilterDLL=PralixImageFilter.dll",
        "Config/ResampleMode=1",
        "Scanner0001/Cameras=1",
        "Scanner0001/Size_x=100.123",
        "Scanner0001/Overlap=1",
        "Scanner0001/Scans=4",
        "Scanner0001/PassThru=2",
        "Scanner0001/ActiveGrabTimeout=0",
        "Scanner0001/MinScans=0",
        "Scanner0001/Scale_x=1",
        "Scanner0001/Scale_y=1",
        "Scanner0001/TopLeft_x=0",
        "Scanner0001/TopLeft_y=0",
        "Scanner0001/Size_y=120",
        "Scanner0001/Pitch_x=1",
        "Scanner0001/Pitch_y=1",
        "Scanner0001/Active=0",
        "Scanner0001/Threaded=1",
        "Scanner0001.Camera1/Port=1",
        "Scanner0001.Camera1/CalibFile=c.txt",
        "Scanner0001.Camera1/Fifo=12",
        "Scanner0001.Camera1/Prefilter=",
    };
    EXPECT_EQ(iniEntries(folder_.read("Mosaicor.ini")), expected);
    // The next open reads the mode written.
    mosaicor_.closeZeqPort(0, kScannerPort);
    plugin_.clear();
    ASSERT_TRUE(openScanner());
    EXPECT_NE(plugin_.log().find("SetResampleMode r1 1\n"), std::string::npos);
}

// The box that tells where the file is: task-modal, owned by the window the host passes, so that
// it cannot open behind the host's window.
TEST_F(ScannerOpen, ConfigureCameraShowsATaskModalBoxOwnedByTheHostsWindow) {
    start("[Scanner0001]\nCameras=1\n[Scanner0001.Camera1]\nPort=1\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    void* const window = reinterpret_cast<void*>(uintptr_t{0x5a5a0});
    std::vector<CapturedMessageBox> boxes;
    {
        MessageBoxCapture capture("Mosaicor.dll");
        ASSERT_TRUE(capture.active()) << "Mosaicor does not import MessageBoxA";
        EXPECT_EQ(mosaicor_.configureCamera(window, "Scanner0001"), 1);
        boxes = capture.finish();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Mosaicor configuration");
    EXPECT_NE(boxes[0].text.find("Mosaicor.ini"), std::string::npos) << boxes[0].text;
#ifdef _WIN32
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(boxes[0].flags, unsigned(MB_OK | MB_TASKMODAL));
#endif
}

// Leaves about `free` bytes of the process's address space unused: on Linux through the
// address-space limit, on 32-bit Windows by reserving the rest (the reservations are never
// given back: the process is a death test's child). False where it cannot be done.
[[maybe_unused]] bool leaveAddressSpace(uint64_t free) {
    const std::optional<uint64_t> available = availableAddressSpace();
    if (!available) return false;
#ifdef _WIN32
    if (sizeof(void*) != 4) return false;
    for (SIZE_T block = SIZE_T{256} << 20; block >= (SIZE_T{1} << 20);) {
        const std::optional<uint64_t> now = availableAddressSpace();
        if (!now || *now < free + block) {
            block /= 2;
            continue;
        }
        if (VirtualAlloc(nullptr, block, MEM_RESERVE, PAGE_NOACCESS) == nullptr) block /= 2;
    }
    return true;
#else
    const uint64_t used = peakMemory().virtualBytes;  // at least what is mapped now
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t(used + free);
    return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

// A scanner whose resampler could not make its maps would fail every image: refused when it
// opens, with what it needs and what is free. (The sanitizers reserve address space of their own
// and 64-bit Windows has more than can be used up here.)
TEST_F(ScannerOpen, AResamplerThatDoesNotFitTheAddressSpaceIsRefusedWithWhatItNeeds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own reservations";
#else
#if defined(_WIN32)
    if (sizeof(void*) != 4) GTEST_SKIP() << "a 64-bit address space";
#endif
    // 4096 x 4096 output pixels: the maps and taps need 256 MiB.
    start("[Scanner0001]\nCameras=1\nSize_x=4096\nSize_y=4096\n[Scanner0001.Camera1]\nPort=1\n");
    ASSERT_TRUE(open(1, "A"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!leaveAddressSpace(uint64_t{160} << 20)) std::_Exit(2);
            const bool opened = openScanner();
            bool said = false;
            for (const std::string& line : scannerMessages()) {
                said = said || line.find("Scanner0001: not enough memory for the resampler of port 1, "
                                         "(4096x4096): its maps need about 256 MiB, ") == 0;
            }
            std::_Exit(!opened && said ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // With the address space it needs, the same scanner opens.
    EXPECT_TRUE(openScanner());
#endif
}

// The real PralixImageFilter and PralixResample, found by their Windows names beside Mosaicor.
TEST_F(ScannerOpen, RealFilterAndResamplerLibraries) {
    std::string reference = "P5\n640 480\n255\n";
    reference.append(640 * 480, '\x80');
    folder_.write("flat.pgm", reference);
    start(
        "[Scanner0001]\nCameras=2\nPitch_x=0.5\nPitch_y=0.5\n"
        "[Scanner0001.Camera1]\nPort=1\nPrefilter=flat.pgm\nPrefilterOptions=-t 100\n"
        "CalibFile=" PRALIX_SOURCE_DIR
        "/examples/calib/example.cal\n"
        "[Scanner0001.Camera1.Calib1]\nCalibFile=pixels\nSize_x=50\n"
        "[Scanner0001.Camera2]\nPort=1\nCenters=(10,20)(30,40)\nAngles=0,90\n",
        "Verbose=1\n");
    ASSERT_TRUE(open(1, "A"));
    ASSERT_TRUE(openScanner());
    EXPECT_EQ(info_[0], 240);  // two cells of 60 / 0.5 = 120 columns
    EXPECT_EQ(info_[1], 200);
    EXPECT_EQ(plugin_.log(), "");  // the stand-in was not involved
    mosaicor_.closeZeqPort(0, kScannerPort);
}

}  // namespace
}  // namespace pralix::test
