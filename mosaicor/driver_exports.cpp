// The sixteen exported camera-driver functions: routing between pass-through and scanner ports.
//
// Routing rule of every function that takes a port: a pass-through entry goes to the driver's
// function of the same name with the host's arguments (0 when the driver lacks it); a scanner
// entry goes to the scanner; a free entry, or a port outside 0 to 127, gives 0.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "camera_driver.h"
#include "configuration.h"
#include "debug_output.h"
#include "driver_binding.h"
#include "host_calls.h"
#include "ini_file.h"
#include "port_table.h"
#include "scanner.h"
#include "text_format.h"
#include "thread.h"

using namespace pralix;
using namespace pralix::mosaicor;

namespace {

// Number of the driver's names that getZeqCameraConfigNames lists for a count of n.
int listedDriverNames(int n) {
    if (n <= 0 || driver->getZeqCameraConfigNames == nullptr) return 0;
    return std::min(n, kMaxDriverNames);
}

int driverCameraCount() {
    if (driver == nullptr || driver->getZeqNoOfSupportedCameras == nullptr) return 0;
    return driver->getZeqNoOfSupportedCameras();
}

// Bytes per pixel of a pass-through port, read as a member camera reads them: "PixelSize"
// preset to 8 bits, 1 byte for fewer than 8 bits.
int32_t portBytesPerPixel(int port) {
    int bits = 8;
    if (driver->getProperty != nullptr) driver->getProperty(0, port, "PixelSize", &bits);
    return bits < 8 ? 1 : bits / 8;
}

// After a pass-through port was recorded: a scanner with a member camera on that port whose
// size or pixel depth no longer matches must be reset before it assembles again.
void checkCameraChanges(int grabber, int port, int width, int height, int32_t bytesPerPixel) {
    for (Scanner* scanner : openScannersNow()) {
        if (scanner->closing.load()) continue;
        bool changed = false;
        for (ScannerCamera* camera : scanner->getCameras()) {
            if (camera->grabberIndex != grabber || camera->portIndex != port) continue;
            if (camera->width != width || camera->height != height ||
                camera->bytesPerPixel != bytesPerPixel)
                changed = true;
        }
        scanner->resetRequired.store(changed);
        if (changed) {
            driver->explain(
                formatText("%s: reset required due to camera changes\n", scanner->name.c_str()),
                formatText("%s: no image until the scanner port is reopened: the "
                           "image size of port %d changed\n",
                           scanner->name.c_str(), port));
            return;
        }
    }
}

int openScannerPort(int grabber, int port, const char* name, int* info, PortEntry& entry) {
    auto scanner = std::make_unique<Scanner>(driver, name, grabber, port);
    if (!loadScannerConfig(*scanner, name)) return 0;
    info[0] = scanner->width;
    info[1] = scanner->height;
    scanner->saveConfig = [](Scanner& self) { return writeScannerConfig(self, self.name); };
    std::lock_guard<std::mutex> hold(tableLock);
    entry.width = scanner->width;
    entry.height = scanner->height;
    entry.grabberIndex = grabber;
    openScanners.push_back(scanner.get());
    entry.scanner = scanner.release();
    entry.reserved = false;
    return 1;
}

int openPassThroughPort(int grabber, int port, const char* name, int* info, PortEntry& entry) {
    if (driver->openZeqPort == nullptr) return 0;
    if (driver->openZeqPort(grabber, port, name, info) != 1) return 0;
    if (driver->setCompleteCallback == nullptr ||
        driver->setCompleteCallback(grabber, port, onDriverImage) != 1) {
        // The driver opened a port that Mosaicor cannot serve: close it, so that nothing stays
        // open without an entry.
        if (driver->closeZeqPort != nullptr) driver->closeZeqPort(grabber, port);
        return 0;
    }
    const int32_t bytesPerPixel = portBytesPerPixel(port);
    {
        std::lock_guard<std::mutex> hold(tableLock);
        entry.grabberIndex = grabber;
        entry.width = info[0];
        entry.height = info[1];
        entry.bytesPerPixel = bytesPerPixel;
        entry.driver = driver;
        entry.reserved = false;
    }
    checkCameraChanges(grabber, port, info[0], info[1], bytesPerPixel);
    return 1;
}

// Ends a scanner whose port has left the port table: out of openScanners, past every walk of
// onDriverImage that may still serve it (driverLock), past every routed call that still uses
// it, then destroyed (its workers and its timer waited for). Never called on a thread that
// runs one of the scanner's callbacks, nor one that holds any of Mosaicor's locks.
void endScanner(Scanner* scanner) {
    {
        std::lock_guard<std::mutex> hold(tableLock);
        openScanners.erase(std::remove(openScanners.begin(), openScanners.end(), scanner),
                           openScanners.end());
    }
    { CriticalSection::Guard pass(driverLock); }
    while (scanner->routedCalls.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete scanner;
}

// Scanners closed from inside a host callback end on threads of their own: the callback's
// thread holds the scanner's lock or is one of its workers or its timer, which the scanner's end
// waits for. finalize and the library's unloading wait for these threads.
class ScannerEnders {
public:
    ~ScannerEnders() { joinAll(); }

    void start(Scanner* scanner) {
        auto thread = std::make_unique<Thread>([scanner] { endScanner(scanner); });
        Thread* started = thread.get();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            std::erase_if(threads_, [](const std::unique_ptr<Thread>& t) { return t->hasEnded(); });
            threads_.push_back(std::move(thread));
        }
        started->resume();
    }

    void joinAll() {
        std::vector<std::unique_ptr<Thread>> joining;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            joining.swap(threads_);
        }
        joining.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Thread>> threads_;
};

ScannerEnders scannerEnders;

}  // namespace

