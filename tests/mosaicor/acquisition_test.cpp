// From a driver image to a camera's output, one image at a time on the test's thread: the ring
// and its delay, rows read once per completion, failed reads, the prefilter and the resampling
// decision, and images that the scanner does not take.
#include <cmath>
#include <limits>

#include "debug_output_capture.h"
#include "acquisition_fixture.h"
#include "recording_plugin.h"

namespace pralix::test {
namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------------------------------------
// The ring.

struct FifoCase {
    const char* name;
    int fifo;
    std::vector<int> processed;  // image number in output after each arrival; -1: zero bytes
    friend void PrintTo(const FifoCase& c, std::ostream* os) { *os << c.name; }
};

const FifoCase kFifos[] = {
    {"None", 0, {0, 1, 2, 3}},
    {"Two", 2, {-1, -1, 0, 1}},
};

class RingDelay : public AcquisitionTest, public ::testing::WithParamInterface<FifoCase> {};

TEST_P(RingDelay, ProcessesTheImageCollectedFifoArrivalsEarlier) {
    const FifoCase& c = GetParam();
    writeConfig("[Scanner0001]\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\nFifo=" +
                std::to_string(c.fifo) + "\n");
    ScannerCamera& camera = *openScanner("Scanner0001", 9).cameras.at(0);
    for (size_t i = 0; i < c.processed.size(); ++i) {
        grab(1);
        const std::vector<uint8_t> expected = c.processed[i] < 0
                                                  ? std::vector<uint8_t>(kWidthA * kHeightA, 0)
                                                  : imageA(static_cast<uint32_t>(c.processed[i]));
        EXPECT_EQ(outputOf(camera, expected.size()), expected) << "arrival " << i;
    }
    EXPECT_EQ(camera.ringWrite, c.processed.size());
    EXPECT_EQ(camera.ringRead, c.processed.size());
}

INSTANTIATE_TEST_SUITE_P(Acquisition, RingDelay, ::testing::ValuesIn(kFifos));

// ---------------------------------------------------------------------------------------------
// Which cameras an image reaches, and how often the driver's rows are read.

TEST_F(AcquisitionTest, TwoScannersSharingAPortReadTheRowsOnce) {
    writeConfig(
        "[Scanner0001]\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n"
        "[Scanner0002]\nCameras=2\nThreaded=0\n[Scanner0002.Camera1]\nPort=2\n"
        "[Scanner0002.Camera2]\nPort=1\n");
    ScannerCamera& first = *openScanner("Scanner0001", 9).cameras.at(0);
    Scanner& second = openScanner("Scanner0002", 10);
    simCam_.command(0, "clearlog");
    grab(1);
    EXPECT_EQ(countOf(driverLog(), "getZeqGrabRow"), static_cast<size_t>(kHeightA));
    EXPECT_EQ(outputOf(first, kWidthA * kHeightA), imageA(0));
    EXPECT_EQ(outputOf(*second.cameras.at(1), kWidthA * kHeightA), imageA(0));
    EXPECT_EQ(second.cameras.at(0)->ringWrite, 0u);  // port 2 did not deliver

    // Member cameras use grabber 0: a completion of grabber 1 is nobody's.
    simCam_.command(0, "clearlog");
    mosaicor::onDriverImage(1, 1);
    EXPECT_EQ(driverLog(), "");
    EXPECT_EQ(first.ringWrite, 1u);
    EXPECT_EQ(first.ringRead, 1u);
}

TEST_F(AcquisitionTest, FailedRowReadDropsTheImageAndTheNextCameraReadsAgain) {
    writeConfig(
        "[Scanner0001]\nCameras=2\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n"
        "[Scanner0001.Camera2]\nPort=1\n");
    Scanner& scanner = openScanner("Scanner0001", 9);
    scanner.resetRequired = true;  // whatever is processed goes to the port's callback
    mosaicor::portTable[1].completeCallback = CompletionRecorder::callback;
    ASSERT_EQ(driver_->setProperty(0, 1, "FailRow", 5), 1);
    simCam_.command(0, "clearlog");

    DebugOutputCapture capture;
    capture.start();
    grab(1);
    const std::string debugOutput = capture.finish();
    EXPECT_EQ(debugOutput,
              "BUSY:camera collectImage returned 0\nBUSY:camera collectImage returned 0\n");
    EXPECT_EQ(countOf(driverLog(), "getZeqGrabRow 0 1 5 "), 2u);  // each camera tried
    EXPECT_EQ(countOf(driverLog(), "getZeqGrabRow 0 1 6 "), 0u);
    for (const auto& camera : scanner.cameras) {
        EXPECT_EQ(camera->ringWrite, 0u);
        EXPECT_EQ(camera->ringRead, 0u);
        EXPECT_EQ(outputOf(*camera, kWidthA * kHeightA),
                  std::vector<uint8_t>(kWidthA * kHeightA, 0));
    }
    EXPECT_TRUE(CompletionRecorder::instance().calls().empty());

    ASSERT_EQ(driver_->setProperty(0, 1, "FailRow", -1), 1);
    grab(1);
    for (const auto& camera : scanner.cameras)
        EXPECT_EQ(outputOf(*camera, kWidthA * kHeightA), imageA(1));
    EXPECT_EQ(CompletionRecorder::instance().calls().size(), 2u);
}

TEST_F(AcquisitionTest, ImagesTheScannerRefusesReachTheMemberPortsCallback) {
    writeConfig("[Scanner0001]\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n");
    Scanner& scanner = openScanner("Scanner0001", 9);
    scanner.resetRequired = true;  // the scanner takes no image until it is reset
    mosaicor::portTable[1].completeCallback = CompletionRecorder::callback;
    grab(1);
    grab(1);
    const auto calls = CompletionRecorder::instance().calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.grabber, 0);
        EXPECT_EQ(call.port, 1);
        EXPECT_EQ(call.thread, std::this_thread::get_id());  // the driver's thread here
    }
    // Without a callback for the port the image is processed and dropped.
    mosaicor::portTable[1].completeCallback = nullptr;
    grab(1);
    EXPECT_EQ(CompletionRecorder::instance().calls().size(), 2u);
    EXPECT_EQ(outputOf(*scanner.cameras.at(0), kWidthA * kHeightA), imageA(2));
}

