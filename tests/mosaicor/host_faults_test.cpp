// Faults found by driving Mosaicor as a host would, through its exports over SimCam: a member
// port that comes back with another pixel depth, the bands an overlap carries over, and a host
// that closes the scanner port from the completion call of a grab timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "grabbing_fixture.h"
#include "mosaicor_fixture.h"

namespace pralix::test {
namespace {

// A member port reopened with the same size but three bytes per pixel: the scanner must refuse
// its images until it is reopened (the ring was sized for one byte per pixel).
TEST_F(MosaicorTest, MemberPortBackWithAnotherDepthRequiresAReset) {
    folder_.write("SimCam.ini",
                  "[SimCam]\nCameras=2\nPorts=8\n"
                  "[Camera1]\nName=Grey\nSynchronous=1\n"
                  "[Camera2]\nName=Colour\nBitsPerPixel=24\nSynchronous=1\n");
    folder_.write("Mosaicor.ini",
                  "[Config]\nCameraDriver=SimCam.dll\nVerbose=1\nResampleDLL=NoSuchResampler.dll\n"
                  "[Scanner0001]\nCameras=1\nScans=1\nPassThru=-\nThreaded=0\n"
                  "[Scanner0001.Camera1]\nPort=1\n");
    MessageRecorder::instance().reset();
    ASSERT_EQ(mosaicor_.initialize(folder_.path().c_str(), &MessageRecorder::procedure), 1);
    int info[2] = {0, 0};
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "Grey", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 5, "Scanner0001", info), 1);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, 5, CompletionRecorder::callback), 1);
    mosaicor_.closeZeqPort(0, 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "Colour", info), 1);
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("Scanner0001: reset required"),
              std::vector<std::string>{"Scanner0001: reset required due to camera changes\n"});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mosaicor_.doZeqGrab(0, 5), 1);
    EXPECT_EQ(mosaicor_.property(5, "Count"), 0);
    EXPECT_TRUE(CompletionRecorder::instance().calls().empty());
    uint8_t row[64];
    EXPECT_EQ(mosaicor_.getZeqGrabRow(0, 5, row, 0, 0, 63), 0);
    // Opening a port that no member uses clears the flag as before; the images of the changed
    // port are still never read into a ring sized for another depth.
    ASSERT_EQ(mosaicor_.openZeqPort(0, 2, "Grey", info), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(mosaicor_.doZeqGrab(0, 5), 1);
    EXPECT_TRUE(CompletionRecorder::instance().calls().empty());
    mosaicor_.closeZeqPort(0, 5);
    // Reopened, the scanner takes the new depth.
    ASSERT_EQ(mosaicor_.openZeqPort(0, 5, "Scanner0001", info), 1);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, 5, CompletionRecorder::callback), 1);
    EXPECT_EQ(mosaicor_.property(5, "PixelSize"), 24);
    EXPECT_EQ(mosaicor_.doZeqGrab(0, 5), 1);
    EXPECT_EQ(CompletionRecorder::instance().calls().size(), 1u);
}

// The host closes the scanner port from inside the completion call that a grab timeout makes
// on the timer's thread.
class ClosingHost {
public:
    static ClosingHost& instance() {
        static ClosingHost host;
        return host;
    }
    static void callback(int grabber, int port) {
        ClosingHost& host = instance();
        host.mosaicor->closeZeqPort(grabber, port);
        host.closed = true;
    }
    const DriverLibrary* mosaicor = nullptr;
    std::atomic<bool> closed{false};
};

TEST_F(MosaicorTest, ClosingTheScannerFromATimeoutsCompletionEndsCleanly) {
    folder_.write("SimCam.ini", "[SimCam]\nCameras=1\nPorts=8\n[Camera1]\nName=A\nSynchronous=1\n");
    folder_.write("Mosaicor.ini",
                  "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
                  "[Scanner0001]\nCameras=1\nScans=3\nMinScans=3\nActiveGrabTimeout=200\n"
                  "PassThru=-\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n");
    ASSERT_EQ(initialize(), 1);
    ClosingHost::instance().mosaicor = &mosaicor_;
    ClosingHost::instance().closed = false;
    int info[2] = {0, 0};
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 5, "Scanner0001", info), 1);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, 5, ClosingHost::callback), 1);
    ASSERT_EQ(mosaicor_.doZeqGrab(0, 5), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ClosingHost::instance().closed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(ClosingHost::instance().closed);
    // The port is free again at once, and a new scanner on it works.
    ASSERT_EQ(mosaicor_.openZeqPort(0, 5, "Scanner0001", info), 1);
    EXPECT_EQ(mosaicor_.property(5, "ScanCount"), 3);
    mosaicor_.closeZeqPort(0, 5);
    mosaicor_.closeZeqPort(0, 1);
}

// Overlap: after a complete image its last c bands become bands 0 to c - 1 of the next one, and
// the next scans fill the bands from c on. One camera; the band of each scan decoded from the
// image number it holds.
struct OverlapCase {
    int scans;
    int overlap;
    std::vector<std::vector<int>> bands;  // per delivered image, the image number of each band
    friend void PrintTo(const OverlapCase& c, std::ostream* os) {
        *os << "Scans" << c.scans << "Overlap" << c.overlap;
    }
};

class OverlapBands : public GrabTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlapBands, CarryTheLastBandsOfTheImage) {
    const OverlapCase& c = GetParam();
    start("[Scanner0001]\nCameras=1\nScans=" + std::to_string(c.scans) +
          "\nOverlap=" + std::to_string(c.overlap) +
          "\nPassThru=-\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n");
    openScanner("Scanner0001", kScannerPort);
    int grabs = c.scans;
    for (size_t k = 1; k < c.bands.size(); ++k) grabs += c.scans - c.overlap;
    for (int i = 0; i < grabs; ++i) trigger(1);
    const auto images = GrabHost::instance().images(kScannerPort);
    ASSERT_EQ(images.size(), c.bands.size());
    std::vector<std::vector<int>> decoded;
    for (const auto& image : images) {
        std::vector<int> bands;
        for (int b = 0; b < c.scans; ++b) {
            const uint8_t first = image[static_cast<size_t>(b) * kGrabHeight * 16];
            int number = -1;
            for (uint32_t n = 0; n < 52; ++n)
                if (simcam::rampByte(seedOfPort(1), n, 0, 0, 0) == first) number = static_cast<int>(n);
            bands.push_back(number);
        }
        decoded.push_back(bands);
    }
    EXPECT_EQ(decoded, c.bands);
}

INSTANTIATE_TEST_SUITE_P(
    Scanner, OverlapBands,
    ::testing::Values(OverlapCase{3, 1, {{0, 1, 2}, {2, 3, 4}, {4, 5, 6}}},
                      OverlapCase{3, 2, {{0, 1, 2}, {1, 2, 3}, {2, 3, 4}}},
                      OverlapCase{4, 3, {{0, 1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 5}}},
                      OverlapCase{4, 2, {{0, 1, 2, 3}, {2, 3, 4, 5}, {4, 5, 6, 7}}},
                      OverlapCase{2, 0, {{0, 1}, {2, 3}}}));

}  // namespace
}  // namespace pralix::test
