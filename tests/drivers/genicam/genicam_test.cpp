// GenICamDriver against GigE Vision camera simulators: discovery, grabs, properties, commands,
// two cameras, lost packets, and a camera that goes away and comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "genicam_fixture.h"

namespace pralix::test {
namespace {

using namespace std::chrono_literals;

TEST_F(GenICamTest, Discovery_ListsEveryCameraSortedAndStable) {
    // Started in the opposite order of their names, so the order cannot come from start order.
    startCamera("127.0.0.2", "PXB");
    startCamera("127.0.0.1", "PXA");
    EXPECT_EQ(driver_.getZeqMaxNoOfPorts(0), 32);
    const int count = driver_.getZeqNoOfSupportedCameras();
    const std::vector<std::string> names = driver_.names();
    ASSERT_EQ(static_cast<int>(names.size()), count);
    ASSERT_EQ(names, (std::vector<std::string>{"Aravis-Fake-PXA", "Aravis-Fake-PXB"}));
    EXPECT_EQ(driver_.getZeqNoOfSupportedCameras(), count);
    EXPECT_EQ(driver_.names(), names);
}

TEST_F(GenICamTest, Discovery_ListedNamesStayValidUntilTheNextListing) {
    startCamera("127.0.0.1", "PXA");
    startCamera("127.0.0.2", "PXB");
    const std::vector<std::string> expectedNames = {"Aravis-Fake-PXA", "Aravis-Fake-PXB"};
    ASSERT_EQ(driver_.getZeqNoOfSupportedCameras(), 2);
    const char** kept = driver_.getZeqCameraConfigNames();
    ASSERT_EQ(keptNames(kept), expectedNames);
    // New discoveries (one of them finding one camera less) and a finalize leave the list the
    // host holds alone.
    EXPECT_EQ(driver_.getZeqNoOfSupportedCameras(), 2);
    EXPECT_EQ(keptNames(kept), expectedNames);
    cameras_.back()->kill();
    EXPECT_EQ(driver_.getZeqNoOfSupportedCameras(), 1);
    EXPECT_EQ(keptNames(kept), expectedNames);
    driver_.finalize();
    EXPECT_EQ(keptNames(kept), expectedNames);
    ASSERT_EQ(driver_.initialize("/nonexistent", MessageLog::procedure), 1);
    // The next listing gives the names found last.
    EXPECT_EQ(keptNames(driver_.getZeqCameraConfigNames()),
              std::vector<std::string>{"Aravis-Fake-PXA"});
}

TEST_F(GenICamTest, Open_RefusesUnknownNamesBadPortsAndSecondOpens) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    int info[2] = {0, 0};
    EXPECT_EQ(driver_.openZeqPort(0, 1, "Aravis-Fake-NOSUCH", info), 0);
    EXPECT_GE(MessageLog::instance().count("Aravis-Fake-NOSUCH: cannot open the camera"), 1u);
    EXPECT_EQ(driver_.openZeqPort(0, -1, camera.deviceId().c_str(), info), 0);
    EXPECT_EQ(driver_.openZeqPort(0, 32, camera.deviceId().c_str(), info), 0);
    EXPECT_EQ(driver_.openZeqPort(0, 1, camera.deviceId().c_str(), nullptr), 0);
    ASSERT_EQ(driver_.openZeqPort(0, 1, camera.deviceId().c_str(), info), 1);
    EXPECT_EQ(info[0], 512);
    EXPECT_EQ(info[1], 512);
    EXPECT_EQ(driver_.openZeqPort(0, 1, camera.deviceId().c_str(), info), 0);
    EXPECT_EQ(driver_.openZeqPort(0, 2, camera.deviceId().c_str(), info), 0);
    EXPECT_GE(MessageLog::instance().count("open on port 1 already"), 1u);
    // Calls on ports that are not open do nothing.
    int value = 0;
    EXPECT_EQ(driver_.doZeqGrab(0, 3), 0);
    EXPECT_EQ(driver_.getProperty(0, 3, "Width", &value), 0);
    driver_.closeZeqPort(0, 1);
    driver_.closeZeqPort(0, 1);
    ASSERT_EQ(driver_.openZeqPort(0, 2, camera.deviceId().c_str(), info), 1);
}

struct FormatCase {
    const char* name;
    const char* format;  // the camera's pixel format
    int bitsPerPixel;
    bool swapRedBlue;  // the driver delivers B, G, R where the camera sends R, G, B
    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class GenICamFormat : public GenICamTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    // The image the driver should deliver for a frame, from the ramp Aravis delivered.
    std::vector<uint8_t> expectedFromRamp(int width, int height, uint64_t frameId) {
        return fromRamp(ramp_, width, height, frameId, GetParam().swapRedBlue);
    }
    std::vector<std::vector<uint8_t>> ramp_;
};

TEST_P(GenICamFormat, GrabbedRowsAreTheFrameAravisDelivered) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    const FormatCase& c = GetParam();
    ramp_ = captureRamp(camera.address(), c.format);
    ASSERT_EQ(ramp_[0].size(), static_cast<size_t>(c.bitsPerPixel / 8));
    open(0, camera.deviceId());
    ASSERT_EQ(driver_.setProperty(0, 0, "PixelSize", c.bitsPerPixel), 1)
        << MessageLog::instance().all();
    ASSERT_EQ(driver_.property(0, "PixelSize"), c.bitsPerPixel);
    resize(0, 96, 40);
    int low = 0, high = 0;
    ASSERT_EQ(driver_.getPropertyRange(0, 0, "PixelSize", &low, &high), 1);
    EXPECT_EQ(low, 8);
    EXPECT_EQ(high, 24);  // the simulator offers Mono8 and RGB8
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(grabOne(0)) << MessageLog::instance().all();
        const auto frameId = static_cast<uint64_t>(driver_.property(0, "FrameId"));
        EXPECT_EQ(image(0), expectedFromRamp(96, 40, frameId)) << "frame " << frameId;
    }
    // Parts of rows, and rows outside the image.
    const size_t bytes = static_cast<size_t>(c.bitsPerPixel / 8);
    std::vector<uint8_t> part(10 * bytes);
    ASSERT_EQ(driver_.getZeqGrabRow(0, 0, part.data(), 39, 86, 95), 1);
    const std::vector<uint8_t> whole = image(0);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + (39 * 96 + 86) * bytes));
    EXPECT_EQ(driver_.getZeqGrabRow(0, 0, part.data(), 40, 0, 0), 0);
    EXPECT_EQ(driver_.getZeqGrabRow(0, 0, part.data(), 0, 90, 96), 0);
    EXPECT_EQ(driver_.getZeqGrabRow(0, 0, part.data(), 0, 5, 4), 0);
    const std::vector<CompletionRecorder::Call> calls = CompletionRecorder::instance().calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].port, 0);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(Formats, GenICamFormat,
                         ::testing::Values(FormatCase{"Mono8", "Mono8", 8, false},
                                           FormatCase{"RGB8_as_BGR", "RGB8", 24, true}),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(GenICamTest, Properties_PassThroughToGenICamFeatures) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    // Integer, float (rounded) and boolean features.
    ASSERT_EQ(driver_.setProperty(0, 0, "GainRaw", 3), 1) << MessageLog::instance().all();
    EXPECT_EQ(driver_.property(0, "GainRaw"), 3);
    ASSERT_EQ(driver_.setProperty(0, 0, "ExposureTimeAbs", 12345), 1);
    EXPECT_EQ(driver_.property(0, "ExposureTimeAbs"), 12345);
    ASSERT_EQ(driver_.setProperty(0, 0, "TestBoolean", 1), 1);
    EXPECT_EQ(driver_.property(0, "TestBoolean"), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "TestBoolean", 0), 1);
    EXPECT_EQ(driver_.property(0, "TestBoolean"), 0);
    int low = -1, high = -1;
    ASSERT_EQ(driver_.getPropertyRange(0, 0, "Width", &low, &high), 1);
    EXPECT_GE(low, 1);
    EXPECT_EQ(high, 2048);
    // Unknown names and wrong kinds of feature: 0 and a message.
    EXPECT_EQ(driver_.property(0, "NoSuchFeature", -7), -7);
    EXPECT_EQ(driver_.setProperty(0, 0, "NoSuchFeature", 1), 0);
    EXPECT_EQ(driver_.getPropertyRange(0, 0, "NoSuchFeature", &low, &high), 0);
    EXPECT_GE(MessageLog::instance().count("the camera has no feature \"NoSuchFeature\""), 3u);
    EXPECT_EQ(driver_.property(0, "DeviceVendorName", -7), -7);
    EXPECT_GE(MessageLog::instance().count("is not an integer, float or boolean"), 1u);
    EXPECT_EQ(driver_.setProperty(0, 0, "FrameId", 1), 0);
    EXPECT_EQ(driver_.setProperty(0, 0, "Width", 5000), 0);
    EXPECT_EQ(driver_.property(0, "Width"), 512);
    // The port still grabs after the refusals.
    EXPECT_TRUE(grabOne(0));
}

