// A camera-driver library loaded by the tests, with its entry points bound by name.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "dynamic_library.h"
#include "paths.h"

namespace pralix::test {

// One loaded driver library (Mosaicor.so or SimCam.so from the build's library folder). The
// same file loaded twice is one library with one state: a test can watch SimCam while Mosaicor
// drives it.
class DriverLibrary {
public:
    explicit DriverLibrary(const std::string& fileName)
        : library_(DynamicLibrary::load(joinPath(PRALIX_LIB_DIR, fileName))) {
        if (!library_) {
            ADD_FAILURE() << "cannot load " << fileName << ": " << DynamicLibrary::lastError();
            return;
        }
        bind(initialize, "initialize");
        bind(finalize, "finalize");
        bind(configureCamera, "configureCamera");
        bind(getZeqMaxNoOfPorts, "getZeqMaxNoOfPorts");
        bind(getZeqNoOfSupportedCameras, "getZeqNoOfSupportedCameras");
        bind(getZeqCameraConfigNames, "getZeqCameraConfigNames");
        bind(openZeqPort, "openZeqPort");
        bind(closeZeqPort, "closeZeqPort");
        bind(doZeqGrab, "doZeqGrab");
        bind(getZeqGrabRow, "getZeqGrabRow");
        bind(setCompleteCallback, "setCompleteCallback");
        bind(getPropertyRange, "getPropertyRange");
        bind(getProperty, "getProperty");
        bind(setProperty, "setProperty");
        bind(setCmdCallback, "setCmdCallback");
        bind(execCmd, "execCmd");
    }

    bool isLoaded() const { return library_ != nullptr; }

    // The names of getZeqCameraConfigNames up to the null entry.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        const char** list = getZeqCameraConfigNames();
        for (int i = 0; list != nullptr && i < 128 && list[i] != nullptr; ++i)
            all.push_back(list[i]);
        return all;
    }

    // The reply of a command, or "(failed)" when it returned 0.
    std::string command(int port, const char* name, const char* parameters = "") const {
        std::vector<char> reply(1 << 20, '\0');
        if (execCmd(0, port, name, parameters, reply.data(), static_cast<int>(reply.size())) != 1)
            return "(failed)";
        return reply.data();
    }

    // The value of a property, or the given fallback when it is unknown.
    int property(int port, const char* name, int fallback = -12345) const {
        int value = fallback;
        return getProperty(0, port, name, &value) == 1 ? value : fallback;
    }

    InitializeFn initialize = nullptr;
    FinalizeFn finalize = nullptr;
    ConfigureCameraFn configureCamera = nullptr;
    GetZeqMaxNoOfPortsFn getZeqMaxNoOfPorts = nullptr;
    GetZeqNoOfSupportedCamerasFn getZeqNoOfSupportedCameras = nullptr;
    GetZeqCameraConfigNamesFn getZeqCameraConfigNames = nullptr;
    OpenZeqPortFn openZeqPort = nullptr;
    CloseZeqPortFn closeZeqPort = nullptr;
    DoZeqGrabFn doZeqGrab = nullptr;
    GetZeqGrabRowFn getZeqGrabRow = nullptr;
    SetCompleteCallbackFn setCompleteCallback = nullptr;
    GetPropertyRangeFn getPropertyRange = nullptr;
    GetPropertyFn getProperty = nullptr;
    SetPropertyFn setProperty = nullptr;
    SetCmdCallbackFn setCmdCallback = nullptr;
    ExecCmdFn execCmd = nullptr;

private:
    template <typename Fn>
    void bind(Fn& entry, const char* name) {
        entry = reinterpret_cast<Fn>(library_->symbol(name));
        if (entry == nullptr) ADD_FAILURE() << "missing entry point " << name;
    }

    std::unique_ptr<DynamicLibrary> library_;
};

}  // namespace pralix::test
