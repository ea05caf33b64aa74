// The scanner behind an open scanner port, and its member cameras.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acquisition.h"
#include "camera_driver.h"
#include "critical_section.h"
#include "filter_binding.h"
#include "image_buffer.h"
#include "one_shot_timer.h"
#include "resampler_binding.h"
#include "thread.h"

namespace pralix::mosaicor {

class CameraDriver;
class Scanner;

// Width and height in pixels.
struct ImageSize {
    int64_t width = 0;
    int64_t height = 0;
};

// One member camera of a scanner: a pass-through port of the underlying driver that the host
// opened. Member cameras always use grabber index 0 towards the driver. Owns its ring, its
// output buffer and its bindings. Built and destroyed on the host's thread.
class ScannerCamera {
public:
    // Stores the arguments, asks the driver for the port's "PixelSize" (preset 8; bytes per
    // pixel are the bits divided by 8, and 1 for fewer than 8 bits) and allocates a ring of 10
    // zeroed buffers. hasRing() tells whether that allocation succeeded.
    ScannerCamera(Scanner* scanner, CameraDriver* driver, int portIndex, int width, int height);
    // Releases every calibration in order, then every prefilter, then frees the buffers.
    ~ScannerCamera();
    ScannerCamera(const ScannerCamera&) = delete;
    ScannerCamera& operator=(const ScannerCamera&) = delete;

    // ringSize = n and n zero-filled buffers of width x height x bytesPerPixel bytes. False
    // (and no ring, ringSize 0) when that byte count does not fit 32 bits or memory runs out.
    // The old ring must have been freed.
    bool allocateRing(uint32_t n);
    // Frees the ring and output.
    void freeBuffers();
    bool hasRing() const { return !ring.empty(); }
    // Bytes of one ring buffer (the camera image).
    uint32_t imageBytes() const { return ringBufferBytes; }

    // Makes calibration i the active one, for processing and for the assembly; output is
    // (re)allocated when it is missing or its size differs from the output size of calibration
    // i. Returns calibration i, or null (and nothing changed) when there is no calibration i.
    // When output cannot be allocated it stays null; the loader treats that as a failed open.
    ResamplerBinding* selectCalibration(uint32_t i);
    // The processing side of a switch: when requestedCalibration differs from activeCalibration,
    // output is re-sized for it and it becomes the active one, under lock. The caller holds
    // outputLock (the processing sequence, or a switch made outside any host callback).
    void applyRequestedCalibration();

    // Processed image size with the calibration the assembly lays out (assemblyCalibration).
    ImageSize outputSize() const { return outputSizeOf(assemblyCalibration); }
    // Processed image size with calibration i: the resampled size (outCols wide, outRows high)
    // when that calibration's resampler library is loaded; otherwise, also without calibration
    // i, the camera's own size, since the image then goes into output unresampled.
    ImageSize outputSizeOf(size_t i) const;

    Scanner* const scanner;
    CameraDriver* const driver;
    // One entry per calibration set, index-aligned with calibrations; null for a set without a
    // usable prefilter.
    std::vector<std::unique_ptr<FilterBinding>> prefilters;
    std::vector<std::unique_ptr<ResamplerBinding>> calibrations;
    // Guards the ring, its counters and buffers, output, the timings and the worker fields.
    // Taken after driverLock; never held together with the scanner's lock.
    CriticalSection lock;
    // Keeps output for one image from its processing until it has been placed (or passed on to
    // the member port): held by the processing sequence from before processImage until
    // handleImage and the pass-through completion have returned, so a second worker of this
    // camera cannot overwrite output before the first has placed it. Whoever else reads or
    // resizes output takes it too. Lock order: driverLock, outputLock, lock, then (lock
    // released) the scanner's lock; never taken while the scanner's lock or lock is held.
    CriticalSection outputLock;
    std::unique_ptr<Thread> workerThread;  // the last worker started, or null
    uint32_t workerThreadId = 0;           // non-zero while that worker has not finished
    const int32_t grabberIndex = 0;
    const int32_t portIndex;
    bool threaded = true;
    const int32_t width;
    const int32_t height;
    int32_t bytesPerPixel = 1;
    // The calibration set that processing uses; changed under outputLock and lock.
    uint32_t activeCalibration = 0;
    // The set the host selected last ("Calib"); processing switches to it before its next
    // image. Also the set whose prefilter answers "prefilter." names.
    std::atomic<uint32_t> requestedCalibration{0};
    // The set whose output size the assembled image is laid out for; changed under the
    // scanner's lock. An output processed with another set is not placed.
    uint32_t assemblyCalibration = 0;
    // The set that processed the image now in output; written under lock.
    uint32_t outputCalibration = 0;
    int32_t scanIndex = 0;
    int32_t lostCount = 0;
    uint32_t imageCount = 0;
    uint32_t timeoutCount = 0;
    int64_t collectStart = 0;  // performance-counter value
    // Durations of the last image, microseconds. Written under lock by the driver's thread
    // (collect) and by the processing; read without it by the image report.
    std::atomic<uint32_t> collectTime{0};
    std::atomic<uint32_t> prefilterTime{0};
    std::atomic<uint32_t> resampleTime{0};
    std::atomic<uint32_t> processTime{0};
    uint32_t ringSize = 0;
    uint32_t fifo = 0;  // 0 to 255; the ring always has more buffers than fifo
    uint32_t ringWrite = 0;
    uint32_t ringRead = 0;
    std::vector<ByteBuffer> ring;  // ringSize buffers of imageBytes() bytes
    ByteBuffer output;             // processed image of the active calibration, or null
    uint32_t outputLength = 0;     // bytes allocated in output
    // The processed image that placement copies, processedLength bytes: output, or the ring slot
    // itself when the image was neither filtered nor resampled and the camera is not threaded
    // (processing and placement then run on the driver's thread, the only one that writes ring
    // slots, so the slot holds the image until it is placed). Written by processImage under lock
    // and outputLock; null until the first image.
    const uint8_t* processed = nullptr;
    uint32_t processedLength = 0;
    // processed is a ring slot whose image is not placed yet: a clearing of the rings (a reset
    // from the host's thread meanwhile) leaves that slot alone. Such a slot is written by the
    // next collect before processing reads it again, so nothing else sees the difference.
    // Guarded by lock.
    bool placingFromSlot = false;

