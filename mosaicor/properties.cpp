// What a scanner port answers to getProperty, setProperty and execCmd: the scanner's own
// properties, its commands with their name=value;name=value parameters, the status reply and
// the statistics, and the forwarding of everything else to the member cameras.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver_binding.h"
#include "host_calls.h"
#include "parameters.h"
#include "scanner.h"
#include "text_compare.h"
#include "text_format.h"

namespace pralix::mosaicor {

namespace {

// Size of the reply buffer each member camera gets for a forwarded command.
constexpr int kCameraReplySize = 128;
// Longest PassThru list that "set" takes.
constexpr int kMaxPassThruLength = 511;

// The host's reply buffer: pieces are appended whole, within its capacity, and it stays
// zero-terminated. A piece that does not fit is left out, and so is every later piece, so that
// the reply is always a prefix of whole pieces.
class Reply {
public:
    Reply(char* buffer, int capacity)
        : buffer_(capacity > 0 ? buffer : nullptr),
          capacity_(buffer_ != nullptr ? static_cast<size_t>(capacity) : 0) {
        if (capacity_ > 0) buffer_[0] = '\0';
    }

    void append(const char* piece) {
        if (full_ || capacity_ == 0) return;
        const size_t n = std::strlen(piece);
        if (length_ + n + 1 > capacity_) {
            full_ = true;
            return;
        }
        std::memcpy(buffer_ + length_, piece, n + 1);
        length_ += n;
    }
    void append(const std::string& piece) { append(piece.c_str()); }

private:
    char* const buffer_;
    const size_t capacity_;
    size_t length_ = 0;
    bool full_ = false;
};

// A parameter's value as a text, or nothing when it is not given (absent, or no character).
struct Parameter {
    const char* value = nullptr;
    int length = 0;

