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

// What acquireImage did with a camera's image.
enum class Acquired {
    None,     // nothing to hand on: the rows could not be read, or the ring was overrun
    Image,    // the image is in the ring, to be processed
    Refused,  // the port's image no longer has the camera's geometry: never read into the ring
};

// Puts the image that the driver reported for camera's port into camera's ring: a copy of
// source when source holds an image of the camera's geometry, otherwise read from the driver
// (and then source for the cameras after it). A failed read writes "BUSY:camera collectImage
// returned 0\n" to the system debug output and leaves source as it was. An image whose port
// was reopened with another size or depth than the camera's is refused unread (its rows would
// not fit a ring slot). An image that arrives while every free slot holds an image not yet
// processed is dropped and counted (ring overrun): no image is ever overwritten before it was
// processed. Called by onDriverImage with driverLock held.
Acquired acquireImage(ScannerCamera& camera, AcquiredImage& source);

// An image the scanner does not take: the host gets it as a completion of the member's
// pass-through port, when it registered a callback there.
void refuseImage(ScannerCamera& camera);

// Processes the image that acquireImage gave camera: on a worker thread when the camera is
// threaded (a new one unless kMaxWorkersPerCamera are alive, which then take it in turn),
// otherwise right here. Called by onDriverImage with driverLock held, after every
// camera of the call has acquired its copy (processing may prefilter a slot in place).
void deliverImage(ScannerCamera& camera);

// The processing sequence: under camera's outputLock, processImage, then the scanner's
// handleImage, and when the scanner did not take the image the completion callback of the
// member's pass-through port. A processImage result of 0 writes "BUSY:camera processImage
// returned 0\n" to the system debug output and ends the sequence. Runs on a worker or on the
// driver's thread; takes outputLock (and, through its calls, the camera's and the scanner's
// lock).
void runProcessingSequence(ScannerCamera& camera);

// Start routine of a worker thread: the processing sequence for camera, once for each image
// handed over and not yet taken by a worker, until none is left or the scanner is closing.
// Returns 0.
uint32_t processingWorker(ScannerCamera* camera);

// Workers alive at once per threaded camera. Two, so that the next image can be processed while
// the previous one is placed (or held up in the host's callback or a slow plug-in); images that
// arrive while both are busy wait in the ring, so load never adds threads.
inline constexpr uint32_t kMaxWorkersPerCamera = 2;

}  // namespace pralix::mosaicor