    // --- Acquisition: from the driver's completion to a processed image in output. ---

    // Reads the driver's image of this camera's port row by row into the ring slot
    // (fifo + ringWrite) mod ringSize and advances ringWrite. Returns the slot, or null when a
    // row could not be read (ringWrite unchanged). Takes lock.
    uint8_t* collectImage();
    // Copies an image of the same geometry (another member camera's slot, filled in the same
    // completion call) into the next ring slot and advances ringWrite. Returns the slot, or null
    // without a ring. Takes lock.
    uint8_t* copyImage(const uint8_t* source);
    // Prefilters and resamples the slot ringRead into output and advances ringRead. Returns the
    // byte length of the processed image, 0 when there is nothing to hand over. The caller holds
    // outputLock; takes the scanner's lock briefly first (the band of a per-scan region), then
    // lock.
    uint32_t processImage();
    // Waits until every worker thread started for this camera has ended: bounded waits, each
    // followed by a message when the worker is still running (it may hang in a plug-in), then
    // waiting again. Called when the camera's scanner is destroyed, after its port left
    // openScanners, with no lock held.
    void waitForWorkers();

    // --- Properties of one member camera. Host's thread. ---

    // Sets a property of this camera: a name beginning with "prefilter." (any letter case) is
    // sent as "set;<parameter>=<value>" to the filter of the active calibration set, when that
    // set has a prefilter that accepts it (a result above 0); every other name, and a refused
    // or unsendable command, goes to the underlying driver for this camera's port, whose result
    // is returned (0 when it lacks setProperty). Takes outputLock around the filter command, so
    // that it never runs during an image's processing or a calibration switch.
    int setProperty(const char* name, int value);
    // Reads a property of this camera: a "prefilter." name is asked of the active set's filter
    // with "get;value=<parameter>" and, when it answers (above 0), *value is the number after
    // the first "=" of its reply and the result is 1; otherwise the underlying driver answers
    // for this camera's port (0 when it lacks getProperty). Takes outputLock like setProperty.
    int getProperty(const char* name, int* value);

    // Workers started before workerThread whose handles were given up at a hand-over: still
    // joined, never abandoned. Guarded by lock.
    std::vector<std::unique_ptr<Thread>> earlierWorkers;
    // Ring occupancy and workers, guarded by lock: images collected and not yet processed;
    // images handed to the workers and not yet taken by one; workers alive.
    uint32_t unprocessedImages = 0;
    uint32_t unclaimedImages = 0;
    uint32_t liveWorkers = 0;
    // Images dropped because every free ring slot held an image not yet processed (ring
    // overrun); stops at 0xFFFFFFFF. Guarded by lock.
    uint32_t droppedCount = 0;
    // What the completion call being served did with this camera's image; guarded by
    // driverLock.
    Acquired pendingImage = Acquired::None;

private:
    uint32_t ringBufferBytes = 0;
};

// A virtual camera assembled from member cameras. Owned by the port table entry of its port;
// while its port is open it is listed in openScanners. Not copied or moved.
class Scanner {
public:
    Scanner(CameraDriver* driver, std::string name, int grabberIndex, int portIndex);
    // Kills the timer, frees the image, destroys the cameras in list order.
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // A copy of the member camera list, in order. The list changes only while the scanner is
    // built, so walks over the copy need no lock.
    std::vector<ScannerCamera*> getCameras() const;

