// Faults found by driving Mosaicor as a host would, through its exports over SimCam: a member
// port that comes back with another pixel depth, the bands an overlap carries over, and a host
// that closes the scanner port from the completion call of a grab timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <tlhelp32.h>
#endif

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

// A camera at 100 images per second, processed on workers, and a host whose completion
// callback takes 15 ms: images the ring cannot hold are dropped and counted, never repeated or
// delivered torn, and the workers stay bounded.
class SlowHost {
public:
    static SlowHost& instance() {
        static SlowHost host;
        return host;
    }
    static void callback(int grabber, int port) { instance().check(grabber, port); }

    const DriverLibrary* mosaicor = nullptr;
    std::mutex mutex;
    std::vector<int> numbers;  // image number of each assembled image, in delivery order
    int torn = 0;

private:
    void check(int grabber, int port) {
        uint8_t image[16 * 8];
        for (int r = 0; r < 8; ++r)
            if (mosaicor->getZeqGrabRow(grabber, port, image + r * 16, r, 0, 15) != 1) return;
        int number = -1;
        for (uint32_t n = 0; n < 256; ++n)
            if (simcam::rampByte(1, n, 0, 0, 0) == image[0]) number = static_cast<int>(n);
        bool whole = true;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                whole = whole && image[y * 16 + x] ==
                                     simcam::rampByte(1, static_cast<uint32_t>(number), x, y, 0);
        {
            std::lock_guard<std::mutex> hold(mutex);
            numbers.push_back(number);
            if (!whole) ++torn;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
};

int threadCount() {
    int count = 0;
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
#else
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
#endif
    return count;
}

TEST_F(MosaicorTest, ASlowHostLosesCountedImagesNeverRepeatedOnes) {
    folder_.write("SimCam.ini",
                  "[SimCam]\nCameras=1\nPorts=8\nLogRows=0\n"
                  "[Camera1]\nName=A\nWidth=16\nHeight=8\nSeed=1\n");
    folder_.write("Mosaicor.ini",
                  "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
                  "[Scanner0001]\nCameras=1\nScans=1\nPassThru=-\nThreaded=1\n"
                  "[Scanner0001.Camera1]\nPort=1\n");
    MessageRecorder::instance().reset();
    ASSERT_EQ(mosaicor_.initialize(folder_.path().c_str(), &MessageRecorder::procedure), 1);
    SlowHost& host = SlowHost::instance();
    host.mosaicor = &mosaicor_;
    int info[2] = {0, 0};
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 9, "Scanner0001", info), 1);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, 9, SlowHost::callback), 1);
    const int threadsBefore = threadCount();
    ASSERT_EQ(mosaicor_.setProperty(0, 1, "FramePeriod", 10), 1);
    int threadsAtMost = threadsBefore;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        threadsAtMost = std::max(threadsAtMost, threadCount());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(mosaicor_.setProperty(0, 1, "FramePeriod", 0), 1);
    // The images in the ring are still delivered, one per 15 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const int produced = simCam_.property(1, "ImageCount");
    const int dropped = mosaicor_.property(9, "DroppedCount");
    std::vector<int> numbers;
    {
        std::lock_guard<std::mutex> hold(host.mutex);
        numbers = host.numbers;
        EXPECT_EQ(host.torn, 0);
    }
    EXPECT_GT(produced, 100);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(static_cast<int>(numbers.size()) + dropped, produced);
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_LT(numbers[i - 1], numbers[i]) << "delivery " << i;
    // The first worker is started by the first image, the second while it is held up; none
    // beyond.
    EXPECT_LE(threadsAtMost - threadsBefore, 2);
    EXPECT_EQ(MessageRecorder::instance()
                  .linesStartingWith("Scanner0001: ring overrun on port 1, images dropped")
                  .empty(),
              false);
    MessageRecorder::instance().reset();
    EXPECT_EQ(mosaicor_.command(9, "stat"), "");
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith(" Cam[1] dropped "),
              std::vector<std::string>{" Cam[1] dropped " + std::to_string(dropped) +
                                       " images at ring overruns\n"});
    mosaicor_.closeZeqPort(0, 9);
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
