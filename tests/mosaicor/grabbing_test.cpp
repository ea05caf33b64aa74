// Grabbing with a scanner port from the host's side: Mosaicor's exports over synchronous SimCam
// cameras, the assembled image read row by row inside the completion call and compared byte for
// byte with the model; member images announced and read through their own ports; images the
// scanner refuses; failed row reads and prefilters; the grab timeout and partial images.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "debug_output_capture.h"
#include "grabbing_fixture.h"

namespace pralix::test {
namespace {

// The host's triggers: a port number, or kGrab for doZeqGrab on the scanner port.
constexpr int kGrab = 0;

struct AssembledCase {
    const char* name;
    std::vector<AssemblyModel::Member> members;
    int scans;
    int overlap;
    std::vector<int> triggers;
    const char* cameraKeys;  // added to the first camera's section
    size_t completions;      // assembled images the host must have received
    std::vector<std::string> messages;  // lines beginning with "prefilter"
    friend void PrintTo(const AssembledCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<int> kSixGrabs(6, kGrab);

const AssembledCase kAssembled[] = {
    {"TwoCamerasThreeScans", {{1}, {2}}, 3, 0, kSixGrabs, "", 2, {}},
    {"ThreeCamerasOneWithFifoTwo", {{1}, {2, 2}, {3}}, 2, 0, kSixGrabs, "", 3, {}},
    {"FifoZeroOnEveryCamera", {{1}, {3}}, 2, 0, kSixGrabs, "Fifo=0\n", 3, {}},
    // Port 1's rows are read once and both of its cameras place them; two bands are kept.
    {"TwoCamerasOfOnePortOverlapTwo", {{1}, {1}, {2}}, 4, 2, std::vector<int>(8, kGrab), "", 3,
     {}},
    // The first camera delivers twice before the second once, then goes on into its last band.
    {"CameraDeliveringTwice", {{1}, {2}}, 3, 0, {1, 1, 2, 1, 2, 1, 1, 2}, "", 1, {}},
    // A failing prefilter reports each image and the image goes on unfiltered.
    {"FailingPrefilter", {{1}, {2}}, 2, 0, {kGrab, kGrab},
     "Prefilter=ref.pgm\nPrefilterOptions=fail\n", 1,
     {"prefilter error 0xC0000003\n", "prefilter error 0xC0000003\n"}},
};

class AssembledImage : public GrabTest, public ::testing::WithParamInterface<AssembledCase> {};

TEST_P(AssembledImage, EveryByteIsTheModelsAtEachCompletion) {
    const AssembledCase& c = GetParam();
    std::string sections = "[Scanner0001]\nCameras=" + std::to_string(c.members.size()) +
                           "\nScans=" + std::to_string(c.scans) + "\nOverlap=" +
                           std::to_string(c.overlap) + "\nPassThru=-\nThreaded=0\n";
    for (size_t i = 0; i < c.members.size(); ++i) {
        sections += "[Scanner0001.Camera" + std::to_string(i + 1) +
                    "]\nPort=" + std::to_string(c.members[i].port) +
                    "\nFifo=" + std::to_string(c.members[i].fifo) + "\n" +
                    (i == 0 ? c.cameraKeys : "");
    }
    start(sections);
    openScanner("Scanner0001", kScannerPort);
    AssemblyModel model(c.members, c.scans, c.overlap);
    ASSERT_EQ(info_[0], model.width());
    ASSERT_EQ(info_[1], model.height());

    for (int port : c.triggers) {
        if (port == kGrab) {
            ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
            model.grab();
        } else {
            trigger(port);
            model.arrive(port);
        }
    }
    ASSERT_EQ(model.delivered().size(), c.completions);
    expectImages(model, kScannerPort);
    EXPECT_EQ(GrabHost::instance().calls().find('!'), std::string::npos);  // every row was read
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("prefilter"), c.messages);

    // A part of a row: columns 3 to 9 of the last row, from its own offset.
    const auto& last = model.delivered().back();
    uint8_t part[7];
    ASSERT_EQ(mosaicor_.getZeqGrabRow(0, kScannerPort, part, model.height() - 1, 3, 9), 1);
    if (c.overlap == 0 && c.triggers.back() == kGrab) {  // nothing placed since the completion
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(part[x], *last[static_cast<size_t>((model.height() - 1) * model.width() + 3 +
                                                         x)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Grabbing, AssembledImage, ::testing::ValuesIn(kAssembled));

TEST_F(GrabTest, TwoScannersOnOnePortReadItsRowsOnce) {
    start(
        "[Scanner0001]\nCameras=2\nPassThru=-\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n"
        "[Scanner0001.Camera2]\nPort=2\n"
        "[Scanner0002]\nPassThru=-\nThreaded=0\n[Scanner0002.Camera1]\nPort=1\n");
    openScanner("Scanner0001", kScannerPort);
    openScanner("Scanner0002", 10);
    clearDriverLog();
    ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    std::string expected = "doZeqGrab 0 1\n";
    for (int r = 0; r < kGrabHeight; ++r) expected += "getZeqGrabRow 0 1 " + std::to_string(r) + " 0 15\n";
    expected += "doZeqGrab 0 2\n";
    for (int r = 0; r < kGrabHeight; ++r) expected += "getZeqGrabRow 0 2 " + std::to_string(r) + " 0 7\n";
    EXPECT_EQ(driverLog(), expected);
    // Scanner0002 completed with port 1's image, during the first trigger.
    EXPECT_EQ(GrabHost::instance().calls(), "0/10 0/9");
    AssemblyModel both({{1}, {2}}, 1, 0);
    both.grab();
    AssemblyModel one({{1}}, 1, 0);
    one.arrive(1);
    expectImages(both, kScannerPort);
    expectImages(one, 10);
}

TEST_F(GrabTest, FailedRowReadLosesTheImageForTheScan) {
    start(
        "[Scanner0001]\nCameras=2\nPassThru=-\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n"
        "[Scanner0001.Camera2]\nPort=2\n");
    openScanner("Scanner0001", kScannerPort);
    AssemblyModel model({{1}, {2}}, 1, 0);
    ASSERT_EQ(mosaicor_.setProperty(0, 1, "FailRow", 5), 1);  // routed to SimCam
    DebugOutputCapture capture;
    capture.start();
    ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    EXPECT_EQ(capture.finish(), "BUSY:camera collectImage returned 0\n");
    model.lose(1);
    model.arrive(2);
    EXPECT_EQ(GrabHost::instance().calls(), "");  // camera 1 has not delivered
    ASSERT_EQ(mosaicor_.setProperty(0, 1, "FailRow", -1), 1);
    ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    model.grab();
    // Complete with port 1's second image and port 2's first; port 2's second starts the next.
    EXPECT_EQ(GrabHost::instance().calls(), "0/9");
    expectImages(model, kScannerPort);
}

TEST_F(GrabTest, ImagesRefusedWhileAResetIsRequiredGoToTheMemberPort) {
    start("[Scanner0001]\nPassThru=-\nThreaded=0\n[Scanner0001.Camera1]\nPort=1\n",
          "Verbose=1\n");
    openScanner("Scanner0001", kScannerPort);
    // Port 1 reopened with a larger camera: the scanner's camera no longer fits it.
    mosaicor_.closeZeqPort(0, 1);
    int info[2];
    ASSERT_EQ(mosaicor_.openZeqPort(0, 1, "D", info), 1);
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("Scanner0001"),
              std::vector<std::string>{"Scanner0001: reset required due to camera changes\n"});
    ASSERT_EQ(mosaicor_.setCompleteCallback(0, 1, GrabHost::callback), 1);
    ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    // Each image reaches the member port's callback and reads there as port 1's image.
    EXPECT_EQ(GrabHost::instance().calls(), "0/1 0/1");
    uint8_t row[16];
    EXPECT_EQ(mosaicor_.getZeqGrabRow(0, kScannerPort, row, 0, 0, 15), 0);

    // Any pass-through open that finds no difference clears the flag: the scanner takes the
    // next image (the top left 16 x 8 of camera "D"'s image) and completes.
    ASSERT_EQ(mosaicor_.openZeqPort(0, 4, "A", info), 1);
    ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    EXPECT_EQ(GrabHost::instance().calls(), "0/1 0/1 0/9");
    const auto images = GrabHost::instance().images(kScannerPort);
    ASSERT_EQ(images.size(), 1u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(images[0][y * 16 + x], simcam::rampByte(4, 2, x, y, 0)) << x << "," << y;
}

struct AnnouncementCase {
    const char* name;
    std::vector<int> ports;
    bool active;
    const char* calls;
    friend void PrintTo(const AnnouncementCase& c, std::ostream* os) { *os << c.name; }
};

// PassThru "1,-1" with two scans: the member images of scans 1 and 2 are announced as (0, port)
// and the host reads each through its port as the image just placed ("#n").
const AnnouncementCase kAnnouncements[] = {
    {"InactiveAfterCompletion", {1, 2}, false, "0/1#0 0/2#0 0/1#1 0/9 0/2#1"},
    {"ActiveBeforeCompletion", {1, 2}, true, "0/1#0 0/2#0 0/1#1 0/2#1 0/9"},
    {"TwoCamerasOfOnePortOncePerRound", {1, 1}, false, "0/1#0 0/1#1 0/9"},
    {"TwoCamerasOfOnePortActive", {1, 1}, true, "0/1#0 0/1#1 0/9"},
};

class Announcement : public GrabTest, public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(Announcement, MemberImagesOfPassThroughScans) {
    const AnnouncementCase& c = GetParam();
    start("[Scanner0001]\nCameras=2\nScans=2\nPassThru=1,-1\nThreaded=0\nActive=" +
          std::string(c.active ? "1" : "0") + "\n[Scanner0001.Camera1]\nPort=" +
          std::to_string(c.ports[0]) + "\n[Scanner0001.Camera2]\nPort=" +
          std::to_string(c.ports[1]) + "\n");
    openScanner("Scanner0001", kScannerPort);
    for (int grab = 0; grab < 2; ++grab) ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
    EXPECT_EQ(GrabHost::instance().calls(), c.calls);
    AssemblyModel model({{c.ports[0]}, {c.ports[1]}}, 2, 0);
    model.grab();
    model.grab();
    expectImages(model, kScannerPort);
}

INSTANTIATE_TEST_SUITE_P(Grabbing, Announcement, ::testing::ValuesIn(kAnnouncements));

struct TimeoutCase {
    const char* name;
    int minScans;
    bool delivered;
    friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
};

// Four scans; camera 1 has four, camera 2 two when the timeout comes.
const TimeoutCase kTimeouts[] = {
    {"NoneMissingAllowedDiscards", 0, false},
    {"OneMissingAllowedDiscards", 1, false},
    {"TwoMissingAllowedDelivers", 2, true},
    {"NegativeCountsAsPositive", -2, true},
};

class GrabTimeout : public GrabTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(GrabTimeout, ReportsTheMaskAndDeliversOrDiscards) {
    const TimeoutCase& c = GetParam();
    // Long enough that the six triggers below never reach it between them.
    start("[Scanner0001]\nCameras=2\nScans=4\nPassThru=-\nThreaded=0\nActiveGrabTimeout=300\n"
          "MinScans=" +
          std::to_string(c.minScans) +
          "\n[Scanner0001.Camera1]\nPort=1\n[Scanner0001.Camera2]\nPort=2\n");
    openScanner("Scanner0001", kScannerPort);
    AssemblyModel model({{1}, {2}}, 4, 0);
    for (int port : {1, 2, 1, 2, 1, 1}) {
        trigger(port);
        model.arrive(port);
    }
    ASSERT_TRUE(MessageRecorder::instance().waitForLineStartingWith(
        "Scanner0001: image timeout", std::chrono::seconds(10)));
    EXPECT_EQ(MessageRecorder::instance().linesStartingWith("Scanner0001"),
              std::vector<std::string>{
                  "Scanner0001: image timeout - count/lost 4/1 - receivemask 01\n"});
    if (c.delivered) {
        // Delivered on the timer's thread, after the message.
        ASSERT_TRUE(GrabHost::instance().waitForCalls(1));
        model.deliverPartial();
    } else {
        model.discard();
    }
    EXPECT_EQ(GrabHost::instance().calls(), c.delivered ? "0/9" : "");
    // The scan restarted: four grabs make the next image whole.
    for (int grab = 0; grab < 4; ++grab) {
        ASSERT_EQ(mosaicor_.doZeqGrab(0, kScannerPort), 1);
        model.grab();
    }
    EXPECT_EQ(GrabHost::instance().calls(), c.delivered ? "0/9 0/9" : "0/9");
    expectImages(model, kScannerPort);
}

INSTANTIATE_TEST_SUITE_P(Grabbing, GrabTimeout, ::testing::ValuesIn(kTimeouts));

}  // namespace
}  // namespace pralix::test
