// A host calls Mosaicor from inside its completion callbacks: each of the sixteen exported
// functions, from each kind of completion call (an assembled image completed on a camera's
// worker, a partial image delivered by the grab timeout on the timer's thread, "trig" on the
// host's own thread, a member image passed on to its pass-through port), with threaded SimCam
// cameras. A watchdog ends the test program when a call has not returned within 2 seconds.
// Also: the port entries read by routed calls while another thread opens and closes the ports,
// two host threads opening one port at once, and a synchronous driver triggered again from each
// completion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "message_recorder.h"
#include "mosaicor_fixture.h"

namespace pralix::test {
namespace {

constexpr int kScannerPort = 9;
constexpr auto kWatchdogLimit = std::chrono::seconds(2);

// Cameras "A" and "B" (16 x 8) on ports 1 and 2 run on SimCam's threads; "C" goes on port 5 when
// a call opens it; "D" (32 x 16) replaces "A" on port 1 to make the scanner refuse its images.
const char* const kCameras =
    "[SimCam]\nCameras=4\nPorts=16\nLogRows=0\n"
    "[Camera1]\nName=A\nWidth=16\nHeight=8\nSeed=1\n"
    "[Camera2]\nName=B\nWidth=16\nHeight=8\nSeed=2\n"
    "[Camera3]\nName=C\nWidth=16\nHeight=8\nSeed=3\n"
    "[Camera4]\nName=D\nWidth=32\nHeight=16\nSeed=4\n";

// Two calibration sets per camera, resampled by the recording stand-in, which fills each output
// with its resampler's number: set 0 gives 12 x 6 cells, set 1 gives 8 x 4 cells whose byte is
// one more than set 0's (the sets of a camera are created one after the other).
const char* const kScanners =
    "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=RecordingPlugin.dll\n"
    "FilterDLL=RecordingPlugin.dll\n"
    "[Scanner0001]\nCameras=2\nScans=2\nMinScans=1\nPassThru=-\nThreaded=1\nPitch_x=1\n"
    "Pitch_y=1\n"
    "[Scanner0001.Camera1]\nPort=1\nCalibFile=set0.cal\nSize_x=6\nSize_y=12\nPrefilter=ref.pgm\n"
    "[Scanner0001.Camera1.Calib1]\nCalibFile=set1.cal\nSize_x=4\nSize_y=8\n"
    "[Scanner0001.Camera2]\nPort=2\nCalibFile=set0.cal\nSize_x=6\nSize_y=12\n"
    "[Scanner0001.Camera2.Calib1]\nCalibFile=set1.cal\nSize_x=4\nSize_y=8\n"
    "[Scanner0002]\nCameras=1\n[Scanner0002.Camera1]\nPort=2\n";

// The kinds of completion call.
enum class Kind { Worker, Timeout, Trig, PassThrough };

const char* kindName(Kind kind) {
    switch (kind) {
        case Kind::Worker: return "Worker";
        case Kind::Timeout: return "Timeout";
        case Kind::Trig: return "Trig";
        case Kind::PassThrough: return "PassThrough";
    }
    return "";
}

// The host: records the assembled images of the scanner port, and when armed runs one call
// from inside the next completion of the armed port.
class ReentrantHost {
public:
    using Call = std::function<int(const DriverLibrary&, int grabber, int port)>;

    static ReentrantHost& instance() {
        static ReentrantHost host;
        return host;
    }
    static void callback(int grabber, int port) { instance().complete(grabber, port); }

    void reset(const DriverLibrary* mosaicor) {
        std::lock_guard<std::mutex> hold(mutex_);
        mosaicor_ = mosaicor;
        armedPort_ = -1;
        fired_ = false;
        returned_ = false;
        result_ = 0;
        images_.clear();
    }
    void arm(int port, Call call) {
        std::lock_guard<std::mutex> hold(mutex_);
        call_ = std::move(call);
        fired_ = false;
        returned_ = false;
        armedPort_ = port;
    }
    // Waits at most 10 s for the armed call to start, then (the watchdog) at most 2 s for it to
    // return; a call that does not return ends the program, since its thread cannot be freed.
    std::optional<int> waitForCall(const std::string& what) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!changed_.wait_for(hold, std::chrono::seconds(10), [&] { return fired_; }))
            return std::nullopt;
        if (!changed_.wait_for(hold, kWatchdogLimit, [&] { return returned_; })) {
            std::fprintf(stderr, "watchdog: %s did not return within 2 s\n", what.c_str());
            std::fflush(stderr);
            std::_Exit(3);
        }
        return result_;
    }
    struct Image {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> bytes;
    };
    std::vector<Image> images() {
        std::lock_guard<std::mutex> hold(mutex_);
        return images_;
    }
    bool waitForImages(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return images_.size() >= count; });
    }

