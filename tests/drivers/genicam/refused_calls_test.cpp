// GenICamDriver against the GigE Vision camera simulator: a call the driver refuses leaves the
// camera, the port's image and the next image as they were; features are written and read only
// as their access mode allows; ports resized while images stream, and ports that close each
// other from inside their completion calls.
#include <arv.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "genicam_fixture.h"

namespace pralix::test {
namespace {

using namespace std::chrono_literals;

// PFNC values of the simulator's formats that the driver does not deliver.
constexpr int kMono16 = 0x01100007;
constexpr int kBayerRG8 = 0x01080009;

// Every feature of the simulator that can be read, read through the port: the driver's own
// properties, the integer, float, boolean and enumeration features, and the string features.
// Features that change by themselves (none in the simulator besides the frame data) are left
// out.
using Snapshot = std::map<std::string, std::string>;

class GenICamRefusal : public GenICamTest {
protected:
    Snapshot snapshot(int port) {
        static const char* const kNumbers[] = {
            "Width", "Height", "PixelSize", "Continuous", "SoftwareTrigger",
            // the camera's own (Width and Height above are the port's values; the camera's own
            // are read through their registers)
            "WidthRegister", "HeightRegister", "PixelFormat", "OffsetX", "OffsetY",
            "BinningHorizontal", "BinningVertical", "SensorWidth", "SensorHeight", "PayloadSize",
            "AcquisitionMode", "AcquisitionFrameRate", "AcquisitionFramePeriod", "TriggerSelector",
            "TriggerMode", "TriggerSource", "TriggerActivation", "ExposureTimeAbs", "GainRaw",
            "GainAuto", "TLParamsLocked", "TestBoolean", "TestRegister"};
        static const char* const kStrings[] = {"DeviceVendorName",       "DeviceModelName",
                                               "DeviceManufacturerInfo", "DeviceID",
                                               "DeviceVersion",          "TestStringReg"};
        Snapshot values;
        for (const char* name : kNumbers) {
            int value = 0;
            values[name] = driver_.getProperty(0, port, name, &value) == 1 ? std::to_string(value)
                                                                           : "(unreadable)";
        }
        for (const char* name : kStrings) values[name] = driver_.command(port, name);
        return values;
    }

    // Grabs one image and checks that it is the simulator's image at the size and pixel size the
    // port had before (from ramp_ when a test captured one), and that it was counted as
    // complete.
    void expectNextImage(int port, int width, int height, int bitsPerPixel) {
        const int incomplete = driver_.property(port, "IncompleteCount");
        ASSERT_TRUE(grabOne(port)) << MessageLog::instance().all();
        EXPECT_EQ(driver_.property(port, "Width"), width);
        EXPECT_EQ(driver_.property(port, "Height"), height);
        EXPECT_EQ(driver_.property(port, "PixelSize"), bitsPerPixel);
        const auto frameId = static_cast<uint64_t>(driver_.property(port, "FrameId"));
        EXPECT_EQ(image(port), ramp_.empty() ? expected(width, height, bitsPerPixel / 8, frameId)
                                             : fromRamp(ramp_, width, height, frameId, swap_));
        EXPECT_EQ(driver_.property(port, "IncompleteCount"), incomplete)
            << MessageLog::instance().all();
    }

