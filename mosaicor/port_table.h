// The process-wide state behind the exported functions: the driver, the port table, the list
// of open scanners, the name list and the global lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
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
// set and no open is under way; at most one of them is. Every field is atomic, since routed
// calls read the entry on any thread (also from inside completion callbacks) while another host
// thread opens or closes the port; an open reserves the entry and a close clears it under
// tableLock, so that two opens of one port never both succeed.
struct PortEntry {
    std::atomic<CameraDriver*> driver{nullptr};  // set while open as a pass-through port
    std::atomic<Scanner*> scanner{nullptr};      // owned; set while open as a scanner port
    // The host's callback of a pass-through port; only stored, never given to the driver.
    std::atomic<CompleteCallback> completeCallback{nullptr};
    std::atomic<int32_t> width{0};  // image size returned to the host at opening
    std::atomic<int32_t> height{0};
    // Bytes per pixel of a pass-through port, from the driver's "PixelSize" at opening (0:
    // not asked); a member camera whose depth differs is not read into its ring.
    std::atomic<int32_t> bytesPerPixel{0};
    std::atomic<int32_t> grabberIndex{0};  // grabber the port was opened with, for finalize
    std::atomic<bool> reserved{false};     // an open of this port is under way

    bool isFree() const {
        return driver.load() == nullptr && scanner.load() == nullptr && !reserved.load();
    }
    // Zeroes the whole entry (the scanner is not destroyed here).
    void clear();
};

// Guards the reservation and clearing of port entries (and the list of open scanners). Held
// only for a few loads and stores: nothing is called and nothing waited for while it is held,
// so it may be taken anywhere, also inside completion callbacks.
extern std::mutex tableLock;

// A routed call's view of one port: the driver of a pass-through port, or the scanner of a
// scanner port, kept alive (not destroyed by a concurrent close) until the view goes.
class RoutedPort {
public:
    explicit RoutedPort(int port);
    ~RoutedPort();
    RoutedPort(const RoutedPort&) = delete;
    RoutedPort& operator=(const RoutedPort&) = delete;

    CameraDriver* driver() const { return driver_; }
    Scanner* scanner() const { return scanner_; }

private:
    CameraDriver* driver_ = nullptr;
    Scanner* scanner_ = nullptr;
};

// Reserves a free entry for an open; false when the port is out of range or not free.
bool reservePort(int port);

// The underlying driver, owned; null before initialize and after finalize.
extern CameraDriver* driver;

// The global lock. Always taken first (before a camera's or a scanner's lock). Held by
// initialize, finalize and the whole walk of onDriverImage; closing a scanner passes through it
// once its scanner has left openScanners, so that no walk still serves it. Lives as long as
// the library.
extern CriticalSection driverLock;

extern PortEntry portTable[kPortCount];

// Open scanners in the order their ports were opened. Changed under tableLock; read under
// tableLock, or as a copy taken under it.
extern std::vector<Scanner*> openScanners;
// A copy of openScanners, taken under tableLock.
std::vector<Scanner*> openScannersNow();

// Result buffer of getZeqCameraConfigNames, rebuilt by each call.
extern const char* configNames[kPortCount];
// Copies of the driver's names that configNames points to: the driver may free its own list
// (at its next discovery, its next listing, or when it is unloaded) while the host still holds
// Mosaicor's, which must stay valid until the next getZeqCameraConfigNames.
extern std::vector<std::string> configNameCopies;

// The entry of port, or null when port lies outside 0 to 127.
PortEntry* portEntry(int port);

// True when name is one of the six scanner names (exact letter case).
bool isScannerName(const char* name);

// Mosaicor's completion procedure, registered with the driver for every pass-through port:
// serves every open scanner with a member camera on (grabber, port), under driverLock.
void onDriverImage(int grabber, int port);

}  // namespace pralix::mosaicor
