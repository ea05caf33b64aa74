// Mosaicor's exported functions with SimCam underneath: start, counts, names, routing, ports.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "debug_output_capture.h"
#include "mosaicor_fixture.h"
#include "simcam_pattern.h"

namespace pralix::test {
namespace {

const std::vector<std::string> kScannerNames = {"Scanner0001", "Scanner0002", "Scanner0003",
                                                "Scanner0004", "Scanner0005", "Scanner0006"};

TEST_F(MosaicorTest, FirstStartWritesTheFileAndReturnsZero) {
    ASSERT_FALSE(std::filesystem::exists(folder_.file("Mosaicor.ini")));
    EXPECT_EQ(initialize(), 0);
    const std::vector<std::string> expected = {
        "Config/CameraDriver=<cameradriver.dll>",
        "Config/FilterDLL=PralixImageFilter.dll",
        "Config/ResampleDLL=PralixResample.dll",
        "Config/ResampleMode=1",
        "Config/Verbose=0",
        "Scanner0001/Cameras=0",
        "Scanner0001/Scans=1",
        "Scanner0001/Overlap=0",
        "Scanner0001/ActiveGrabTimeout=0",
        "Scanner0001/MinScans=0",
        "Scanner0001/Scale_x=1",
        "Scanner0001/Scale_y=1",
        "Scanner0001/TopLeft_x=0",
        "Scanner0001/TopLeft_y=0",
        "Scanner0001/Size_x=100",
        "Scanner0001/Size_y=120",
        "Scanner0001/Pitch_x=1",
        "Scanner0001/Pitch_y=1",
        "Scanner0001/PassThru=1,-1",
        "Scanner0001/Active=0",
        "Scanner0001/Threaded=1",
        "Scanner0001.Camera1/Port=0",
        "Scanner0001.Camera1/Prefilter=",
        "Scanner0001.Camera1/CalibFile=",
    };
    EXPECT_EQ(iniEntries(folder_.read("Mosaicor.ini")), expected);
    EXPECT_EQ(mosaicor_.getZeqMaxNoOfPorts(0), 6);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 0);
    EXPECT_TRUE(mosaicor_.names().empty());
    int info[2] = {0, 0};
    EXPECT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 0);
    // The new file's scanner has no cameras, so it opens, with an empty image.
    EXPECT_EQ(mosaicor_.openZeqPort(0, 2, "Scanner0001", info), 1);
    EXPECT_EQ(info[0], 0);
    EXPECT_EQ(info[1], 0);
    mosaicor_.closeZeqPort(0, 2);
    // Initialized without a driver library: the second call reads nothing and gives 0 again.
    std::filesystem::remove(folder_.file("Mosaicor.ini"));
    EXPECT_EQ(initialize(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder_.file("Mosaicor.ini")));
}

TEST_F(MosaicorTest, SecondInitializeReadsNothingAndGivesTheSameResult) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    folder_.write("Mosaicor.ini", "[Config]\nCameraDriver=Nothing.dll\n");
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(driverLog().find("initialize"), driverLog().rfind("initialize"));  // once
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 8);
}

TEST_F(MosaicorTest, DriverIsFoundBesideMosaicorAndInitializedWithTheSystemPath) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    EXPECT_EQ(driverLog(), "initialize " + folder_.path() + "\n");
}

TEST_F(MosaicorTest, DriverThatDoesNotLoad) {
    writeConfig(kTwoCameras, "NoSuchDriver.dll");
    EXPECT_EQ(initialize(), 0);
    EXPECT_EQ(mosaicor_.getZeqMaxNoOfPorts(0), 6);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 0);
    int info[2];
    EXPECT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 0);
    EXPECT_EQ(driverLog(), "");
}

// A Mosaicor.ini that names Mosaicor itself as its camera driver, however it is named or
// reached: refused like a library that does not load, instead of initialize calling itself
// until the stack runs out.
// The last component of a folder path.
std::string directoryName(const std::string& folder) {
    size_t end = folder.size();
    while (end > 0 && isPathSeparator(folder[end - 1])) --end;
    size_t start = end;
    while (start > 0 && !isPathSeparator(folder[start - 1])) --start;
    return folder.substr(start, end - start);
}

