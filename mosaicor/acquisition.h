// Member images from the underlying driver: from its completion call to the scanner.
#pragma once

#include <cstdint>

namespace pralix::mosaicor {

class ScannerCamera;

// The image that one completion call has read from the driver: the ring slot of the first
// member camera that collected it, with that camera's geometry. Every further member camera of
// the port copies it instead of reading the rows again.
struct AcquiredImage {
    const uint8_t* data = nullptr;  // null until a camera has collected the image
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
};

// Puts the image that the driver reported for camera's port into camera's ring: a copy of
// source when source holds an image of the camera's geometry, otherwise read from the driver
// (and then source for the cameras after it). A failed read writes "BUSY:camera collectImage
// returned 0\n" to the system debug output and leaves source as it was. True when the camera
// has the image. Called by onDriverImage with driverLock held.
bool acquireImage(ScannerCamera& camera, AcquiredImage& source);

// Processes the image that acquireImage gave camera: on a new worker thread when the camera is
// threaded, otherwise right here. Called by onDriverImage with driverLock held, after every
// camera of the call has acquired its copy (processing may prefilter a slot in place).
void deliverImage(ScannerCamera& camera);

// The processing sequence: under camera's outputLock, processImage, then the scanner's
// handleImage, and when the scanner did not take the image the completion callback of the
// member's pass-through port. A processImage result of 0 writes "BUSY:camera processImage
// returned 0\n" to the system debug output and ends the sequence. Runs on a worker or on the
// driver's thread; takes outputLock (and, through its calls, the camera's and the scanner's
// lock).
void runProcessingSequence(ScannerCamera& camera);

// Start routine of a worker thread: the processing sequence for camera. Returns 0.
uint32_t processingWorker(ScannerCamera* camera);

}  // namespace pralix::mosaicor