// A camera whose size no longer matches its port (the port was reopened with another camera
// after the scanner opened) reads the rows itself instead of copying an image of another size.
TEST_F(AcquisitionTest, CameraOfAnotherSizeOnTheSamePortReadsItsOwnRows) {
    Scanner& scanner = openEmptyScanner("Scanner0001", 9);
    ScannerCamera& small = addCamera(scanner, 1, 8, 4);
    ScannerCamera& full = addCamera(scanner, 1, kWidthA, kHeightA);
    grab(1);
    EXPECT_EQ(countOf(driverLog(), "getZeqGrabRow 0 1 "), 4u + kHeightA);
    EXPECT_EQ(outputOf(full, kWidthA * kHeightA), imageA(0));
    std::vector<uint8_t> corner;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) corner.push_back(imageA(0)[y * kWidthA + x]);
    EXPECT_EQ(outputOf(small, corner.size()), corner);
}

// ---------------------------------------------------------------------------------------------
// The prefilter.

struct PrefilterCase {
    const char* name;
    const char* filterLibrary;  // null: no Prefilter key
    const char* options;
    bool resample;
    const char* message;  // each image's message, or ""
    bool invertedSlot;    // the ring slot holds the filtered image afterwards
    bool invertedOutput;  // (without resampling) output holds the filtered image
    friend void PrintTo(const PrefilterCase& c, std::ostream* os) { *os << c.name; }
};

