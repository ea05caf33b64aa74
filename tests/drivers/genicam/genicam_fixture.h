// The GenICam driver loaded for a test, with camera simulators on loopback and the lines the
// driver reports.
#pragma once

#include <arv.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "completion_recorder.h"
#include "driver_library.h"
#include "fake_gv_camera.h"

namespace pralix::test {

// The driver's diagnostic lines (one process-wide record, as the procedure is a plain function).
class MessageLog {
public:
    static MessageLog& instance() {
        static MessageLog log;
        return log;
    }
    static void procedure(const char* text) { instance().add(text != nullptr ? text : ""); }

    void reset() {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.clear();
    }
    // The number of lines that contain part.
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> hold(mutex_);
        size_t n = 0;
        for (const std::string& line : lines_) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string all() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string text;
        for (const std::string& line : lines_) text += line;
        return text;
    }
    // Waits at most limit for a line that contains part.
    bool waitFor(const std::string& part, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] {
            for (const std::string& line : lines_) {
                if (line.find(part) != std::string::npos) return true;
            }
            return false;
        });
    }

private:
    void add(const std::string& line) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_.push_back(line);
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The names of a getZeqCameraConfigNames list as a host that kept its pointers reads them later.
inline std::vector<std::string> keptNames(const char** list) {
    std::vector<std::string> names;
    for (int i = 0; list != nullptr && i < 128 && list[i] != nullptr; ++i) names.push_back(list[i]);
    return names;
}

// The simulator's test image: byte (x + y + frame id) mod 255 at pixel (x, y), the same in every
// channel (at its default gain and exposure).
inline uint8_t fakePixel(int x, int y, uint64_t frameId) {
    return static_cast<uint8_t>((static_cast<uint64_t>(x) + static_cast<uint64_t>(y) + frameId) %
                                255u);
}

// The pixel the simulator sends for each ramp value 0 to 254 in a pixel format, as Aravis
// delivers it: one frame of 256 x 1 pixels captured straight through Aravis.
inline std::vector<std::vector<uint8_t>> captureRamp(const std::string& address,
                                                     const char* format) {
    std::vector<std::vector<uint8_t>> ramp(255);
    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new(address.c_str(), &error);
    if (camera == nullptr) {
        ADD_FAILURE() << "cannot open " << address << ": " << error->message;
        g_clear_error(&error);
        return ramp;
    }
    arv_camera_set_pixel_format_from_string(camera, format, &error);
    if (error == nullptr) arv_camera_set_integer(camera, "Width", 256, &error);
    if (error == nullptr) arv_camera_set_integer(camera, "Height", 1, &error);
    if (error == nullptr) arv_camera_clear_triggers(camera, &error);
    ArvBuffer* buffer =
        error == nullptr ? arv_camera_acquisition(camera, 5000000, &error) : nullptr;
    if (buffer != nullptr && arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS) {
        size_t size = 0;
        const auto* pixels = static_cast<const uint8_t*>(arv_buffer_get_image_data(buffer, &size));
        const size_t bytes = size / 256;
        const uint64_t frameId = arv_buffer_get_frame_id(buffer);
        for (size_t x = 0; x < 256; ++x)
            ramp[(x + frameId) % 255].assign(pixels + x * bytes, pixels + (x + 1) * bytes);
    } else {
        ADD_FAILURE() << "no frame from " << address << ": " << (error ? error->message : "");
    }
    g_clear_error(&error);
    if (buffer != nullptr) g_object_unref(buffer);
    g_object_unref(camera);
    return ramp;
}

// The image the driver delivers for a frame, from a ramp of captureRamp: the pixel at (x, y) is
// ramp value (x + y + frame id) mod 255, red and blue swapped where the driver swaps them.
inline std::vector<uint8_t> fromRamp(const std::vector<std::vector<uint8_t>>& ramp, int width,
                                     int height, uint64_t frameId, bool swapRedBlue) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::vector<uint8_t> pixel = ramp[(static_cast<uint64_t>(x + y) + frameId) % 255];
            if (swapRedBlue) std::swap(pixel[0], pixel[2]);
            pixels.insert(pixels.end(), pixel.begin(), pixel.end());
        }
    }
    return pixels;
}

// Loads GenICamDriver.so in the test's private network and initializes it; finalizes it at the
// end. Tests start their cameras with startCamera.
class GenICamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string network = enterLoopbackNetwork();
        if (!network.empty()) GTEST_SKIP() << "no private network for the tests: " << network;
        ASSERT_TRUE(driver_.isLoaded());
        MessageLog::instance().reset();
        CompletionRecorder::instance().reset();
        ASSERT_EQ(driver_.initialize("/nonexistent", MessageLog::procedure), 1);
    }
    void TearDown() override {
        if (driver_.isLoaded() && driver_.finalize != nullptr) driver_.finalize();
        cameras_.clear();
    }

    FakeGvCamera& startCamera(const std::string& address, const std::string& serial,
                              int lostPerThousand = 0) {
        cameras_.push_back(std::make_unique<FakeGvCamera>(address, serial, lostPerThousand));
        std::string error;
        EXPECT_TRUE(cameras_.back()->start(&error)) << error;
        return *cameras_.back();
    }

    // Opens the port with the name and registers the recorder; (width, height), or (0, 0).
    std::pair<int, int> open(int port, const std::string& name) {
        int info[2] = {0, 0};
        if (driver_.openZeqPort(0, port, name.c_str(), info) != 1) {
            ADD_FAILURE() << "cannot open " << name << ": " << MessageLog::instance().all();
            return {0, 0};
        }
        EXPECT_EQ(driver_.setCompleteCallback(0, port, CompletionRecorder::callback), 1);
        return {info[0], info[1]};
    }

    // Sets the image size of the port and checks that it took.
    void resize(int port, int width, int height) {
        ASSERT_EQ(driver_.setProperty(0, port, "Width", width), 1) << MessageLog::instance().all();
        ASSERT_EQ(driver_.setProperty(0, port, "Height", height), 1);
        ASSERT_EQ(driver_.property(port, "Width"), width);
        ASSERT_EQ(driver_.property(port, "Height"), height);
    }

    // Every row of the port's current image.
    std::vector<uint8_t> image(int port) {
        const int width = driver_.property(port, "Width");
        const int height = driver_.property(port, "Height");
        const int bytes = driver_.property(port, "PixelSize") / 8;
        std::vector<uint8_t> pixels(static_cast<size_t>(width * height * bytes));
        for (int row = 0; row < height; ++row) {
            EXPECT_EQ(
                driver_.getZeqGrabRow(0, port, &pixels[static_cast<size_t>(row * width * bytes)],
                                      row, 0, width - 1),
                1);
        }
        return pixels;
    }

    // The simulator's image for a frame id, in the driver's layout.
    static std::vector<uint8_t> expected(int width, int height, int bytesPerPixel,
                                         uint64_t frameId) {
        std::vector<uint8_t> pixels;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < bytesPerPixel; ++k) pixels.push_back(fakePixel(x, y, frameId));
        return pixels;
    }

    // Grabs on the port and waits for one more completion call.
    bool grabOne(int port) {
        const size_t before = CompletionRecorder::instance().calls().size();
        if (driver_.doZeqGrab(0, port) != 1) return false;
        return CompletionRecorder::instance().waitForCalls(before + 1, std::chrono::seconds(10));
    }

    DriverLibrary driver_{"GenICamDriver.so"};
    std::vector<std::unique_ptr<FakeGvCamera>> cameras_;
};

}  // namespace pralix::test