TEST_F(GenICamTest, Commands_RunCommandFeaturesAndReadOrWriteStrings) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    EXPECT_EQ(driver_.command(0, "DeviceVendorName"), "Aravis");
    EXPECT_EQ(driver_.command(0, "TestStringReg", "value=hello camera"), "hello camera");
    EXPECT_EQ(driver_.command(0, "TestStringReg"), "hello camera");
    // A command feature: the software trigger fires one frame.
    const size_t before = CompletionRecorder::instance().calls().size();
    EXPECT_EQ(driver_.command(0, "TriggerSoftware"), "");
    EXPECT_TRUE(CompletionRecorder::instance().waitForCalls(before + 1));
    EXPECT_EQ(driver_.command(0, "NoSuchCommand"), "(failed)");
    EXPECT_EQ(driver_.command(0, "GainRaw"), "(failed)");
    EXPECT_EQ(driver_.command(0, "TestStringReg", "text"), "(failed)");
    EXPECT_EQ(driver_.command(0, "TriggerSoftware", "value=1"), "(failed)");
    char small[4];
    EXPECT_EQ(driver_.execCmd(0, 0, "DeviceVendorName", "", small, sizeof small), 0);
    EXPECT_GE(MessageLog::instance().count("does not fit 4 bytes"), 1u);
}

