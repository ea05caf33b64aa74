// Grabbing under load: threaded SimCam cameras, two host threads grabbing assembled images as
// fast as they complete, free-running ports, and a third host thread opening and closing
// scanners that share those ports all the while. Every assembled image is read inside its
// completion call and checked byte for byte: images carry SimCam's ramp, whose bytes all depend
// on the image number, so a lost, repeated or torn member image shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mosaicor_fixture.h"
#include "simcam_pattern.h"

namespace pralix::test {
namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 8;
constexpr int kScans = 2;
constexpr uint32_t kImagesPerGrabber = 200;  // assembled images per grabbing host thread

// Scanner ports: two grabbed by the host threads (members 1, 2 and 3, 4), two opened and closed
// over and over (members 1 and 5; 3, 6 and 5). Ports 5 and 6 run free, an image every 2 ms.
constexpr int kGrabbedA = 9;
constexpr int kGrabbedB = 10;
constexpr int kChurnedA = 11;
constexpr int kChurnedB = 12;

struct ScannerShape {
    int port;
    std::vector<int> members;
};
const ScannerShape kShapes[] = {
    {kGrabbedA, {1, 2}}, {kGrabbedB, {3, 4}}, {kChurnedA, {1, 5}}, {kChurnedB, {3, 6, 5}}};

const ScannerShape* shapeOf(int port) {
    for (const ScannerShape& shape : kShapes)
        if (shape.port == port) return &shape;
    return nullptr;
}

// SimCam's camera on member port p has seed p.
bool isRamp(const uint8_t* cell, int rowStride, uint32_t seed, uint32_t n) {
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            if (cell[y * static_cast<uint32_t>(rowStride) + x] != simcam::rampByte(seed, n, x, y, 0))
                return false;
    return true;
}

// The image number whose ramp starts with this byte (modulo 256: 5 is odd).
uint32_t rampNumber(uint8_t first, uint32_t seed) {
    for (uint32_t n = 0; n < 256; ++n)
        if (simcam::rampByte(seed, n, 0, 0, 0) == first) return n;
    return 0;
}

// The host: checks every assembled image in its completion call, counts them, and keeps the
// first problems found. Completion calls come on SimCam's, workers' and the timer's threads.
class StressHost {
public:
    static StressHost& instance() {
        static StressHost host;
        return host;
    }
    void reset(const DriverLibrary* mosaicor) {
        std::lock_guard<std::mutex> hold(mutex_);
        mosaicor_ = mosaicor;
        for (auto& count : completions_) count = 0;
        problems_.clear();
    }

    static void callback(int grabber, int port) { instance().check(grabber, port); }

    uint32_t completions(int port) {
        std::lock_guard<std::mutex> hold(mutex_);
        return completions_[port];
    }
    // Waits at most ten seconds until port has completed at least count images.
    bool waitForCompletions(int port, uint32_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return completions_[port] >= count; });
    }
    std::vector<std::string> problems() {
        std::lock_guard<std::mutex> hold(mutex_);
        return problems_;
    }

private:
    void check(int grabber, int port) {
        const ScannerShape* shape = shapeOf(port);
        std::unique_lock<std::mutex> hold(mutex_);
        if (shape == nullptr || grabber != 0 || mosaicor_ == nullptr) {
            note("unexpected call " + std::to_string(grabber) + "/" + std::to_string(port));
            return;
        }
        const int stride = kWidth * static_cast<int>(shape->members.size());
        std::vector<uint8_t> image(static_cast<size_t>(stride) * kHeight * kScans);
        const bool churned = port == kChurnedA || port == kChurnedB;
        for (int r = 0; r < kHeight * kScans; ++r) {
            if (mosaicor_->getZeqGrabRow(0, port, image.data() + r * stride, r, 0, stride - 1) !=
                1) {
                // Also for a scanner being closed: once closing has begun no completion comes,
                // and one that came before can still read its rows.
                note("row " + std::to_string(r) + " of port " + std::to_string(port));
                return;
            }
        }
        const uint32_t k = completions_[port];
        for (size_t i = 0; i < shape->members.size(); ++i) {
            const auto seed = static_cast<uint32_t>(shape->members[i]);
            for (int band = 0; band < kScans; ++band) {
                const uint8_t* cell = image.data() + band * kHeight * stride + i * kWidth;
                // The grabbed scanners' members are triggered by their scanner only: band b of
                // image k holds image 2k + b of each member. The others hold some whole image,
                // or zeros where a timeout filled a missing cell.
                const uint32_t n = churned ? rampNumber(cell[0], seed)
                                           : kScans * k + static_cast<uint32_t>(band);
                const bool zeros = churned && isZeroCell(cell, stride);
                if (!zeros && !isRamp(cell, stride, seed, n))
                    note("port " + std::to_string(port) + " image " + std::to_string(k) +
                         " camera " + std::to_string(i) + " band " + std::to_string(band) +
                         " is not image " + std::to_string(n));
            }
        }
        ++completions_[port];
        hold.unlock();
        changed_.notify_all();
    }
    static bool isZeroCell(const uint8_t* cell, int stride) {
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (cell[y * stride + x] != 0) return false;
        return true;
    }
    void note(const std::string& problem) {
        if (problems_.size() < 20) problems_.push_back(problem);
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const DriverLibrary* mosaicor_ = nullptr;
    uint32_t completions_[16] = {};
    std::vector<std::string> problems_;
};