private:
    void complete(int grabber, int port) {
        const DriverLibrary* mosaicor = nullptr;
        Call call;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            mosaicor = mosaicor_;
            if (port == armedPort_ && !fired_) {
                fired_ = true;
                call = call_;
            }
        }
        if (mosaicor == nullptr) return;
        if (port == kScannerPort) record(*mosaicor, grabber, port);
        changed_.notify_all();
        if (!call) return;
        if (port == kScannerPort) {
            // Images keep coming meanwhile: the cameras' next images are processed by their
            // workers, which then wait for the scanner's lock that this callback holds.
            mosaicor->doZeqGrab(0, kScannerPort);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const int result = call(*mosaicor, grabber, port);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            result_ = result;
            returned_ = true;
        }
        changed_.notify_all();
    }
    // The assembled image as it stands in the completion call.
    void record(const DriverLibrary& mosaicor, int grabber, int port) {
        Image image;
        mosaicor.getProperty(grabber, port, "Width", &image.width);
        mosaicor.getProperty(grabber, port, "Height", &image.height);
        image.bytes.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
        for (int r = 0; r < image.height; ++r)
            mosaicor.getZeqGrabRow(grabber, port, image.bytes.data() + r * image.width, r, 0,
                                   image.width - 1);
        std::lock_guard<std::mutex> hold(mutex_);
        images_.push_back(std::move(image));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const DriverLibrary* mosaicor_ = nullptr;
    int armedPort_ = -1;
    Call call_;
    bool fired_ = false;
    bool returned_ = false;
    int result_ = 0;
    std::vector<Image> images_;
};

// One call made from inside a callback, and what it must return (nothing: any result).
struct ReentryCall {
    const char* name;
    ReentrantHost::Call call;
    std::optional<int> result;
};

std::string systemFolder;  // of the running test, for initialize

