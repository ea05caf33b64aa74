// The scanner behind an open scanner port, and its member cameras.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "critical_section.h"

namespace pralix::mosaicor {

class CameraDriver;
class Scanner;

// One member camera of a scanner: a pass-through port of the underlying driver that the host
// opened. Member cameras always use grabber index 0 towards the driver.
class ScannerCamera {
public:
    // Stores the arguments and asks the driver for the port's "PixelSize" (preset 8): the bytes
    // per pixel are the bits divided by 8, or 1 when that gives 0.
    ScannerCamera(Scanner* scanner, CameraDriver* driver, int portIndex, int width, int height);
    ScannerCamera(const ScannerCamera&) = delete;
    ScannerCamera& operator=(const ScannerCamera&) = delete;

    Scanner* const scanner;
    CameraDriver* const driver;
    const int32_t grabberIndex = 0;
    const int32_t portIndex;
    bool threaded = true;
    const int32_t width;
    const int32_t height;
    int32_t bytesPerPixel = 1;
};

// A virtual camera assembled from member cameras. Owned by the port table entry of its port;
// while its port is open it is listed in openScanners. Not copied or moved.
class Scanner {
public:
    Scanner(CameraDriver* driver, std::string name, int grabberIndex, int portIndex);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // A copy of the member camera list, in order. The list changes only while the scanner is
    // built, so walks over the copy need no lock.
    std::vector<ScannerCamera*> getCameras() const;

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

    // getProperty, setProperty and execCmd on the scanner port.
    int getProperty(const char* propertyName, int* value);
    int setProperty(const char* propertyName, int value);
    int execCmd(const char* command, const char* parameters, char* reply, int replyCapacity);

    // Serialises the placing of member images into the assembled image.
    CriticalSection lock;
    CameraDriver* const driver;
    std::vector<std::unique_ptr<ScannerCamera>> cameras;
    const std::string name;
    const int32_t grabberIndex;
    const int32_t portIndex;
    int32_t scans = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    uint8_t* image = nullptr;  // the assembled image, malloc'ed, owned
    int32_t imageSize = 0;
    // Set by the host's thread, read by the threads that deliver images.
    std::atomic<CompleteCallback> completeCallback{nullptr};
    // Set and cleared by pass-through opens on the host's thread, read by image handling.
    std::atomic<bool> resetRequired{false};
    // Rewrites the scanner's configuration section; set once the port is open.
    std::function<int(Scanner&)> saveConfig;
};

}  // namespace pralix::mosaicor
