// Threaded member cameras: each image on a worker of its own, processed once and in order while
// several workers are alive, and a scanner that closes only when its workers have ended.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "acquisition_fixture.h"

namespace pralix::test {
namespace {

// The member port's completion callback (the scanner refuses every image here): reads which
// image the watched camera's output holds, and holds the first caller until the gate opens.
// The worker calls it with the camera's outputLock held, so output is stable while it reads.
class HeldCallback {
public:
    static HeldCallback& instance() {
        static HeldCallback held;
        return held;
    }
    static void callback(int, int) { instance().arrive(); }

    void watch(const ScannerCamera* camera) {
        std::lock_guard<std::mutex> hold(mutex_);
        camera_ = camera;
        seen_.clear();
        closedWhileRunning_ = false;
        overwritten_ = false;
        open_ = false;
        closed_ = false;
    }
    void open() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void markClosed() {
        std::lock_guard<std::mutex> hold(mutex_);
        closed_ = true;
    }
    // Waits at most ten seconds until count images have come.
    bool waitForImages(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return seen_.size() >= count; });
    }
    std::vector<int> seen() {
        std::lock_guard<std::mutex> hold(mutex_);
        return seen_;
    }
    bool closedWhileRunning() {
        std::lock_guard<std::mutex> hold(mutex_);
        return closedWhileRunning_;
    }
    bool overwritten() {
        std::lock_guard<std::mutex> hold(mutex_);
        return overwritten_;
    }

private:
    void arrive() {
        std::unique_lock<std::mutex> hold(mutex_);
        // Image n of camera "A" starts with the byte 5n (n below 51).
        const std::vector<uint8_t> image(camera_->output.get(),
                                         camera_->output.get() + camera_->outputLength);
        seen_.push_back(image[0] / 5);
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(20), [&] { return open_; });
        if (closed_) closedWhileRunning_ = true;
        // Until this callback returns, no other worker may touch the image being placed.
        if (!std::equal(image.begin(), image.end(), camera_->output.get())) overwritten_ = true;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const ScannerCamera* camera_ = nullptr;
    std::vector<int> seen_;
    bool open_ = false;
    bool closed_ = false;
    bool closedWhileRunning_ = false;
    bool overwritten_ = false;
};

class ThreadedCamera : public AcquisitionTest {
protected:
    // Scanner0001 on port 9 with one threaded camera on port 1 that the scanner refuses images
    // from, so that each processed image reaches HeldCallback.
    ScannerCamera& openThreaded() {
        writeConfig("[Scanner0001]\n[Scanner0001.Camera1]\nPort=1\n");
        Scanner& scanner = openScanner("Scanner0001", 9);
        scanner.resetRequired = true;
        ScannerCamera& camera = *scanner.cameras.at(0);
        EXPECT_TRUE(camera.threaded);
        HeldCallback::instance().watch(&camera);
        mosaicor::portTable[1].completeCallback = HeldCallback::callback;
        return camera;
    }
    size_t workersAlive(ScannerCamera& camera) {
        CriticalSection::Guard hold(camera.lock);
        size_t alive = camera.workerThread && !camera.workerThread->hasEnded() ? 1 : 0;
        for (const auto& worker : camera.earlierWorkers) alive += worker->hasEnded() ? 0 : 1;
        return alive;
    }
};

TEST_F(ThreadedCamera, EveryImageIsProcessedOnceInRingOrder) {
    ScannerCamera& camera = openThreaded();
    HeldCallback& held = HeldCallback::instance();
    constexpr int kImages = 8;  // fewer than the ring's ten slots: none is overwritten unread
    grab(1);
    ASSERT_TRUE(held.waitForImages(1));  // the first worker now holds on to output
    for (int i = 1; i < kImages; ++i) grab(1);
    // Workers are bounded per camera: the second waits for the first one to have placed its
    // image, and the later images wait in the ring for them.
    EXPECT_EQ(workersAlive(camera), static_cast<size_t>(mosaicor::kMaxWorkersPerCamera));
    held.open();
    ASSERT_TRUE(held.waitForImages(kImages));
    EXPECT_EQ(held.seen(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(held.overwritten());
}

TEST_F(ThreadedCamera, ClosingTheScannerWaitsForItsWorkers) {
    ScannerCamera& camera = openThreaded();
    HeldCallback& held = HeldCallback::instance();
    grab(1);
    ASSERT_TRUE(held.waitForImages(1));
    grab(1);
    grab(1);
    ASSERT_EQ(workersAlive(camera), static_cast<size_t>(mosaicor::kMaxWorkersPerCamera));
    Scanner* scanner = camera.scanner;
    std::thread closing([&] {
        closeScanner(scanner);
        held.markClosed();
    });
    // The first worker hangs in the host's callback: closing says so after its bounded wait,
    // and waits on.
    const bool reported = MessageRecorder::instance().waitForLineStartingWith(
        "Scanner0001: camera processing port 1 still running after ", std::chrono::seconds(10));
    held.open();
    closing.join();
    EXPECT_TRUE(reported);
    EXPECT_FALSE(held.closedWhileRunning());
    // An image a worker had already taken is finished (image 1, when the second worker took it
    // before closing began); the last one, still waiting in the ring, is never processed.
    const std::vector<int> seen = held.seen();
    EXPECT_TRUE(seen == (std::vector<int>{0}) || seen == (std::vector<int>{0, 1}))
        << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace pralix::test
