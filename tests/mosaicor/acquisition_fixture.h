// Scanners over SimCam built in the test program, with Mosaicor's completion procedure
// registered for their member ports, for tests of the way from a driver image to a camera's
// output.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "completion_recorder.h"
#include "configuration.h"
#include "driver_binding.h"
#include "driver_library.h"
#include "message_recorder.h"
#include "paths.h"
#include "port_table.h"
#include "scanner.h"
#include "simcam_pattern.h"
#include "temp_folder.h"

namespace pralix::test {

using mosaicor::CameraDriver;
using mosaicor::Scanner;
using mosaicor::ScannerCamera;

// SimCam ports 1 ("A", 16 x 8 at 8 bit) and 2 ("B", 8 x 4 at 24 bit), both synchronous: every
// doZeqGrab reports its image on the caller's thread. Both ports are open on the driver, entered
// in the port table as pass-through ports and report to Mosaicor's onDriverImage. The filter
// library is the recording stand-in; the resampler library does not exist unless a section
// names one, so images are not resampled.
class AcquisitionTest : public ::testing::Test {
protected:
    static constexpr int kWidthA = 16;
    static constexpr int kHeightA = 8;

    void SetUp() override {
        MessageRecorder::instance().reset();
        CompletionRecorder::instance().reset();
        folder_.write("SimCam.ini",
                      "[SimCam]\nCameras=2\nPorts=16\n"
                      "[Camera1]\nName=A\nWidth=16\nHeight=8\nSeed=0\nSynchronous=1\n"
                      "[Camera2]\nName=B\nWidth=8\nHeight=4\nBitsPerPixel=24\nSynchronous=1\n");
        // A reference image for prefilters (the recording stand-in does not read it).
        folder_.write("ref.pgm", "P5\n16 8\n255\n" + std::string(16 * 8, '\x64'));
        driver_ = std::make_unique<CameraDriver>(joinPath(PRALIX_LIB_DIR, "SimCam.so"),
                                                 folder_.path(), &MessageRecorder::procedure);
        ASSERT_TRUE(driver_->isLoaded());
        openPort(1, "A");
        openPort(2, "B");
        simCam_.command(0, "clearlog");
        MessageRecorder::instance().reset();
    }

    void TearDown() override {
        while (!scanners_.empty()) closeScanner(scanners_.back().get());
        for (auto& entry : mosaicor::portTable) entry.clear();
    }

    void openPort(int port, const char* name) {
        int info[2] = {0, 0};
        ASSERT_EQ(driver_->openZeqPort(0, port, name, info), 1);
        ASSERT_EQ(driver_->setCompleteCallback(0, port, mosaicor::onDriverImage), 1);
        mosaicor::portTable[port].driver = driver_.get();
        mosaicor::portTable[port].width = info[0];
        mosaicor::portTable[port].height = info[1];
    }

    // Writes Mosaicor.ini: the config section, then the given sections.
    void writeConfig(const std::string& sections) {
        folder_.write("Mosaicor.ini", "[Config]\nFilterDLL=" + library("RecordingPlugin.so") +
                                          "\nResampleDLL=" + library("NoSuchResampler.so") + "\n" +
                                          sections);
    }

    // Loads the scanner name from Mosaicor.ini and opens it: it is listed in openScanners.
    Scanner& openScanner(const char* name, int port) {
        auto scanner = std::make_unique<Scanner>(driver_.get(), name, 0, port);
        EXPECT_TRUE(mosaicor::loadScannerConfig(*scanner, name));
        return registerScanner(std::move(scanner));
    }

    // An open scanner whose cameras the test adds by hand.
    Scanner& openEmptyScanner(const char* name, int port) {
        return registerScanner(std::make_unique<Scanner>(driver_.get(), name, 0, port));
    }
    ScannerCamera& addCamera(Scanner& scanner, int port, int width, int height) {
        scanner.cameras.push_back(
            std::make_unique<ScannerCamera>(&scanner, driver_.get(), port, width, height));
        scanner.cameras.back()->threaded = false;
        return *scanner.cameras.back();
    }

    // As closeZeqPort does it: out of openScanners under driverLock, then destroyed.
    void closeScanner(Scanner* scanner) {
        {
            CriticalSection::Guard hold(mosaicor::driverLock);
            auto& open = mosaicor::openScanners;
            open.erase(std::remove(open.begin(), open.end(), scanner), open.end());
        }
        auto owned = std::find_if(scanners_.begin(), scanners_.end(),
                                  [scanner](const auto& s) { return s.get() == scanner; });
        if (owned == scanners_.end()) return;
        std::unique_ptr<Scanner> closing = std::move(*owned);
        scanners_.erase(owned);
        closing.reset();
    }

    // Triggers port once; the image arrives before this returns.
    void grab(int port) { ASSERT_EQ(driver_->doZeqGrab(0, port), 1); }

    // SimCam's image n of camera "A" (ramp, seed 0).
    static std::vector<uint8_t> imageA(uint32_t n) {
        std::vector<uint8_t> image(kWidthA * kHeightA);
        for (uint32_t y = 0; y < kHeightA; ++y)
            for (uint32_t x = 0; x < kWidthA; ++x)
                image[y * kWidthA + x] = simcam::rampByte(0, n, x, y, 0);
        return image;
    }
    static std::vector<uint8_t> inverted(std::vector<uint8_t> image) {
        for (uint8_t& byte : image) byte = static_cast<uint8_t>(255 - byte);
        return image;
    }
    static std::vector<uint8_t> bytes(const uint8_t* data, size_t n) {
        return std::vector<uint8_t>(data, data + n);
    }
    // The processed image that placement copies: output, or the ring slot itself for an
    // unfiltered, unresampled image of a camera that is not threaded.
    // (Before the first image: output as allocated.)
    static std::vector<uint8_t> outputOf(const ScannerCamera& camera, size_t n) {
        const uint8_t* image = camera.processed != nullptr ? camera.processed : camera.output.get();
        if (image == nullptr) return {};
        return bytes(image, n);
    }

    static std::string library(const char* fileName) { return joinPath(PRALIX_LIB_DIR, fileName); }
    std::string driverLog() const { return simCam_.command(0, "log"); }

    TempFolder folder_;
    std::unique_ptr<CameraDriver> driver_;
    DriverLibrary simCam_{"SimCam.so"};  // the very library the driver binding loaded

private:
    Scanner& registerScanner(std::unique_ptr<Scanner> scanner) {
        Scanner& opened = *scanner;
        scanners_.push_back(std::move(scanner));
        CriticalSection::Guard hold(mosaicor::driverLock);
        mosaicor::openScanners.push_back(&opened);
        return opened;
    }

    std::vector<std::unique_ptr<Scanner>> scanners_;
};

}  // namespace pralix::test
