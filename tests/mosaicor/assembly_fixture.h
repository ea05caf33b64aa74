// A scanner built by hand for the assembly tests: member cameras whose output the test fills
// with known bytes, and a model of the assembled image that predicts every byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "driver_binding.h"
#include "message_recorder.h"
#include "scanner.h"

namespace pralix::test {

using mosaicor::CameraDriver;
using mosaicor::FloatPair;
using mosaicor::ResamplerBinding;
using mosaicor::Scanner;
using mosaicor::ScannerCamera;

// What the image holds where placement never wrote.
inline constexpr uint8_t kUntouched = 0xEE;

// Byte at offset of the k-th image (counting from 0) of camera i.
inline uint8_t patternByte(size_t camera, int image, size_t offset) {
    return static_cast<uint8_t>(1 + camera * 89 + image * 37 + offset * 5);
}

// The assembled image as its layout says it must be: one column of cells per camera, left to
// right, one band per scan (a scan beyond the last one is the last), rows packed with one pixel
// size for all cameras. A slow, obvious reference for the scanner's image.
struct ImageModel {
    struct Cell {
        int64_t width;
        int64_t height;
    };

    ImageModel(std::vector<Cell> cells_, int bytesPerPixel_, int scans_)
        : cells(std::move(cells_)), bytesPerPixel(bytesPerPixel_), scans(scans_) {
        for (const Cell& cell : cells) {
            totalWidth += cell.width;
            bandHeight = std::max(bandHeight, cell.height);
        }
        bytes.assign(static_cast<size_t>(totalWidth * bandHeight * scans * bytesPerPixel),
                     kUntouched);
    }

    int64_t stride() const { return totalWidth * bytesPerPixel; }
    int64_t cellStart(size_t camera, int scan) const {
        int64_t column = 0;
        for (size_t j = 0; j < camera; ++j) column += cells[j].width;
        const int64_t band = std::min(scan, scans - 1);
        return band * bandHeight * stride() + column * bytesPerPixel;
    }
    // Camera i's output (rows of its width) into its cell of scan.
    void place(size_t camera, int scan, const uint8_t* output) {
        const int64_t row = cells[camera].width * bytesPerPixel;
        for (int64_t r = 0; r < cells[camera].height; ++r)
            std::memcpy(&bytes[cellStart(camera, scan) + r * stride()], output + r * row, row);
    }
    void fillCell(size_t camera, int scan, uint8_t value) {
        const int64_t row = cells[camera].width * bytesPerPixel;
        for (int64_t r = 0; r < cells[camera].height; ++r)
            std::memset(&bytes[cellStart(camera, scan) + r * stride()], value, row);
    }
    // Every byte of bands first to the last.
    void fillBands(int first, uint8_t value) {
        std::fill(bytes.begin() + first * bandHeight * stride(), bytes.end(), value);
    }
    // After a complete image: its last kept bands move to the top; the rest stays.
    void carryLast(int kept) {
        const int64_t band = bandHeight * stride();
        std::vector<uint8_t> moved(bytes.end() - kept * band, bytes.end());
        std::copy(moved.begin(), moved.end(), bytes.begin());
    }
    // Bands kept to the last move to the top; the rest stays.
    void shift(int kept) {
        const int64_t band = bandHeight * stride();
        std::vector<uint8_t> moved(bytes.begin() + kept * band, bytes.end());
        std::copy(moved.begin(), moved.end(), bytes.begin());
    }

    std::vector<Cell> cells;
    int bytesPerPixel;
    int scans;
    int64_t totalWidth = 0;
    int64_t bandHeight = 0;
    std::vector<uint8_t> bytes;
};

// A scanner "Scanner0001" on grabber 0, port 9, over a driver without a library: cameras are
// added by hand, outputs filled by the test.
class AssemblyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MessageRecorder::instance().reset();
        scanner_ = std::make_unique<Scanner>(&driver_, "Scanner0001", 0, 9);
    }
    void TearDown() override { scanner_.reset(); }

    // A camera of width x height pixels. With a calibration (whose resampler library is not
    // loaded, so its output is the camera-size image) the image is placed from output;
    // without one it is read from the driver.
    ScannerCamera& addCamera(int port, int width, int height, int bytesPerPixel = 1,
                             bool calibrated = true) {
        auto camera =
            std::make_unique<ScannerCamera>(scanner_.get(), &driver_, port, width, height);
        camera->bytesPerPixel = bytesPerPixel;
        if (calibrated) {
            camera->calibrations.push_back(
                std::make_unique<ResamplerBinding>("", "", height, width, FloatPair{0.0f, 0.0f},
                                                   FloatPair{0.0f, 0.0f}, 0.0f, height, width));
            camera->prefilters.emplace_back();
            camera->selectCalibration(0);
        }
        scanner_->cameras.push_back(std::move(camera));
        imagesOf_.push_back(0);
        return *scanner_->cameras.back();
    }

    // Sizes the image for scans and marks every byte untouched.
    void setScans(unsigned scans) {
        ASSERT_TRUE(scanner_->setScans(scans));
        std::memset(scanner_->image.get(), kUntouched, static_cast<size_t>(scanner_->imageSize));
    }

    ImageModel model() const {
        std::vector<ImageModel::Cell> cells;
        for (const auto& camera : scanner_->cameras) {
            const auto size = camera->outputSize();
            cells.push_back({size.width, size.height});
        }
        return ImageModel(cells, scanner_->bytesPerPixel, scanner_->scans);
    }

    // Fills camera i's output with its next image and hands it to the scanner.
    bool deliver(size_t i) {
        ScannerCamera& camera = *scanner_->cameras.at(i);
        const int image = imagesOf_[i]++;
        for (uint32_t b = 0; b < camera.outputLength; ++b)
            camera.output[b] = patternByte(i, image, b);
        // As processImage leaves it for a filtered or resampled image.
        camera.processed = camera.output.get();
        camera.processedLength = camera.outputLength;
        return scanner_->handleImage(&camera);
    }
    // deliver(i) and the same image placed in the model at the camera's scan before it.
    void deliver(size_t i, ImageModel& expected) {
        const int scan = scanner_->cameras.at(i)->scanIndex;
        ASSERT_TRUE(deliver(i));
        expected.place(i, scan, scanner_->cameras[i]->output.get());
    }

    std::vector<uint8_t> image() const {
        return std::vector<uint8_t>(scanner_->image.get(),
                                    scanner_->image.get() + scanner_->imageSize);
    }
    std::vector<int> scanIndices() const {
        std::vector<int> indices;
        for (const auto& camera : scanner_->cameras) indices.push_back(camera->scanIndex);
        return indices;
    }

    CameraDriver driver_{"", "", &MessageRecorder::procedure};
    std::unique_ptr<Scanner> scanner_;
    std::vector<int> imagesOf_;  // images delivered per camera
};

}  // namespace pralix::test