extern "C" {

PRALIX_EXPORT int initialize(const char* systemPath, DebugMsgProc debugMsgProc) {
    try {
        // Already initialized: answered without the lock (also from inside a host callback,
        // whose thread may hold locks that a thread holding driverLock waits for).
        if (CameraDriver* running = std::atomic_ref<CameraDriver*>(driver).load())
            return running->isLoaded() ? 1 : 0;
        CriticalSection::Guard hold(driverLock);
        if (driver != nullptr) return driver->isLoaded() ? 1 : 0;
        for (PortEntry& entry : portTable) entry.clear();
        openScanners.clear();
        const std::string system = systemPath != nullptr ? systemPath : "";
        const std::string path = configPath(system);
        const IniFile ini(path);
        const std::string driverName = ini.readString(kConfigSection, "CameraDriver", "", 2047);
        auto created = std::make_unique<CameraDriver>(driverName, system, debugMsgProc);
        if (!ini.exists()) {
            writeFirstStartConfig(*created, path);
        } else if (!ini.hasSection(kConfigSection)) {
            // Every key then reads as its default: say why, or the file seems ignored.
            outputDebugString(
                ("Mosaicor: " + path + " has no [" + kConfigSection + "] section\n").c_str());
        }
        created->verbose.store(ini.readInt(kConfigSection, "Verbose", 0));
        const int loaded = created->isLoaded() ? 1 : 0;
        std::atomic_ref<CameraDriver*>(driver).store(created.release());
        return loaded;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int finalize(void) {
    try {
        if (insideHostCallback()) {
            // It would destroy the scanner whose callback is running, and wait for the very
            // thread that asks.
            if (CameraDriver* running = std::atomic_ref<CameraDriver*>(driver).load())
                running->message("finalize called from a completion callback: refused\n");
            return 0;
        }
        // Scanners closed from callbacks end first.
        scannerEnders.joinAll();
        std::unique_ptr<CameraDriver> finished;
        std::vector<Scanner*> scanners;
        std::vector<std::pair<int, int>> driverPorts;  // (grabber, port)
        {
            CriticalSection::Guard hold(driverLock);
            if (driver == nullptr) return 1;
            finished.reset(driver);
            std::atomic_ref<CameraDriver*>(driver).store(nullptr);
            std::lock_guard<std::mutex> table(tableLock);
            for (int port = 0; port < kPortCount; ++port) {
                PortEntry& entry = portTable[port];
                if (Scanner* scanner = entry.scanner.load()) {
                    scanner->closing = true;
                    scanners.push_back(scanner);
                }
                if (entry.driver.load() != nullptr)
                    driverPorts.emplace_back(entry.grabberIndex.load(), port);
                entry.clear();
            }
            openScanners.clear();
        }
        // The rest runs without driverLock: the driver's threads may be waiting for it inside
        // onDriverImage, and closing ports or finalizing the driver may wait for those threads.
        // The scanners are out of openScanners, so no walk reaches them any more.
        for (Scanner* scanner : scanners) {
            while (scanner->routedCalls.load() != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            delete scanner;
        }
        if (finished->closeZeqPort != nullptr) {
            for (const auto& [grabber, port] : driverPorts) finished->closeZeqPort(grabber, port);
        }
        finished.reset();
        return 1;
    } catch (...) {
        return 1;
    }
}

PRALIX_EXPORT int configureCamera(void* window, const char* name) {
    try {
        if (driver == nullptr) return 0;
        if (name != nullptr) {
            // Found by its port, so that a concurrent close cannot take it away meanwhile.
            int foundPort = -1;
            {
                std::lock_guard<std::mutex> hold(tableLock);
                for (Scanner* scanner : openScanners) {
                    if (scanner->name == name && !scanner->closing.load()) {
                        foundPort = scanner->portIndex;
                        break;
                    }
                }
            }
            const RoutedPort routed(foundPort);
            if (Scanner* found = routed.scanner(); found != nullptr && found->name == name) {
                const int written = writeScannerConfig(*found, name);
                showMessageBox(window, "Mosaicor configuration",
                               configPath(driver->systemPath).c_str());
                return written != 0 ? 1 : 0;
            }
        }
        if (driver->configureCamera == nullptr) return 0;
        return driver->configureCamera(window, name);
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getZeqMaxNoOfPorts(int grabber) {
    try {
        if (driver == nullptr || driver->getZeqMaxNoOfPorts == nullptr) return kScannerNameCount;
        // Wraps like the 32-bit sum it is instead of overflowing.
        return static_cast<int>(static_cast<unsigned>(driver->getZeqMaxNoOfPorts(grabber)) +
                                kScannerNameCount);
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getZeqNoOfSupportedCameras(void) {
    try {
        const int n = driverCameraCount();
        if (n <= 0) return 0;
        return listedDriverNames(n) + kScannerNameCount;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT const char** getZeqCameraConfigNames(void) {
    try {
        std::fill(std::begin(configNames), std::end(configNames), nullptr);
        const int n = driverCameraCount();
        if (n <= 0) return configNames;
        int listed = 0;
        if (listedDriverNames(n) > 0) {
            if (const char** names = driver->getZeqCameraConfigNames()) {
                // A short list ends at its null, whatever count the driver gave before.
                while (listed < listedDriverNames(n) && names[listed] != nullptr) ++listed;
                configNameCopies.assign(names, names + listed);
                for (int i = 0; i < listed; ++i) configNames[i] = configNameCopies[i].c_str();
            }
        }
        std::copy(std::begin(kScannerNames), std::end(kScannerNames), configNames + listed);
        return configNames;
    } catch (...) {
        std::fill(std::begin(configNames), std::end(configNames), nullptr);
        return configNames;
    }
}

PRALIX_EXPORT int openZeqPort(int grabber, int port, const char* name, int* info) {
    try {
        PortEntry* entry = portEntry(port);
        if (driver == nullptr || entry == nullptr || name == nullptr || info == nullptr) return 0;
        // A scanner closed from a callback has ended (its plug-in instances released and their
        // libraries unloaded) before a new scanner loads them again; from inside a callback the
        // open goes on at once, since the end may wait for the very thread that asks.
        if (isScannerName(name) && !insideHostCallback()) scannerEnders.joinAll();
        // Two opens of one free port at once: only the one that reserves it goes on.
        if (!reservePort(port)) return 0;
        const int opened = isScannerName(name)
                               ? openScannerPort(grabber, port, name, info, *entry)
                               : openPassThroughPort(grabber, port, name, info, *entry);
        if (opened != 1) entry->reserved = false;
        return opened;
    } catch (...) {
        if (PortEntry* entry = portEntry(port)) {
            std::lock_guard<std::mutex> hold(tableLock);
            if (entry->driver.load() == nullptr && entry->scanner.load() == nullptr)
                entry->reserved = false;
        }
        return 0;
    }
}

PRALIX_EXPORT void closeZeqPort(int grabber, int port) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return;
        CameraDriver* passThrough = nullptr;
        Scanner* scanner = nullptr;
        {
            std::lock_guard<std::mutex> hold(tableLock);
            if (entry->reserved.load()) return;  // an open of this port is under way
            passThrough = entry->driver.load();
            scanner = entry->scanner.load();
            if (scanner != nullptr) {
                // From here on no completion of the scanner reaches the host. A second close
                // of the same port meanwhile finds it closing and leaves it to the first.
                if (scanner->closing.exchange(true)) return;
            } else {
                if (passThrough == nullptr) return;
                entry->clear();
            }
        }
        if (scanner != nullptr) {
            // A completion call that began before closing did ends before the port goes, so
            // that its host can still read the image's rows there. Inside a callback this
            // thread may hold the scanner's lock already (its own scanner), or another
            // scanner's, which a thread holding this one's may be waiting for: no wait then.
            if (!insideHostCallback()) {
                CriticalSection::Guard completionsEnd(scanner->lock);
            }
            std::lock_guard<std::mutex> hold(tableLock);
            entry->clear();
        }
        if (passThrough != nullptr && passThrough->closeZeqPort != nullptr)
            passThrough->closeZeqPort(grabber, port);
        if (scanner == nullptr) return;
        if (insideHostCallback()) {
            // This thread may be the scanner's worker or timer, or hold its lock: the port is
            // free at once, and the scanner ends on a thread of its own.
            scannerEnders.start(scanner);
        } else {
            endScanner(scanner);
        }
    } catch (...) {
    }
}

PRALIX_EXPORT int doZeqGrab(int grabber, int port) {
    try {
        const RoutedPort routed(port);
        if (CameraDriver* passThrough = routed.driver())
            return passThrough->doZeqGrab ? passThrough->doZeqGrab(grabber, port) : 0;
        if (Scanner* scanner = routed.scanner()) return scanner->doGrab();
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getZeqGrabRow(int grabber, int port, void* destination, int row, int firstColumn,
                                int lastColumn) {
    try {
        const RoutedPort routed(port);
        if (CameraDriver* passThrough = routed.driver()) {
            return passThrough->getZeqGrabRow
                       ? passThrough->getZeqGrabRow(grabber, port, destination, row, firstColumn,
                                                    lastColumn)
                       : 0;
        }
        if (Scanner* scanner = routed.scanner())
            return scanner->getGrabRow(grabber, port, destination, row, firstColumn, lastColumn);
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setCompleteCallback(int /*grabber*/, int port, CompleteCallback callback) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return 0;
        const RoutedPort routed(port);
        if (routed.driver() != nullptr) {
            entry->completeCallback.store(callback);
            return 1;
        }
        if (Scanner* scanner = routed.scanner()) {
            scanner->completeCallback.store(callback);
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getPropertyRange(int grabber, int port, const char* name, int* low, int* high) {
    try {
        const RoutedPort routed(port);
        if (CameraDriver* passThrough = routed.driver()) {
            return passThrough->getPropertyRange
                       ? passThrough->getPropertyRange(grabber, port, name, low, high)
                       : 0;
        }
        if (Scanner* scanner = routed.scanner()) return scanner->getPropertyRange(name, low, high);
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getProperty(int grabber, int port, const char* name, int* value) {
    try {
        const RoutedPort routed(port);
        if (CameraDriver* passThrough = routed.driver())
            return passThrough->getProperty ? passThrough->getProperty(grabber, port, name, value)
                                            : 0;
        if (Scanner* scanner = routed.scanner()) return scanner->getProperty(name, value);
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setProperty(int grabber, int port, const char* name, int value) {
    try {
        const RoutedPort routed(port);
        if (CameraDriver* passThrough = routed.driver())
            return passThrough->setProperty ? passThrough->setProperty(grabber, port, name, value)
                                            : 0;
        if (Scanner* scanner = routed.scanner()) return scanner->setProperty(name, value);
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setCmdCallback(int grabber, int port, void* callback) {
    try {
        const RoutedPort routed(port);
        CameraDriver* passThrough = routed.driver();
        if (passThrough == nullptr) return 0;
        return passThrough->setCmdCallback ? passThrough->setCmdCallback(grabber, port, callback)
                                           : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int execCmd(int grabber, int port, const char* command, const char* parameters,
                          char* reply, int replyCapacity) {
    try {
        const RoutedPort routed(port);
        if (CameraDriver* passThrough = routed.driver()) {
            return passThrough->execCmd ? passThrough->execCmd(grabber, port, command, parameters,
                                                               reply, replyCapacity)
                                        : 0;
        }
        if (Scanner* scanner = routed.scanner())
            return scanner->execCmd(command, parameters, reply, replyCapacity);
        return 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