    std::vector<std::vector<uint8_t>> ramp_;
    bool swap_ = false;  // the camera sends RGB, which the driver delivers as BGR
};

// A host that changes a property from inside its first completion call.
struct ChangingHost {
    static inline DriverLibrary* driver = nullptr;
    static inline const char* name = nullptr;
    static inline int value = 0;
    static inline std::atomic<int> result{-1};
    static void callback(int grabber, int port) {
        int expected = -1;
        if (result.load() == -1) {
            const int r = driver->setProperty(grabber, port, name, value);
            result.compare_exchange_strong(expected, r);
        }
        CompletionRecorder::callback(grabber, port);
    }
};

struct GrowCase {
    const char* name;
    int value;
    friend void PrintTo(const GrowCase& c, std::ostream* os) { *os << c.name << "=" << c.value; }
};

class GenICamGrowInsideCallback : public GenICamRefusal,
                                  public ::testing::WithParamInterface<GrowCase> {};

TEST_P(GenICamGrowInsideCallback, RefusedAndTheCameraAndNextImageStayAsTheyWere) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    // At the camera's full 512 x 512 Mono8 the stream's buffers hold no larger image.
    open(0, camera.deviceId());
    ASSERT_TRUE(grabOne(0));
    const Snapshot before = snapshot(0);
    ChangingHost::driver = &driver_;
    ChangingHost::name = GetParam().name;
    ChangingHost::value = GetParam().value;
    ChangingHost::result = -1;
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, ChangingHost::callback), 1);
    ASSERT_TRUE(grabOne(0));
    EXPECT_EQ(ChangingHost::result.load(), 0);
    EXPECT_GE(MessageLog::instance().count("cannot grow from inside its own completion call"), 1u);
    EXPECT_EQ(snapshot(0), before);
    expectNextImage(0, 512, 512, 8);
    // Outside the completion call the same change is made.
    ASSERT_EQ(driver_.setProperty(0, 0, GetParam().name, GetParam().value), 1)
        << MessageLog::instance().all();
    EXPECT_EQ(driver_.property(0, GetParam().name), GetParam().value);
    ASSERT_TRUE(grabOne(0)) << MessageLog::instance().all();
}

INSTANTIATE_TEST_SUITE_P(Grow, GenICamGrowInsideCallback,
                         ::testing::Values(GrowCase{"Width", 1024}, GrowCase{"Height", 1024},
                                           GrowCase{"PixelSize", 24},
                                           // through the camera's own features
                                           GrowCase{"WidthRegister", 1024},
                                           GrowCase{"PixelFormat", 0x02180014}),  // RGB8
                         [](const auto& tested) { return std::string(tested.param.name); });

struct FormatRefusal {
    const char* name;
    const char* before;  // the camera's pixel format before, which the port takes at its open
    int bitsPerPixel;    // its pixel size
    int format;          // the pixel format written to the camera
    friend void PrintTo(const FormatRefusal& c, std::ostream* os) { *os << c.name; }
};

class GenICamRefusedFormat : public GenICamRefusal,
                             public ::testing::WithParamInterface<FormatRefusal> {};

TEST_P(GenICamRefusedFormat, IsRolledBackOnTheCamera) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    ramp_ = captureRamp(camera.address(), GetParam().before);
    swap_ = GetParam().bitsPerPixel == 24;
    open(0, camera.deviceId());
    ASSERT_EQ(driver_.property(0, "PixelSize"), GetParam().bitsPerPixel);
    resize(0, 48, 8);
    const Snapshot before = snapshot(0);
    EXPECT_EQ(driver_.setProperty(0, 0, "PixelFormat", GetParam().format), 0);
    EXPECT_GE(MessageLog::instance().count("is not Mono8 or an 8-bit colour format"), 1u);
    EXPECT_EQ(snapshot(0), before);
    expectNextImage(0, 48, 8, GetParam().bitsPerPixel);
    // The port's own pixel size is a no-op now and still delivers.
    EXPECT_EQ(driver_.setProperty(0, 0, "PixelSize", GetParam().bitsPerPixel), 1);
    expectNextImage(0, 48, 8, GetParam().bitsPerPixel);
}

