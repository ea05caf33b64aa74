// A Mosaicor scanner whose member cameras are GigE Vision camera simulators reached through
// GenICamDriver: the whole way from the camera's packets to the assembled image.
#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "completion_recorder.h"
#include "driver_library.h"
#include "fake_gv_camera.h"
#include "genicam_fixture.h"
#include "host_run.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

// Sets a simulator's image size and pixel format straight through Aravis, and lets it send
// extraFrames frames, which moves its frame ids (and so its test image) ahead of a camera that
// sent none.
void shapeCamera(const std::string& address, int width, int height, const char* format,
                 int extraFrames) {
    GError* error = nullptr;
    ArvCamera* camera = arv_camera_new(address.c_str(), &error);
    if (camera == nullptr) {
        ADD_FAILURE() << "cannot open " << address << ": " << error->message;
        g_clear_error(&error);
        return;
    }
    arv_camera_set_pixel_format_from_string(camera, format, &error);
    if (error == nullptr) arv_camera_set_integer(camera, "Width", width, &error);
    if (error == nullptr) arv_camera_set_integer(camera, "Height", height, &error);
    if (error == nullptr) arv_camera_clear_triggers(camera, &error);
    for (int i = 0; i < extraFrames && error == nullptr; ++i) {
        ArvBuffer* buffer = arv_camera_acquisition(camera, 5000000, &error);
        if (buffer != nullptr) g_object_unref(buffer);
    }
    EXPECT_EQ(error, nullptr) << address << ": " << error->message;
    g_clear_error(&error);
    g_object_unref(camera);
}

// The simulator's Mono8 test image of a frame.
std::vector<uint8_t> testImage(int width, int height, int frameId) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.push_back(fakePixel(x, y, static_cast<uint64_t>(frameId)));
    return pixels;
}

// The host of the test: what its completion callback on the scanner port saw. An announced
// member image (grabber 0, member port) is read at once through the member's pass-through port,
// with the frame id GenICamDriver gives it; the assembled image is read inside its completion
// call, before Mosaicor starts the next one.
struct ScannerHost {
    struct Shape {
        int width = 0;
        int height = 0;
        int bytesPerPixel = 0;
    };
    struct Image {
        int port = -1;
        int frameId = -1;
        std::vector<uint8_t> pixels;  // empty when a row could not be read
    };

    static inline DriverLibrary* mosaicor = nullptr;
    static inline std::mutex mutex;
    static inline std::map<int, Shape> shapes;  // by port, the scanner's included
    static inline int scannerPort = -1;
    static inline std::vector<Image> members;    // in the order announced
    static inline std::vector<Image> assembled;  // in the order completed

    static void reset(DriverLibrary* library) {
        std::lock_guard<std::mutex> hold(mutex);
        mosaicor = library;
        shapes.clear();
        scannerPort = -1;
        members.clear();
        assembled.clear();
    }

    static void callback(int grabber, int port) {
        Shape shape;
        {
            std::lock_guard<std::mutex> hold(mutex);
            shape = shapes[port];
        }
        Image image;
        image.port = port;
        image.frameId = mosaicor->property(port, "FrameId", -1);
        const size_t rowBytes = static_cast<size_t>(shape.width * shape.bytesPerPixel);
        image.pixels.resize(rowBytes * static_cast<size_t>(shape.height));
        for (int row = 0; row < shape.height; ++row) {
            if (mosaicor->getZeqGrabRow(grabber, port, &image.pixels[row * rowBytes], row, 0,
                                        shape.width - 1) != 1) {
                image.pixels.clear();
                break;
            }
        }
        {
            std::lock_guard<std::mutex> hold(mutex);
            (port == scannerPort ? assembled : members).push_back(std::move(image));
        }
        CompletionRecorder::callback(grabber, port);
    }
};

struct ScannerCase {
    const char* name;
    const char* format;  // the cameras' pixel format
    int bytesPerPixel;
    int threaded;  // Threaded key: member images processed on worker threads
    friend void PrintTo(const ScannerCase& c, std::ostream* os) { *os << c.name; }
};

// Mosaicor loaded for a test in the test's private network; finalized at the end, before the
// simulators go.
class MosaicorOverGenICam : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string network = enterLoopbackNetwork();
        if (!network.empty()) GTEST_SKIP() << "no private network for the tests: " << network;
        ASSERT_TRUE(mosaicor_.isLoaded());
        MessageLog::instance().reset();
        CompletionRecorder::instance().reset();
        ScannerHost::reset(&mosaicor_);
    }
    void TearDown() override {
        if (mosaicor_.isLoaded() && mosaicor_.finalize != nullptr) mosaicor_.finalize();
        cameras_.clear();
    }

    FakeGvCamera& startCamera(const std::string& address, const std::string& serial) {
        cameras_.push_back(std::make_unique<FakeGvCamera>(address, serial));
        std::string error;
        EXPECT_TRUE(cameras_.back()->start(&error)) << error;
        return *cameras_.back();
    }

    TempFolder folder_;
    DriverLibrary mosaicor_{"Mosaicor.so"};
    std::vector<std::unique_ptr<FakeGvCamera>> cameras_;
};

