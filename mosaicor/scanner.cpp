// Scanner and member camera objects, and what the scanner port answers to the routed calls.
#include "scanner.h"

#include <cstdlib>
#include <cstring>

#include "driver_binding.h"
#include "text_compare.h"

namespace pralix::mosaicor {

ScannerCamera::ScannerCamera(Scanner* scanner_, CameraDriver* driver_, int portIndex_, int width_,
                             int height_)
    : scanner(scanner_), driver(driver_), portIndex(portIndex_), width(width_), height(height_) {
    int bits = 8;
    if (driver != nullptr && driver->getProperty != nullptr)
        driver->getProperty(0, portIndex, "PixelSize", &bits);
    // Depths of 1 to 7 bits (and nonsense below) are stored one pixel per byte.
    bytesPerPixel = bits < 8 ? 1 : bits / 8;
    allocateRing(10);
}

ScannerCamera::~ScannerCamera() {
    // No worker may outlive the camera it processes.
    waitForWorkers();
    // Resamplers first, then filters, then image memory: a binding's library is unloaded only
    // after its own instance was released.
    for (auto& calibration : calibrations) calibration.reset();
    calibrations.clear();
    for (auto& prefilter : prefilters) prefilter.reset();
    prefilters.clear();
    freeBuffers();
}

bool ScannerCamera::allocateRing(uint32_t n) {
    ring.clear();
    ringSize = 0;
    const auto bytes = mosaicor::imageBytes(width, height, bytesPerPixel);
    if (!bytes) return false;
    ringBufferBytes = *bytes;
    ring.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
        ByteBuffer buffer = allocateBytes(*bytes, true);
        if (!buffer) {
            ring.clear();
            return false;
        }
        ring.push_back(std::move(buffer));
    }
    ringSize = n;
    return true;
}

void ScannerCamera::freeBuffers() {
    ring.clear();
    ringSize = 0;
    output.reset();
    outputLength = 0;
    processed = nullptr;
    processedLength = 0;
}

ImageSize ScannerCamera::outputSizeOf(size_t i) const {
    if (i < calibrations.size() && calibrations[i]->isLoaded())
        return {calibrations[i]->outCols, calibrations[i]->outRows};
    return {width, height};
}

ResamplerBinding* ScannerCamera::selectCalibration(uint32_t i) {
    if (i >= calibrations.size()) return nullptr;
    requestedCalibration = i;
    applyRequestedCalibration();
    assemblyCalibration = i;
    return calibrations[i].get();
}

void ScannerCamera::applyRequestedCalibration() {
    const uint32_t i = requestedCalibration.load();
    if (i >= calibrations.size()) return;
    CriticalSection::Guard hold(lock);
    const ImageSize size = outputSizeOf(i);
    const auto bytes = mosaicor::imageBytes(size.width, size.height, bytesPerPixel);
    if (!output || !bytes || *bytes != outputLength) {
        output.reset();
        outputLength = 0;
        processed = nullptr;
        processedLength = 0;
        if (bytes) {
            output = allocateBytes(*bytes, true);
            if (output) outputLength = *bytes;
        }
    }
    activeCalibration = i;
}

Scanner::Scanner(CameraDriver* driver_, std::string name_, int grabberIndex_, int portIndex_)
    : driver(driver_), name(std::move(name_)), grabberIndex(grabberIndex_), portIndex(portIndex_) {}

Scanner::~Scanner() {
    // Before anything goes: a worker places into the image and may start the timer. The port
    // has left openScanners, so no new worker starts; with closing set, those alive take no
    // further image.
    closing = true;
    for (auto& camera : cameras) camera->waitForWorkers();
    {
        // A timeout that has fired but waits for the lock finds itself stale and returns
        // without touching the scanner; after this block no callback changes the timer.
        CriticalSection::Guard hold(lock);
        ++timerGeneration;
        timer.cancel();
    }
    // Waits for a timeout callback that has started, unless this runs on the timer thread.
    timer.kill();
    image.reset();
    for (auto& camera : cameras) camera.reset();
    cameras.clear();
}

std::vector<ScannerCamera*> Scanner::getCameras() const {
    std::vector<ScannerCamera*> copy;
    copy.reserve(cameras.size());
    for (const auto& camera : cameras) copy.push_back(camera.get());
    return copy;
}

int Scanner::doGrab() {
    bool allTriggered = true;
    for (size_t i = 0; i < cameras.size(); ++i) {
        const int port = cameras[i]->portIndex;
        bool sharedPort = false;
        for (size_t j = 0; j < i && !sharedPort; ++j)
            sharedPort = cameras[j]->portIndex % 32 == port % 32;
        if (sharedPort) continue;
        const bool triggered =
            driver != nullptr && driver->doZeqGrab != nullptr && driver->doZeqGrab(0, port) == 1;
        allTriggered = allTriggered && triggered;
    }
    return allTriggered ? 1 : 0;
}

int Scanner::getGrabRow(int grabber, int port, void* destination, int row, int firstColumn,
                        int lastColumn) const {
    if (image == nullptr || grabber != grabberIndex || port != portIndex || resetRequired.load())
        return 0;
    // The caller keeps row and columns inside the image, as the interface asks.
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    const size_t offset =
        (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(firstColumn)) *
        bpp;
    std::memcpy(destination, image.get() + offset,
                static_cast<size_t>(lastColumn - firstColumn + 1) * bpp);
    return 1;
}

int Scanner::getPropertyRange(const char* propertyName, int* low, int* high) const {
    if (propertyName == nullptr || !startsWithIgnoringCase(propertyName, "camera")) return 0;
    const char digit = propertyName[6];
    if (digit < '1' || digit > '9' || propertyName[7] != '.') return 0;
    const size_t n = static_cast<size_t>(digit - '0');
    if (n > cameras.size() || driver == nullptr || driver->getPropertyRange == nullptr) return 0;
    return driver->getPropertyRange(0, cameras[n - 1]->portIndex, propertyName + 8, low, high);
}

}  // namespace pralix::mosaicor
