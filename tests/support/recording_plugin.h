// The recording stand-in for the filter and resampler libraries, loaded by a test to read what
// the code under test called.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dynamic_library.h"
#include "paths.h"

namespace pralix::test {

// RecordingPlugin.so from the build's library folder: the same library that Mosaicor loads
// under the name "RecordingPlugin.dll", so both share one call log. Clears the log (and the
// handle numbering) when constructed.
class RecordingPlugin {
public:
    RecordingPlugin() : library_(DynamicLibrary::load(path())) {
        if (!library_) {
            ADD_FAILURE() << "cannot load RecordingPlugin.so: " << DynamicLibrary::lastError();
            return;
        }
        log_ = reinterpret_cast<LogFn>(library_->symbol("RecordingPluginLog"));
        clear_ = reinterpret_cast<ClearFn>(library_->symbol("RecordingPluginClear"));
        clear();
    }

    // Full path of the library file.
    static std::string path() { return joinPath(PRALIX_LIB_DIR, "RecordingPlugin.so"); }

    // Every recorded call since the last clear, one line each.
    std::string log() const {
        if (log_ == nullptr) return "(no plugin)";
        std::string text(static_cast<size_t>(log_(nullptr, 0)) + 1, '\0');
        log_(text.data(), static_cast<int>(text.size()));
        text.pop_back();
        return text;
    }

    void clear() const {
        if (clear_ != nullptr) clear_();
    }

private:
    using LogFn = int (*)(char*, int);
    using ClearFn = void (*)();

    std::unique_ptr<DynamicLibrary> library_;
    LogFn log_ = nullptr;
    ClearFn clear_ = nullptr;
};

}  // namespace pralix::test