TEST_F(GenICamTest, Acquisition_ContinuousAndSingleFrameModes) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    resize(0, 32, 8);
    EXPECT_EQ(driver_.property(0, "SoftwareTrigger"), 1);
    // Free-running: images come without grabs.
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 1), 1);
    EXPECT_TRUE(CompletionRecorder::instance().waitForCalls(3)) << MessageLog::instance().all();
    EXPECT_EQ(driver_.doZeqGrab(0, 0), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 0), 1);
    EXPECT_EQ(driver_.setProperty(0, 0, "Continuous", 2), 0);
    // Without the software trigger each grab starts a single-frame acquisition.
    ASSERT_EQ(driver_.setProperty(0, 0, "SoftwareTrigger", 0), 1);
    EXPECT_EQ(driver_.property(0, "SoftwareTrigger"), 0);
    ASSERT_TRUE(grabOne(0)) << MessageLog::instance().all();
    const auto frameId = static_cast<uint64_t>(driver_.property(0, "FrameId"));
    EXPECT_EQ(image(0), expected(32, 8, 1, frameId));
}

TEST_F(GenICamTest, TwoCameras_GrabAtOnceFromTwoThreads) {
    FakeGvCamera& first = startCamera("127.0.0.1", "PXA");
    FakeGvCamera& second = startCamera("127.0.0.2", "PXB");
    open(4, first.deviceId());
    open(7, second.deviceId());
    resize(4, 64, 16);
    resize(7, 48, 24);
    constexpr int kGrabs = 5;
    std::atomic<int> failures{0};
    auto grabs = [&](int port) {
        for (int i = 0; i < kGrabs; ++i) {
            if (driver_.doZeqGrab(0, port) != 1) ++failures;
        }
    };
    std::thread a(grabs, 4);
    std::thread b(grabs, 7);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // A trigger that arrives while the previous frame is still being sent may be merged with
    // it by the camera: at least one image per port, each announced on its own port.
    EXPECT_TRUE(CompletionRecorder::instance().waitForCalls(2));
    bool seen4 = false, seen7 = false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!(seen4 && seen7) && std::chrono::steady_clock::now() < end) {
        for (const auto& call : CompletionRecorder::instance().calls()) {
            seen4 = seen4 || call.port == 4;
            seen7 = seen7 || call.port == 7;
            EXPECT_TRUE(call.port == 4 || call.port == 7);
        }
        if (!(seen4 && seen7))
            CompletionRecorder::instance().waitForCalls(
                CompletionRecorder::instance().calls().size() + 1, 100ms);
    }
    EXPECT_TRUE(seen4 && seen7);
    ASSERT_TRUE(grabOne(4));
    EXPECT_EQ(image(4), expected(64, 16, 1, static_cast<uint64_t>(driver_.property(4, "FrameId"))));
    ASSERT_TRUE(grabOne(7));
    EXPECT_EQ(image(7), expected(48, 24, 1, static_cast<uint64_t>(driver_.property(7, "FrameId"))));
}

