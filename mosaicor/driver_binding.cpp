// Loading, binding, initializing and unloading the underlying camera driver.
#include "driver_binding.h"

#include "debug_output.h"

namespace pralix::mosaicor {

namespace {

// Turns a driver library into a set of function pointers that live as long as the CameraDriver
// object. The constructor loads, checks, binds and then initializes, in that order. When no
// library is kept, the entry points stay null and the destructor has nothing to do, while the
// message methods still reach debugMsgProc.
template <typename Fn>
void bind(const DynamicLibrary& library, Fn& entry, const char* name) {
    // The signature comes from the field's type alone and is not checked against the library, so
    // the two must agree.
    entry = reinterpret_cast<Fn>(library.symbol(name));
}

}  // namespace

CameraDriver::CameraDriver(std::string fileName_, std::string systemPath_,
                           DebugMsgProc debugMsgProc_)
    : fileName(std::move(fileName_)),
      systemPath(std::move(systemPath_)),
      debugMsgProc(debugMsgProc_) {
    module = DynamicLibrary::load(fileName, moduleDirectory());
    std::string reason = DynamicLibrary::lastError();
    // Mosaicor itself, under any name or path: its initialize would load it again and call
    // itself until the stack runs out. Refused like a library that does not load.
    if (module && module->isModuleOfThisCode()) {
        module.reset();
        reason = "the library is Mosaicor itself";
    }
    if (!module) {
        // An empty name, the default for a missing "CameraDriver" key, means running without a
        // driver and is not reported.
        if (!fileName.empty()) {
            outputDebugString(
                ("Mosaicor: cannot load camera driver " + fileName + ": " + reason + "\n").c_str());
        }
        return;
    }
    const DynamicLibrary& library = *module;
    bind(library, setDebugMsgProc, "setDebugMsgProc");
    bind(library, setSystemPath, "setSystemPath");
    bind(library, initialize, "initialize");
    bind(library, finalize, "finalize");
    bind(library, configure, "configure");
    bind(library, configureCamera, "configureCamera");
    bind(library, getZeqMaxNoOfGrabbers, "getZeqMaxNoOfGrabbers");
    bind(library, getZeqMaxNoOfPorts, "getZeqMaxNoOfPorts");
    bind(library, getZeqNoOfSupportedCameras, "getZeqNoOfSupportedCameras");
    bind(library, getZeqCameraConfigNames, "getZeqCameraConfigNames");
    bind(library, openZeqPort, "openZeqPort");
    bind(library, closeZeqPort, "closeZeqPort");
    bind(library, doZeqGrab, "doZeqGrab");
    bind(library, getZeqGrabRow, "getZeqGrabRow");
    bind(library, setHWTrigger, "setHWTrigger");
    bind(library, setCompleteCallback, "setCompleteCallback");
    bind(library, getPropertyRange, "getPropertyRange");
    bind(library, getProperty, "getProperty");
    bind(library, setProperty, "setProperty");
    bind(library, setCmdCallback, "setCmdCallback");
    bind(library, execCmd, "execCmd");

    if (initialize != nullptr) {
        // The pointer refers to a const member, so the text stays valid even during the driver's
        // finalize.
        initialize(systemPath.c_str(), debugMsgProc);
    } else {
        if (setDebugMsgProc != nullptr) setDebugMsgProc(debugMsgProc);
        if (setSystemPath != nullptr) setSystemPath(systemPath.c_str());
    }
}

CameraDriver::~CameraDriver() {
    if (!module) return;
    if (finalize != nullptr) finalize();
    // The bound pointers are not cleared and dangle from here on, so the exported finalize ends
    // scanners and closes ports first.
    module.reset();
}

void CameraDriver::message(const std::string& text) const {
    if (debugMsgProc != nullptr) debugMsgProc(text.c_str());
}

void CameraDriver::info(const std::string& text) const {
    if (verbose.load() != 0) message(text);
}

void CameraDriver::explain(const std::string& informational, const std::string& plain) const {
    // verbose is read once, so a concurrent change cannot pass on both texts or neither; at 0,
    // plain is sent.
    message(verbose.load() != 0 ? informational : plain);
}

}  // namespace pralix::mosaicor
