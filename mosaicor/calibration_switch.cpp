// Switching a scanner's member cameras to another calibration set, and the prefilter's
// parameters read and set through text commands to the filter of the active set.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driver_binding.h"
#include "host_calls.h"
#include "parameters.h"
#include "performance_counter.h"
#include "scanner.h"
#include "text_compare.h"
#include "text_format.h"

namespace pralix::mosaicor {

namespace {

constexpr const char* kPrefilterPrefix = "prefilter.";
constexpr size_t kPrefilterPrefixLength = 10;
// Size of the command and reply texts exchanged with a filter.
constexpr size_t kFilterTextSize = 256;

bool isPrefilterName(const char* name) {
    return name != nullptr && startsWithIgnoringCase(name, kPrefilterPrefix);
}

// The filter of the selected set that a "prefilter." name goes to, or null when the name is no
// such name or the set has no filter that can take commands. The bindings do not change while
// the port is open.
const FilterBinding* commandFilter(const ScannerCamera& camera, const char* name) {
    if (!isPrefilterName(name)) return nullptr;
    const uint32_t k = camera.requestedCalibration.load();
    if (k >= camera.prefilters.size() || camera.prefilters[k] == nullptr) return nullptr;
    const FilterBinding* filter = camera.prefilters[k].get();
    // A filter library that did not load or bind, or a filter that was not created, cannot
    // answer: the name then goes to the driver instead of being reported as done.
    if (filter->ExecuteCommand == nullptr || filter->handle == nullptr) return nullptr;
    return filter;
}

// Sends command to filter; the reply (zero-terminated) lands in reply. True when the filter
// accepted it (a result above 0).
bool sendFilterCommand(const FilterBinding& filter, const char* command,
                       char (&reply)[kFilterTextSize]) {
    reply[0] = '\0';
    const int32_t result =
        filter.ExecuteCommand(filter.handle, command, reply, static_cast<int32_t>(sizeof reply));
    reply[sizeof reply - 1] = '\0';
    return result > 0;
}

// printf into a command text; false when it does not fit (such a command is not sent).
template <typename... Args>
bool formatCommand(char (&command)[kFilterTextSize], const char* format, Args... args) {
    const int written = std::snprintf(command, sizeof command, format, args...);
    return written >= 0 && static_cast<size_t>(written) < sizeof command;
}

}  // namespace

int ScannerCamera::setProperty(const char* name, int value) {
    // Only a prefilter name waits for the camera's processing (the filter runs under lock, and
    // one filter instance takes one call at a time); every other name goes straight to the
    // driver. lock is never held while waiting for another lock, so this is safe from inside
    // any host callback.
    if (isPrefilterName(name)) {
        CriticalSection::Guard keepFilter(lock);
        if (const FilterBinding* filter = commandFilter(*this, name)) {
            char command[kFilterTextSize];
            char reply[kFilterTextSize];
            if (formatCommand(command, "set;%s=%i", name + kPrefilterPrefixLength, value) &&
                sendFilterCommand(*filter, command, reply))
                return 1;
        }
    }
    if (driver == nullptr || driver->setProperty == nullptr) return 0;
    return driver->setProperty(grabberIndex, portIndex, name, value);
}

int ScannerCamera::getProperty(const char* name, int* value) {
    if (isPrefilterName(name)) {
        CriticalSection::Guard keepFilter(lock);
        if (const FilterBinding* filter = commandFilter(*this, name)) {
            char command[kFilterTextSize];
            char reply[kFilterTextSize];
            if (formatCommand(command, "get;value=%s", name + kPrefilterPrefixLength) &&
                sendFilterCommand(*filter, command, reply)) {
                const char* equals = std::strchr(reply, '=');
                *value =
                    equals != nullptr
                        ? parameterNumber(equals + 1, static_cast<int>(std::strlen(equals + 1)))
                        : 0;
                return 1;
            }
        }
    }
    if (driver == nullptr || driver->getProperty == nullptr) return 0;
    return driver->getProperty(grabberIndex, portIndex, name, value);
}

bool Scanner::setCalibration(unsigned index) {
    const int64_t start = performanceCounter();
    const std::vector<ScannerCamera*> members = getCameras();
    // The sets of a camera are fixed while its port is open.
    for (const ScannerCamera* camera : members)
        if (index >= camera->calibrations.size()) return false;

    // Outside a host callback no image of any camera is being processed or placed while the
    // sets change: each camera's outputLock in list order (the same order everywhere), then the
    // scanner's lock for the geometry that placement, fills and timeouts read. Inside one, this
    // thread may hold the scanner's lock while another camera's worker holds its outputLock
    // and waits for the scanner's: only the scanner's lock is taken, and each camera's
    // processing switches before its next image.
    const bool deferred = insideHostCallback();
    std::vector<std::unique_ptr<CriticalSection::Guard>> outputs;
    if (!deferred) {
        outputs.reserve(members.size());
        for (ScannerCamera* camera : members)
            outputs.push_back(std::make_unique<CriticalSection::Guard>(camera->outputLock));
    }
    bool sized = false;
    {
        CriticalSection::Guard hold(lock);
        for (size_t i = 0; i < members.size(); ++i) {
            ScannerCamera& camera = *members[i];
            const int number = static_cast<int>(i + 1);
            if (deferred) {
                camera.requestedCalibration = index;
                camera.assemblyCalibration = index;
            } else {
                camera.selectCalibration(index);
            }
            if (driver == nullptr) continue;
            const FilterBinding* prefilter =
                index < camera.prefilters.size() ? camera.prefilters[index].get() : nullptr;
            if (prefilter != nullptr) {
                driver->info(formatText("%s Camera %d: prefilter %s  %s\n", name.c_str(), number,
                                        prefilter->referencePath.c_str(),
                                        prefilter->options.c_str()));
            } else {
                driver->info(formatText("%s Camera %d: no prefilter\n", name.c_str(), number));
            }
            const ResamplerBinding* calibration = camera.calibrations[index].get();
            if (calibration != nullptr) {
                driver->info(formatText(
                    "%s Camera %d: calibration %s\n", name.c_str(), number,
                    calibration->calibFile.empty() ? "in pixels" : calibration->calibFile.c_str()));
            } else {
                driver->info(formatText("%s Camera %d: no calibration\n", name.c_str(), number));
            }
        }
        resetScan(false);
        sized = setScans(static_cast<unsigned>(scans));
    }
    outputs.clear();
    if (driver != nullptr) {
        driver->info(
            formatText("%s: setCalib[%d] in %.1f ms\n", name.c_str(), static_cast<int>(index),
                       static_cast<double>(elapsedSince(TimeUnit::Microseconds, start)) / 1000.0));
    }
    return sized;
}

}  // namespace pralix::mosaicor
