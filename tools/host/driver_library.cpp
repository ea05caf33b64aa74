// Loading and binding of a camera-driver library for the host.
#include "driver_library.h"

#include <vector>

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
    // The build puts programs into bin/ and libraries into lib/ beside it; an installed tree has
    // the libraries in their own folder under lib/<multiarch>/. A bare name is tried in each
    // folder in turn, after the system's search.
    const std::string ownFolder = moduleDirectory();
    std::vector<std::string> folders;
    if (!ownFolder.empty()) {
        folders.push_back(fullPath(joinPath(ownFolder, "../lib")));
#ifdef PRALIX_PLUGIN_DIR_FROM_BIN
        folders.push_back(fullPath(joinPath(ownFolder, PRALIX_PLUGIN_DIR_FROM_BIN)));
#endif
        folders.push_back(ownFolder);
    }
    // The first attempt also tries the name as given; its reason is the one reported.
    std::unique_ptr<DynamicLibrary> library =
        DynamicLibrary::load(name, folders.empty() ? std::string() : folders.front());
    const std::string firstError = DynamicLibrary::lastError();
    for (size_t i = 1; i < folders.size() && !library; ++i)
        library = DynamicLibrary::load(name, folders[i]);
    if (!library) {
        const bool bare = name.find(kPathSeparator) == std::string::npos;
        std::string looked;
        for (size_t i = 0; i < folders.size(); ++i)
            looked += (i == 0 ? "" : i + 1 == folders.size() ? " and in " : ", in ") + folders[i];
        error = "cannot load the driver library " + name +
                (bare && !folders.empty() ? " (looked for as given, in " + looked + ")"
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