#ifdef _WIN32
const std::string kOwnSuffix = ".dll";
#else
const std::string kOwnSuffix = ".so";
#endif

// Mosaicor.ini and SimCam.ini saved with a UTF-8 byte-order mark read as without it; a
// Mosaicor.ini without a [Config] section says so in a debug line.
TEST_F(MosaicorTest, ConfigurationWithByteOrderMarkOrWithoutConfigSection) {
    const std::string mark = "\xEF\xBB\xBF";
    folder_.write("SimCam.ini", mark + kTwoCameras);
    folder_.write("Mosaicor.ini", mark + "[Config]\r\nCameraDriver=SimCam.dll\r\n");
    DebugOutputCapture capture;
    capture.start();
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 8);
    EXPECT_EQ(capture.finish().find("[Config]"), std::string::npos);
    EXPECT_EQ(mosaicor_.finalize(), 1);

    folder_.write("Mosaicor.ini", "[Confg]\nCameraDriver=SimCam.dll\n");
    capture.start();
    EXPECT_EQ(initialize(), 0);
    const std::string debugOutput = capture.finish();
    EXPECT_NE(debugOutput.find("Mosaicor: " + folder_.file("Mosaicor.ini") +
                               " has no [Config] section\n"),
              std::string::npos)
        << debugOutput;
    EXPECT_EQ(mosaicor_.finalize(), 1);
}

TEST_F(MosaicorTest, MosaicorAsItsOwnDriverIsRefusedLikeALibraryThatDoesNotLoad) {
    const std::string library = joinPath(PRALIX_LIB_DIR, "Mosaicor" + kOwnSuffix);
    std::vector<std::string> names = {
        "Mosaicor.dll",  // beside Mosaicor (on Linux ".so" in its place)
        "Mosaicor.so",   // (on Windows ".dll" in its place)
        library,         // its full path
        joinPath(PRALIX_LIB_DIR, "../" + directoryName(PRALIX_LIB_DIR) + "/Mosaicor" + kOwnSuffix),
    };
#ifndef _WIN32
    std::filesystem::create_symlink(library, folder_.file("Other.so"));
    names.push_back(folder_.file("Other.so"));  // a link under another name
#endif
    for (const std::string& name : names) {
        writeConfig(kTwoCameras, name);
        DebugOutputCapture capture;
        capture.start();
        EXPECT_EQ(initialize(), 0) << name;
        const std::string debugOutput = capture.finish();
        EXPECT_NE(debugOutput.find("Mosaicor: cannot load camera driver " + name + ": "),
                  std::string::npos)
            << debugOutput;
        EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 0) << name;
        int info[2];
        EXPECT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 0) << name;
        EXPECT_EQ(mosaicor_.finalize(), 1) << name;
    }
    // Nothing of it stays: the real driver is taken at the next start.
    writeConfig(kTwoCameras);
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 8);
}

// A separate copy of Mosaicor's file is another library, so it is loaded as the driver; reading
// the same Mosaicor.ini, the copy names itself and refuses that: no recursion either.
TEST_F(MosaicorTest, CopyOfMosaicorAsTheDriverStopsAtTheCopy) {
    std::filesystem::copy_file(joinPath(PRALIX_LIB_DIR, "Mosaicor" + kOwnSuffix),
                               folder_.file("Copy" + kOwnSuffix));
    writeConfig(kTwoCameras, folder_.file("Copy" + kOwnSuffix));
    DebugOutputCapture capture;
    capture.start();
    EXPECT_EQ(initialize(), 1);
    const std::string debugOutput = capture.finish();
    EXPECT_NE(debugOutput.find("the library is Mosaicor itself"), std::string::npos) << debugOutput;
    // The copy without a driver: its six scanner ports, no cameras.
    EXPECT_EQ(mosaicor_.getZeqMaxNoOfPorts(0), 12);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 0);
    mosaicor_.finalize();  // the copy is unloaded before its folder goes
}

TEST_F(MosaicorTest, LibraryWithoutDriverEntryPointsCountsAsADriverThatDoesNothing) {
    writeConfig(kTwoCameras, "PralixCalib.dll");
    EXPECT_EQ(initialize(), 1);  // the library loaded
    EXPECT_EQ(mosaicor_.getZeqMaxNoOfPorts(0), 6);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 0);
    EXPECT_TRUE(mosaicor_.names().empty());
    int info[2];
    EXPECT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 0);
    EXPECT_EQ(mosaicor_.configureCamera(nullptr, "A"), 0);
}

