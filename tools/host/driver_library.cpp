// Loading and binding of a camera-driver library for the host.
#include "driver_library.h"

#include "paths.h"

namespace pralix::host {

namespace {

template <typename Fn>
bool bind(const DynamicLibrary& library, Fn& entry, const char* name, std::string& missing) {
    entry = reinterpret_cast<Fn>(library.symbol(name));
    if (entry != nullptr) return true;
    missing += missing.empty() ? name : std::string(", ") + name;
    return false;
}

}  // namespace

std::unique_ptr<DriverLibrary> DriverLibrary::load(const std::string& name, std::string& error) {
    // The build puts programs into bin/ and libraries into lib/ beside it.
    // The build puts programs into bin/ and libraries into lib/ beside it.
    const std::string ownFolder = moduleDirectory();
    const std::string libFolder =
        ownFolder.empty() ? std::string() : fullPath(joinPath(ownFolder, "../lib"));
    std::unique_ptr<DynamicLibrary> library = DynamicLibrary::load(name, libFolder);
    const std::string firstError = DynamicLibrary::lastError();
    if (!library && !ownFolder.empty()) library = DynamicLibrary::load(name, ownFolder);
    if (!library) {
        const bool bare = name.find(kPathSeparator) == std::string::npos;
        error = "cannot load the driver library " + name +
                (bare && !ownFolder.empty()
                     ? " (looked for as given, in " + libFolder + " and in " + ownFolder + ")"
                     : std::string()) +
                (firstError.empty() ? std::string() : ": " + firstError);
        return nullptr;
    }
    std::unique_ptr<DriverLibrary> driver(new DriverLibrary(std::move(library)));
    const DynamicLibrary& lib = *driver->library_;
    std::string missing;
    bind(lib, driver->initialize, "initialize", missing);
    bind(lib, driver->finalize, "finalize", missing);
    bind(lib, driver->openZeqPort, "openZeqPort", missing);
    bind(lib, driver->closeZeqPort, "closeZeqPort", missing);
    bind(lib, driver->doZeqGrab, "doZeqGrab", missing);
    bind(lib, driver->getZeqGrabRow, "getZeqGrabRow", missing);
    bind(lib, driver->setCompleteCallback, "setCompleteCallback", missing);
    if (!missing.empty()) {
        error = lib.path() + " is not a camera-driver library: it lacks " + missing;
        return nullptr;
    }
    std::string optional;
    bind(lib, driver->getZeqNoOfSupportedCameras, "getZeqNoOfSupportedCameras", optional);
    bind(lib, driver->getZeqCameraConfigNames, "getZeqCameraConfigNames", optional);
    bind(lib, driver->getProperty, "getProperty", optional);
    bind(lib, driver->setProperty, "setProperty", optional);
    bind(lib, driver->execCmd, "execCmd", optional);
    return driver;
}

}  // namespace pralix::host
