// Scan assembly: placing processed member images into the assembled image, completion,
// overlap, fills and the grab timeout.
//
// All byte arithmetic is done in 64 bits and every copy, fill and move is checked against
// imageSize (and each copy against the camera's processedLength), so that a geometry that
// changed since the image was sized can cut rows off but never write beyond image or read beyond
// the processed image.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_output.h"
#include "driver_binding.h"
#include "host_calls.h"
#include "performance_counter.h"
#include "row_copy.h"
#include "scanner.h"
#include "text_format.h"

namespace pralix::mosaicor {

namespace {

constexpr uint32_t kCounterLimit = 0xFFFFFFFF;

// Image and timeout counters stop at their largest value instead of wrapping.
void countUp(uint32_t& counter) {
    if (counter != kCounterLimit) ++counter;
}

// Bit of camera i in receiveMask (cameras beyond 32 share bits).
uint32_t cameraBit(size_t i) { return 1u << (i % 32); }

bool listed(const std::vector<int32_t>& scans, int64_t scan) {
    return std::find(scans.begin(), scans.end(), scan) != scans.end();
}

// Milliseconds since a performance-counter value, kept as the low 32 bits.
int32_t millisecondsSince(int64_t start) {
    return static_cast<int32_t>(static_cast<uint32_t>(elapsedSince(TimeUnit::Milliseconds, start)));
}

}  // namespace

uint32_t Scanner::smallestScanIndex() const {
    uint32_t smallest = kCounterLimit;
    for (const auto& camera : cameras)
        smallest = std::min(smallest, static_cast<uint32_t>(std::max(camera->scanIndex, 0)));
    return smallest;
}

uint32_t Scanner::largestScanIndex() const {
    uint32_t largest = 0;
    for (const auto& camera : cameras)
        largest = std::max(largest, static_cast<uint32_t>(std::max(camera->scanIndex, 0)));
    return largest;
}

void Scanner::placeImage(const ScannerCamera& camera, size_t cameraIndex) {
    const ImageSize out = camera.outputSize();
    if (out.width <= 0 || out.height <= 0) return;
    // The assembled image is laid out with the first camera's pixel size for every camera.
    const int64_t stride = static_cast<int64_t>(width) * bytesPerPixel;
    const int64_t rowBytes = out.width * bytesPerPixel;
    const int64_t cell = static_cast<int64_t>(cellOffset(
        static_cast<unsigned>(std::max(camera.scanIndex, 0)), static_cast<unsigned>(cameraIndex)));
    const int64_t capacity = imageSize;
    const bool calibrated = camera.activeCalibration < camera.calibrations.size() &&
                            camera.calibrations[camera.activeCalibration] != nullptr;
    if (calibrated) {
        // A camera with a calibration delivers its processed image in output (or, unfiltered
        // and not resampled, in its ring slot). Each cell row receives one row of it; a row
        // longer than the cell row (a camera with more bytes per pixel than the first one) is
        // not placed at all.
        if (camera.processed == nullptr) return;
        const int64_t sourceRow = out.width * camera.bytesPerPixel;
        if (rowBytes < sourceRow) return;
        // The rows that lie inside both the processed image and the assembled image.
        int64_t rows = out.height;
        if (sourceRow > 0) rows = std::min<int64_t>(rows, camera.processedLength / sourceRow);
        if (cell + sourceRow > capacity) rows = 0;
        if (stride > 0 && rows > 0)
            rows = std::min<int64_t>(rows, (capacity - cell - sourceRow) / stride + 1);
        if (rows <= 0) return;
        copyRows(image.get() + cell, static_cast<size_t>(stride), camera.processed,
                 static_cast<size_t>(sourceRow), static_cast<size_t>(sourceRow),
                 static_cast<size_t>(rows), capacity >= kStreamingImageBytes);
        return;
    }
    // Without a calibration the rows come straight from the driver's image of the port.
    if (driver == nullptr || driver->getZeqGrabRow == nullptr) return;
    const int64_t cameraRow = static_cast<int64_t>(camera.width) * camera.bytesPerPixel;
    if (rowBytes < cameraRow) return;
    const int64_t rows = std::min<int64_t>(out.height, camera.height);
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t destination = cell + r * stride;
        if (destination + cameraRow > capacity) break;
        driver->getZeqGrabRow(camera.grabberIndex, camera.portIndex, image.get() + destination,
                              static_cast<int>(r), 0, camera.width - 1);
    }
}