const PrefilterCase kPrefilters[] = {
    {"NoPrefilterCopies", nullptr, "", false, "", false, false},
    {"WritesIntoOutputWithoutResampling", "RecordingPlugin.so", "invert", false, "", false, true},
    {"InPlaceWhenResamplingFollows", "RecordingPlugin.so", "invert", true, "", true, false},
    // A failed prefilter lets the image go on unfiltered; never an earlier image in its stead.
    {"FailureCopiesTheUnfilteredImage", "RecordingPlugin.so", "fail", false,
     "prefilter error 0xC0000003\n", false, false},
    {"FailureResamplesTheUnfilteredImage", "RecordingPlugin.so", "fail", true,
     "prefilter error 0xC0000003\n", false, false},
    {"LibraryWithoutExecuteFilter", "RecordingPluginWithoutExecute.so", "invert", false,
     "prefilter error 0x08000000\n", false, false},
};

class Prefilter : public AcquisitionTest, public ::testing::WithParamInterface<PrefilterCase> {};

TEST_P(Prefilter, FiltersEachImageOnce) {
    const PrefilterCase& c = GetParam();
    std::string camera = "[Scanner0001.Camera1]\nPort=1\n";
    if (c.filterLibrary != nullptr) {
        camera += "Prefilter=ref.pgm\nPrefilterOptions=" + std::string(c.options) +
                  "\nFilterDLL=" + library(c.filterLibrary) + "\n";
    }
    // Four output rows instead of eight: the recording resampler fills them with its number.
    if (c.resample)
        camera += "ResampleDLL=" + library("RecordingPlugin.so") + "\nSize_x=4\nSize_y=16\n";
    writeConfig("[Scanner0001]\nThreaded=0\n" + camera);
    RecordingPlugin plugin;
    ScannerCamera& cam = *openScanner("Scanner0001", 9).cameras.at(0);
    plugin.clear();

    for (uint32_t n = 0; n < 2; ++n) {
        grab(1);
        const std::vector<uint8_t> raw = imageA(n);
        EXPECT_EQ(bytes(cam.ring[n].get(), raw.size()), c.invertedSlot ? inverted(raw) : raw);
        if (c.resample) {
            EXPECT_EQ(outputOf(cam, 4 * kWidthA), std::vector<uint8_t>(4 * kWidthA, 1));
        } else {
            EXPECT_EQ(outputOf(cam, raw.size()), c.invertedOutput ? inverted(raw) : raw);
        }
    }
    const std::vector<std::string> expected(*c.message != '\0' ? 2 : 0, c.message);
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("prefilter"), expected);
    if (c.resample && c.filterLibrary != nullptr) {
        const std::string filtered =
            "ExecuteFilter f1 [" + std::string(c.options) + "]\nResampleBuffer r1 8 16 1 64\n";
        EXPECT_EQ(plugin.log(), filtered + filtered);
    }
}

INSTANTIATE_TEST_SUITE_P(Acquisition, Prefilter, ::testing::ValuesIn(kPrefilters));

// A camera whose prefilter works in place in its slot does not hand the filtered image to the
// next camera of the same port: that one copies the image as the driver delivered it.
TEST_F(AcquisitionTest, CamerasOfTheSamePortCopyTheUnfilteredImage) {
    writeConfig(
        "[Scanner0001]\nCameras=2\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n"
        "Prefilter=ref.pgm\nPrefilterOptions=invert\nResampleDLL=" +
        library("RecordingPlugin.so") + "\nSize_x=4\nSize_y=16\n[Scanner0001.Camera2]\nPort=1\n");
    Scanner& scanner = openScanner("Scanner0001", 9);
    grab(1);
    EXPECT_EQ(bytes(scanner.cameras.at(0)->ring[0].get(), kWidthA * kHeightA), inverted(imageA(0)));
    EXPECT_EQ(outputOf(*scanner.cameras.at(1), kWidthA * kHeightA), imageA(0));
}

// ---------------------------------------------------------------------------------------------
// The resampling decision.

struct ResamplingCase {
    const char* name;
    const char* calibFile;
    int outRows;
    int outCols;
    float angle;
    bool resamples;
    friend void PrintTo(const ResamplingCase& c, std::ostream* os) { *os << c.name; }
};

