// The port table, the open scanners, and the walk over them for each driver image.
#include "port_table.h"

#include <cstring>

#include "acquisition.h"
#include "scanner.h"

namespace pralix::mosaicor {

const char* const kScannerNames[kScannerNameCount] = {"Scanner0001", "Scanner0002", "Scanner0003",
                                                      "Scanner0004", "Scanner0005", "Scanner0006"};

CameraDriver* driver = nullptr;
CriticalSection driverLock;
PortEntry portTable[kPortCount];
std::vector<Scanner*> openScanners;
const char* configNames[kPortCount] = {};

void PortEntry::clear() {
    std::atomic_ref<CameraDriver*>(driver).store(nullptr);
    std::atomic_ref<Scanner*>(scanner).store(nullptr);
    completeCallback.store(nullptr);
    width = 0;
    height = 0;
    grabberIndex = 0;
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
        CriticalSection::Guard hold(driverLock);
        // The cameras' lists do not change while their scanners are open, so they are walked
        // as they stand. First every matching camera takes its copy of the image, then each is
        // processed: processing may prefilter its slot in place, and that slot is the one the
        // later cameras copy. The driver's rows are read once per completion.
        AcquiredImage source;
        for (Scanner* scanner : openScanners) {
            for (const auto& camera : scanner->cameras) {
                if (camera->grabberIndex != grabber || camera->portIndex != port) continue;
                camera->hasPendingImage = acquireImage(*camera, source);
            }
        }
        for (Scanner* scanner : openScanners) {
            for (const auto& camera : scanner->cameras) {
                if (!camera->hasPendingImage || camera->grabberIndex != grabber ||
                    camera->portIndex != port)
                    continue;
                camera->hasPendingImage = false;
                deliverImage(*camera);
            }
        }
    } catch (...) {
        // Nothing may propagate into the driver's thread.
    }
}

}  // namespace pralix::mosaicor