const ReentryCall kCalls[] = {
    {"initialize",
     [](const DriverLibrary& m, int, int) {
         return m.initialize(systemFolder.c_str(), &MessageRecorder::procedure);
     },
     1},
    // It would destroy the running scanner and wait for the calling thread: refused.
    {"finalize", [](const DriverLibrary& m, int, int) { return m.finalize(); }, 0},
    {"configureCamera",
     [](const DriverLibrary& m, int, int) { return m.configureCamera(nullptr, "Scanner0001"); }, 1},
    {"getZeqMaxNoOfPorts", [](const DriverLibrary& m, int, int) { return m.getZeqMaxNoOfPorts(0); },
     22},
    {"getZeqNoOfSupportedCameras",
     [](const DriverLibrary& m, int, int) { return m.getZeqNoOfSupportedCameras(); }, 10},
    {"getZeqCameraConfigNames",
     [](const DriverLibrary& m, int, int) {
         const char** names = m.getZeqCameraConfigNames();
         return names != nullptr && std::string(names[4]) == "Scanner0001" ? 1 : 0;
     },
     1},
    {"openZeqPortPassThrough",
     [](const DriverLibrary& m, int, int) {
         int info[2];
         return m.openZeqPort(0, 5, "C", info);
     },
     1},
    {"openZeqPortScanner",
     [](const DriverLibrary& m, int, int) {
         int info[2];
         return m.openZeqPort(0, 10, "Scanner0002", info);
     },
     1},
    {"closeZeqPortOwnScanner",
     [](const DriverLibrary& m, int, int) {
         m.closeZeqPort(0, kScannerPort);
         return 1;
     },
     1},
    {"closeZeqPortMember",
     [](const DriverLibrary& m, int, int) {
         m.closeZeqPort(0, 2);
         return 1;
     },
     1},
    {"doZeqGrab", [](const DriverLibrary& m, int, int) { return m.doZeqGrab(0, kScannerPort); },
     1},
    {"getZeqGrabRow",
     [](const DriverLibrary& m, int, int) {
         uint8_t row[64];
         return m.getZeqGrabRow(0, 1, row, 0, 0, 15);
     },
     1},
    {"setCompleteCallback",
     [](const DriverLibrary& m, int, int) {
         return m.setCompleteCallback(0, kScannerPort, ReentrantHost::callback);
     },
     1},
    {"getPropertyRange",
     [](const DriverLibrary& m, int, int) {
         int low = 0;
         int high = 0;
         return m.getPropertyRange(0, kScannerPort, "camera1.PixelSize", &low, &high);
     },
     1},
    {"getProperty",
     [](const DriverLibrary& m, int, int) {
         int value = 0;
         return m.getProperty(0, kScannerPort, "camera1.prefilter.gain", &value);
     },
     1},
    {"setPropertyPrefilter",
     [](const DriverLibrary& m, int, int) {
         return m.setProperty(0, kScannerPort, "camera1.prefilter.gain", 3);
     },
     1},
    {"setPropertyCalib",
     [](const DriverLibrary& m, int, int) { return m.setProperty(0, kScannerPort, "Calib", 1); },
     1},
    {"setPropertyScanCount",
     [](const DriverLibrary& m, int, int) {
         return m.setProperty(0, kScannerPort, "ScanCount", 3);
     },
     1},
    {"setCmdCallback", [](const DriverLibrary& m, int, int) { return m.setCmdCallback(0, 1, nullptr); },
     1},
    {"execCmdResetFifo",
     [](const DriverLibrary& m, int, int) {
         char reply[16];
         return m.execCmd(0, kScannerPort, "reset", "fifo=1;fill=0", reply, sizeof reply);
     },
     1},
    {"execCmdTrig",
     [](const DriverLibrary& m, int, int) {
         char reply[16];
         return m.execCmd(0, kScannerPort, "trig", "", reply, sizeof reply);
     },
     1},
    {"execCmdStat",
     [](const DriverLibrary& m, int, int) {
         char reply[16];
         return m.execCmd(0, kScannerPort, "stat", "", reply, sizeof reply);
     },
     1},
};

struct ReentryCase {
    Kind kind;
    const ReentryCall* call;
};

std::vector<ReentryCase> allCases() {
    std::vector<ReentryCase> cases;
    for (Kind kind : {Kind::Worker, Kind::Timeout, Kind::Trig, Kind::PassThrough})
        for (const ReentryCall& call : kCalls) cases.push_back({kind, &call});
    return cases;
}

std::string caseName(const ::testing::TestParamInfo<ReentryCase>& info) {
    return std::string(kindName(info.param.kind)) + "_" + info.param.call->name;
}

class CallbackReentry : public MosaicorTest, public ::testing::WithParamInterface<ReentryCase> {
protected:
    void SetUp() override {
        MosaicorTest::SetUp();
        MessageRecorder::instance().reset();
        ReentrantHost::instance().reset(&mosaicor_);
        systemFolder = folder_.path();
        folder_.write("SimCam.ini", kCameras);
        folder_.write("Mosaicor.ini", kScanners);
        folder_.write("set0.cal", "");
        folder_.write("set1.cal", "");
        folder_.write("ref.pgm", "P5\n16 8\n255\n" + std::string(16 * 8, '\x64'));
        ASSERT_EQ(mosaicor_.initialize(folder_.path().c_str(), &MessageRecorder::procedure), 1);
        int info[2];
        ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
        ASSERT_EQ(mosaicor_.openZeqPort(0, 2, "B", info), 1);
        ASSERT_EQ(mosaicor_.openZeqPort(0, kScannerPort, "Scanner0001", info), 1);
        ASSERT_EQ(info[0], 24);
        ASSERT_EQ(info[1], 12);
        ASSERT_EQ(mosaicor_.setCompleteCallback(0, kScannerPort, ReentrantHost::callback), 1);
    }
    void TearDown() override {
        MosaicorTest::TearDown();
        ReentrantHost::instance().reset(nullptr);
    }

    void grab() { EXPECT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1); }
};