struct CountCase {
    const char* name;
    int cameras;
    int ports;
    int maxPorts;
    int count;
    size_t driverNames;  // driver names listed before the scanner names
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class MosaicorCounts : public MosaicorTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(MosaicorCounts, AddSixScannersToWhatTheDriverReports) {
    const CountCase& c = GetParam();
    std::string ini = "[SimCam]\nCameras=" + std::to_string(c.cameras) +
                      "\nPorts=" + std::to_string(c.ports) + "\n";
    for (int i = 1; i <= c.cameras; ++i)
        ini += "[Camera" + std::to_string(i) + "]\nName=Cam" + std::to_string(i) + "\n";
    writeConfig(ini);
    ASSERT_EQ(initialize(), 1);
    EXPECT_EQ(mosaicor_.getZeqMaxNoOfPorts(0), c.maxPorts);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), c.count);
    std::vector<std::string> expected;
    for (size_t i = 1; i <= c.driverNames; ++i) expected.push_back("Cam" + std::to_string(i));
    if (c.count > 0) expected.insert(expected.end(), kScannerNames.begin(), kScannerNames.end());
    EXPECT_EQ(mosaicor_.names(), expected);
    // The list always ends in a null entry within its 128 entries.
    const char** list = mosaicor_.getZeqCameraConfigNames();
    EXPECT_EQ(list[expected.size()], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Mosaicor, MosaicorCounts,
                         ::testing::Values(CountCase{"TwoCameras", 2, 8, 14, 8, 2},
                                           CountCase{"NoCameraNoScanners", 0, 4, 10, 0, 0},
                                           CountCase{"AllThatFit", 121, 4, 10, 127, 121},
                                           CountCase{"MoreThanFitAreCut", 125, 4, 10, 127, 121}));

TEST_F(MosaicorTest, TwoCameraNameList) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    const char** list = mosaicor_.getZeqCameraConfigNames();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], "A");
    EXPECT_STREQ(list[1], "B");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(list[2 + i], kScannerNames[static_cast<size_t>(i)]);
    for (int i = 8; i < 128; ++i) EXPECT_EQ(list[i], nullptr);
}

TEST_F(MosaicorTest, ScannerNamesMatchOnlyInTheirExactCase) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    clearDriverLog();
    int info[2];
    EXPECT_EQ(mosaicor_.openZeqPort(0, 5, "scanner0001", info), 0);
    EXPECT_EQ(driverLog(), "openZeqPort 0 5 scanner0001\n");  // routed to the driver
    clearDriverLog();
    // A scanner name never reaches the driver; the scanner does not open (no configuration).
    EXPECT_EQ(mosaicor_.openZeqPort(0, 5, "Scanner0001", info), 0);
    EXPECT_EQ(driverLog(), "");
    EXPECT_EQ(mosaicor_.openZeqPort(0, 5, "A", info), 1);  // the port stayed free
}

TEST_F(MosaicorTest, PassThroughOpenRegistersMosaicorAndReturnsTheSize) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    clearDriverLog();
    int info[2] = {0, 0};
    ASSERT_EQ(mosaicor_.openZeqPort(2, 7, "B", info), 1);
    EXPECT_EQ(info[0], 32);
    EXPECT_EQ(info[1], 16);
    // The port's pixel depth is asked too: a member camera whose port comes back with another
    // depth must not be read into its ring.
    EXPECT_EQ(driverLog(),
              "openZeqPort 2 7 B\nsetCompleteCallback 2 7\ngetProperty 0 7 PixelSize\n");
    clearDriverLog();
    EXPECT_EQ(mosaicor_.openZeqPort(2, 7, "A", info), 0);  // open already: no driver call
    EXPECT_EQ(driverLog(), "");
}

TEST_F(MosaicorTest, FailedOpenCallsTheDriverOnce) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    clearDriverLog();
    int info[2];
    EXPECT_EQ(mosaicor_.openZeqPort(0, 3, "Z", info), 0);
    EXPECT_EQ(driverLog(), "openZeqPort 0 3 Z\n");
}

