// Mosaicor loaded for one test, with SimCam as its underlying driver in a temporary system folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "completion_recorder.h"
#include "driver_library.h"
#include "temp_folder.h"

namespace pralix::test {

// Two synchronous SimCam cameras "A" (64 x 48, 8 bit) and "B" (32 x 16, 24 bit), eight ports.
inline const char* const kTwoCameras =
    "[SimCam]\nCameras=2\nPorts=8\n"
    "[Camera1]\nName=A\nSynchronous=1\n"
    "[Camera2]\nName=B\nWidth=32\nHeight=16\nBitsPerPixel=24\nSynchronous=1\n";

// The entries of an ini text in file order, each "section/key=value" (blanks around names and
// values dropped), for comparing written files key by key.
inline std::vector<std::string> iniEntries(const std::string& text) {
    const auto trim = [](const std::string& t) {
        const size_t first = t.find_first_not_of(" \t\r");
        const size_t last = t.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : t.substr(first, last - first + 1);
    };
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) continue;
        if (line.front() == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        entries.push_back(section + "/" + trim(line.substr(0, equals)) + "=" +
                          trim(line.substr(equals + 1)));
    }
    return entries;
}

class MosaicorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mosaicor_.isLoaded());
        ASSERT_TRUE(simCam_.isLoaded());
        simCam_.command(0, "clearlog");
        CompletionRecorder::instance().reset();
    }
    void TearDown() override {
        if (mosaicor_.isLoaded()) mosaicor_.finalize();
    }

    // Writes the two ini files; the driver is named as a Windows file beside Mosaicor's own.
    void writeConfig(const std::string& simCamIni, const std::string& driverName = "SimCam.dll") {
        folder_.write("SimCam.ini", simCamIni);
        folder_.write("Mosaicor.ini", "[Config]\nCameraDriver=" + driverName + "\n");
    }
    int initialize() { return mosaicor_.initialize(folder_.path().c_str(), nullptr); }

    // What reached SimCam since the last clear.
    std::string driverLog() const { return simCam_.command(0, "log"); }
    void clearDriverLog() const { simCam_.command(0, "clearlog"); }

    // Waits at most ten seconds until SimCam has finished reporting count images on port.
    bool waitForReports(int port, int count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (simCam_.property(port, "ReportedCount", 0) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    TempFolder folder_;
    DriverLibrary mosaicor_{"Mosaicor.so"};
    DriverLibrary simCam_{"SimCam.so"};  // the very library Mosaicor loads
};

}  // namespace pralix::test