TEST_P(CallbackReentry, ReturnsWithoutBlockingAndTakesEffect) {
    const ReentryCase& c = GetParam();
    ReentrantHost& host = ReentrantHost::instance();
    ASSERT_EQ(mosaicor_.setProperty(0, kScannerPort, "ActiveGrabTimeout", 0), 1);
    int armedPort = kScannerPort;
    switch (c.kind) {
        case Kind::Worker:
            host.arm(kScannerPort, c.call->call);
            grab();
            grab();
            break;
        case Kind::Timeout:
            // One scan of two: the timeout delivers it (MinScans 1).
            ASSERT_EQ(mosaicor_.setProperty(0, kScannerPort, "ActiveGrabTimeout", 100), 1);
            host.arm(kScannerPort, c.call->call);
            grab();
            break;
        case Kind::Trig: {
            grab();
            grab();
            ASSERT_TRUE(host.waitForImages(1));
            host.arm(kScannerPort, c.call->call);
            char reply[16];
            EXPECT_EQ(mosaicor_.execCmd(0, kScannerPort, "trig", "", reply, sizeof reply), 1);
            break;
        }
        case Kind::PassThrough: {
            // Port 1 back with another camera: the scanner refuses its images, which go to the
            // pass-through port's callback.
            mosaicor_.closeZeqPort(0, 1);
            int info[2];
            ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "D", info), 1);
            ASSERT_EQ(mosaicor_.setCompleteCallback(0, 1, ReentrantHost::callback), 1);
            armedPort = 1;
            host.arm(1, c.call->call);
            grab();
            break;
        }
    }
    const std::optional<int> result =
        host.waitForCall(std::string(kindName(c.kind)) + " " + c.call->name);
    ASSERT_TRUE(result.has_value()) << "no completion call on port " << armedPort;
    if (c.call->result) {
        EXPECT_EQ(*result, *c.call->result);
    }

    const std::string name = c.call->name;
    if (name == "closeZeqPortOwnScanner") {
        // The port is free at once; a scanner opened on it again works.
        int info[2];
        EXPECT_EQ(mosaicor_.openZeqPort(0, kScannerPort, "Scanner0001", info), 1);
        EXPECT_EQ(mosaicor_.property(kScannerPort, "ScanCount"), 2);
    } else if (name == "setPropertyCalib" && c.kind != Kind::PassThrough) {
        // The next assembled image has set 1's size, and set 1's content in every cell.
        const auto before = host.images();
        ASSERT_FALSE(before.empty());
        // The first image recorded came with set 0 (for "trig", the complete one before it).
        const uint8_t first = before.front().bytes[0];
        const uint8_t second = before.front().bytes[12];
        EXPECT_EQ(mosaicor_.property(kScannerPort, "Width"), 16);
        EXPECT_EQ(mosaicor_.property(kScannerPort, "Height"), 8);
        ASSERT_EQ(mosaicor_.setProperty(0, kScannerPort, "ActiveGrabTimeout", 0), 1);
        const size_t seen = before.size();
        grab();
        grab();
        ASSERT_TRUE(host.waitForImages(seen + 1));
        const auto after = host.images().at(seen);
        ASSERT_EQ(after.width, 16);
        ASSERT_EQ(after.height, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(after.bytes[static_cast<size_t>(y * 16 + x)],
                          x < 8 ? first + 1 : second + 1)
                    << x << "," << y;
    } else if (name == "finalize") {
        EXPECT_FALSE(MessageRecorder::instance()
                         .linesStartingWith("finalize called from a completion callback")
                         .empty());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, CallbackReentry, ::testing::ValuesIn(allCases()), caseName);

// ---------------------------------------------------------------------------------------------
// Routed calls on pass-through ports that another thread opens and closes all the while.

std::atomic<int> passThroughCompletions{0};
void countCompletion(int, int) { ++passThroughCompletions; }

TEST_F(MosaicorTest, RoutedCallsWhilePortsOpenAndClose) {
    folder_.write("SimCam.ini", kCameras);
    folder_.write("Mosaicor.ini", "[Config]\nCameraDriver=SimCam.dll\n");
    ASSERT_EQ(initialize(), 1);
    std::atomic<bool> running{true};
    std::thread churner([&] {
        while (running.load()) {
            int info[2];
            mosaicor_.openZeqPort(0, 3, "A", info);
            mosaicor_.setCompleteCallback(0, 3, countCompletion);
            mosaicor_.openZeqPort(0, 4, "B", info);
            mosaicor_.closeZeqPort(0, 3);
            mosaicor_.closeZeqPort(0, 4);
        }
    });
    auto caller = [&](int port) {
        for (int i = 0; i < 2000; ++i) {
            int value = 0;
            int low = 0;
            int high = 0;
            char reply[32];
            mosaicor_.getProperty(0, port, "Width", &value);
            mosaicor_.setProperty(0, port, "Delay", 0);
            mosaicor_.getPropertyRange(0, port, "Delay", &low, &high);
            mosaicor_.execCmd(0, port, "ping", "", reply, sizeof reply);
            mosaicor_.setCmdCallback(0, port, nullptr);
            mosaicor_.setCompleteCallback(0, port, countCompletion);
            mosaicor_.doZeqGrab(0, port);
        }
    };
    std::thread first(caller, 3);
    std::thread second(caller, 4);
    first.join();
    second.join();
    running = false;
    churner.join();
    // Both ports end closed and free.
    int info[2];
    EXPECT_EQ(mosaicor_.openZeqPort(0, 3, "A", info), 1);
    EXPECT_EQ(mosaicor_.openZeqPort(0, 4, "B", info), 1);
}

// Two host threads open one free port at once: exactly one succeeds, and the other's scanner
// is not left behind.
TEST_F(MosaicorTest, TwoOpensOfOnePortAtOnceGiveOnePort) {
    folder_.write("SimCam.ini", kCameras);
    folder_.write("Mosaicor.ini", kScanners);
    folder_.write("set0.cal", "");
    folder_.write("set1.cal", "");
    folder_.write("ref.pgm", "P5\n16 8\n255\n" + std::string(16 * 8, '\x64'));
    ASSERT_EQ(initialize(), 1);
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, 2, "B", info), 1);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> opened{0};
        auto open = [&] {
            int size[2];
            opened += mosaicor_.openZeqPort(0, kScannerPort, "Scanner0001", size);
        };
        std::thread a(open);
        std::thread b(open);
        a.join();
        b.join();
        ASSERT_EQ(opened.load(), 1) << "round " << round;
        mosaicor_.closeZeqPort(0, kScannerPort);
        // Closed, the port is free: nothing of a second scanner stayed on it.
        ASSERT_EQ(mosaicor_.property(kScannerPort, "ScanCount"), -12345);
    }
}