// Checks every announced image inside its completion call, where no newer image can replace it.
struct AnnouncedImages {
    static inline DriverLibrary* driver = nullptr;
    static inline std::atomic<int> good{0};
    static inline std::atomic<int> broken{0};

    static void callback(int /*grabber*/, int port) {
        int width = 0, height = 0, frame = 0;
        driver->getProperty(0, port, "Width", &width);
        driver->getProperty(0, port, "Height", &height);
        driver->getProperty(0, port, "FrameId", &frame);
        std::vector<uint8_t> row(static_cast<size_t>(width));
        bool whole = true;
        for (int y = 0; y < height; ++y) {
            if (driver->getZeqGrabRow(0, port, row.data(), y, 0, width - 1) != 1) whole = false;
            for (int x = 0; x < width; ++x)
                whole = whole && row[static_cast<size_t>(x)] ==
                                     fakePixel(x, y, static_cast<uint64_t>(frame));
        }
        ++(whole ? good : broken);
    }
};

TEST_F(GenICamTest, LostPackets_IncompleteFramesAreNeverAnnounced) {
    // One packet in ten is lost: with about five data packets per frame, some frames arrive
    // whole and many do not.
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXL", 100);
    open(0, camera.deviceId());
    resize(0, 1024, 6);
    AnnouncedImages::driver = &driver_;
    AnnouncedImages::good = 0;
    AnnouncedImages::broken = 0;
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, AnnouncedImages::callback), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "AcquisitionFrameRate", 100), 1);
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 1), 1);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end &&
           (AnnouncedImages::good.load() < 5 || driver_.property(0, "IncompleteCount") < 5)) {
        MessageLog::instance().waitFor("is incomplete", 100ms);
    }
    ASSERT_EQ(driver_.setProperty(0, 0, "Continuous", 0), 1);
    EXPECT_GE(AnnouncedImages::good.load(), 5);
    EXPECT_EQ(AnnouncedImages::broken.load(), 0);
    EXPECT_GE(driver_.property(0, "IncompleteCount"), 5);
    EXPECT_GE(MessageLog::instance().count("is incomplete (missing packets) and is not announced"),
              1u);
    EXPECT_EQ(driver_.property(0, "CompleteCount"), AnnouncedImages::good.load());
}

TEST_F(GenICamTest, LostCamera_GrabFailsWithAMessageAndWorksAgainWhenItIsBack) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    resize(0, 64, 8);
    ASSERT_TRUE(grabOne(0));
    const size_t announced = CompletionRecorder::instance().calls().size();
    camera.kill();
    // The trigger cannot reach the camera: no image, result 0, a message.
    EXPECT_EQ(driver_.doZeqGrab(0, 0), 0);
    EXPECT_GE(MessageLog::instance().count("the grab failed"), 1u) << MessageLog::instance().all();
    // While it is away every grab fails (after trying to reopen it).
    EXPECT_EQ(driver_.doZeqGrab(0, 0), 0);
    EXPECT_EQ(CompletionRecorder::instance().calls().size(), announced);
    int value = 0;
    EXPECT_EQ(driver_.getProperty(0, 0, "Width", &value), 1);  // the port's own values stay
    EXPECT_EQ(value, 64);
    // The same camera comes back: the port opens it again with its size and format.
    std::string error;
    ASSERT_TRUE(camera.start(&error)) << error;
    ASSERT_TRUE(grabOne(0)) << MessageLog::instance().all();
    EXPECT_GE(MessageLog::instance().count("the camera answers again"), 1u);
    EXPECT_EQ(image(0), expected(64, 8, 1, static_cast<uint64_t>(driver_.property(0, "FrameId"))));
}

