// What a scanner port does with the routed calls: grab triggers, row copies, camera properties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver_binding.h"
#include "driver_library.h"
#include "paths.h"
#include "scanner.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

using mosaicor::CameraDriver;
using mosaicor::Scanner;
using mosaicor::ScannerCamera;

// A scanner built by hand over SimCam ports 1 (8 bit) and 2 (24 bit), both open.
class ScannerRouting : public ::testing::Test {
protected:
    void SetUp() override {
        // SimCam.ini must be in the folder before the driver is built on that path. Only camera B
        // sets BitsPerPixel, and its 24 bits give the 3 bytes per pixel expected in the first
        // test.
        folder_.write("SimCam.ini",
                      "[SimCam]\nCameras=2\nPorts=40\n[Camera1]\nName=A\nSynchronous=1\n"
                      "[Camera2]\nName=B\nBitsPerPixel=24\nSynchronous=1\n");
        driver_ = std::make_unique<CameraDriver>(joinPath(PRALIX_LIB_DIR, "SimCam.so"),
                                                 folder_.path(), nullptr);
        ASSERT_TRUE(driver_->isLoaded());
        int info[2];
        ASSERT_EQ(driver_->openZeqPort(0, 1, "A", info), 1);
        ASSERT_EQ(driver_->openZeqPort(0, 2, "B", info), 1);
        // Grabber 0 and port 9 are the pair that getGrabRow must be given to reach this scanner.
        scanner_ = std::make_unique<Scanner>(driver_.get(), "Scanner0001", 0, 9);
        // Drops the two port openings from the log, which the tests compare as a whole.
        simCam_.command(0, "clearlog");
    }
    // Building the camera already asks the driver for PixelSize, so a test that compares only
    // later calls clears the log after its addCamera calls.
    void addCamera(int port) {
        scanner_->cameras.push_back(
            std::make_unique<ScannerCamera>(scanner_.get(), driver_.get(), port, 64, 48));
    }
    std::string driverLog() const { return simCam_.command(0, "log"); }

    // Members go in reverse order: the scanner, which holds a plain pointer to the driver, is
    // destroyed before the driver, and the folder goes last.
    TempFolder folder_;
    std::unique_ptr<CameraDriver> driver_;
    std::unique_ptr<Scanner> scanner_;
    DriverLibrary simCam_{"SimCam.so"};
};

TEST_F(ScannerRouting, CameraBytesPerPixelFromPixelSize) {
    addCamera(1);
    addCamera(2);
    addCamera(7);  // not open: "PixelSize" stays at its preset 8
    EXPECT_EQ(driverLog(),
              "getProperty 0 1 PixelSize\ngetProperty 0 2 PixelSize\n"
              "getProperty 0 7 PixelSize\n");
    // PixelSize is in bits, so 8 gives 1 byte and 24 gives 3.
    EXPECT_EQ(scanner_->cameras[0]->bytesPerPixel, 1);
    EXPECT_EQ(scanner_->cameras[1]->bytesPerPixel, 3);
    EXPECT_EQ(scanner_->cameras[2]->bytesPerPixel, 1);
    EXPECT_EQ(scanner_->cameras[2]->grabberIndex, 0);
}

TEST_F(ScannerRouting, GrabTriggersEachPortOnceModulo32) {
    EXPECT_EQ(scanner_->doGrab(), 1);  // no cameras
    addCamera(1);
    addCamera(33);  // the same port as 1 modulo 32: counts as triggered
    addCamera(2);
    addCamera(1);
    simCam_.command(0, "clearlog");
    // Port 33 was never opened, yet the result is 1: 33 modulo 32 is 1, which is already
    // triggered, so no call is made for it.
    EXPECT_EQ(scanner_->doGrab(), 1);
    EXPECT_EQ(driverLog(), "doZeqGrab 0 1\ndoZeqGrab 0 2\n");
    addCamera(5);  // not open on the driver: its trigger fails
    // One failed trigger makes the whole grab return 0, although ports 1 and 2 are open.
    EXPECT_EQ(scanner_->doGrab(), 0);
}

TEST_F(ScannerRouting, PropertyRangeOfMemberCameraN) {
    addCamera(1);
    addCamera(2);
    simCam_.command(0, "clearlog");
    int low = 0, high = 0;
    EXPECT_EQ(scanner_->getPropertyRange("CAMERA2.PixelSize", &low, &high), 1);
    EXPECT_EQ(high, 24);
    EXPECT_EQ(driverLog(), "getPropertyRange 0 2 PixelSize\n");
    // Numbers count from 1, so with two cameras 0, 3 and 12 name none; the others lack the dot or
    // the "camera" prefix.
    for (const char* name : {"camera3.PixelSize", "camera0.PixelSize", "camera12.PixelSize",
                             "camera1PixelSize", "cam1.PixelSize", "PixelSize"}) {
        EXPECT_EQ(scanner_->getPropertyRange(name, &low, &high), 0) << name;
    }
    EXPECT_EQ(scanner_->getPropertyRange(nullptr, &low, &high), 0);
    // The log has not grown: refused names never reach the driver.
    EXPECT_EQ(driverLog(), "getPropertyRange 0 2 PixelSize\n");
}

TEST_F(ScannerRouting, GrabRowCopiesFromTheAssembledImage) {
    uint8_t row[6] = {};
    EXPECT_EQ(scanner_->getGrabRow(0, 9, row, 0, 0, 1), 0);  // no image
    scanner_->width = 4;
    scanner_->height = 2;
    scanner_->bytesPerPixel = 3;
    scanner_->imageSize = 24;
    scanner_->image.reset(static_cast<uint8_t*>(std::malloc(24)));
    for (int i = 0; i < 24; ++i) scanner_->image[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(scanner_->getGrabRow(0, 9, row, 1, 2, 3), 1);
    // Row 1 starts at byte 1 * 4 * 3 = 12 and column 2 adds 2 * 3 = 6, hence 18. Columns 2 to 3,
    // both included, are 6 bytes and just fill the buffer.
    EXPECT_EQ(std::memcmp(row, scanner_->image.get() + 18, 6), 0);
    EXPECT_EQ(scanner_->getGrabRow(1, 9, row, 1, 2, 3), 0);  // another grabber
    EXPECT_EQ(scanner_->getGrabRow(0, 8, row, 1, 2, 3), 0);  // another port
    // A pending reset blocks the copy even though the image is still there.
    scanner_->resetRequired = true;
    EXPECT_EQ(scanner_->getGrabRow(0, 9, row, 1, 2, 3), 0);
}

}  // namespace
}  // namespace pralix::test