INSTANTIATE_TEST_SUITE_P(Formats, GenICamRefusedFormat,
                         ::testing::Values(FormatRefusal{"Mono8_to_Mono16", "Mono8", 8, kMono16},
                                           FormatRefusal{"RGB8_to_BayerRG8", "RGB8", 24,
                                                         kBayerRG8}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(GenICamRefusal, PixelSize_SizesWithoutAFormatAreRefused) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    resize(0, 40, 8);
    const Snapshot before = snapshot(0);
    // The simulator offers Mono8 and RGB8: no pixel format has any of these sizes.
    for (const int bits : {0, -8, 7, 16, 32}) {
        EXPECT_EQ(driver_.setProperty(0, 0, "PixelSize", bits), 0) << bits;
        EXPECT_EQ(driver_.property(0, "PixelSize"), 8) << bits;
    }
    EXPECT_GE(MessageLog::instance().count("offers no accepted pixel format of 0 bits"), 1u)
        << MessageLog::instance().all();
    EXPECT_EQ(snapshot(0), before);
    expectNextImage(0, 40, 8, 8);
}

TEST_F(GenICamRefusal, AccessModes_ReadOnlyNotWrittenWriteOnlyNotRead) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    resize(0, 40, 8);
    const Snapshot before = snapshot(0);
    ASSERT_NE(before.at("DeviceID"), "(failed)");
    ASSERT_NE(before.at("SensorWidth"), "(unreadable)");
    // Writes of read-only features: strings, integers, registers, a computed value.
    EXPECT_EQ(driver_.command(0, "DeviceID", "value=XX"), "(failed)");
    EXPECT_EQ(driver_.command(0, "DeviceVendorName", "value=XX"), "(failed)");
    EXPECT_EQ(driver_.setProperty(0, 0, "SensorWidth", 100), 0);
    EXPECT_EQ(driver_.setProperty(0, 0, "SensorHeightRegister", 100), 0);
    EXPECT_EQ(driver_.setProperty(0, 0, "PayloadSize", 100), 0);
    EXPECT_EQ(MessageLog::instance().count("can only be read"), 5u) << MessageLog::instance().all();
    EXPECT_GE(MessageLog::instance().count("feature \"DeviceID\" can only be read"), 1u);
    // Reads of write-only features (registers behind commands).
    int value = -7;
    EXPECT_EQ(driver_.getProperty(0, 0, "TriggerSoftwareCommandRegister", &value), 0);
    EXPECT_EQ(driver_.getProperty(0, 0, "AcquisitionCommandRegister", &value), 0);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(MessageLog::instance().count("can only be written"), 2u)
        << MessageLog::instance().all();
    EXPECT_EQ(snapshot(0), before);
    // Write-only command features still run, and read-write features are still written.
    const size_t calls = CompletionRecorder::instance().calls().size();
    EXPECT_EQ(driver_.command(0, "TriggerSoftware"), "");
    EXPECT_TRUE(CompletionRecorder::instance().waitForCalls(calls + 1));
    EXPECT_EQ(driver_.command(0, "TestStringReg", "value=written"), "written");
    EXPECT_EQ(driver_.setProperty(0, 0, "TestBoolean", 1), 1);
    EXPECT_EQ(driver_.property(0, "TestBoolean"), 1);
    expectNextImage(0, 40, 8, 8);
}

// Checks inside each completion call that the announced image is whole and has the size the
// port reports. Another thread resizes the port meanwhile: an image read after a resize is
// gone (its rows cannot be read), but rows that are read belong to the size the port reports.
struct SizeCheckingHost {
    static inline DriverLibrary* driver = nullptr;
    static inline std::atomic<int> whole{0};
    static inline std::atomic<int> broken{0};
    static void callback(int /*grabber*/, int port) {
        int width = 0, height = 0, frame = 0;
        driver->getProperty(0, port, "Width", &width);
        driver->getProperty(0, port, "Height", &height);
        driver->getProperty(0, port, "FrameId", &frame);
        std::vector<uint8_t> row(static_cast<size_t>(width));
        bool read = true, right = true;
        for (int y = 0; y < height && read; ++y) {
            read = driver->getZeqGrabRow(0, port, row.data(), y, 0, width - 1) == 1;
            for (int x = 0; x < width && read; ++x)
                right = right && row[static_cast<size_t>(x)] ==
                                     fakePixel(x, y, static_cast<uint64_t>(frame));
        }
        if (read) ++(right ? whole : broken);
    }
};

TEST_F(GenICamRefusal, Resize_WhileImagesStreamOnlyWholeImagesOfThePortsSizeAreAnnounced) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    resize(0, 160, 24);
    SizeCheckingHost::driver = &driver_;
    SizeCheckingHost::whole = 0;
    SizeCheckingHost::broken = 0;
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, SizeCheckingHost::callback), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "AcquisitionFrameRate", 100), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 1), 1);
    // Alternately larger and smaller images (never larger than the first, so the stream's
    // buffers stay), each size given time for a few frames.
    const int sizes[][2] = {{160, 24}, {64, 8}, {128, 16}, {32, 4}};
    for (int i = 0; i < 40; ++i) {
        const int* size = sizes[i % 4];
        ASSERT_EQ(driver_.setProperty(0, 0, "Width", size[0]), 1) << MessageLog::instance().all();
        ASSERT_EQ(driver_.setProperty(0, 0, "Height", size[1]), 1);
        std::this_thread::sleep_for(15ms);
    }
    // On a busy machine few images may have come meanwhile: some more at the last size.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (SizeCheckingHost::whole.load() < 5 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 0), 1);
    EXPECT_EQ(SizeCheckingHost::broken.load(), 0);
    EXPECT_GE(SizeCheckingHost::whole.load(), 5);
}

