// Member image acquisition: collecting the driver's rows into a camera's ring, processing the
// ring's oldest image into output with prefilter and resampler, and the worker threads.
//
// Ring discipline: a collect or copy writes slot (fifo + ringWrite) mod ringSize and advances
// ringWrite; processImage reads slot ringRead and advances ringRead. Every arrival does one
// write and one processing, so processing runs fifo images behind collecting; with Fifo k the
// first k images processed are the zero-filled slots of a fresh ring.
#include "acquisition.h"

#include <cstring>
#include <string>
#include <utility>

#include "debug_output.h"
#include "driver_binding.h"
#include "host_calls.h"
#include "performance_counter.h"
#include "port_table.h"
#include "scanner.h"
#include "text_compare.h"
#include "text_format.h"

namespace pralix::mosaicor {

namespace {

// Result reported for a prefilter whose library lacks ExecuteFilter.
constexpr int32_t kFilterEntryMissing = 0x08000000;

// How long closing a scanner waits for a worker before it says so and waits again.
constexpr uint32_t kCloseWaitMs = 1000;

// Microseconds since start, as the low 32 bits.
uint32_t microsecondsSince(int64_t start) {
    return static_cast<uint32_t>(elapsedSince(TimeUnit::Microseconds, start));
}

// A line for the system debug output and the host's debug-message procedure (regardless of
// verbose).
void report(const CameraDriver* driver, const std::string& text) {
    outputDebugString(text.c_str());
    if (driver != nullptr) driver->message(text);
}

// A prefilter is used when its filter was created and it has something to work with.
bool usesPrefilter(const FilterBinding* filter) {
    return filter != nullptr && filter->handle != nullptr &&
           (!filter->kind.empty() || !filter->referencePath.empty() || !filter->options.empty());
}

// Resampling is needed unless the calibration maps the image onto itself: output size equal
// to the input size, no rotation (a NaN angle counts as a rotation) and pixel coordinates as
// object coordinates (no calibration file, or "pixels").
bool needsResampling(const ResamplerBinding* calib) {
    if (calib == nullptr || !calib->isLoaded()) return false;
    const float angle = calib->angles.empty() ? 0.0f : calib->angles.front();
    const bool identity =
        calib->inRows == calib->outRows && calib->inCols == calib->outCols && angle == 0.0f &&
        (calib->calibFile.empty() || equalsIgnoringCase(calib->calibFile, "pixels"));
    return !identity;
}

// Hands the image just acquired to the camera's workers. Before that, a previous worker that
// has not finished processImage is given up to resampleTime / 1000 + 2 ms: it cannot enter
// processImage during the wait (lock is held), so the wait only spaces the workers out. A new
// worker starts only while fewer than kMaxWorkersPerCamera are alive; otherwise a worker alive
// takes the image when it is done with the one before (a worker ends only under lock, after it
// found no image left, so none is ever stranded). Handles of earlier workers are kept in
// earlierWorkers to be joined. The new worker is resumed only after lock is released. Called
// with driverLock held; takes lock.
void handOverToWorker(ScannerCamera& camera) {
    Thread* started = nullptr;
    {
        CriticalSection::Guard hold(camera.lock);
        ++camera.unclaimedImages;
        if (camera.workerThread && camera.workerThreadId != 0) {
            const int64_t start = performanceCounter();
            const bool ended = camera.workerThread->waitFor(camera.resampleTime / 1000 + 2);
            const int64_t waited = elapsedSince(TimeUnit::Milliseconds, start);
            if (waited > 2 || ended) {
                report(camera.driver, formatText("Waited %d ms for camera processing port %u\n",
                                                 static_cast<int>(waited),
                                                 static_cast<unsigned>(camera.portIndex)));
            }
            camera.workerThreadId = 0;
        }
        // Workers that have ended are joined now (at once), so that the list keeps only those
        // still running.
        std::erase_if(camera.earlierWorkers,
                      [](const std::unique_ptr<Thread>& worker) { return worker->hasEnded(); });
        if (camera.liveWorkers < kMaxWorkersPerCamera) {
            if (camera.workerThread) camera.earlierWorkers.push_back(std::move(camera.workerThread));
            try {
                ScannerCamera* const target = &camera;
                camera.workerThread =
                    std::make_unique<Thread>([target] { processingWorker(target); });
            } catch (...) {
                // No thread: the image stays in its slot and the next worker processes it.
                camera.workerThread.reset();
            }
            if (camera.workerThread) {
                ++camera.liveWorkers;
                camera.workerThreadId = camera.workerThread->id();
                started = camera.workerThread.get();
            }
        }
    }
    // Safe after the lock: only another hand-over (under driverLock, held by our caller) or the
    // scanner's destruction (after its port left openScanners and passed driverLock) replace it.
    if (started != nullptr) started->resume();
}

// The ring slots take turns, so the slot that a collect writes has usually left the caches; the
// driver's row copies then wait for every line of it. The lines of a row this many rows ahead
// are asked for while the driver copies the current one.
constexpr int32_t kSlotReadAhead = 2;

void readAhead(const uint8_t* row, size_t bytes) {
    for (size_t i = 0; i < bytes; i += 64) __builtin_prefetch(row + i, 1, 3);
}

// Bytes per pixel of the image the driver now delivers on the camera's port differ from the
// camera's (its port was reopened with another depth): its rows would not fit a ring slot.
bool depthChanged(const ScannerCamera& camera) {
    const PortEntry* entry = portEntry(camera.portIndex);
    if (entry == nullptr) return false;
    const int32_t portDepth = entry->bytesPerPixel.load();
    return portDepth != 0 && portDepth != camera.bytesPerPixel;
}

}  // namespace

uint8_t* ScannerCamera::collectImage() {
    const int64_t start = performanceCounter();
    CriticalSection::Guard hold(lock);
    collectStart = start;
    if (ring.empty() || driver == nullptr || driver->getZeqGrabRow == nullptr) return nullptr;
    uint8_t* slot = ring[(fifo + ringWrite) % ringSize].get();
    const size_t rowBytes = static_cast<size_t>(bytesPerPixel) * static_cast<size_t>(width);
    for (int32_t row = 0; row < height; ++row) {
        if (row + kSlotReadAhead < height)
            readAhead(slot + static_cast<size_t>(row + kSlotReadAhead) * rowBytes, rowBytes);
        // A failed row leaves the rows already read in the slot; ringWrite stays.
        if (driver->getZeqGrabRow(grabberIndex, portIndex,
                                  slot + static_cast<size_t>(row) * rowBytes, row, 0,
                                  width - 1) != 1)
            return nullptr;
    }
    collectTime = microsecondsSince(start);
    ringWrite = (ringWrite + 1) % ringSize;
    ++unprocessedImages;
    return slot;
}

uint8_t* ScannerCamera::copyImage(const uint8_t* source) {
    const int64_t start = performanceCounter();
    CriticalSection::Guard hold(lock);
    collectStart = start;
    if (ring.empty() || source == nullptr) return nullptr;
    uint8_t* slot = ring[(fifo + ringWrite) % ringSize].get();
    std::memcpy(slot, source, imageBytes());
    collectTime = microsecondsSince(start);
    ringWrite = (ringWrite + 1) % ringSize;
    ++unprocessedImages;
    return slot;
}

uint32_t ScannerCamera::processImage() {
    // activeCalibration changes only under outputLock, which the caller holds, and the bindings
    // never change while the port is open: the choice can be made before lock is taken.
    const uint32_t k = activeCalibration;
    const FilterBinding* filter = k < prefilters.size() ? prefilters[k].get() : nullptr;
    ResamplerBinding* calib = k < calibrations.size() ? calibrations[k].get() : nullptr;
    const bool usePrefilter = usesPrefilter(filter);
    const bool resampling = needsResampling(calib);
    // A per-scan region follows the band that this image is going into. scanIndex belongs to
    // the assembly, which changes it under the scanner's lock; that lock is never held together
    // with lock, so the band is read first.
    const bool perScanRegion = resampling && !calib->centers.empty();
    int32_t band = 0;
    if (perScanRegion) {
        if (scanner != nullptr) {
            CriticalSection::Guard placing(scanner->lock);
            band = scanIndex;
        } else {
            band = scanIndex;
        }
    }

    int64_t startOfCollect = 0;
    uint32_t length = 0;
    {
        CriticalSection::Guard hold(lock);
        if (ring.empty()) return 0;
        const uint32_t inputBytes = imageBytes();
        const auto processedBytes =
            resampling ? mosaicor::imageBytes(calib->outCols, calib->outRows, bytesPerPixel)
                       : std::optional<uint32_t>(inputBytes);
        // output exists from the selection of the calibration at open; this only covers an
        // output that could not be had then.
        if (processedBytes && (!output || outputLength < *processedBytes)) {
            output = allocateBytes(*processedBytes, true);
            outputLength = output ? *processedBytes : 0;
        }
        uint8_t* slot = ring[ringRead].get();
        if (processedBytes && output) {
            length = *processedBytes;
            int64_t t = performanceCounter();
            // Without resampling, output gets the plain image unless the prefilter wrote it.
            bool copyPlain = !resampling && inputBytes != 0;
            if (usePrefilter) {
                // In place in the slot when resampling follows; straight into output otherwise.
                const FilterImage source{height, width, static_cast<uint8_t>(bytesPerPixel), slot};
                const FilterImage destination{height, width, static_cast<uint8_t>(bytesPerPixel),
                                              resampling ? slot : output.get()};
                const int32_t result =
                    filter->ExecuteFilter != nullptr
                        ? filter->ExecuteFilter(filter->handle, &source, &destination,
                                                filter->options.c_str())
                        : kFilterEntryMissing;
                if (result != 0) {
                    if (driver != nullptr)
                        driver->message(
                            formatText("prefilter error 0x%08X\n", static_cast<unsigned>(result)));
                    // The failed filter left its destination as it was. This image goes on
                    // unfiltered: the slot is resampled as it is, or copied into output, so
                    // that a previous image is never placed again in its stead.
                } else {
                    copyPlain = false;
                }
            }
            // The plain image of an unthreaded camera is placed from its slot; a threaded
            // camera's slot may take the next image while its worker places this one.
            processed = output.get();
            processedLength = outputLength;
            if (copyPlain && !threaded) {
                processed = slot;
                processedLength = inputBytes;
                placingFromSlot = true;
            } else if (copyPlain) {
                std::memcpy(output.get(), slot, inputBytes);
            }
            prefilterTime = microsecondsSince(t);
            t = performanceCounter();
            if (resampling) {
                if (perScanRegion) calib->applyScanRoi(static_cast<unsigned>(band));
                if (calib->ResampleBuffer != nullptr) {
                    // Its result is not looked at; length comes back as the bytes written
                    // (unchanged when the resampler refused the call).
                    calib->ResampleBuffer(calib->handle, slot, height, width, bytesPerPixel,
                                          output.get(), &length);
                }
            }
            resampleTime = microsecondsSince(t);
        }
        // Also when nothing could be processed: the slot is consumed, so the delay between
        // collecting and processing stays fifo images.
        workerThreadId = 0;
        ringRead = (ringRead + 1) % ringSize;
        if (unprocessedImages > 0) --unprocessedImages;
        outputCalibration = k;
        startOfCollect = collectStart;
    }
    // From the start of the most recent collect of this camera, which with Fifo above 0 belongs
    // to a later image than the one just processed.
    processTime = microsecondsSince(startOfCollect);
    return length;
}

void ScannerCamera::waitForWorkers() {
    std::vector<std::unique_ptr<Thread>> workers;
    {
        CriticalSection::Guard hold(lock);
        workers = std::move(earlierWorkers);
        earlierWorkers.clear();
        if (workerThread) workers.push_back(std::move(workerThread));
        workerThreadId = 0;
    }
    for (std::unique_ptr<Thread>& worker : workers) {
        const int64_t start = performanceCounter();
        // A worker may hang in a plug-in or in the host's callback. It is never abandoned while
        // it can still touch this camera: say so, and wait on.
        while (!worker->waitFor(kCloseWaitMs)) {
            report(driver,
                   formatText("%s: camera processing port %d still running after %d ms\n",
                              scanner != nullptr ? scanner->name.c_str() : "",
                              static_cast<int>(portIndex),
                              static_cast<int>(elapsedSince(TimeUnit::Milliseconds, start))));
        }
        worker.reset();
    }
}

Acquired acquireImage(ScannerCamera& camera, AcquiredImage& source) {
    if (depthChanged(camera)) return Acquired::Refused;
    // Slots (ringRead + fifo + unprocessed) onward are free; a full ring drops the new image
    // instead of overwriting one that was not processed. Only this (driver) thread adds images,
    // so the ring cannot fill up between this test and the write.
    bool droppedNow = false;
    uint32_t dropped = 0;
    {
        CriticalSection::Guard hold(camera.lock);
        if (camera.ringSize != 0 && camera.fifo + camera.unprocessedImages >= camera.ringSize) {
            if (camera.droppedCount != 0xFFFFFFFF) ++camera.droppedCount;
            dropped = camera.droppedCount;
            droppedNow = true;
        }
    }
    if (droppedNow) {
        // Regardless of verbose, the host loses images: at the 1st, 2nd, 4th, 8th ... drop, so
        // that a lasting overload does not flood the host with messages.
        if ((dropped & (dropped - 1)) == 0) {
            report(camera.driver,
                   formatText("%s: ring overrun on port %d, images dropped (%u so far)\n",
                              camera.scanner != nullptr ? camera.scanner->name.c_str() : "",
                              static_cast<int>(camera.portIndex), static_cast<unsigned>(dropped)));
        }
        return Acquired::None;
    }
    if (source.data != nullptr && source.width == camera.width && source.height == camera.height &&
        source.bytesPerPixel == camera.bytesPerPixel)
        return camera.copyImage(source.data) != nullptr ? Acquired::Image : Acquired::None;
    // The first camera of the call, one after a failed read, or one whose geometry differs from
    // the image read (its port was reopened with another camera since this scanner opened): it
    // reads the rows itself.
    uint8_t* slot = camera.collectImage();
    if (slot == nullptr) {
        outputDebugString("BUSY:camera collectImage returned 0\n");
        return Acquired::None;
    }
    if (source.data == nullptr) source = {slot, camera.width, camera.height, camera.bytesPerPixel};
    return Acquired::Image;
}

void refuseImage(ScannerCamera& camera) {
    // Also while the scanner closes: the member port stays open, and this is its completion.
    if (PortEntry* entry = portEntry(camera.portIndex))
        callHost(entry->completeCallback.load(), camera.grabberIndex, camera.portIndex);
}

void deliverImage(ScannerCamera& camera) {
    if (camera.threaded) {
        handOverToWorker(camera);
    } else {
        runProcessingSequence(camera);
    }
}

void runProcessingSequence(ScannerCamera& camera) {
    CriticalSection::Guard keepOutput(camera.outputLock);
    // A calibration set switched from inside a host callback takes effect here, before the
    // next image of this camera is processed.
    camera.applyRequestedCalibration();
    if (camera.processImage() == 0) {
        outputDebugString("BUSY:camera processImage returned 0\n");
        return;
    }
    const bool taken = camera.scanner != nullptr && camera.scanner->handleImage(&camera);
    {
        CriticalSection::Guard hold(camera.lock);
        camera.placingFromSlot = false;
    }
    if (taken) return;
    // Not taken by the scanner (no assembled image, or a reset is required): the host gets it
    // as an ordinary completion of the member's pass-through port, when it asked for those.
    refuseImage(camera);
}

uint32_t processingWorker(ScannerCamera* camera) {
    while (true) {
        {
            CriticalSection::Guard hold(camera->lock);
            const bool closing = camera->scanner != nullptr && camera->scanner->closing.load();
            if (camera->unclaimedImages == 0 || closing) {
                if (camera->liveWorkers > 0) --camera->liveWorkers;
                return 0;
            }
            --camera->unclaimedImages;
        }
        try {
            MosaicorFrame frame;
            runProcessingSequence(*camera);
        } catch (...) {
            // Nothing may end the process from a worker thread.
        }
    }
}

}  // namespace pralix::mosaicor
