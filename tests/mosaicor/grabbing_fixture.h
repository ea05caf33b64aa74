// Grabbing through Mosaicor's exports with SimCam underneath: a host that records its scanner
// callbacks and reads the assembled image inside them, and a model that predicts every byte of
// that image from SimCam's ramp pattern.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "message_recorder.h"
#include "mosaicor_fixture.h"
#include "simcam_pattern.h"

namespace pralix::test {

// Synchronous 8-bit ramp cameras, all 8 rows high: "A" 16 wide (seed 1), "B" 8 wide (seed 2),
// "C" 24 wide (seed 3), and "D" 32 x 16 (seed 4) to reopen a member port with another size.
inline const char* const kGrabCameras =
    "[SimCam]\nCameras=4\nPorts=16\nLogRows=1\n"
    "[Camera1]\nName=A\nWidth=16\nHeight=8\nSeed=1\nSynchronous=1\n"
    "[Camera2]\nName=B\nWidth=8\nHeight=8\nSeed=2\nSynchronous=1\n"
    "[Camera3]\nName=C\nWidth=24\nHeight=8\nSeed=3\nSynchronous=1\n"
    "[Camera4]\nName=D\nWidth=32\nHeight=16\nSeed=4\nSynchronous=1\n";

// Ports 1, 2 and 3 carry cameras "A", "B" and "C"; their widths and ramp seeds.
inline int widthOfPort(int port) { return port == 1 ? 16 : port == 2 ? 8 : 24; }
inline uint32_t seedOfPort(int port) { return static_cast<uint32_t>(port); }
constexpr int kGrabHeight = 8;
constexpr int kScannerPort = 9;

// What the host's callbacks saw: every call as "grabber/port" (a member image announced through
// a pass-through port adds "#n", the number of the image read through that port), and every
// assembled image read inside a completion call of a scanner port.
class GrabHost {
public:
    static GrabHost& instance() {
        static GrabHost host;
        return host;
    }

    void reset(const DriverLibrary* mosaicor) {
        std::lock_guard<std::mutex> hold(mutex_);
        mosaicor_ = mosaicor;
        calls_.clear();
        images_.clear();
        scannerSizes_.clear();
    }
    // The size of the scanner open on port, read whole at each of its completion calls.
    void readScanner(int port, int width, int height) {
        std::lock_guard<std::mutex> hold(mutex_);
        scannerSizes_.push_back({port, width, height});
    }

    static void callback(int grabber, int port) { instance().record(grabber, port); }

    std::string calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string all;
        for (const std::string& call : calls_) all += (all.empty() ? "" : " ") + call;
        return all;
    }
    // Waits at most ten seconds for at least count calls; true when they came.
    bool waitForCalls(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(10),
                                 [&] { return calls_.size() >= count; });
    }
    // The images read at the completion calls of one scanner port, in order.
    std::vector<std::vector<uint8_t>> images(int port) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::vector<uint8_t>> found;
        for (const auto& [from, image] : images_)
            if (from == port) found.push_back(image);
        return found;
    }

private:
    struct ScannerSize {
        int port;
        int width;
        int height;
    };

    void record(int grabber, int port) {
        std::lock_guard<std::mutex> hold(mutex_);
        std::string call = std::to_string(grabber) + "/" + std::to_string(port);
        const auto scanner = std::find_if(scannerSizes_.begin(), scannerSizes_.end(),
                                          [port](const ScannerSize& s) { return s.port == port; });
        if (mosaicor_ != nullptr && scanner != scannerSizes_.end()) {
            const size_t rowBytes = static_cast<size_t>(scanner->width);
            std::vector<uint8_t> image(rowBytes * static_cast<size_t>(scanner->height));
            for (int r = 0; r < scanner->height; ++r) {
                if (mosaicor_->getZeqGrabRow(grabber, port, image.data() + r * rowBytes, r, 0,
                                             scanner->width - 1) != 1)
                    call += "!row" + std::to_string(r);
            }
            images_.emplace_back(port, std::move(image));
        } else if (mosaicor_ != nullptr && port >= 1 && port <= 3) {
            // A member image announced: the host reads it through the member's own port.
            uint8_t first = 0;
            if (mosaicor_->getZeqGrabRow(0, port, &first, 0, 0, 0) == 1) {
                for (uint32_t n = 0; n < 52; ++n) {
                    if (simcam::rampByte(seedOfPort(port), n, 0, 0, 0) == first) {
                        call += "#" + std::to_string(n);
                        break;
                    }
                }
            }
        }
        calls_.push_back(call);
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    const DriverLibrary* mosaicor_ = nullptr;
    std::vector<std::string> calls_;
    std::vector<std::pair<int, std::vector<uint8_t>>> images_;
    std::vector<ScannerSize> scannerSizes_;
};

