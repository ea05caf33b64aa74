// Reading and writing "Mosaicor.ini".
#include "configuration.h"

#include "driver_binding.h"
#include "ini_file.h"
#include "paths.h"
#include "scanner.h"

namespace pralix::mosaicor {

std::string configPath(const std::string& systemPath) {
    return joinPath(systemPath, kConfigFileName);
}

void writeFirstStartConfig(CameraDriver& /*driver*/, const std::string& path) {
    // The placeholder tells the user which key names the camera driver library.
    IniFile(path).writeString(kConfigSection, "CameraDriver", "<cameradriver.dll>");
}

bool loadScannerConfig(Scanner& /*scanner*/, const std::string& /*section*/) {
    // Scanner sections are not read in this build: no scanner port opens.
    return false;
}

int writeScannerConfig(Scanner& /*scanner*/, const std::string& /*section*/) { return 1; }

}  // namespace pralix::mosaicor
