// The sixteen exported camera-driver functions: routing between pass-through and scanner ports.
//
// Routing rule of every function that takes a port: a pass-through entry goes to the driver's
// function of the same name with the host's arguments (0 when the driver lacks it); a scanner
// entry goes to the scanner; a free entry, or a port outside 0 to 127, gives 0.
#include <algorithm>
#include <memory>
#include <string>

#include "camera_driver.h"
#include "configuration.h"
#include "debug_output.h"
#include "driver_binding.h"
#include "ini_file.h"
#include "port_table.h"
#include "scanner.h"
#include "text_format.h"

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

// After a pass-through port was recorded: a scanner with a member camera on that port whose
// size (or pixel size) no longer matches must be reset before it assembles again.
void checkCameraChanges(int grabber, int port, int width, int height) {
    CriticalSection::Guard hold(driverLock);
    for (Scanner* scanner : openScanners) {
        bool changed = false;
        const auto cameras = scanner->getCameras();
        for (ScannerCamera* camera : cameras) {
            if (camera->grabberIndex != grabber || camera->portIndex != port) continue;
            if (camera->width != width || camera->height != height ||
                scanner->bytesPerPixel != cameras.front()->bytesPerPixel)
                changed = true;
        }
        scanner->resetRequired.store(changed);
        if (changed) {
            driver->info(
                formatText("%s: reset required due to camera changes\n", scanner->name.c_str()));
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
    CriticalSection::Guard hold(driverLock);
    entry.width = scanner->width;
    entry.height = scanner->height;
    entry.grabberIndex = grabber;
    openScanners.push_back(scanner.get());
    entry.scanner = scanner.release();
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
    entry.driver = driver;
    entry.grabberIndex = grabber;
    entry.width = info[0];
    entry.height = info[1];
    checkCameraChanges(grabber, port, info[0], info[1]);
    return 1;
}

}  // namespace

extern "C" {

PRALIX_EXPORT int initialize(const char* systemPath, DebugMsgProc debugMsgProc) {
    try {
        CriticalSection::Guard hold(driverLock);
        if (driver != nullptr) return driver->isLoaded() ? 1 : 0;
        for (PortEntry& entry : portTable) entry.clear();
        openScanners.clear();
        const std::string system = systemPath != nullptr ? systemPath : "";
        const std::string path = configPath(system);
        const IniFile ini(path);
        const std::string driverName = ini.readString(kConfigSection, "CameraDriver", "", 2047);
        driver = new CameraDriver(driverName, system, debugMsgProc);
        if (!ini.exists()) writeFirstStartConfig(*driver, path);
        driver->verbose.store(ini.readInt(kConfigSection, "Verbose", 0));
        return driver->isLoaded() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int finalize(void) {
    try {
        std::unique_ptr<CameraDriver> finished;
        std::vector<Scanner*> scanners;
        std::vector<std::pair<int, int>> driverPorts;  // (grabber, port)
        {
            CriticalSection::Guard hold(driverLock);
            if (driver == nullptr) return 1;
            finished.reset(driver);
            driver = nullptr;
            for (int port = 0; port < kPortCount; ++port) {
                PortEntry& entry = portTable[port];
                if (entry.scanner != nullptr) scanners.push_back(entry.scanner);
                if (entry.driver != nullptr) driverPorts.emplace_back(entry.grabberIndex, port);
                entry.clear();
            }
            openScanners.clear();
        }
        // The rest runs without driverLock: the driver's threads may be waiting for it inside
        // onDriverImage, and closing ports or finalizing the driver may wait for those threads.
        // The scanners are out of openScanners, so no walk reaches them any more.
        for (Scanner* scanner : scanners) delete scanner;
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
            Scanner* found = nullptr;
            {
                CriticalSection::Guard hold(driverLock);
                for (Scanner* scanner : openScanners) {
                    if (scanner->name == name) {
                        found = scanner;
                        break;
                    }
                }
            }
            if (found != nullptr) {
                const int written = writeScannerConfig(*found, name);
                showMessageBox("Mosaicor configuration", configPath(driver->systemPath).c_str());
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
                listed = listedDriverNames(n);
                std::copy(names, names + listed, configNames);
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
        if (driver == nullptr || entry == nullptr || !entry->isFree() || name == nullptr ||
            info == nullptr)
            return 0;
        if (isScannerName(name)) return openScannerPort(grabber, port, name, info, *entry);
        return openPassThroughPort(grabber, port, name, info, *entry);
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT void closeZeqPort(int grabber, int port) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr || entry->isFree()) return;
        if (entry->driver != nullptr && entry->driver->closeZeqPort != nullptr)
            entry->driver->closeZeqPort(grabber, port);
        Scanner* scanner = nullptr;
        {
            CriticalSection::Guard hold(driverLock);
            scanner = entry->scanner;
            if (scanner != nullptr)
                openScanners.erase(std::find(openScanners.begin(), openScanners.end(), scanner));
            entry->clear();
        }
        // Out of openScanners, so no driver thread walks it any more.
        delete scanner;
    } catch (...) {
    }
}

PRALIX_EXPORT int doZeqGrab(int grabber, int port) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return 0;
        if (CameraDriver* routed = entry->routedDriver())
            return routed->doZeqGrab ? routed->doZeqGrab(grabber, port) : 0;
        if (Scanner* scanner = entry->routedScanner()) return scanner->doGrab();
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getZeqGrabRow(int grabber, int port, void* destination, int row, int firstColumn,
                                int lastColumn) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return 0;
        if (CameraDriver* routed = entry->routedDriver()) {
            return routed->getZeqGrabRow ? routed->getZeqGrabRow(grabber, port, destination, row,
                                                                 firstColumn, lastColumn)
                                         : 0;
        }
        if (Scanner* scanner = entry->routedScanner())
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
        if (entry->driver != nullptr) {
            entry->completeCallback.store(callback);
            return 1;
        }
        if (entry->scanner != nullptr) {
            entry->scanner->completeCallback.store(callback);
            return 1;
        }
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getPropertyRange(int grabber, int port, const char* name, int* low, int* high) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return 0;
        if (entry->driver != nullptr) {
            return entry->driver->getPropertyRange
                       ? entry->driver->getPropertyRange(grabber, port, name, low, high)
                       : 0;
        }
        if (entry->scanner != nullptr) return entry->scanner->getPropertyRange(name, low, high);
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getProperty(int grabber, int port, const char* name, int* value) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return 0;
        if (entry->driver != nullptr)
            return entry->driver->getProperty
                       ? entry->driver->getProperty(grabber, port, name, value)
                       : 0;
        if (entry->scanner != nullptr) return entry->scanner->getProperty(name, value);
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setProperty(int grabber, int port, const char* name, int value) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return 0;
        if (entry->driver != nullptr)
            return entry->driver->setProperty
                       ? entry->driver->setProperty(grabber, port, name, value)
                       : 0;
        if (entry->scanner != nullptr) return entry->scanner->setProperty(name, value);
        return 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setCmdCallback(int grabber, int port, void* callback) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr || entry->driver == nullptr) return 0;
        return entry->driver->setCmdCallback
                   ? entry->driver->setCmdCallback(grabber, port, callback)
                   : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int execCmd(int grabber, int port, const char* command, const char* parameters,
                          char* reply, int replyCapacity) {
    try {
        PortEntry* entry = portEntry(port);
        if (entry == nullptr) return 0;
        if (entry->driver != nullptr) {
            return entry->driver->execCmd ? entry->driver->execCmd(grabber, port, command,
                                                                   parameters, reply, replyCapacity)
                                          : 0;
        }
        if (entry->scanner != nullptr)
            return entry->scanner->execCmd(command, parameters, reply, replyCapacity);
        return 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
