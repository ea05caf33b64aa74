// The underlying camera driver: its library and its entry points, bound by name.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "camera_driver.h"
#include "dynamic_library.h"

namespace pralix::mosaicor {

// The one underlying camera driver of the process. Every entry point is optional: a missing
// one is null, and each call site skips the call and takes 0 as its result. Not copied or moved.
class CameraDriver {
public:
    // Loads the library fileName (beside Mosaicor's own file as well, with the ".dll" to ".so"
    // fallback), looks up every entry point, and initializes the driver: initialize(systemPath,
    // debugMsgProc) when present, else setDebugMsgProc and setSystemPath, each when present;
    // results ignored. A library that does not load leaves module null and all entry points
    // null; a non-empty name that fails is reported on the system debug output. Mosaicor's own
    // library, under any name or path, is refused in the same way (its initialize would call
    // itself without end).
    CameraDriver(std::string fileName, std::string systemPath, DebugMsgProc debugMsgProc);
    // When loaded: the driver's finalize (when present), then the library is unloaded.
    ~CameraDriver();
    CameraDriver(const CameraDriver&) = delete;
    CameraDriver& operator=(const CameraDriver&) = delete;

    bool isLoaded() const { return module != nullptr; }

    // Passes text to debugMsgProc when one is set. Thread-safe.
    void message(const std::string& text) const;
    // message(), but only while verbose is not 0 (informational lines). Thread-safe.
    void info(const std::string& text) const;
    // A line that tells a user their configuration is not used as written, or why a scanner
    // has no image: while verbose is set, the informational line; otherwise plain, a line of
    // its own that is passed on regardless, so that the user learns it either way.
    void explain(const std::string& informational, const std::string& plain) const;

    const std::string fileName;
    const std::string systemPath;
    // Non-zero: informational messages are passed on. Read on any thread, set at run time.
    std::atomic<int> verbose{0};
    const DebugMsgProc debugMsgProc;
    std::unique_ptr<DynamicLibrary> module;

    SetDebugMsgProcFn setDebugMsgProc = nullptr;
    SetSystemPathFn setSystemPath = nullptr;
    InitializeFn initialize = nullptr;
    FinalizeFn finalize = nullptr;
    ConfigureFn configure = nullptr;
    ConfigureCameraFn configureCamera = nullptr;
    GetZeqMaxNoOfGrabbersFn getZeqMaxNoOfGrabbers = nullptr;
    GetZeqMaxNoOfPortsFn getZeqMaxNoOfPorts = nullptr;
    GetZeqNoOfSupportedCamerasFn getZeqNoOfSupportedCameras = nullptr;
    GetZeqCameraConfigNamesFn getZeqCameraConfigNames = nullptr;
    OpenZeqPortFn openZeqPort = nullptr;
    CloseZeqPortFn closeZeqPort = nullptr;
    DoZeqGrabFn doZeqGrab = nullptr;
    GetZeqGrabRowFn getZeqGrabRow = nullptr;
    SetHWTriggerFn setHWTrigger = nullptr;
    SetCompleteCallbackFn setCompleteCallback = nullptr;
    GetPropertyRangeFn getPropertyRange = nullptr;
    GetPropertyFn getProperty = nullptr;
    SetPropertyFn setProperty = nullptr;
    SetCmdCallbackFn setCmdCallback = nullptr;
    ExecCmdFn execCmd = nullptr;
};

}  // namespace pralix::mosaicor