class GrabbingStress : public MosaicorTest {
protected:
    void SetUp() override {
        MosaicorTest::SetUp();
        StressHost::instance().reset(&mosaicor_);
    }
    void TearDown() override {
        MosaicorTest::TearDown();
        StressHost::instance().reset(nullptr);
    }

    bool openScanner(int port, const char* name) {
        int info[2] = {0, 0};
        if (mosaicor_.openZeqPort(0, port, name, info) != 1) return false;
        return mosaicor_.setCompleteCallback(0, port, StressHost::callback) == 1;
    }
};

TEST_F(GrabbingStress, ImagesStayWholeWhileScannersOpenAndClose) {
    std::string simCam = "[SimCam]\nCameras=6\nPorts=16\nLogRows=0\n";
    for (int c = 1; c <= 6; ++c) {
        simCam += "[Camera" + std::to_string(c) + "]\nName=C" + std::to_string(c) +
                  "\nWidth=32\nHeight=8\nSeed=" + std::to_string(c) + "\n" +
                  (c >= 5 ? "FramePeriod=2\n" : "");
    }
    folder_.write("SimCam.ini", simCam);
    // The first grabbed scanner processes on workers, the second on SimCam's threads. The
    // first churned one has a grab timeout that delivers images with a scan missing.
    folder_.write(
        "Mosaicor.ini",
        "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
        "[Scanner0001]\nCameras=2\nScans=2\nPassThru=-\nThreaded=1\n"
        "[Scanner0001.Camera1]\nPort=1\n[Scanner0001.Camera2]\nPort=2\n"
        "[Scanner0002]\nCameras=2\nScans=2\nPassThru=-\nThreaded=0\n"
        "[Scanner0002.Camera1]\nPort=3\n[Scanner0002.Camera2]\nPort=4\n"
        "[Scanner0003]\nCameras=2\nScans=2\nPassThru=-\nActiveGrabTimeout=5\nMinScans=-1\n"
        "[Scanner0003.Camera1]\nPort=1\n[Scanner0003.Camera2]\nPort=5\n"
        "[Scanner0004]\nCameras=3\nScans=2\nPassThru=-\n"
        "[Scanner0004.Camera1]\nPort=3\n[Scanner0004.Camera2]\nPort=6\n"
        "[Scanner0004.Camera3]\nPort=5\n");
    ASSERT_EQ(initialize(), 1);
    const char* const cameraOfPort[] = {"", "C1", "C2", "C3", "C4", "C5", "C6"};
    for (int port = 1; port <= 6; ++port) {
        int info[2];
        ASSERT_EQ(mosaicor_.openZeqPort(0, port, cameraOfPort[port], info), 1);
    }
    ASSERT_TRUE(openScanner(kGrabbedA, "Scanner0001"));
    ASSERT_TRUE(openScanner(kGrabbedB, "Scanner0002"));

    std::atomic<bool> grabbing{true};
    std::atomic<int> failures{0};
    auto grabber = [&](int port) {
        for (uint32_t k = 0; k < kImagesPerGrabber; ++k) {
            // One assembled image: a trigger per scan, then its completion call.
            for (int scan = 0; scan < kScans; ++scan) {
                if (mosaicor_.doZeqGrab(0, port) != 1) ++failures;
            }
            if (!StressHost::instance().waitForCompletions(port, k + 1)) {
                ++failures;
                break;
            }
        }
    };
    std::thread grabberA(grabber, kGrabbedA);
    std::thread grabberB(grabber, kGrabbedB);
    int cycles = 0;
    std::thread churner([&] {
        while (grabbing.load()) {
            const bool openedA = openScanner(kChurnedA, "Scanner0003");
            const bool openedB = openScanner(kChurnedB, "Scanner0004");
            if (!openedA || !openedB) ++failures;
            // Open while the grabbed scanners complete another image, then closed while images
            // are still flowing into them.
            const uint32_t next = StressHost::instance().completions(kGrabbedA) + 1;
            StressHost::instance().waitForCompletions(kGrabbedA, std::min(next, kImagesPerGrabber));
            mosaicor_.closeZeqPort(0, kChurnedA);
            mosaicor_.closeZeqPort(0, kChurnedB);
            ++cycles;
        }
    });
    grabberA.join();
    grabberB.join();
    grabbing = false;
    churner.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(StressHost::instance().problems(), std::vector<std::string>{});
    EXPECT_EQ(StressHost::instance().completions(kGrabbedA), kImagesPerGrabber);
    EXPECT_EQ(StressHost::instance().completions(kGrabbedB), kImagesPerGrabber);
    EXPECT_GT(cycles, 1);
    // Every image of the grabbed members was reported once, and placed (checked above).
    for (int port = 1; port <= 4; ++port)
        EXPECT_EQ(simCam_.property(port, "ReportedCount"),
                  static_cast<int>(kImagesPerGrabber * kScans));
}

}  // namespace
}  // namespace pralix::test
