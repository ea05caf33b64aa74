// GenICamDriver: the camera-driver interface over Aravis, for GigE Vision and USB3 Vision
// cameras described by GenICam.
#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "background_teardown.h"
#include "camera_driver.h"
#include "discovery.h"
#include "genicam_port.h"
#include "messages.h"

namespace pralix::genicam {

namespace {

// Ports 0 to kPortCount - 1 can be opened.
constexpr int kPortCount = 32;

class Driver {
public:
    // Guards the members below (not the ports' own state). Never held while a port talks to its
    // camera or is closed, so completion callbacks may call any function.
    std::mutex mutex;
    std::string systemPath;
    std::vector<std::string> names;  // the device ids of the last discovery
    bool discovered = false;
    // The list that getZeqCameraConfigNames returned last, apart from the discovery: a host may
    // keep it until its next call of that function, so only that call replaces it (neither a
    // discovery through getZeqNoOfSupportedCameras nor finalize frees it).
    std::vector<std::string> listedNames;
    std::vector<const char*> listedPointers;  // into listedNames, and a null
    std::map<int, std::shared_ptr<Port>> ports;
    // Ports closed from inside a completion call: freed later, on a thread of the host.
    std::vector<std::shared_ptr<Port>> retired;

    std::shared_ptr<Port> port(int index) {
        std::lock_guard<std::mutex> hold(mutex);
        auto found = ports.find(index);
        return found == ports.end() ? nullptr : found->second;
    }

    // Runs a discovery and keeps its result as the list of names.
    int discover() {
        std::vector<std::string> found = discoverDevices();
        std::lock_guard<std::mutex> hold(mutex);
        names = std::move(found);
        discovered = true;
        return static_cast<int>(names.size());
    }

    // Replaces the listed names with those of the last discovery; the list returned before is
    // freed here, and only here.
    const char** list() {
        std::lock_guard<std::mutex> hold(mutex);
        listedNames = names;
        listedPointers.clear();
        for (const std::string& name : listedNames) listedPointers.push_back(name.c_str());
        listedPointers.push_back(nullptr);
        return listedPointers.data();
    }

    // Frees the retired ports, unless this is a stream thread: freeing joins their stream
    // threads, and one of them may be waiting for this one.
    void freeRetired() {
        if (Port::isAnyStreamThread()) return;
        std::vector<std::shared_ptr<Port>> freeing;
        {
            std::lock_guard<std::mutex> hold(mutex);
            freeing.swap(retired);
        }
        closeAll(freeing);
    }

    // Closes ports on a thread of the host: their teardowns start at once and run side by
    // side, and the wait for them is one Port::kCloseWait in all, however many cameras vanished.
    static void closeAll(const std::vector<std::shared_ptr<Port>>& closing) {
        std::vector<std::future<void>> teardowns;
        for (const auto& port : closing) teardowns.push_back(port->beginClose());
        const auto end = std::chrono::steady_clock::now() + Port::kCloseWait;
        for (auto& teardown : teardowns) teardown.wait_until(end);
        joinFinishedTeardowns();
    }

    // Closes a port, or retires it when called from inside a completion call (of this port or
    // of another: two ports closing each other there would each wait for the other's thread).
    void close(std::shared_ptr<Port> port) {
        if (Port::isAnyStreamThread()) {
            port->retire();
            std::lock_guard<std::mutex> hold(mutex);
            retired.push_back(std::move(port));
        } else {
            port->close();
        }
    }
};

Driver& driver() {
    static Driver* instance = new Driver;  // lives as long as the process: ports may outlive main
    return *instance;
}

}  // namespace

}  // namespace pralix::genicam

using namespace pralix::genicam;