// Seconds that a call takes.
template <typename Call>
double secondsOf(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The number of threads of the test process.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

TEST_F(GenICamTest, LostCamera_LaterCallsCloseAndFinalizeDoNotWaitForIt) {
    FakeGvCamera& first = startCamera("127.0.0.1", "PXA");
    FakeGvCamera& second = startCamera("127.0.0.2", "PXB");
    // The threads that GLib and Aravis keep once a camera was open, counted after a port that
    // was opened, has grabbed and was closed again.
    open(0, first.deviceId());
    ASSERT_TRUE(grabOne(0));
    driver_.closeZeqPort(0, 0);
    const int lasting = threadCount();
    open(0, first.deviceId());
    open(1, second.deviceId());
    resize(0, 64, 8);
    resize(1, 64, 8);
    ASSERT_TRUE(grabOne(0));
    ASSERT_TRUE(grabOne(1));
    first.kill();
    second.kill();
    // The first failed exchange marks the camera lost; a later call only looks for it again
    // (one discovery), and closing it leaves its teardown to the driver.
    EXPECT_EQ(driver_.doZeqGrab(0, 0), 0);
    int result = -1;
    EXPECT_LT(secondsOf([&] { result = driver_.doZeqGrab(0, 0); }), 3.0);
    EXPECT_EQ(result, 0);
    EXPECT_LT(secondsOf([&] { driver_.closeZeqPort(0, 0); }), 3.0);
    // The second camera vanished without any call noticing it.
    EXPECT_LT(secondsOf([&] { driver_.finalize(); }), 3.0);
    // The same cameras come back and open again.
    ASSERT_EQ(driver_.initialize("/nonexistent", MessageLog::procedure), 1);
    std::string error;
    ASSERT_TRUE(first.start(&error)) << error;
    ASSERT_TRUE(second.start(&error)) << error;
    open(2, first.deviceId());
    open(3, second.deviceId());
    EXPECT_TRUE(grabOne(2)) << MessageLog::instance().all();
    EXPECT_TRUE(grabOne(3)) << MessageLog::instance().all();
    // The teardowns of the lost connections go on after finalize; the test waits for them
    // (they end by themselves), since the leak checker of the ASan build fails on threads
    // that still run when the process ends.
    driver_.finalize();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (threadCount() > lasting && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
}

// A host that closes the port from inside its completion call.
struct ClosingHost {
    static inline DriverLibrary* driver = nullptr;
    static inline std::atomic<int> calls{0};
    static void callback(int grabber, int port) {
        ++calls;
        driver->closeZeqPort(grabber, port);
        CompletionRecorder::callback(grabber, port);
    }
};

TEST_F(GenICamTest, Close_FromInsideTheCompletionCallThenReopen) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    ClosingHost::driver = &driver_;
    ClosingHost::calls = 0;
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, ClosingHost::callback), 1);
    ASSERT_EQ(driver_.doZeqGrab(0, 0), 1);
    ASSERT_TRUE(CompletionRecorder::instance().waitForCalls(1));
    EXPECT_EQ(ClosingHost::calls.load(), 1);
    EXPECT_EQ(driver_.doZeqGrab(0, 0), 0);  // closed
    // The camera is free again once the retired port is freed by the next open.
    open(1, camera.deviceId());
    EXPECT_TRUE(grabOne(1));
}

// A host that closes the port from inside its completion call and opens the same camera on
// another port there.
struct ReopeningHost {
    static inline DriverLibrary* driver = nullptr;
    static inline std::string name;
    static inline std::atomic<int> result{-1};
    static inline std::atomic<double> seconds{0};
    static void callback(int grabber, int port) {
        driver->closeZeqPort(grabber, port);
        int info[2] = {0, 0};
        const auto start = std::chrono::steady_clock::now();
        result = driver->openZeqPort(grabber, port + 1, name.c_str(), info);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        CompletionRecorder::callback(grabber, port);
    }
};

TEST_F(GenICamTest, Close_AndReopenInsideTheCompletionCallIsRefusedAtOnce) {
    FakeGvCamera& camera = startCamera("127.0.0.1", "PXA");
    open(0, camera.deviceId());
    ReopeningHost::driver = &driver_;
    ReopeningHost::name = camera.deviceId();
    ReopeningHost::result = -1;
    ASSERT_EQ(driver_.setCompleteCallback(0, 0, ReopeningHost::callback), 1);
    ASSERT_EQ(driver_.doZeqGrab(0, 0), 1);
    ASSERT_TRUE(CompletionRecorder::instance().waitForCalls(1, 20s));
    EXPECT_EQ(ReopeningHost::result.load(), 0);
    EXPECT_LT(ReopeningHost::seconds.load(), 1.0);
    EXPECT_GE(MessageLog::instance().count("was closed inside a completion call"), 1u)
        << MessageLog::instance().all();
    EXPECT_EQ(driver_.doZeqGrab(0, 1), 0);
    // Outside the completion call the camera opens again.
    open(1, camera.deviceId());
    EXPECT_TRUE(grabOne(1)) << MessageLog::instance().all();
}

}  // namespace
}  // namespace pralix::test
