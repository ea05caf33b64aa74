// The port table, the open scanners, and the walk over them for each driver image.
#include "port_table.h"

#include <cstring>

#include "acquisition.h"
#include "host_calls.h"
#include "scanner.h"

namespace pralix::mosaicor {

const char* const kScannerNames[kScannerNameCount] = {"Scanner0001", "Scanner0002", "Scanner0003",
                                                      "Scanner0004", "Scanner0005", "Scanner0006"};

CameraDriver* driver = nullptr;
CriticalSection driverLock;
std::mutex tableLock;
PortEntry portTable[kPortCount];
std::vector<Scanner*> openScanners;
const char* configNames[kPortCount] = {};
std::vector<std::string> configNameCopies;

void PortEntry::clear() {
    driver.store(nullptr);
    scanner.store(nullptr);
    completeCallback.store(nullptr);
    width = 0;
    height = 0;
    bytesPerPixel = 0;
    grabberIndex = 0;
    reserved = false;
}

RoutedPort::RoutedPort(int port) {
    if (port < 0 || port >= kPortCount) return;
    PortEntry& entry = portTable[port];
    std::lock_guard<std::mutex> hold(tableLock);
    driver_ = entry.driver.load();
    scanner_ = entry.scanner.load();
    // Closing waits until no routed call uses the scanner any more before it destroys it.
    if (scanner_ != nullptr) scanner_->routedCalls.fetch_add(1);
}

RoutedPort::~RoutedPort() {
    if (scanner_ != nullptr) scanner_->routedCalls.fetch_sub(1);
}

bool reservePort(int port) {
    if (port < 0 || port >= kPortCount) return false;
    std::lock_guard<std::mutex> hold(tableLock);
    if (!portTable[port].isFree()) return false;
    portTable[port].reserved = true;
    return true;
}

std::vector<Scanner*> openScannersNow() {
    std::lock_guard<std::mutex> hold(tableLock);
    return openScanners;
}

PortEntry* portEntry(int port) {
    if (port < 0 || port >= kPortCount) return nullptr;
    return &portTable[port];
}

bool isScannerName(const char* name) {
    if (name == nullptr) return false;
    for (const char* scannerName : kScannerNames) {
        if (std::strcmp(name, scannerName) == 0) return true;
    }
    return false;
}

void onDriverImage(int grabber, int port) {
    try {
        // Reported on a thread that runs a host callback (the host triggered a synchronous
        // driver from it): that thread holds locks that other threads serving images may wait
        // for, so the image is served when it has left Mosaicor.
        if (insideHostCallback()) {
            deferDriverImage(grabber, port);
            return;
        }
        MosaicorFrame frame;
        CriticalSection::Guard hold(driverLock);
        // A scanner being closed is not served: it may be waiting for this walk to end. The
        // cameras' lists do not change while their scanners are open, so they are walked as
        // they stand. First every matching camera takes its copy of the image, then each is
        // processed: processing may prefilter its slot in place, and that slot is the one the
        // later cameras copy. The driver's rows are read once per completion.
        const std::vector<Scanner*> scanners = openScannersNow();
        AcquiredImage source;
        for (Scanner* scanner : scanners) {
            if (scanner->closing.load()) continue;
            for (const auto& camera : scanner->cameras) {
                if (camera->grabberIndex != grabber || camera->portIndex != port) continue;
                camera->pendingImage = acquireImage(*camera, source);
            }
        }
        for (Scanner* scanner : scanners) {
            if (scanner->closing.load()) continue;
            for (const auto& camera : scanner->cameras) {
                if (camera->pendingImage == Acquired::None || camera->grabberIndex != grabber ||
                    camera->portIndex != port)
                    continue;
                const Acquired acquired = camera->pendingImage;
                camera->pendingImage = Acquired::None;
                if (acquired == Acquired::Image) {
                    deliverImage(*camera);
                } else {
                    refuseImage(*camera);
                }
            }
        }
    } catch (...) {
        // Nothing may propagate into the driver's thread.
    }
}

}  // namespace pralix::mosaicor