// A host whose first completion call waits a little and then shrinks the image, while another
// thread of the host enlarges it past the stream's buffers.
struct ShrinkingHost {
    static inline DriverLibrary* driver = nullptr;
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool inside = false;
    static inline std::atomic<int> result{-1};
    static void callback(int grabber, int port) {
        bool first = false;
        {
            std::lock_guard<std::mutex> hold(mutex);
            first = !inside;
            inside = true;
        }
        if (first) {
            changed.notify_all();
            std::this_thread::sleep_for(100ms);
            result = driver->setProperty(grabber, port, "Width", 100);
        }
        CompletionRecorder::callback(grabber, port);
    }
};

TEST_F(GenICamRefusal, Resize_EnlargementAndShrinkFromTheCallbackLeaveCameraAndPortAgreed) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    ShrinkingHost::driver = &driver_;
    ShrinkingHost::inside = false;
    ShrinkingHost::result = -1;
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, ShrinkingHost::callback), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 1), 1);
    {
        std::unique_lock<std::mutex> hold(ShrinkingHost::mutex);
        ASSERT_TRUE(
            ShrinkingHost::changed.wait_for(hold, 10s, [] { return ShrinkingHost::inside; }));
    }
    const int enlarged = driver_.setProperty(0, 0, "Width", 1024);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (ShrinkingHost::result.load() == -1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    const int shrunk = ShrinkingHost::result.load();
    ASSERT_NE(shrunk, -1) << "the completion call did not return";
    // Whichever call won, the port has its size and the camera the port's; the other call
    // reports that its size did not take.
    const int width = driver_.property(0, "Width");
    EXPECT_EQ(driver_.property(0, "WidthRegister"), width) << MessageLog::instance().all();
    EXPECT_TRUE((width == 1024 && enlarged == 1) || (width == 100 && shrunk == 1)) << width;
    EXPECT_FALSE(enlarged == 1 && shrunk == 1 && width != 1024)
        << "both calls returned 1, the earlier one's size is lost";
    // Images of that size keep coming.
    const size_t calls = CompletionRecorder::instance().calls().size();
    EXPECT_TRUE(CompletionRecorder::instance().waitForCalls(calls + 3, 10s))
        << MessageLog::instance().all();
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 0), 1);
}

// Two hosts' callbacks, each calling action on the other's port once both are inside their
// completion calls (each port's first completion only).
struct CrossCallingHosts {
    static inline std::function<int(int grabber, int otherPort)> action;
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline int inside = 0;
    static inline int returned = 0;
    static inline int results[2] = {-1, -1};
    static inline bool done[2] = {false, false};

    static void start(std::function<int(int, int)> call) {
        std::lock_guard<std::mutex> hold(mutex);
        action = std::move(call);
        inside = returned = 0;
        results[0] = results[1] = -1;
        done[0] = done[1] = false;
    }

    static void callback(int grabber, int port) {
        const int self = port == 0 ? 0 : 1;
        {
            std::unique_lock<std::mutex> hold(mutex);
            if (done[self]) return;
            done[self] = true;
            ++inside;
            changed.notify_all();
            changed.wait_for(hold, 5s, [] { return inside == 2; });
        }
        const int result = action(grabber, 1 - port);
        std::lock_guard<std::mutex> hold(mutex);
        results[self] = result;
        ++returned;
        changed.notify_all();
    }

    // Both callbacks inside their completion calls within the time.
    static bool bothInside(std::unique_lock<std::mutex>& hold, std::chrono::seconds time) {
        return changed.wait_for(hold, time, [] { return inside == 2; });
    }
    // Both calls returned within the time.
    static bool bothReturned(std::unique_lock<std::mutex>& hold, std::chrono::seconds time) {
        return changed.wait_for(hold, time, [] { return returned == 2; });
    }
};

// Ends the test program when the driver hangs: the process cannot be torn down normally then,
// and a hang must end as a failure.
void endIfStuck(bool stuck, const char* what) {
    if (!stuck) return;
    ADD_FAILURE() << what;
    std::fprintf(stderr, "%s: the driver hangs; ending the test program\n", what);
    std::fflush(nullptr);
    std::_Exit(1);
}

