// A camera-driver library loaded by the host, with the entry points of the camera-driver interface.
#pragma once

#include <memory>
#include <string>

#include "camera_driver.h"
#include "dynamic_library.h"

namespace pralix::host {

// One loaded camera-driver library. The entry points a host cannot do without are bound or the
// load fails; the others are null when the library lacks them.
class DriverLibrary {
public:
    // Loads the library by file name or path: as given (a bare name through the system's
    // search), then a bare name in the lib/ folder beside the host's bin/ folder, in the
    // installed plug-in folder (lib/<multiarch>/pralix/ beside bin/, Linux) and in the host's
    // own folder; ".dll" names also as ".so" on Linux and ".so" names as ".dll" on Windows.
    // Returns null with error set when it does not load or lacks a required entry point.
    static std::unique_ptr<DriverLibrary> load(const std::string& name, std::string& error);

    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    const std::string& path() const { return library_->path(); }

    // Required.
    InitializeFn initialize = nullptr;
    FinalizeFn finalize = nullptr;
    OpenZeqPortFn openZeqPort = nullptr;
    CloseZeqPortFn closeZeqPort = nullptr;
    DoZeqGrabFn doZeqGrab = nullptr;
    GetZeqGrabRowFn getZeqGrabRow = nullptr;
    SetCompleteCallbackFn setCompleteCallback = nullptr;
    // Optional.
    GetZeqNoOfSupportedCamerasFn getZeqNoOfSupportedCameras = nullptr;
    GetZeqCameraConfigNamesFn getZeqCameraConfigNames = nullptr;
    GetPropertyFn getProperty = nullptr;
    SetPropertyFn setProperty = nullptr;
    ExecCmdFn execCmd = nullptr;

private:
    explicit DriverLibrary(std::unique_ptr<DynamicLibrary> library)
        : library_(std::move(library)) {}

    std::unique_ptr<DynamicLibrary> library_;
};

}  // namespace pralix::host