TEST_F(MosaicorTest, RefusedCallbackClosesTheDriverPortAgain) {
    writeConfig(
        "[SimCam]\nCameras=2\n[Camera1]\nName=A\nSynchronous=1\n"
        "[Camera2]\nName=B\nFailCallback=1\n");
    ASSERT_EQ(initialize(), 1);
    clearDriverLog();
    int info[2];
    EXPECT_EQ(mosaicor_.openZeqPort(0, 3, "B", info), 0);
    EXPECT_EQ(driverLog(), "openZeqPort 0 3 B\nsetCompleteCallback 0 3\ncloseZeqPort 0 3\n");
    EXPECT_EQ(mosaicor_.doZeqGrab(0, 3), 0);               // not recorded
    EXPECT_EQ(mosaicor_.openZeqPort(0, 3, "A", info), 1);  // and closed on the driver
}

TEST_F(MosaicorTest, HostCompletionCallbackOfAPassThroughPortIsNeverCalled) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    EXPECT_EQ(mosaicor_.setCompleteCallback(0, 1, CompletionRecorder::callback), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(mosaicor_.doZeqGrab(0, 1), 1);
    // SimCam reported each image (synchronously, to Mosaicor's own procedure) before returning.
    EXPECT_EQ(simCam_.property(1, "ReportedCount"), 3);
    EXPECT_TRUE(CompletionRecorder::instance().calls().empty());
    // The image itself is there to read through the pass-through port.
    std::vector<uint8_t> row(64);
    ASSERT_EQ(mosaicor_.getZeqGrabRow(0, 1, row.data(), 10, 0, 63), 1);
    for (uint32_t x = 0; x < 64; ++x) EXPECT_EQ(row[x], simcam::rampByte(1, 2, x, 10, 0));
}

TEST_F(MosaicorTest, FinalizeClosesOpenPortsAndLaterCallsFindNoDriver) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(2, 3, "B", info), 1);
    clearDriverLog();
    EXPECT_EQ(mosaicor_.finalize(), 1);
    EXPECT_EQ(driverLog(), "closeZeqPort 0 1\ncloseZeqPort 2 3\nfinalize\n");
    clearDriverLog();
    EXPECT_EQ(mosaicor_.doZeqGrab(0, 1), 0);
    EXPECT_EQ(mosaicor_.setCompleteCallback(0, 1, CompletionRecorder::callback), 0);
    EXPECT_EQ(mosaicor_.getZeqMaxNoOfPorts(0), 6);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 0);
    EXPECT_TRUE(mosaicor_.names().empty());
    EXPECT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 0);
    EXPECT_EQ(mosaicor_.configureCamera(nullptr, "A"), 0);
    EXPECT_EQ(mosaicor_.finalize(), 1);
    EXPECT_EQ(driverLog(), "");
    // A new start loads the driver again with a free port table.
    EXPECT_EQ(initialize(), 1);
    EXPECT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
}