// A synchronous driver, unthreaded cameras, and a host that grabs again from each completion:
// the images are served one after the other, never one call level deeper per image.
class RegrabbingHost {
public:
    static RegrabbingHost& instance() {
        static RegrabbingHost host;
        return host;
    }
    static void callback(int grabber, int port) {
        RegrabbingHost& host = instance();
        const int depth = ++host.depth;
        host.deepest = std::max(host.deepest.load(), depth);
        if (++host.completions < 50) host.mosaicor->doZeqGrab(grabber, port);
        --host.depth;
    }
    const DriverLibrary* mosaicor = nullptr;
    std::atomic<int> depth{0};
    std::atomic<int> deepest{0};
    std::atomic<int> completions{0};
};

TEST_F(MosaicorTest, GrabbingAgainFromACompletionDoesNotNest) {
    folder_.write("SimCam.ini",
                  "[SimCam]\nCameras=1\nPorts=8\n[Camera1]\nName=A\nWidth=16\nHeight=8\n"
                  "Synchronous=1\n");
    folder_.write("Mosaicor.ini",
                  "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
                  "[Scanner0001]\nCameras=1\nScans=1\nPassThru=-\nThreaded=0\n"
                  "[Scanner0001.Camera1]\nPort=1\n");
    ASSERT_EQ(initialize(), 1);
    RegrabbingHost& host = RegrabbingHost::instance();
    host.mosaicor = &mosaicor_;
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "A", info), 1);
    ASSERT_EQ(mosaicor_.openZeqPort(0, kScannerPort, "Scanner0001", info), 1);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, kScannerPort, RegrabbingHost::callback), 1);
    ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    EXPECT_EQ(host.completions.load(), 50);
    EXPECT_EQ(host.deepest.load(), 1);
    EXPECT_EQ(simCam_.property(1, "ImageCount"), 50);
}

}  // namespace
}  // namespace pralix::test