class ScannerOverGenICam : public MosaicorOverGenICam,
                           public ::testing::WithParamInterface<ScannerCase> {
protected:
    // Opens a port through Mosaicor and notes the size it reports for the host's reads.
    void open(int port, const std::string& name, int width, int height) {
        int info[2] = {0, 0};
        ASSERT_EQ(mosaicor_.openZeqPort(0, port, name.c_str(), info), 1)
            << name << ": " << MessageLog::instance().all();
        EXPECT_EQ(info[0], width) << name;
        EXPECT_EQ(info[1], height) << name;
        std::lock_guard<std::mutex> hold(ScannerHost::mutex);
        ScannerHost::shapes[port] = {info[0], info[1], GetParam().bytesPerPixel};
    }
};

// Two cameras of different widths side by side, three scans per assembled image. Without a
// calibration file and with a pitch of 1 every member image is placed as GenICamDriver
// delivered it. Every member image is announced (PassThru=0), so the test grabs one scan at a
// time and knows which camera image belongs in which cell.
TEST_P(ScannerOverGenICam, AssembledImageHoldsEachCamerasImagesInItsCells) {
    const ScannerCase& c = GetParam();
    constexpr int kScans = 3;
    constexpr int kHeight = 32;
    struct Member {
        int port;
        int width;
        const char* serial;
        const char* address;
        int extraFrames;  // keeps the two cameras' test images apart
    };
    const Member members[] = {{0, 64, "PXA", "127.0.0.1", 0}, {3, 48, "PXB", "127.0.0.2", 7}};
    constexpr int kScannerPort = 5;
    for (const Member& m : members) {
        startCamera(m.address, m.serial);
        shapeCamera(m.address, m.width, kHeight, c.format, m.extraFrames);
    }
    folder_.write("Mosaicor.ini",
                  "[Config]\nCameraDriver=GenICamDriver.dll\nVerbose=1\n"
                  "[Scanner0001]\nCameras=2\nScans=3\nPitch_x=1\nPitch_y=1\nPassThru=0\n"
                  "Active=1\nActiveGrabTimeout=0\nThreaded=" +
                      std::to_string(c.threaded) +
                      "\n"
                      "[Scanner0001.Camera1]\nPort=0\nSize_x=32\nSize_y=64\n"
                      "[Scanner0001.Camera2]\nPort=3\nSize_x=32\nSize_y=48\n");
    ASSERT_EQ(mosaicor_.initialize(folder_.path().c_str(), MessageLog::procedure), 1);
    const std::vector<std::string> names = mosaicor_.names();
    for (const char* name : {"Aravis-Fake-PXA", "Aravis-Fake-PXB", "Scanner0001"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    for (const Member& m : members)
        open(m.port, std::string("Aravis-Fake-") + m.serial, m.width, kHeight);
    {
        std::lock_guard<std::mutex> hold(ScannerHost::mutex);
        ScannerHost::scannerPort = kScannerPort;
    }
    open(kScannerPort, "Scanner0001", 64 + 48, kScans * kHeight);
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, kScannerPort, ScannerHost::callback), 1);

    constexpr int kImages = 2;
    for (int scan = 0; scan < kImages * kScans; ++scan) {
        // Two member announcements per scan, and the completion after the last scan.
        const size_t calls = CompletionRecorder::instance().calls().size() + 2 +
                             (scan % kScans == kScans - 1 ? 1 : 0);
        ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1) << MessageLog::instance().all();
        ASSERT_TRUE(CompletionRecorder::instance().waitForCalls(calls))
            << "scan " << scan << ": " << MessageLog::instance().all();
    }

    std::lock_guard<std::mutex> hold(ScannerHost::mutex);
    ASSERT_EQ(ScannerHost::assembled.size(), static_cast<size_t>(kImages));
    ASSERT_EQ(ScannerHost::members.size(), static_cast<size_t>(kImages * kScans * 2));
    const int bpp = c.bytesPerPixel;
    const size_t stride = static_cast<size_t>((64 + 48) * bpp);
    std::map<int, int> lastFrame;  // by port
    for (int image = 0; image < kImages; ++image) {
        const std::vector<uint8_t>& whole = ScannerHost::assembled[image].pixels;
        ASSERT_EQ(whole.size(), stride * kScans * kHeight) << "image " << image;
        for (int scan = 0; scan < kScans; ++scan) {
            const size_t first = static_cast<size_t>((image * kScans + scan) * 2);
            std::map<int, const ScannerHost::Image*> byPort;
            for (size_t k = first; k < first + 2; ++k)
                byPort[ScannerHost::members[k].port] = &ScannerHost::members[k];
            ASSERT_EQ(byPort.size(), 2u) << "scan " << scan << " of image " << image;
            // The cameras' images differ, so a cell holding the other camera's image shows.
            EXPECT_NE(byPort[0]->frameId % 255, byPort[3]->frameId % 255);
            int column = 0;
            for (const Member& m : members) {
                const ScannerHost::Image& member = *byPort[m.port];
                const size_t rowBytes = static_cast<size_t>(m.width * bpp);
                ASSERT_EQ(member.pixels.size(), rowBytes * kHeight) << "port " << m.port;
                if (bpp == 1) {
                    EXPECT_EQ(member.pixels, testImage(m.width, kHeight, member.frameId))
                        << "port " << m.port << " frame " << member.frameId;
                }
                // Each scan holds another frame than the one before.
                if (lastFrame.count(m.port) != 0) {
                    EXPECT_NE(member.frameId, lastFrame[m.port]);
                }
                lastFrame[m.port] = member.frameId;
                for (int row = 0; row < kHeight; ++row) {
                    const auto cell =
                        whole.begin() +
                        static_cast<std::ptrdiff_t>((scan * kHeight + row) * stride + column * bpp);
                    const auto source =
                        member.pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes);
                    ASSERT_TRUE(std::equal(source, source + rowBytes, cell))
                        << "image " << image << ", scan " << scan << ", port " << m.port << ", row "
                        << row;
                }
                column += m.width;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ScannerOverGenICam,
                         ::testing::Values(ScannerCase{"Mono8_on_worker_threads", "Mono8", 1, 1},
                                           ScannerCase{"RGB8_on_the_stream_threads", "RGB8", 3, 0}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Mosaicor's list of names stays valid until its next listing, although its own camera count
// and other users of the same driver library make the driver discover and list again.
TEST_F(MosaicorOverGenICam, Discovery_ListedNamesStayValidUntilTheNextListing) {
    startCamera("127.0.0.1", "GV01");
    startCamera("127.0.0.2", "GV02");
    ASSERT_EQ(mosaicor_.initialize(PRALIX_SOURCE_DIR "/examples/genicam", MessageLog::procedure),
              1);
    const std::vector<std::string> expectedNames = {
        "Aravis-Fake-GV01", "Aravis-Fake-GV02", "Scanner0001", "Scanner0002",
        "Scanner0003",      "Scanner0004",      "Scanner0005", "Scanner0006"};
    ASSERT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 8);
    const char** kept = mosaicor_.getZeqCameraConfigNames();
    ASSERT_EQ(keptNames(kept), expectedNames);
    EXPECT_EQ(mosaicor_.getZeqNoOfSupportedCameras(), 8);
    EXPECT_EQ(keptNames(kept), expectedNames);
    // The same driver library, loaded by another part of the process, discovers and lists.
    DriverLibrary genicam{"GenICamDriver.so"};
    ASSERT_TRUE(genicam.isLoaded());
    EXPECT_EQ(genicam.getZeqNoOfSupportedCameras(), 2);
    EXPECT_EQ(genicam.names().size(), 2u);
    EXPECT_EQ(genicam.getZeqNoOfSupportedCameras(), 2);
    EXPECT_EQ(keptNames(kept), expectedNames);
    mosaicor_.finalize();
    EXPECT_EQ(keptNames(kept), expectedNames);
}

// The ready folder examples/genicam with the command-line host, against the two simulators that
// its run.sh starts: the host lists them through GenICamDriver, then grabs the scanner.
TEST_F(MosaicorOverGenICam, ExampleFolderListsTheCamerasAndRunsOnTheHost) {
    startCamera("127.0.0.1", "GV01");
    startCamera("127.0.0.2", "GV02");
    const std::string system = PRALIX_SOURCE_DIR "/examples/genicam";
    auto run = [](const std::vector<std::string>& arguments, std::string* out) {
        std::ostringstream output, errors;
        const int status = host::runHost(arguments, output, errors, false);
        *out = output.str();
        EXPECT_EQ(status, host::kExitOk) << output.str() << errors.str();
    };
    std::string out;
    run({"--system", system, "--driver", "GenICamDriver.so", "--list"}, &out);
    EXPECT_NE(out.find("2 cameras:\n  Aravis-Fake-GV01\n  Aravis-Fake-GV02\n"), std::string::npos)
        << out;
    run({"--system", system, "--scanner", "Scanner0001", "--grabs", "2", "--out", folder_.path(),
         "--format", "pnm"},
        &out);
    EXPECT_NE(out.find("Scanner0001: 2 of 2 images"), std::string::npos) << out;
    // Each half of an image is one camera's whole test image, of its own frame.
    constexpr int kSide = 512;
    const std::string header = "P5\n1024 512\n255\n";
    for (const char* file : {"Scanner0001_0001.pgm", "Scanner0001_0002.pgm"}) {
        const std::string written = folder_.read(file);
        ASSERT_EQ(written.size(), header.size() + 2 * kSide * kSide) << file;
        ASSERT_EQ(written.substr(0, header.size()), header) << file;
        const auto* pixels = reinterpret_cast<const uint8_t*>(written.data() + header.size());
        for (int half = 0; half < 2; ++half) {
            std::vector<uint8_t> cell;
            for (int row = 0; row < kSide; ++row) {
                const uint8_t* start = pixels + row * 2 * kSide + half * kSide;
                cell.insert(cell.end(), start, start + kSide);
            }
            EXPECT_EQ(cell, testImage(kSide, kSide, cell[0])) << file << ", half " << half;
        }
    }
}

}  // namespace
}  // namespace pralix::test
