// The process-wide state behind the exported functions: the driver, the port table, the list
// of open scanners, the name list and the global lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "camera_driver.h"
#include "critical_section.h"

namespace pralix::mosaicor {

class CameraDriver;
class Scanner;

inline constexpr int kPortCount = 128;
inline constexpr int kScannerNameCount = 6;
// Room of configNames for the driver's names: 128 entries less six scanner names and the null.
inline constexpr int kMaxDriverNames = kPortCount - kScannerNameCount - 1;

// The six scanner camera names, matched with exact letter case.
extern const char* const kScannerNames[kScannerNameCount];

// One routing slot, indexed by the host's port index. Free when neither driver nor scanner is
// set; at most one of them is. Changed on the host's threads; scanner is set and cleared under
// driverLock.
struct PortEntry {
    CameraDriver* driver = nullptr;  // set while open as a pass-through port
    Scanner* scanner = nullptr;      // owned; set while open as a scanner port
    // The host's callback of a pass-through port; only stored, never given to the driver.
    std::atomic<CompleteCallback> completeCallback{nullptr};
    int32_t width = 0;  // image size returned to the host at opening
    int32_t height = 0;
    int32_t grabberIndex = 0;  // grabber the port was opened with, for closing it at finalize

    bool isFree() const { return driver == nullptr && scanner == nullptr; }
    // driver and scanner for the calls a host may make from a completion callback (reading rows,
    // triggering again), which can run on a worker while another host thread closes the port:
    // clear() stores them the same way.
    CameraDriver* routedDriver() { return std::atomic_ref<CameraDriver*>(driver).load(); }
    Scanner* routedScanner() { return std::atomic_ref<Scanner*>(scanner).load(); }
    // Zeroes the whole entry (the scanner is not destroyed here).
    void clear();
};

// The underlying driver, owned; null before initialize and after finalize.
extern CameraDriver* driver;

// The global lock. Always taken first (before a camera's or a scanner's lock). Guards changes
// of openScanners and of the entries' scanner fields, and is held by initialize, finalize and
// the whole walk of onDriverImage. Lives as long as the library.
extern CriticalSection driverLock;

extern PortEntry portTable[kPortCount];

// Open scanners in the order their ports were opened. Changed only under driverLock.
extern std::vector<Scanner*> openScanners;

// Result buffer of getZeqCameraConfigNames, rebuilt by each call.
extern const char* configNames[kPortCount];

// The entry of port, or null when port lies outside 0 to 127.
PortEntry* portEntry(int port);

// True when name is one of the six scanner names (exact letter case).
bool isScannerName(const char* name);

// Mosaicor's completion procedure, registered with the driver for every pass-through port:
// serves every open scanner with a member camera on (grabber, port), under driverLock.
void onDriverImage(int grabber, int port);

}  // namespace pralix::mosaicor