bool Scanner::handleImage(ScannerCamera* camera) {
    if (camera == nullptr || resetRequired.load()) return false;
    // Closing has begun: the image is neither placed nor passed on to the host.
    if (closing.load()) return true;
    // The timings for the report line, read under the camera's lock before the scanner's is
    // taken: the next image's collect may write them meanwhile (the caller's outputLock does
    // not stop a collect).
    const bool report =
        driver != nullptr && driver->verbose.load() != 0 && driver->debugMsgProc != nullptr;
    uint32_t timings[4] = {0, 0, 0, 0};
    if (report) {
        CriticalSection::Guard cameraHold(camera->lock);
        timings[0] = camera->collectTime;
        timings[1] = camera->prefilterTime;
        timings[2] = camera->resampleTime;
        timings[3] = camera->processTime;
    }
    CriticalSection::Guard hold(lock);
    if (closing.load()) return true;
    if (!image) return false;
    size_t i = 0;
    while (i < cameras.size() && cameras[i].get() != camera) ++i;
    if (i == cameras.size()) return false;
    // Processed before a switch of calibration sets made from a host callback: it has neither
    // the new set's size nor its content. It is taken, and not placed.
    if (camera->outputCalibration != camera->assemblyCalibration) return true;

    // An announcement of every scan is decided before the image is counted.
    bool announce = listed(passThru, 0);
    const int64_t now = performanceCounter();
    countUp(camera->imageCount);
    receiveMask |= cameraBit(i);
    // The first image of a scan: no camera is beyond the bands kept from the last image yet.
    if (static_cast<int64_t>(largestScanIndex()) == overlap) scanStartTime = now;

    placeImage(*camera, i);
    // A camera that has delivered all its scans keeps placing into its last band.
    if (camera->scanIndex < scans) ++camera->scanIndex;

    if (!announce) announce = listed(passThru, camera->scanIndex);
    if (announce) {
        // A port is announced once per round, by the first of its member cameras.
        for (size_t j = 0; j < cameras.size(); ++j) {
            const ScannerCamera& other = *cameras[j];
            if (j != i && other.grabberIndex == camera->grabberIndex &&
                other.portIndex == camera->portIndex && (receiveMask & cameraBit(j)) != 0)
                announce = false;
        }
    }

    if (report) {
        // Formatted on the stack: no allocation per image.
        char line[160];
        std::snprintf(line, sizeof line, "%s: image port %d [%d/%d] %.1f | %.1f | %.1f | %.1f ms\n",
                      name.c_str(), camera->portIndex, camera->scanIndex, scans,
                      timings[0] / 1000.0, timings[1] / 1000.0, timings[2] / 1000.0,
                      timings[3] / 1000.0);
        driver->debugMsgProc(line);
    }

    if (announce && active && !closing.load())
        callHost(completeCallback.load(), camera->grabberIndex, camera->portIndex);

    if (static_cast<int64_t>(smallestScanIndex()) >= scans) {
        restartTimer(0);
        scanTime = millisecondsSince(scanStartTime);
        countUp(imageCount);
        if (!closing.load()) callHost(completeCallback.load(), grabberIndex, portIndex);
        // After the host's callback: the kept bands move up only once it has returned.
        resetScan(false);
    } else {
        const size_t n = cameras.size();
        const uint32_t everyCamera = n >= 32 ? kCounterLimit : (1u << n) - 1;
        // The timer runs from the first delivery of a round; a complete round starts it again.
        const unsigned timeout = static_cast<unsigned>(std::max(activeGrabTimeout, 0));
        if (receiveMask == cameraBit(i)) {
            restartTimer(timeout);
        } else if (receiveMask == everyCamera) {
            receiveMask = 0;
            restartTimer(timeout);
        }
    }

    if (announce && !active && !closing.load())
        callHost(completeCallback.load(), camera->grabberIndex, camera->portIndex);
    return true;
}