    bool given() const { return value != nullptr && length > 0; }
    int number() const { return parameterNumber(value, length); }
    std::string text() const { return given() ? std::string(value, length) : std::string(); }
};

Parameter parameter(const char* parameters, const char* name) {
    Parameter found;
    found.value = findParameter(parameters, name, &found.length);
    return found;
}

}  // namespace

int Scanner::getProperty(const char* propertyName, int* value) {
    if (cameras.empty() || propertyName == nullptr || value == nullptr) return 0;
    if (const CameraSelection selected = selectCamera(propertyName, cameras.size()))
        return cameras[selected.number - 1]->getProperty(selected.rest, value);

    const auto is = [propertyName](const char* known) {
        return equalsIgnoringCase(propertyName, known);
    };
    if (is("Verbose")) {
        *value = driver != nullptr ? driver->verbose.load() : 0;
        return 1;
    }
    if (is("DroppedCount")) {
        *value = static_cast<int32_t>(droppedImages());
        return 1;
    }
    // The rest is state of the assembly, written under the scanner's lock.
    CriticalSection::Guard hold(lock);
    const uint32_t trigTime = static_cast<uint32_t>(scanTime) / static_cast<uint32_t>(scans);
    int32_t count = cameras.front()->scanIndex;
    for (const auto& camera : cameras) count = std::min(count, camera->scanIndex);
    const struct {
        const char* name;
        int32_t value;
    } table[] = {
        {"PixelSize", cameras.front()->bytesPerPixel * 8},
        {"Width", width},
        {"Height", height},
        {"ScanCount", scans},
        {"Overlap", overlap},
        {"Count", count},
        {"ActiveGrabTimeout", activeGrabTimeout},
        {"MinScanCount", minScans},
        {"ScanTime", scanTime},
        {"TrigTime", static_cast<int32_t>(trigTime)},
        {"ActiveGrabTimeoutCount", static_cast<int32_t>(activeGrabTimeoutCount)},
    };
    for (const auto& property : table) {
        if (is(property.name)) {
            *value = property.value;
            return 1;
        }
    }
    return 0;
}

int Scanner::setProperty(const char* propertyName, int value) {
    if (cameras.empty() || propertyName == nullptr) return 0;
    if (const CameraSelection selected = selectCamera(propertyName, cameras.size()))
        return cameras[selected.number - 1]->setProperty(selected.rest, value);

    const auto is = [propertyName](const char* known) {
        return equalsIgnoringCase(propertyName, known);
    };
    if (is("ScanCount")) {
        {
            CriticalSection::Guard hold(lock);
            setScans(static_cast<unsigned>(value));
        }
        // The file is written by the host's thread alone; no lock is needed for it.
        if (saveConfig) saveConfig(*this);
        return 1;
    }
    if (is("Calib")) return setCalibration(static_cast<unsigned>(value)) ? 1 : 0;
    if (is("Overlap")) {
        CriticalSection::Guard hold(lock);
        overlap = static_cast<int32_t>(static_cast<unsigned>(value) % static_cast<unsigned>(scans));
        return 1;
    }
    if (is("Count")) {
        setCount(static_cast<unsigned>(value));
        return 1;
    }
    if (is("Verbose")) {
        if (driver != nullptr) driver->verbose.store(value);
        return 1;
    }
    if (is("PassThru")) {
        CriticalSection::Guard hold(lock);
        setPassThru(std::to_string(value));
        return 1;
    }
    if (is("ActiveGrabTimeout")) {
        CriticalSection::Guard hold(lock);
        activeGrabTimeout = value;
        return 1;
    }
    if (is("MinScanCount")) {
        CriticalSection::Guard hold(lock);
        minScans = value;
        return 1;
    }
    // Continuous operation off: no grab timeout until the next delivery starts one. The name
    // is then also the member cameras' own.
    if ((is("Continous") || is("Continuous")) && value == 0) restartTimer(0);

    // Once per port: a camera whose port (modulo 32) was served already counts as accepting.
    uint32_t served = 0;
    bool everyAccepted = true;
    for (ScannerCamera* camera : getCameras()) {
        const uint32_t bit = 1u << (static_cast<uint32_t>(camera->portIndex) % 32);
        if ((served & bit) == 0 && camera->setProperty(propertyName, value) != 1)
            everyAccepted = false;
        served |= bit;
    }
    return everyAccepted ? 1 : 0;
}

int Scanner::execCmd(const char* command, const char* parameters, char* reply, int replyCapacity) {
    Reply answer(reply, replyCapacity);
    const char* word = command != nullptr ? command : "";
    const char* params = parameters != nullptr ? parameters : "";

    // A command for one member camera: its word is the text after the selector, and the
    // host's command word is dropped.
    if (const CameraSelection selected = selectCamera(params, cameras.size())) {
        if (driver == nullptr || driver->execCmd == nullptr) return 0;
        return driver->execCmd(0, cameras[selected.number - 1]->portIndex, selected.rest, params,
                               reply, replyCapacity);
    }

    const auto is = [word](const char* known) { return equalsIgnoringCase(word, known); };
    if (is("reset")) {
        const Parameter fifo = parameter(params, "fifo");
        const Parameter fill = parameter(params, "fill");
        const bool clearRings = fifo.given() && fifo.number() != 0;
        CriticalSection::Guard hold(lock);
        resetScan(clearRings);
        if (fill.given() && fill.number() >= 0) fillRemaining(fill.number());
        return 1;
    }
    if (is("clear")) {
        const Parameter fill = parameter(params, "fill");
        fillRemaining(fill.given() ? fill.number() : 0);
        return 1;
    }
    if (is("trig")) {
        const Parameter fill = parameter(params, "fill");
        // Delivered like a completion, under the scanner's lock: no image is placed meanwhile.
        MosaicorFrame frame;
        CriticalSection::Guard hold(lock);
        if (!fill.given()) {
            fillRemaining(0);
        } else if (fill.number() >= 0) {
            fillRemaining(fill.number());
        }
        if (!closing.load()) callHost(completeCallback.load(), grabberIndex, portIndex);
        return 1;
    }
    if (is("set")) {
        const Parameter list = parameter(params, "PassThru");
        if (list.given() && list.length <= kMaxPassThruLength) {
            CriticalSection::Guard hold(lock);
            setPassThru(list.text());
            return 1;
        }
    } else if (is("get")) {
        const Parameter asked = parameter(params, "value");
        if (asked.given() && equalsIgnoringCase(asked.text(), "imageStatus")) {
            CriticalSection::Guard hold(lock);
            const uint32_t trigTime =
                static_cast<uint32_t>(scanTime) / static_cast<uint32_t>(scans);
            answer.append(
                formatText("{'imageCount': %d, 'activeGrabTimeoutCount': %d,'activeGrabTime': %d, "
                           "'trigTime': %d",
                           static_cast<int>(imageCount), static_cast<int>(activeGrabTimeoutCount),
                           scanTime, static_cast<int>(trigTime)));
            for (size_t i = 0; i < cameras.size(); ++i) {
                answer.append(
                    formatText(", 'camera%d': {'imageCount': %d, 'activeGrabTimeoutCount': %d}",
                               static_cast<int>(i), static_cast<int>(cameras[i]->imageCount),
                               static_cast<int>(cameras[i]->timeoutCount)));
            }
            answer.append("}");
            return 1;
        }
    } else if (is("stat")) {
        std::vector<std::string> lines;
        {
            CriticalSection::Guard hold(lock);
            const uint32_t trigTime =
                static_cast<uint32_t>(scanTime) / static_cast<uint32_t>(scans);
            lines.push_back(std::string(51, '-') + "\n");
            lines.push_back(formatText("%s: last scan %d ms, avg trig period %d ms\n", name.c_str(),
                                       scanTime, static_cast<int>(trigTime)));
            lines.push_back(formatText(" Image count %d timeout count %d\n",
                                       static_cast<int>(imageCount),
                                       static_cast<int>(activeGrabTimeoutCount)));
            for (size_t i = 0; i < cameras.size(); ++i) {
                lines.push_back(formatText(" Cam[%d] image count %d total %d timeouts %d\n",
                                           static_cast<int>(i + 1), cameras[i]->scanIndex,
                                           static_cast<int>(cameras[i]->imageCount),
                                           static_cast<int>(cameras[i]->timeoutCount)));
            }
        }
        // Images lost to ring overruns, only once there are any.
        for (size_t i = 0; i < cameras.size(); ++i) {
            uint32_t dropped = 0;
            {
                CriticalSection::Guard ringHold(cameras[i]->lock);
                dropped = cameras[i]->droppedCount;
            }
            if (dropped != 0)
                lines.push_back(formatText(" Cam[%d] dropped %u images at ring overruns\n",
                                           static_cast<int>(i + 1), static_cast<unsigned>(dropped)));
        }
        // Regardless of verbose, after the lock: the host's procedure may take its time.
        if (driver != nullptr)
            for (const std::string& line : lines) driver->message(line);
        return 1;
    }

    // Every member camera gets the command, also several on one port; their replies follow
    // each other in camera order.
    bool everyAccepted = true;
    for (ScannerCamera* camera : getCameras()) {
        char scratch[kCameraReplySize] = {};
        const int result =
            driver != nullptr && driver->execCmd != nullptr
                ? driver->execCmd(0, camera->portIndex, word, params, scratch, kCameraReplySize)
                : 0;
        if (result != 1) everyAccepted = false;
        scratch[kCameraReplySize - 1] = '\0';
        answer.append(scratch);
    }
    return everyAccepted ? 1 : 0;
}

}  // namespace pralix::mosaicor
