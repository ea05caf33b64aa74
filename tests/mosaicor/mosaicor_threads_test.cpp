// Mosaicor with a SimCam whose cameras deliver on their own threads.
#include <gtest/gtest.h>

#include "mosaicor_fixture.h"

namespace pralix::test {
namespace {

TEST_F(MosaicorTest, ThreadedImagesNeverReachThePassThroughCallback) {
    writeConfig("[SimCam]\nCameras=1\n[Camera1]\nName=A\n");
    ASSERT_EQ(initialize(), 1);
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, 1, CompletionRecorder::callback), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(mosaicor_.doZeqGrab(0, 1), 1);
    ASSERT_TRUE(waitForReports(1, 3));
    EXPECT_TRUE(CompletionRecorder::instance().calls().empty());
}

TEST_F(MosaicorTest, FinalizeWhileImagesFlowDoesNotHang) {
    // Every millisecond an image arrives in Mosaicor's completion procedure, which takes the
    // global lock; finalize must close the port and finalize the driver, which waits for the
    // camera thread, without holding that lock.
    writeConfig(
        "[SimCam]\nCameras=2\n[Camera1]\nName=A\nFramePeriod=1\n"
        "[Camera2]\nName=B\nFramePeriod=1\n");
    ASSERT_EQ(initialize(), 1);
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 2, "B", info), 1);
    ASSERT_TRUE(waitForReports(1, 5));
    ASSERT_TRUE(waitForReports(2, 5));
    EXPECT_EQ(mosaicor_.finalize(), 1);
}

TEST_F(MosaicorTest, ClosePassThroughPortWhileImagesFlow) {
    writeConfig("[SimCam]\nCameras=1\n[Camera1]\nName=A\nFramePeriod=1\n");
    ASSERT_EQ(initialize(), 1);
    int info[2];
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
        ASSERT_TRUE(waitForReports(1, 2));
        mosaicor_.closeZeqPort(0, 1);
    }
}

TEST_F(MosaicorTest, ScannerPortClosedWhileImagesFlowLeavesNoWorkerBehind) {
    // Camera "A" delivers every millisecond on its own thread; the scanner's camera processes
    // each image on a worker, which hands an image the scanner does not take to port 1's
    // callback.
    writeConfig("[SimCam]\nCameras=1\n[Camera1]\nName=A\nFramePeriod=1\n");
    folder_.write("Mosaicor.ini",
                  "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
                  "[Scanner0001]\n[Scanner0001.Camera1]\nPort=1\nThreaded=1\n");
    ASSERT_EQ(initialize(), 1);
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, 1, CompletionRecorder::callback), 1);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(mosaicor_.openZeqPort(0, 5, "Scanner0001", info), 1);
        ASSERT_TRUE(waitForReports(1, simCam_.property(1, "ReportedCount", 0) + 5));
        mosaicor_.closeZeqPort(0, 5);
        // Closed: every worker has ended, and no image of port 1 is processed any more.
        const size_t calls = CompletionRecorder::instance().calls().size();
        ASSERT_TRUE(waitForReports(1, simCam_.property(1, "ReportedCount", 0) + 5));
        EXPECT_EQ(CompletionRecorder::instance().calls().size(), calls);
    }
}

}  // namespace
}  // namespace pralix::test