int32_t Scanner::scanIndexOf(const ScannerCamera& camera) {
    CriticalSection::Guard hold(lock);
    return camera.scanIndex;
}

void Scanner::restartTimer(unsigned delay) {
    CriticalSection::Guard hold(lock);
    // Never wait for a running timeout here: it may be waiting for this very lock. It finds
    // the generation changed once it has the lock, and the destructor waits for it.
    ++timerGeneration;
    timer.cancel();
    if (delay == 0) return;
    const uint64_t generation = timerGeneration;
    timer.start(delay, [this, generation] { timerProc(generation); });
}

void Scanner::timerProc(uint64_t generation) {
    MosaicorFrame frame;
    CriticalSection::Guard hold(lock);
    if (generation != timerGeneration || closing.load()) return;
    onTimeout();
}

void Scanner::onTimeout() {
    CriticalSection::Guard hold(lock);
    int64_t lost = 0;
    std::string mask(cameras.size(), '0');
    for (size_t i = 0; i < cameras.size(); ++i) {
        ScannerCamera& camera = *cameras[i];
        if ((receiveMask & cameraBit(i)) != 0) {
            mask[cameras.size() - 1 - i] = '1';  // camera 0 is the rightmost character
        } else {
            if (camera.lostCount < INT32_MAX) ++camera.lostCount;
            countUp(camera.timeoutCount);
        }
        lost += camera.lostCount;
    }
    const std::string message =
        formatText("%s: image timeout - count/lost %d/%d - receivemask %s\n", name.c_str(),
                   static_cast<int>(largestScanIndex()),
                   static_cast<int>(std::min<int64_t>(lost, INT32_MAX)), mask.c_str());
    if (driver != nullptr) driver->message(message);
    outputDebugString(message.c_str());

    // Compared as unsigned numbers: with |minScans| beyond scans the threshold is out of reach.
    const auto threshold =
        static_cast<uint32_t>(static_cast<int64_t>(scans) - std::llabs(minScans));
    if (smallestScanIndex() >= threshold) {
        scanTime = millisecondsSince(scanStartTime);
        fillRemaining(0);
        countUp(activeGrabTimeoutCount);
        if (!closing.load()) callHost(completeCallback.load(), grabberIndex, portIndex);
    }
    resetScan(false);
}

uint32_t Scanner::resetScan(bool clearRings) {
    CriticalSection::Guard hold(lock);
    if (clearRings) {
        // Each ring under its camera's lock, inside the scanner's: no thread holds a camera's
        // lock while it waits for the scanner's (a hand-over's wait for a worker is bounded), so
        // this order cannot deadlock, also from inside a host callback.
        for (const auto& camera : cameras) {
            CriticalSection::Guard ringHold(camera->lock);
            const uint32_t bytes = camera->imageBytes();
            for (uint32_t slot = 0; slot < camera->ringSize && slot < camera->ring.size(); ++slot) {
                uint8_t* const buffer = camera->ring[slot].get();
                if (buffer == nullptr) continue;
                if (camera->placingFromSlot && buffer == camera->processed) continue;
                std::memset(buffer, 0, bytes);
            }
        }
    }
    const uint32_t smallest = smallestScanIndex();
    restartTimer(0);
    receiveMask = 0;
    const uint32_t kept = std::min(smallest, static_cast<uint32_t>(std::max(overlap, 0)));
    if (!cameras.empty() && smallest >= static_cast<uint32_t>(scans)) {
        carryLastBands(kept);
    } else {
        setCount(kept);
    }
    const uint32_t next = smallestScanIndex();
    for (const auto& camera : cameras) {
        camera->scanIndex = static_cast<int32_t>(next);
        camera->lostCount = 0;
    }
    return smallest;
}