TEST_F(GenICamRefusal, Resize_TwoCallbacksEnlargingEachOthersImageAreRefusedAndNothingHangs) {
    FakeGvCamera& first = startCamera("127.0.0.1", "PXA");
    FakeGvCamera& second = startCamera("127.0.0.2", "PXB");
    open(0, first.deviceId());
    open(1, second.deviceId());
    // Enlarging the other's image past its stream buffers.
    CrossCallingHosts::start([this](int grabber, int other) {
        return driver_.setProperty(grabber, other, "Width", 1024);
    });
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, CrossCallingHosts::callback), 1);
    ASSERT_EQ(driver_.setCompleteCallback(0, 1, CrossCallingHosts::callback), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 1), 1);
    ASSERT_EQ(driver_.setProperty(0, 1, "Continuous", 1), 1);
    {
        std::unique_lock<std::mutex> hold(CrossCallingHosts::mutex);
        ASSERT_TRUE(CrossCallingHosts::bothInside(hold, 10s));
        endIfStuck(!CrossCallingHosts::bothReturned(hold, 20s),
                   "the two completion calls block each other");
        // Stopping the other port's stream thread from a completion call is refused.
        EXPECT_EQ(CrossCallingHosts::results[0], 0);
        EXPECT_EQ(CrossCallingHosts::results[1], 0);
    }
    EXPECT_GE(MessageLog::instance().count("cannot grow past its stream buffers"), 2u)
        << MessageLog::instance().all();
    for (int port : {0, 1}) {
        EXPECT_EQ(driver_.property(port, "Width"), 512);
        EXPECT_EQ(driver_.property(port, "WidthRegister"), 512);
    }
    // Both ports still deliver, and the host itself can enlarge them.
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, CompletionRecorder::callback), 1);
    ASSERT_EQ(driver_.setCompleteCallback(0, 1, CompletionRecorder::callback), 1);
    std::thread closing;
    std::atomic<bool> closed{false};
    for (int port : {0, 1}) {
        ASSERT_EQ(driver_.setProperty(0, port, "Width", 1024), 1) << MessageLog::instance().all();
        const size_t calls = CompletionRecorder::instance().calls().size();
        EXPECT_TRUE(CompletionRecorder::instance().waitForCalls(calls + 2));
    }
    closing = std::thread([&] {
        driver_.closeZeqPort(0, 0);
        driver_.closeZeqPort(0, 1);
        closed = true;
    });
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!closed.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    endIfStuck(!closed.load(), "closeZeqPort");
    closing.join();
}

TEST_F(GenICamRefusal, Close_TwoPortsCloseEachOtherFromInsideTheirCompletionCalls) {
    FakeGvCamera& first = startCamera("127.0.0.1", "PXA");
    FakeGvCamera& second = startCamera("127.0.0.2", "PXB");
    open(0, first.deviceId());
    open(1, second.deviceId());
    resize(0, 32, 8);
    resize(1, 32, 8);
    // Closing the other's port.
    CrossCallingHosts::start([this](int grabber, int other) {
        driver_.closeZeqPort(grabber, other);
        return 1;
    });
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, CrossCallingHosts::callback), 1);
    ASSERT_EQ(driver_.setCompleteCallback(0, 1, CrossCallingHosts::callback), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 1), 1);
    ASSERT_EQ(driver_.setProperty(0, 1, "Continuous", 1), 1);
    {
        std::unique_lock<std::mutex> hold(CrossCallingHosts::mutex);
        ASSERT_TRUE(CrossCallingHosts::bothInside(hold, 10s));
        // Each close returns: neither stream thread waits for the other.
        ASSERT_TRUE(CrossCallingHosts::bothReturned(hold, 10s))
            << "the two completion calls block each other";
    }
    EXPECT_EQ(driver_.doZeqGrab(0, 0), 0);
    EXPECT_EQ(driver_.doZeqGrab(0, 1), 0);
    // Both cameras are free again: the closed ports are freed by the next open.
    open(2, first.deviceId());
    open(3, second.deviceId());
    EXPECT_TRUE(grabOne(2));
    EXPECT_TRUE(grabOne(3));
}

}  // namespace
}  // namespace pralix::test
