// Properties and commands on the host's thread while threaded member cameras deliver images:
// calibration switches, resets, counts and triggers interleave with processing, placement and
// grab timeouts without deadlock, and leave the scanner consistent.
#include <atomic>
#include <thread>

#include "acquisition_fixture.h"

namespace pralix::test {
namespace {

class PropertiesWhileGrabbing : public AcquisitionTest {
protected:
    void SetUp() override {
        AcquisitionTest::SetUp();
        openPort(3, "A");
    }
};

TEST_F(PropertiesWhileGrabbing, CalibResetAndCountInterleaveWithImageHandling) {
    // Two threaded cameras with two calibration sets each; the second set of camera 2 has
    // another output size, so every switch re-sizes its output and the assembled image. A
    // short grab timeout lets timeouts run as well.
    folder_.write("Mosaicor.ini",
                  "[Config]\nFilterDLL=" + library("RecordingPlugin.so") +
                      "\nResampleDLL=" + library("RecordingPlugin.so") +
                      "\n[Scanner0001]\nCameras=2\nScans=3\nThreaded=1\nActiveGrabTimeout=2\n"
                      "Overlap=1\n"
                      "[Scanner0001.Camera1]\nPort=1\nCalibFile=a.txt\nPrefilter=ref.pgm\n"
                      "[Scanner0001.Camera1.Calib1]\nCalibFile=b.txt\nPrefilter=ref.pgm\n"
                      "[Scanner0001.Camera2]\nPort=3\nCalibFile=a.txt\n"
                      "[Scanner0001.Camera2.Calib1]\nCalibFile=b.txt\nSize_x=50\n");
    Scanner& scanner = openScanner("Scanner0001", 9);
    ASSERT_EQ(scanner.cameras.size(), 2u);
    scanner.completeCallback = &CompletionRecorder::callback;

    constexpr int kGrabs = 300;
    std::atomic<bool> grabbing{true};
    std::thread grabber([&] {
        for (int i = 0; i < kGrabs; ++i) {
            driver_->doZeqGrab(0, 1);
            driver_->doZeqGrab(0, 3);
        }
        grabbing = false;
    });

    // The host's side, for as long as images come (and at least a few rounds).
    int rounds = 0;
    char reply[512];
    while (grabbing.load() || rounds < 20) {
        const int set = rounds % 2;
        EXPECT_EQ(scanner.setProperty("Calib", set), 1);
        EXPECT_EQ(scanner.execCmd("reset", rounds % 3 == 0 ? "fifo=1;fill=0" : "fill=-1", reply,
                                  static_cast<int>(sizeof reply)),
                  1);
        EXPECT_EQ(scanner.setProperty("Count", rounds), 1);
        EXPECT_EQ(scanner.execCmd("trig", "fill=9", reply, static_cast<int>(sizeof reply)), 1);
        EXPECT_EQ(scanner.execCmd("clear", "", reply, static_cast<int>(sizeof reply)), 1);
        scanner.setProperty("camera1.prefilter.targetvalue", rounds);
        int value = 0;
        EXPECT_EQ(scanner.getProperty("Count", &value), 1);
        EXPECT_EQ(
            scanner.execCmd("get", "value=imageStatus", reply, static_cast<int>(sizeof reply)), 1);
        ++rounds;
    }
    grabber.join();
    for (ScannerCamera* camera : scanner.getCameras()) camera->waitForWorkers();

    // Each camera's output fits its active set, and the image the cameras' outputs.
    for (ScannerCamera* camera : scanner.getCameras()) {
        CriticalSection::Guard keep(camera->outputLock);
        const auto size = camera->outputSize();
        EXPECT_EQ(camera->activeCalibration, static_cast<uint32_t>((rounds - 1) % 2));
        EXPECT_GE(camera->outputLength,
                  static_cast<uint32_t>(size.width * size.height * camera->bytesPerPixel));
    }
    CriticalSection::Guard hold(scanner.lock);
    const auto band = scanner.bandSize();
    EXPECT_EQ(scanner.width, band.width);
    EXPECT_EQ(scanner.height, 3 * band.height);
    EXPECT_EQ(scanner.imageSize, scanner.width * scanner.height);
    EXPECT_GE(CompletionRecorder::instance().calls().size(), static_cast<size_t>(rounds));
}

}  // namespace
}  // namespace pralix::test