void Scanner::carryLastBands(unsigned c) {
    const unsigned kept = c % static_cast<unsigned>(std::max(scans, 1));
    if (kept != 0 && image) {
        // The last kept bands of the image move to the top, in one overlapping move.
        const int64_t bandBytes =
            bandSize().height * static_cast<int64_t>(width) * std::max(bytesPerPixel, 0);
        const int64_t from = (scans - static_cast<int64_t>(kept)) * bandBytes;
        const int64_t length = std::min<int64_t>(kept * bandBytes, imageSize - from);
        if (from > 0 && length > 0)
            std::memmove(image.get(), image.get() + from, static_cast<size_t>(length));
    }
    for (const auto& camera : cameras) camera->scanIndex = static_cast<int32_t>(kept);
}

uint32_t Scanner::droppedImages() {
    uint64_t sum = 0;
    for (const auto& camera : cameras) {
        CriticalSection::Guard hold(camera->lock);
        sum += camera->droppedCount;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(sum, kCounterLimit));
}

void Scanner::setCount(unsigned n) {
    CriticalSection::Guard hold(lock);
    const unsigned kept = n % static_cast<unsigned>(std::max(scans, 1));
    if (kept != 0 && image) {
        // Bands kept to scans - 1 move up to bands 0 to scans - kept - 1, in one move.
        const int64_t bandBytes =
            bandSize().height * static_cast<int64_t>(width) * std::max(bytesPerPixel, 0);
        const int64_t from = kept * bandBytes;
        const int64_t length =
            std::min<int64_t>((scans - static_cast<int64_t>(kept)) * bandBytes, imageSize - from);
        if (length > 0) std::memmove(image.get(), image.get() + from, static_cast<size_t>(length));
    }
    for (const auto& camera : cameras) camera->scanIndex = static_cast<int32_t>(kept);
}

void Scanner::fillCell(unsigned scan, size_t cameraIndex, uint8_t value) {
    const ImageSize out = cameras[cameraIndex]->outputSize();
    if (out.width <= 0 || out.height <= 0) return;
    const int64_t stride = static_cast<int64_t>(width) * bytesPerPixel;
    const int64_t rowBytes = out.width * bytesPerPixel;
    const auto cell = static_cast<int64_t>(cellOffset(scan, static_cast<unsigned>(cameraIndex)));
    for (int64_t r = 0; r < out.height; ++r) {
        const int64_t destination = cell + r * stride;
        if (destination + rowBytes > imageSize) break;
        std::memset(image.get() + destination, value, static_cast<size_t>(rowBytes));
    }
}

int Scanner::fillMissing(int fill) {
    CriticalSection::Guard hold(lock);
    if (!image) return 0;
    const uint32_t top = largestScanIndex();
    int filled = 0;
    for (size_t i = 0; i < cameras.size(); ++i) {
        const auto from = static_cast<uint32_t>(std::max(cameras[i]->scanIndex, 0));
        if (from >= top) continue;
        for (uint32_t scan = from; scan < top; ++scan)
            fillCell(scan, i, static_cast<uint8_t>(fill));
        ++filled;
    }
    return filled;
}

int Scanner::fillRemaining(int fill) {
    CriticalSection::Guard hold(lock);
    fillMissing(fill);
    if (!image) return 0;
    const int64_t bandBytes =
        bandSize().height * static_cast<int64_t>(width) * std::max(bytesPerPixel, 0);
    // A scan count lowered below the cameras' scanIndex leaves no band to fill.
    const int64_t from = static_cast<int64_t>(largestScanIndex()) * bandBytes;
    const int64_t to = std::min<int64_t>(static_cast<int64_t>(scans) * bandBytes, imageSize);
    if (from < to)
        std::memset(image.get() + from, static_cast<uint8_t>(fill), static_cast<size_t>(to - from));
    return 0;
}

}  // namespace pralix::mosaicor