    // Sum of the member cameras' output widths and the largest output height; 0, 0 without
    // cameras.
    ImageSize bandSize() const;

    // Byte offset in image of the cell of camera cameraIndex in scan scan (a scan beyond the
    // last one counts as the last). Rows have width x bytesPerPixel bytes; a band is as high as
    // the band height.
    size_t cellOffset(unsigned scan, unsigned cameraIndex) const;

    // scans = n (0 counts as 1, more than 2147483647 as 2147483647), then sizes the assembled
    // image from the band size and allocates it unless a buffer of the same byte size exists.
    // Without cameras only width and height are set (0). True when the image exists afterwards
    // (or there are no cameras); otherwise image is null and "%s: final image too big, (%dx%d)
    // %d bit - %.1f MB\n" went to the debug-message procedure. A size whose byte count does
    // not fit 32 bits counts as too big and leaves width and height 0.
    bool setScans(unsigned n);

    // Replaces passThru by the scan numbers of text (scans at the time of the call): pieces
    // separated by ",", each a decimal number; |v| > scans is ignored, a negative v counts from
    // the last scan (-1 is the last), 0 stands for every scan. "" and "-" give an empty list.
    // Returns the number of entries.
    size_t setPassThru(const std::string& text);

    // doZeqGrab on the scanner port: triggers each distinct member port once (ports equal
    // modulo 32 count as one); 1 when every camera counts as triggered. Runs on the host's
    // thread; takes no lock.
    int doGrab();

    // getZeqGrabRow on the scanner port: copies from the assembled image when grabber and port
    // are the scanner's and no reset is required. Takes no lock.
    int getGrabRow(int grabber, int port, void* destination, int row, int firstColumn,
                   int lastColumn) const;

    // getPropertyRange on the scanner port: "cameraN.name" (N from 1 to 9, at most the number
    // of cameras, "camera" in any letter case) asks the driver about name on camera N's port.
    int getPropertyRange(const char* propertyName, int* low, int* high) const;

    // getProperty, setProperty and execCmd on the scanner port: the scanner's own properties
    // and commands, "cameraN." names and parameters for one member camera, anything else
    // forwarded to the member cameras. Host's thread, also from inside a completion callback.
    // What changes scan state takes the scanner's lock (and "Calib", outside a host callback,
    // every camera's outputLock first); reading takes the scanner's lock briefly; "reset" with
    // fifo takes each camera's lock after the scanner's, and "cameraN.prefilter." names the
    // camera's lock. Must not be called with a camera's lock held.
    int getProperty(const char* propertyName, int* value);
    int setProperty(const char* propertyName, int value);
    // Every write into reply stays within replyCapacity bytes and leaves it zero-terminated;
    // a capacity of 0 or less writes nothing.
    int execCmd(const char* command, const char* parameters, char* reply, int replyCapacity);

    // Switches every member camera to calibration set index: false, without any change, when
    // a camera has no set index. Otherwise each camera's output is re-sized when the set's
    // output size differs, the switch is reported per camera (verbose), the scan restarts and
    // the assembled image is sized for the new outputs. True unless that image could not be
    // allocated. Outside a host callback it takes every camera's outputLock in list order,
    // then the scanner's lock, and the cameras switch at once. From inside a host callback
    // (which may hold the scanner's lock while other cameras' workers hold their outputLock
    // and wait for it) it takes only the scanner's lock: the assembly switches at once and
    // each camera's processing before its next image, so the next assembled image has the
    // new set's size and content; an image processed with the old set is not placed.
    bool setCalibration(unsigned index);

    // Places camera's processed image (its output) into the assembled image, counts it, and
    // completes the assembled image when every camera has delivered its scans. True when the
    // image was placed, and also when it was taken without placing: while the scanner closes
    // (nothing reaches the host then), or when the image was processed with another calibration
    // set than the one the assembly switched to from a host callback. Called on the driver's or a worker's thread after processImage, with
    // the camera's outputLock held (so that output cannot change while it is copied) and the
    // camera's lock released; with verbose it takes the camera's lock briefly for the timings,
    // then the scanner's lock, which it holds through the host's completion callbacks.
    bool handleImage(ScannerCamera* camera);

    // The grab timeout timer; its id is the scanner's timerId (0 when none runs).
    TimerId timerId() const { return timer.id(); }