// One routed call: what the host calls on (grabber, port), what it must return on an open
// pass-through port, and the line that must reach the driver.
struct RouteCase {
    const char* name;
    std::function<int(const DriverLibrary&, int grabber, int port)> call;
    int result;
    std::string logged;  // "%p" stands for the port
    friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

std::string withPort(const std::string& text, int port) {
    const size_t at = text.find("%p");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + std::to_string(port) + text.substr(at + 2);
}

void hostCommandCallback() {}

const std::vector<RouteCase> kRoutes = {
    {"DoZeqGrab", [](const DriverLibrary& m, int g, int p) { return m.doZeqGrab(g, p); }, 1,
     "doZeqGrab 7 %p\n"},
    {"GetZeqGrabRow",
     [](const DriverLibrary& m, int g, int p) {
         uint8_t row[64];
         return m.getZeqGrabRow(g, p, row, 5, 2, 9);
     },
     1, "getZeqGrabRow 7 %p 5 2 9\n"},
    {"GetPropertyRange",
     [](const DriverLibrary& m, int g, int p) {
         int low = 0, high = 0;
         return m.getPropertyRange(g, p, "FailRow", &low, &high);
     },
     1, "getPropertyRange 7 %p FailRow\n"},
    {"GetProperty",
     [](const DriverLibrary& m, int g, int p) {
         int value = 0;
         return m.getProperty(g, p, "PixelSize", &value) == 1 && value == 8 ? 1 : 0;
     },
     1, "getProperty 7 %p PixelSize\n"},
    {"UnknownPropertyGivesTheDriversZero",
     [](const DriverLibrary& m, int g, int p) {
         int value = 0;
         return m.getProperty(g, p, "NoSuch", &value);
     },
     0, "getProperty 7 %p NoSuch\n"},
    {"SetProperty",
     [](const DriverLibrary& m, int g, int p) { return m.setProperty(g, p, "Delay", 0); }, 1,
     "setProperty 7 %p Delay 0\n"},
    {"SetCmdCallback",
     [](const DriverLibrary& m, int g, int p) {
         return m.setCmdCallback(g, p, reinterpret_cast<void*>(&hostCommandCallback));
     },
     1, "setCmdCallback 7 %p\n"},
    {"ExecCmd",
     [](const DriverLibrary& m, int g, int p) {
         char reply[16] = "";
         return m.execCmd(g, p, "ping", "a=1", reply, sizeof reply) == 1 &&
                        std::string(reply) == "pong"
                    ? 1
                    : 0;
     },
     1, "execCmd 7 %p ping a=1\n"},
    {"CloseZeqPort",
     [](const DriverLibrary& m, int g, int p) {
         m.closeZeqPort(g, p);
         return m.doZeqGrab(g, p);  // closed: nothing routed any more
     },
     0, "closeZeqPort 7 %p\n"},
    {"SetCompleteCallbackIsOnlyStored",
     [](const DriverLibrary& m, int g, int p) {
         return m.setCompleteCallback(g, p, CompletionRecorder::callback);
     },
     1, ""},
};

class MosaicorRouting : public MosaicorTest, public ::testing::WithParamInterface<RouteCase> {
protected:
    void SetUp() override {
        MosaicorTest::SetUp();
        writeConfig(kTwoCameras);
        ASSERT_EQ(initialize(), 1);
        int info[2];
        ASSERT_EQ(mosaicor_.openZeqPort(0, 3, "A", info), 1);
        ASSERT_EQ(mosaicor_.doZeqGrab(0, 3), 1);
        clearDriverLog();
    }
};

TEST_P(MosaicorRouting, PassThroughPortGoesToTheDriverUnchanged) {
    const RouteCase& c = GetParam();
    EXPECT_EQ(c.call(mosaicor_, 7, 3), c.result);
    EXPECT_EQ(driverLog(), withPort(c.logged, 3));
}

TEST_P(MosaicorRouting, FreeOrInvalidPortGivesZeroAndReachesNoDriver) {
    const RouteCase& c = GetParam();
    for (int port : {4, -1, 128, INT_MIN, INT_MAX}) {
        EXPECT_EQ(c.call(mosaicor_, 7, port), 0) << "port " << port;
    }
    EXPECT_EQ(driverLog(), "");
    int info[2] = {-5, -5};
    for (int port : {-1, 128, INT_MIN, INT_MAX}) {
        EXPECT_EQ(mosaicor_.openZeqPort(0, port, "A", info), 0) << "port " << port;
        EXPECT_EQ(mosaicor_.openZeqPort(0, port, "Scanner0001", info), 0) << "port " << port;
    }
    EXPECT_EQ(info[0], -5);
    EXPECT_EQ(driverLog(), "");
}

INSTANTIATE_TEST_SUITE_P(Mosaicor, MosaicorRouting, ::testing::ValuesIn(kRoutes));

TEST_F(MosaicorTest, ConfigureCameraGoesToTheDriverUnlessAnOpenScannerHasTheName) {
    writeConfig(kTwoCameras);
    ASSERT_EQ(initialize(), 1);
    clearDriverLog();
    EXPECT_EQ(mosaicor_.configureCamera(nullptr, "A"), 1);
    EXPECT_EQ(mosaicor_.configureCamera(nullptr, "Scanner0001"), 0);  // not open: the driver's
    EXPECT_EQ(driverLog(), "configureCamera A\nconfigureCamera Scanner0001\n");
}

}  // namespace
}  // namespace pralix::test