extern "C" {

PRALIX_EXPORT int setDebugMsgProc(DebugMsgProc debugMsgProc) {
    setMessageProcedure(debugMsgProc);
    return 1;
}

PRALIX_EXPORT int setSystemPath(const char* systemPath) {
    std::lock_guard<std::mutex> hold(driver().mutex);
    driver().systemPath = systemPath != nullptr ? systemPath : "";
    return 1;
}

PRALIX_EXPORT int initialize(const char* systemPath, DebugMsgProc debugMsgProc) {
    try {
        setMessageProcedure(debugMsgProc);
        std::lock_guard<std::mutex> hold(driver().mutex);
        driver().systemPath = systemPath != nullptr ? systemPath : "";
        return 1;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int finalize(void) {
    try {
        Driver& d = driver();
        std::map<int, std::shared_ptr<Port>> open;
        {
            std::lock_guard<std::mutex> hold(d.mutex);
            open.swap(d.ports);
            // The listed names stay: the host may still hold them.
            d.names.clear();
            d.discovered = false;
        }
        if (Port::isAnyStreamThread()) {
            for (auto& [index, port] : open) d.close(port);
        } else {
            std::vector<std::shared_ptr<Port>> closing;
            {
                std::lock_guard<std::mutex> hold(d.mutex);
                closing.swap(d.retired);
            }
            for (auto& [index, port] : open) closing.push_back(port);
            Driver::closeAll(closing);
        }
    } catch (...) {
    }
    return 1;
}

PRALIX_EXPORT int configureCamera(void* /*window*/, const char* /*name*/) { return 0; }

PRALIX_EXPORT int getZeqMaxNoOfGrabbers(void) { return 1; }

PRALIX_EXPORT int getZeqMaxNoOfPorts(int /*grabber*/) { return kPortCount; }

PRALIX_EXPORT int getZeqNoOfSupportedCameras(void) {
    try {
        return driver().discover();
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT const char** getZeqCameraConfigNames(void) {
    try {
        Driver& d = driver();
        bool discovered;
        {
            std::lock_guard<std::mutex> hold(d.mutex);
            discovered = d.discovered;
        }
        if (!discovered) d.discover();
        return d.list();
    } catch (...) {
        static const char* none[] = {nullptr};
        return none;
    }
}

PRALIX_EXPORT int openZeqPort(int grabber, int port, const char* name, int* info) {
    try {
        Driver& d = driver();
        if (name == nullptr || info == nullptr || port < 0 || port >= kPortCount) return 0;
        d.freeRetired();
        {
            std::lock_guard<std::mutex> hold(d.mutex);
            if (d.ports.count(port) != 0) return 0;
            for (const auto& [index, open] : d.ports) {
                if (open->name() == name) {
                    message("%s: the camera is open on port %d already", name, index);
                    return 0;
                }
            }
            // Only inside a completion call can retired ports be left (freeRetired above frees
            // them elsewhere). Such a port keeps the camera's control until it is freed, after
            // the completion call: the camera would refuse a second connection its stream, and
            // only after seconds of retries.
            for (const auto& retired : d.retired) {
                if (retired->name() == name) {
                    message(
                        "%s: the camera's port was closed inside a completion call and is "
                        "released after it; open the camera outside the completion call",
                        name);
                    return 0;
                }
            }
        }
        std::shared_ptr<Port> opened = Port::open(grabber, port, name);
        if (!opened) return 0;
        {
            std::lock_guard<std::mutex> hold(d.mutex);
            // Another thread may have taken the port index meanwhile.
            if (!d.ports.emplace(port, opened).second) opened.reset();
        }
        if (!opened) return 0;
        info[0] = opened->width();
        info[1] = opened->height();
        return 1;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT void closeZeqPort(int /*grabber*/, int port) {
    try {
        Driver& d = driver();
        std::shared_ptr<Port> closing;
        {
            std::lock_guard<std::mutex> hold(d.mutex);
            auto found = d.ports.find(port);
            if (found == d.ports.end()) return;
            closing = std::move(found->second);
            d.ports.erase(found);
        }
        d.close(std::move(closing));
        d.freeRetired();
    } catch (...) {
    }
}

PRALIX_EXPORT int doZeqGrab(int /*grabber*/, int port) {
    try {
        auto open = driver().port(port);
        return open ? open->grab() : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getZeqGrabRow(int /*grabber*/, int port, void* destination, int row,
                                int firstColumn, int lastColumn) {
    try {
        auto open = driver().port(port);
        return open ? open->readRow(destination, row, firstColumn, lastColumn) : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setCompleteCallback(int /*grabber*/, int port, CompleteCallback callback) {
    auto open = driver().port(port);
    if (!open) return 0;
    open->setCallback(callback);
    return 1;
}

PRALIX_EXPORT int getPropertyRange(int /*grabber*/, int port, const char* name, int* low,
                                   int* high) {
    try {
        auto open = driver().port(port);
        return open ? open->getPropertyRange(name, low, high) : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int getProperty(int /*grabber*/, int port, const char* name, int* value) {
    try {
        auto open = driver().port(port);
        return open ? open->getProperty(name, value) : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setProperty(int /*grabber*/, int port, const char* name, int value) {
    try {
        auto open = driver().port(port);
        return open ? open->setProperty(name, value) : 0;
    } catch (...) {
        return 0;
    }
}

PRALIX_EXPORT int setCmdCallback(int /*grabber*/, int port, void* /*callback*/) {
    return driver().port(port) ? 1 : 0;
}

PRALIX_EXPORT int execCmd(int /*grabber*/, int port, const char* command, const char* parameters,
                          char* reply, int replyCapacity) {
    try {
        auto open = driver().port(port);
        return open ? open->execCommand(command, parameters, reply, replyCapacity) : 0;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