    // Serialises the placing of member images into the assembled image and its completion.
    // Taken after driverLock; never held together with a camera's lock.
    CriticalSection lock;
    CameraDriver* const driver;
    std::vector<std::unique_ptr<ScannerCamera>> cameras;
    const std::string name;
    const int32_t grabberIndex;
    const int32_t portIndex;
    int32_t scans = 1;
    int32_t activeGrabTimeout = 0;  // milliseconds; 0: none
    int32_t minScans = 0;
    OneShotTimer timer;
    uint32_t receiveMask = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    ByteBuffer image;  // the assembled image
    int32_t imageSize = 0;
    // Set by the host's thread, read by the threads that deliver images.
    std::atomic<CompleteCallback> completeCallback{nullptr};
    // Set and cleared by pass-through opens on the host's thread, read by image handling.
    std::atomic<bool> resetRequired{false};
    // Set when closing the scanner's port begins: from then on no image is served or placed,
    // no worker takes another image, and no completion reaches the host.
    std::atomic<bool> closing{false};
    // Routed calls that use the scanner now (RoutedPort); it is destroyed only at 0.
    std::atomic<int> routedCalls{0};
    bool active = false;
    int64_t scanStartTime = 0;  // performance-counter value
    int32_t scanTime = 0;       // milliseconds
    uint32_t imageCount = 0;
    uint32_t activeGrabTimeoutCount = 0;
    std::vector<int32_t> passThru;
    int32_t overlap = 0;
    // Rewrites the scanner's configuration section; set once the port is open.
    std::function<int(Scanner&)> saveConfig;

    // ---- Scan assembly and the grab timeout. Every function below takes the scanner's lock
    // (it is recursive, so the host may call them from inside its completion callback); none
    // of them may be called while holding a camera's lock or outputLock taken after the
    // scanner's lock.

    // Moves the assembled image up by n mod scans bands (one overlapping block move) and sets
    // every camera's scanIndex to n mod scans. Thread-safe.
    void setCount(unsigned n);

    // Ends the current assembled image without delivering it: stops the timer, clears
    // receiveMask, keeps bands and zeroes every camera's lostCount. After a complete image
    // (every camera at scans) its last c = overlap bands move to bands 0 to c - 1 and every
    // camera continues at scan c; otherwise min(smallest scanIndex, overlap) bands are kept
    // by setCount. With clearRings every camera's ring slots are zero-filled too, each under
    // that camera's lock (taken inside the scanner's: nothing holds a camera's lock while it
    // waits for the scanner's). Returns the smallest scanIndex before the reset (0xFFFFFFFF
    // without cameras). Thread-safe.
    uint32_t resetScan(bool clearRings);

    // Images dropped at ring overruns, summed over the member cameras (property
    // "DroppedCount"); stops at 0xFFFFFFFF.
    uint32_t droppedImages();

    // Sets the cells of every camera behind the furthest one, from its scanIndex up to the
    // largest scanIndex, to the low byte of fill. Returns the number of such cameras (0
    // without an image). Thread-safe.
    int fillMissing(int fill);
    // fillMissing, then sets the bands from the largest scanIndex to the last one to the low
    // byte of fill. Returns 0. Thread-safe.
    int fillRemaining(int fill);

    // Stops the grab timer without waiting for a timeout that has already fired (that one then
    // finds itself stale under the lock and does nothing), and starts a new one-shot timer of
    // delay milliseconds unless delay is 0. Thread-safe.
    void restartTimer(unsigned delay);

    // camera's scanIndex: the scan its next image goes into (scans once it has delivered them
    // all). scanIndex is written only under the scanner's lock, so it is read under it too:
    // processing calls this before it takes the camera's lock. Thread-safe.
    int32_t scanIndexOf(const ScannerCamera& camera);

    // The grab timeout: counts the cameras that have not delivered in this round, reports
    // "%s: image timeout - count/lost %d/%d - receivemask %s\n" (regardless of verbose, also
    // on the system debug output), delivers the partial image when every camera has at least
    // scans - |minScans| scans, and resets the scan. Runs on the timer thread; thread-safe.
    void onTimeout();

private:
    // The timer's callback: runs onTimeout unless the timer was stopped or restarted after
    // this one was started (generation differs).
    void timerProc(uint64_t generation);
    // Copies the camera's image (its output, or with no calibration the driver's rows) into
    // its cell of the current scan. Lock held.
    void placeImage(const ScannerCamera& camera, size_t cameraIndex);
    // After a complete image: its last c mod scans bands move to bands 0 onward and every
    // camera continues at that scan. Lock held.
    void carryLastBands(unsigned c);
    // Sets one camera's cell of one scan to a byte value. Lock held.
    void fillCell(unsigned scan, size_t cameraIndex, uint8_t value);
    // Smallest scanIndex of all cameras (0xFFFFFFFF without cameras) and largest (0 without
    // cameras). Lock held.
    uint32_t smallestScanIndex() const;
    uint32_t largestScanIndex() const;

    // Counts timer starts and stops; a timer callback that finds another value than the one
    // it was started with is stale. Guarded by lock.
    uint64_t timerGeneration = 0;
};

}  // namespace pralix::mosaicor
