// Properties and commands through Mosaicor's exports: a scanner port answers them itself, a
// pass-through port hands them to the driver unchanged, and "ScanCount" rewrites the scanner's
// section through the hook set when the port opened.
#include <string>

#include "message_recorder.h"
#include "mosaicor_fixture.h"

namespace pralix::test {
namespace {

// Must differ from ports 1 and 2, which hold the cameras, and from port 7, which a test needs
// free.
constexpr int kScannerPort = 5;

class PropertyExports : public MosaicorTest {
protected:
    // writeConfig supplies SimCam.ini; its short Mosaicor.ini is then written again with the
    // scanner's sections. The camera ports are opened before the scanner that names them, and the
    // log is cleared last, so tests see their own calls only.
    void SetUp() override {
        MosaicorTest::SetUp();
        writeConfig(kTwoCameras);
        folder_.write("Mosaicor.ini",
                      // No resampler: the cells have the cameras' own size.
                      "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
                      "[Scanner0001]\nCameras=2\nScans=4\nThreaded=0\n"
                      "[Scanner0001.Camera1]\nPort=1\n[Scanner0001.Camera2]\nPort=2\n");
        ASSERT_EQ(mosaicor_.initialize(folder_.path().c_str(), &MessageRecorder::procedure), 1);
        int info[2];
        ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
        ASSERT_EQ(mosaicor_.openZeqPort(0, 2, "A", info), 1);
        ASSERT_EQ(mosaicor_.openZeqPort(0, kScannerPort, "Scanner0001", info), 1);
        clearDriverLog();
    }
    // Closes in the reverse order of opening: the scanner goes before the camera ports it uses,
    // and the base class finalizes Mosaicor last.
    void TearDown() override {
        mosaicor_.closeZeqPort(0, kScannerPort);
        mosaicor_.closeZeqPort(0, 2);
        mosaicor_.closeZeqPort(0, 1);
        MosaicorTest::TearDown();
    }
};

TEST_F(PropertyExports, ScannerPortAnswersPropertiesAndPassThroughPortsTheDriver) {
    int value = 0;
    EXPECT_EQ(mosaicor_.getProperty(0, kScannerPort, "ScanCount", &value), 1);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(mosaicor_.getProperty(0, kScannerPort, "camera2.Width", &value), 1);
    EXPECT_EQ(value, 64);
    EXPECT_EQ(mosaicor_.getProperty(0, 1, "Height", &value), 1);
    EXPECT_EQ(value, 48);
    EXPECT_EQ(mosaicor_.getProperty(0, 7, "Height", &value), 0);  // a free port
    // Only two of the four reads arrive. "camera2.Width" reaches port 2 without its selector,
    // while the scan count and the free port's refusal never get to the driver.
    EXPECT_EQ(driverLog(), "getProperty 0 2 Width\ngetProperty 0 1 Height\n");

    // The overlap is taken modulo the scan count: 6 mod 4 reads back as 2.
    EXPECT_EQ(mosaicor_.setProperty(0, kScannerPort, "Overlap", 6), 1);
    EXPECT_EQ(mosaicor_.getProperty(0, kScannerPort, "Overlap", &value), 1);
    EXPECT_EQ(value, 2);
}

// A count of 0 is raised to 1, both in the file and in the image: the height falls from 4 x 48 =
// 192 to 48.
TEST_F(PropertyExports, ScanCountRewritesTheSection) {
    EXPECT_EQ(mosaicor_.setProperty(0, kScannerPort, "ScanCount", 0), 1);
    const std::vector<std::string> entries = iniEntries(folder_.read("Mosaicor.ini"));
    EXPECT_NE(std::find(entries.begin(), entries.end(), "Scanner0001/Scans=1"), entries.end());
    int value = 0;
    EXPECT_EQ(mosaicor_.getProperty(0, kScannerPort, "Height", &value), 1);
    EXPECT_EQ(value, 48);
}

TEST_F(PropertyExports, CommandsOnTheScannerPort) {
    char reply[256];
    // With a selector in the parameters the word "C" is not used: "ping" after the dot becomes the
    // command, and the whole parameter text travels with it. Without a selector both cameras are
    // asked and their replies are joined.
    EXPECT_EQ(mosaicor_.execCmd(0, kScannerPort, "C", "camera1.ping", reply, sizeof reply), 1);
    EXPECT_STREQ(reply, "pong");
    EXPECT_EQ(mosaicor_.execCmd(0, kScannerPort, "ping", "", reply, sizeof reply), 1);
    EXPECT_STREQ(reply, "pongpong");
    EXPECT_EQ(driverLog(), "execCmd 0 1 ping camera1.ping\nexecCmd 0 1 ping \nexecCmd 0 2 ping \n");
    EXPECT_EQ(mosaicor_.execCmd(0, kScannerPort, "get", "value=imageStatus", reply, sizeof reply),
              1);
    // rfind from position 0 can match only at the start, so this checks the reply's beginning and
    // leaves the remaining counters open.
    EXPECT_EQ(std::string(reply).rfind("{'imageCount': 0,", 0), 0u) << reply;
}

}  // namespace
}  // namespace pralix::test