// The assembled image of one scanner as Mosaicor must build it: cells side by side per band,
// bands top to bottom, each camera's image placed in the band of its scanIndex (the last band
// once it has delivered all its scans), completion when every camera has delivered all scans,
// then the overlap bands moved to the top. Bytes never written are unknown (nullopt).
class AssemblyModel {
public:
    struct Member {
        int port;
        int fifo = 0;
    };

    AssemblyModel(std::vector<Member> members, int scans, int overlap)
        : members_(std::move(members)), scans_(scans), overlap_(overlap) {
        for (const Member& m : members_) width_ += widthOfPort(m.port);
        bytes_.assign(static_cast<size_t>(width_) * kGrabHeight * static_cast<size_t>(scans_),
                      std::nullopt);
        scanIndex_.assign(members_.size(), 0);
        arrivals_.assign(members_.size(), 0);
    }

    int width() const { return width_; }
    int height() const { return kGrabHeight * scans_; }

    // The driver reports its next image of port: every member camera on it places the image
    // it processes now (fifo images behind; zero bytes from a fresh ring before that).
    void arrive(int port) {
        const uint32_t n = nextImage_[port]++;
        for (size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].port != port) continue;
            const uint32_t k = arrivals_[i]++;
            // The image processed now, or -1 for a zero-filled slot of the fresh ring.
            const int64_t image = static_cast<int64_t>(k) - members_[i].fifo < 0
                                      ? -1
                                      : static_cast<int64_t>(n) - members_[i].fifo;
            place(i, std::min(scanIndex_[i], scans_ - 1), image);
            if (scanIndex_[i] < scans_) ++scanIndex_[i];
            if (*std::min_element(scanIndex_.begin(), scanIndex_.end()) >= scans_) complete();
        }
    }
    // An image of port that no member camera receives (its rows could not be read).
    void lose(int port) { ++nextImage_[port]; }
    // doZeqGrab on the scanner: each distinct member port once, in list order.
    void grab() {
        std::vector<int> triggered;
        for (const Member& m : members_) {
            if (std::find(triggered.begin(), triggered.end(), m.port) != triggered.end()) continue;
            triggered.push_back(m.port);
            arrive(m.port);
        }
    }
    // A timeout that delivers: the cells behind the furthest camera and the bands after it are
    // zero; then the scan restarts from the overlap.
    void deliverPartial() {
        const int top = *std::max_element(scanIndex_.begin(), scanIndex_.end());
        for (size_t i = 0; i < members_.size(); ++i)
            for (int s = scanIndex_[i]; s < top; ++s) fillCell(i, s);
        for (int s = top; s < scans_; ++s)
            for (size_t i = 0; i < members_.size(); ++i) fillCell(i, s);
        complete();
    }

    // A timeout that discards: the scan restarts from the overlap, nothing delivered.
    void discard() {
        const int smallest = *std::min_element(scanIndex_.begin(), scanIndex_.end());
        restart(smallest);
    }

    const std::vector<std::vector<std::optional<uint8_t>>>& delivered() const {
        return delivered_;
    }

private:
    size_t column(size_t i) const {
        size_t x = 0;
        for (size_t j = 0; j < i; ++j) x += static_cast<size_t>(widthOfPort(members_[j].port));
        return x;
    }
    void place(size_t i, int band, int64_t image) {
        const int port = members_[i].port;
        const size_t x0 = column(i);
        for (uint32_t y = 0; y < kGrabHeight; ++y)
            for (uint32_t x = 0; x < static_cast<uint32_t>(widthOfPort(port)); ++x)
                bytes_[(static_cast<size_t>(band) * kGrabHeight + y) * width_ + x0 + x] =
                    image >= 0 ? simcam::rampByte(seedOfPort(port), static_cast<uint32_t>(image), x,
                                                  y, 0)
                               : uint8_t{0};
    }
    void fillCell(size_t i, int band) {
        const size_t x0 = column(i);
        for (size_t y = 0; y < kGrabHeight; ++y)
            for (size_t x = 0; x < static_cast<size_t>(widthOfPort(members_[i].port)); ++x)
                bytes_[(static_cast<size_t>(band) * kGrabHeight + y) * width_ + x0 + x] = 0;
    }
    // A complete image: its last overlap bands move to the top, the next scans follow them.
    // (A partial image delivered by a timeout keeps the bands from the overlap on instead.)
    void complete() {
        delivered_.push_back(bytes_);
        const int smallest = *std::min_element(scanIndex_.begin(), scanIndex_.end());
        if (smallest < scans_) {
            restart(smallest);
            return;
        }
        const int kept = overlap_ % scans_;
        const size_t band = static_cast<size_t>(width_) * kGrabHeight;
        if (kept != 0)
            std::copy(bytes_.end() - static_cast<std::ptrdiff_t>(kept * band), bytes_.end(),
                      bytes_.begin());
        std::fill(scanIndex_.begin(), scanIndex_.end(), kept);
    }
    void restart(int smallest) {
        const int kept = std::min(smallest, overlap_) % scans_;
        if (kept != 0) {
            const size_t band = static_cast<size_t>(width_) * kGrabHeight;
            std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(kept * band), bytes_.end(),
                      bytes_.begin());
        }
        std::fill(scanIndex_.begin(), scanIndex_.end(), kept);
    }

    std::vector<Member> members_;
    int scans_;
    int overlap_;
    int width_ = 0;
    std::vector<std::optional<uint8_t>> bytes_;
    std::vector<int> scanIndex_;
    std::vector<uint32_t> arrivals_;
    uint32_t nextImage_[16] = {};
    std::vector<std::vector<std::optional<uint8_t>>> delivered_;
};

