// The configuration file "Mosaicor.ini": its place, the first-start defaults, scanner sections.
#pragma once

#include <string>

namespace pralix::mosaicor {

class CameraDriver;
class Scanner;

inline constexpr const char* kConfigFileName = "Mosaicor.ini";
inline constexpr const char* kConfigSection = "Config";

// Path of the configuration file in the system folder.
std::string configPath(const std::string& systemPath);

// Writes the defaults of a first start into the (missing) file at path.
void writeFirstStartConfig(CameraDriver& driver, const std::string& path);

// Fills a freshly created scanner from its section; true when the scanner can open.
bool loadScannerConfig(Scanner& scanner, const std::string& section);

// Completes and rewrites section "Config" and the scanner's section; returns 1.
int writeScannerConfig(Scanner& scanner, const std::string& section);

}  // namespace pralix::mosaicor