const ResamplingCase kResamplings[] = {
    {"SameSizeNoFile", "", 8, 16, 0.0f, false},
    {"SameSizePixelsInAnyCase", "PiXeLs", 8, 16, 0.0f, false},
    {"CalibrationFile", "c.txt", 8, 16, 0.0f, true},
    {"Turned", "", 8, 16, 0.5f, true},
    {"NaNAngle", "", 8, 16, std::numeric_limits<float>::quiet_NaN(), true},
    {"OtherRows", "", 4, 16, 0.0f, true},
    {"OtherColumns", "pixels", 8, 15, 0.0f, true},
};

class ResamplingDecision : public AcquisitionTest,
                           public ::testing::WithParamInterface<ResamplingCase> {};

TEST_P(ResamplingDecision, CallsTheResamplerOnlyWhenTheImageChanges) {
    const ResamplingCase& c = GetParam();
    RecordingPlugin plugin;
    Scanner& scanner = openEmptyScanner("Scanner0001", 9);
    ScannerCamera& camera = addCamera(scanner, 1, kWidthA, kHeightA);
    camera.prefilters.push_back(nullptr);
    camera.calibrations.push_back(
        mosaicor::bindResampler(library("RecordingPlugin.so"), c.calibFile, kHeightA, kWidthA, 4.0f,
                                8.0f, 8.0f, 16.0f, c.outRows, c.outCols, c.angle));
    camera.calibrations.back()->centers.clear();  // as the loader leaves it without Centers
    ASSERT_NE(camera.selectCalibration(0), nullptr);
    plugin.clear();
    grab(1);
    const size_t outBytes = static_cast<size_t>(c.outRows) * static_cast<size_t>(c.outCols);
    if (c.resamples) {
        EXPECT_EQ(plugin.log(), "ResampleBuffer r1 8 16 1 " + std::to_string(outBytes) + "\n");
        EXPECT_EQ(outputOf(camera, outBytes), std::vector<uint8_t>(outBytes, 1));
    } else {
        EXPECT_EQ(plugin.log(), "");
        EXPECT_EQ(outputOf(camera, outBytes), imageA(0));
    }
}

INSTANTIATE_TEST_SUITE_P(Acquisition, ResamplingDecision, ::testing::ValuesIn(kResamplings));

TEST_F(AcquisitionTest, ResamplingUsesTheRegionOfTheCamerasBand) {
    writeConfig("[Scanner0001]\nScans=3\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\nResampleDLL=" +
                library("RecordingPlugin.so") +
                "\nSize_x=4\nSize_y=16\nCenters=(1,2)(3,4)\nAngles=0,90,180\n");
    RecordingPlugin plugin;
    ScannerCamera& camera = *openScanner("Scanner0001", 9).cameras.at(0);
    plugin.clear();
    camera.scanIndex = 2;
    grab(1);
    EXPECT_EQ(plugin.log(), "SetROI r1 1 2 180\nResampleBuffer r1 8 16 1 64\n");
}

// A plain image of a camera that is not threaded is placed from its ring slot, not copied into
// output first; a reset that clears the rings between its processing and its placement (the
// host's thread may send one meanwhile) leaves that slot alone, so the image is placed as it
// would have been from output.
TEST_F(AcquisitionTest, PlainImageIsPlacedFromItsSlotEvenAfterAResetClearsTheRings) {
    writeConfig("[Scanner0001]\nScans=2\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n");
    Scanner& scanner = openScanner("Scanner0001", 9);
    ScannerCamera& camera = *scanner.cameras.at(0);
    const std::vector<uint8_t> image = imageA(3);
    {
        CriticalSection::Guard keep(camera.outputLock);
        ASSERT_NE(camera.copyImage(image.data()), nullptr);
        ASSERT_EQ(camera.processImage(), static_cast<uint32_t>(image.size()));
        EXPECT_EQ(camera.processed, camera.ring.at(0).get());
        EXPECT_EQ(outputOf(camera, image.size()), image);
        scanner.resetScan(true);
        ASSERT_TRUE(scanner.handleImage(&camera));
    }
    ASSERT_EQ(scanner.width, kWidthA);
    EXPECT_EQ(std::vector<uint8_t>(scanner.image.get(), scanner.image.get() + image.size()), image);
}

}  // namespace
}  // namespace pralix::test