// Where an image read by the host differs from the model's (unknown bytes match anything):
// "" when it matches, else the first differing position.
inline std::string differenceFrom(const std::vector<std::optional<uint8_t>>& expected,
                                  const std::vector<uint8_t>& actual, int width) {
    if (expected.size() != actual.size())
        return "size " + std::to_string(actual.size()) + " instead of " +
               std::to_string(expected.size());
    for (size_t at = 0; at < actual.size(); ++at) {
        if (expected[at] && *expected[at] != actual[at]) {
            std::ostringstream out;
            out << "row " << at / static_cast<size_t>(width) << " column "
                << at % static_cast<size_t>(width) << ": " << int(actual[at]) << " instead of "
                << int(*expected[at]);
            return out.str();
        }
    }
    return "";
}

// Mosaicor initialized over SimCam's cameras "A", "B", "C" (ports 1, 2, 3 open as pass-through
// ports) with the message recorder as debug-message procedure. No resampler library loads, so
// member images are placed as the cameras deliver them; the filter library is the recording
// stand-in.
class GrabTest : public MosaicorTest {
protected:
    void SetUp() override {
        MosaicorTest::SetUp();
        MessageRecorder::instance().reset();
        GrabHost::instance().reset(&mosaicor_);
        folder_.write("ref.pgm", "P5\n16 8\n255\n" + std::string(16 * 8, '\x64'));
    }
    void TearDown() override {
        MosaicorTest::TearDown();
        GrabHost::instance().reset(nullptr);
    }

    // Writes both ini files, initializes and opens the member ports 1 to 3.
    void start(const std::string& sections, const std::string& config = "") {
        folder_.write("SimCam.ini", kGrabCameras);
        folder_.write("Mosaicor.ini",
                      "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n"
                      "FilterDLL=RecordingPlugin.dll\n" +
                          config + sections);
        ASSERT_EQ(mosaicor_.initialize(folder_.path().c_str(), &MessageRecorder::procedure), 1);
        for (int port = 1; port <= 3; ++port) {
            int info[2];
            ASSERT_EQ(mosaicor_.openZeqPort(0, port, port == 1 ? "A" : port == 2 ? "B" : "C", info),
                      1);
        }
    }

    // Opens a scanner port whose assembled image the host reads whole at every completion.
    void openScanner(const char* name, int port) {
        int info[2] = {0, 0};
        ASSERT_EQ(mosaicor_.openZeqPort(0, port, name, info), 1);
        ASSERT_EQ(mosaicor_.setCompleteCallback(0, port, GrabHost::callback), 1);
        GrabHost::instance().readScanner(port, info[0], info[1]);
        info_[0] = info[0];
        info_[1] = info[1];
    }

    // The host's trigger of a pass-through port; the image is reported before it returns.
    void trigger(int port) { ASSERT_EQ(mosaicor_.doZeqGrab(0, port), 1); }

    void expectImages(const AssemblyModel& model, int port) {
        const auto images = GrabHost::instance().images(port);
        ASSERT_EQ(images.size(), model.delivered().size());
        for (size_t i = 0; i < images.size(); ++i)
            EXPECT_EQ(differenceFrom(model.delivered()[i], images[i], model.width()), "")
                << "assembled image " << i;
    }

    int info_[2] = {0, 0};
};

}  // namespace pralix::test
