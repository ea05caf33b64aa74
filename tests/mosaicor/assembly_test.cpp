// Scan assembly on scanners built by hand: every byte of the assembled image, the overlap,
// pass-through announcements, the per-image line, the timer's restarts, timeouts with partial
// delivery, resets and fills, counters.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "assembly_fixture.h"
#include "row_copy.h"

namespace pralix::test {
namespace {

// The host's completion calls of the current test, with a copy of the assembled image taken
// inside each call on the scanner's own port (as a host reads it in its callback).
struct Call {
    int grabber;
    int port;
    std::vector<uint8_t> image;
};
std::vector<Call> calls;
Scanner* watched = nullptr;

void recordCall(int grabber, int port) {
    Call call{grabber, port, {}};
    if (watched != nullptr && port == watched->portIndex)
        call.image.assign(watched->image.get(), watched->image.get() + watched->imageSize);
    calls.push_back(std::move(call));
}

// "grabber/port" of every call, separated by blanks.
std::string callText() {
    std::string text;
    for (const Call& call : calls) {
        if (!text.empty()) text += ' ';
        text += std::to_string(call.grabber);
        text += '/';
        text += std::to_string(call.port);
    }
    return text;
}

class Assembly : public AssemblyFixture {
protected:
    void SetUp() override {
        AssemblyFixture::SetUp();
        calls.clear();
        watched = scanner_.get();
        scanner_->completeCallback = &recordCall;
    }
    void TearDown() override {
        watched = nullptr;
        AssemblyFixture::TearDown();
    }
    std::vector<std::string> timeoutLines() {
        return MessageRecorder::instance().linesStartingWith("Scanner0001: image timeout");
    }
};

// ---------------------------------------------------------------------------------------------
// Layout: every byte of several assembled images, round after round.

struct LayoutCase {
    const char* name;
    std::vector<ImageModel::Cell> cameras;  // width x height of each camera
    int bytesPerPixel;
    int scans;
    int overlap;
    int images;  // assembled images completed one after the other
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
};

const LayoutCase kLayouts[] = {
    {"TwoCamerasThreeScans", {{4, 3}, {4, 3}}, 1, 3, 0, 2},
    {"ThreeCamerasOfDifferentHeights", {{4, 3}, {3, 2}, {2, 4}}, 1, 2, 0, 2},
    {"TwoBytesPerPixel", {{3, 2}, {2, 3}}, 2, 3, 0, 1},
    {"OverlapTwoOfFourScans", {{3, 2}, {2, 2}}, 1, 4, 2, 3},
    {"OverlapOfDifferentHeights", {{2, 2}, {3, 1}, {1, 3}}, 1, 3, 1, 3},
    // An assembled image large enough to be written past the caches, with cell rows that start
    // and end off every vector boundary.
    {"LargeImageOddRows", {{1027, 2051}, {1301, 2049}}, 3, 2, 1, 2},
};

class AssemblyLayout : public Assembly, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(AssemblyLayout, EveryByteOfEachAssembledImage) {
    const LayoutCase& c = GetParam();
    for (size_t i = 0; i < c.cameras.size(); ++i)
        addCamera(static_cast<int>(i + 1), static_cast<int>(c.cameras[i].width),
                  static_cast<int>(c.cameras[i].height), c.bytesPerPixel);
    setScans(static_cast<unsigned>(c.scans));
    scanner_->overlap = c.overlap;
    ImageModel expected = model();
    for (int image = 0; image < c.images; ++image) {
        // After the first image only the scans beyond the kept bands are delivered.
        for (int scan = image == 0 ? 0 : c.overlap; scan < c.scans; ++scan) {
            for (size_t i = 0; i < c.cameras.size(); ++i) {
                const bool last = scan == c.scans - 1 && i + 1 == c.cameras.size();
                deliver(i, expected);
                ASSERT_EQ(calls.size(), static_cast<size_t>(last ? image + 1 : image))
                    << "image " << image << " scan " << scan << " camera " << i;
            }
        }
        EXPECT_EQ(calls.back().port, 9);
        EXPECT_EQ(calls.back().image, expected.bytes) << "image " << image;
        // The kept bands have moved up by the time the host's callback has returned.
        expected.carryLast(c.overlap);
        EXPECT_EQ(this->image(), expected.bytes) << "image " << image;
        EXPECT_EQ(scanIndices(), std::vector<int>(c.cameras.size(), c.overlap));
    }
    EXPECT_EQ(scanner_->imageCount, static_cast<uint32_t>(c.images));
    for (const auto& camera : scanner_->cameras)
        EXPECT_EQ(camera->imageCount,
                  static_cast<uint32_t>(c.scans + (c.images - 1) * (c.scans - c.overlap)));
}

INSTANTIATE_TEST_SUITE_P(Assembly, AssemblyLayout, ::testing::ValuesIn(kLayouts));

TEST_F(Assembly, CameraDeliveringAheadFillsNextBandsThenKeepsItsLast) {
    addCamera(1, 3, 2);
    addCamera(2, 2, 2);
    setScans(3);
    ImageModel expected = model();
    for (int k = 0; k < 5; ++k) deliver(0, expected);
    EXPECT_EQ(image(), expected.bytes);  // bands 0, 1, then 2 overwritten three times
    EXPECT_EQ(scanIndices(), (std::vector<int>{3, 0}));
    EXPECT_EQ(scanner_->scanIndexOf(*scanner_->cameras[0]), 3);
    EXPECT_TRUE(calls.empty());
    deliver(1, expected);
    deliver(1, expected);
    EXPECT_TRUE(calls.empty());
    deliver(1, expected);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].image, expected.bytes);
}

TEST_F(Assembly, CameraWithoutCalibrationIsReadFromTheDriver) {
    static std::vector<std::string> reads;
    reads.clear();
    driver_.getZeqGrabRow = [](int grabber, int port, void* destination, int row, int first,
                               int last) {
        reads.push_back(std::to_string(grabber) + " " + std::to_string(port) + " " +
                        std::to_string(row) + " " + std::to_string(first) + " " +
                        std::to_string(last));
        for (int column = first; column <= last; ++column)
            static_cast<uint8_t*>(destination)[column - first] =
                static_cast<uint8_t>(port * 16 + row * 4 + column);
        return 1;
    };
    addCamera(1, 2, 2);
    addCamera(3, 3, 2, 1, false);
    setScans(2);
    ImageModel expected = model();
    deliver(0, expected);
    ASSERT_TRUE(deliver(1));
    const uint8_t fromDriver[] = {48, 49, 50, 52, 53, 54};  // port 3, rows 0 and 1
    expected.place(1, 0, fromDriver);
    EXPECT_EQ(image(), expected.bytes);
    EXPECT_EQ(reads, (std::vector<std::string>{"0 3 0 0 2", "0 3 1 0 2"}));
}

TEST_F(Assembly, MixedPixelSizesNeverReadBeyondOutput) {
    // The image takes the first camera's 2 bytes per pixel. Camera 1 (1 byte per pixel) has
    // rows shorter than its cell rows: each of its rows goes to the start of a cell row, the
    // rest of that row stays. Camera 2 (3 bytes per pixel) has rows longer than its cell rows:
    // they are not placed at all.
    addCamera(1, 2, 2, 2);
    addCamera(2, 3, 2, 1);
    addCamera(4, 1, 2, 3);
    setScans(1);
    for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(deliver(i));
    ASSERT_EQ(calls.size(), 1u);
    const std::vector<uint8_t>& got = calls[0].image;
    ASSERT_EQ(got.size(), 24u);  // 6 pixels x 2 bytes x 2 rows
    for (int r = 0; r < 2; ++r) {
        for (int b = 0; b < 4; ++b) EXPECT_EQ(got[r * 12 + b], patternByte(0, 0, r * 4 + b));
        for (int b = 0; b < 3; ++b) EXPECT_EQ(got[r * 12 + 4 + b], patternByte(1, 0, r * 3 + b));
        for (int b = 3; b < 6; ++b) EXPECT_EQ(got[r * 12 + 4 + b], kUntouched);
        for (int b = 0; b < 2; ++b) EXPECT_EQ(got[r * 12 + 10 + b], kUntouched);
    }
}

TEST_F(Assembly, ImagesAreRefusedWithoutImageOrOnReset) {
    ScannerCamera& camera = addCamera(1, 2, 2);
    EXPECT_FALSE(scanner_->handleImage(&camera));  // no image allocated yet
    setScans(2);
    scanner_->resetRequired = true;
    EXPECT_FALSE(scanner_->handleImage(&camera));
    scanner_->resetRequired = false;
    ScannerCamera stranger(scanner_.get(), &driver_, 1, 2, 2);
    EXPECT_FALSE(scanner_->handleImage(&stranger));
    EXPECT_EQ(camera.imageCount, 0u);
    EXPECT_EQ(scanner_->receiveMask, 0u);
    EXPECT_EQ(image(), std::vector<uint8_t>(4 * 2, kUntouched));
    EXPECT_TRUE(scanner_->handleImage(&camera));
}

// ---------------------------------------------------------------------------------------------
// Pass-through announcements: two cameras, three scans, delivered camera 0 then camera 1.

struct AnnouncementCase {
    const char* name;
    int secondPort;
    const char* passThru;
    bool active;
    const char* calls;  // "grabber/port" in order; 0/9 is the scanner's completion
    friend void PrintTo(const AnnouncementCase& c, std::ostream* os) { *os << c.name; }
};

const AnnouncementCase kAnnouncements[] = {
    {"FirstAndLastInactive", 2, "1,-1", false, "0/1 0/2 0/1 0/9 0/2"},
    {"FirstAndLastActive", 2, "1,-1", true, "0/1 0/2 0/1 0/2 0/9"},
    {"SamePortOncePerRound", 1, "1,-1", false, "0/1 0/1 0/9"},
    {"SamePortActive", 1, "1,-1", true, "0/1 0/1 0/9"},
    {"EveryScan", 2, "0", true, "0/1 0/2 0/1 0/2 0/1 0/2 0/9"},
    {"EveryScanSamePort", 1, "0", false, "0/1 0/1 0/1 0/9"},
    {"SecondScan", 2, "2", false, "0/1 0/2 0/9"},
    {"None", 2, "", true, "0/9"},
};

class AssemblyAnnouncement : public Assembly,
                             public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(AssemblyAnnouncement, MemberImagesOfPassThroughScans) {
    const AnnouncementCase& c = GetParam();
    addCamera(1, 2, 2);
    addCamera(c.secondPort, 2, 2);
    setScans(3);
    scanner_->setPassThru(c.passThru);
    scanner_->active = c.active;
    for (int scan = 0; scan < 3; ++scan) {
        ASSERT_TRUE(deliver(0));
        ASSERT_TRUE(deliver(1));
    }
    EXPECT_EQ(callText(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(Assembly, AssemblyAnnouncement, ::testing::ValuesIn(kAnnouncements));

TEST_F(Assembly, ReportLineWhileVerbose) {
    ScannerCamera& camera = addCamera(5, 2, 2);
    setScans(3);
    camera.collectTime = 1234;
    camera.prefilterTime = 60;
    camera.resampleTime = 2000;
    camera.processTime = 3550;
    ASSERT_TRUE(deliver(0));
    EXPECT_TRUE(MessageRecorder::instance().lines().empty());
    driver_.verbose = 1;
    ASSERT_TRUE(deliver(0));
    EXPECT_EQ(
        MessageRecorder::instance().lines(),
        std::vector<std::string>{"Scanner0001: image port 5 [2/3] 1.2 | 0.1 | 2.0 | 3.5 ms\n"});
}

// ---------------------------------------------------------------------------------------------
// The grab timer: started by the first delivery of a round and again when a round is complete.

TEST_F(Assembly, TimerRestartsPerRound) {
    for (int port = 1; port <= 3; ++port) addCamera(port, 2, 2);
    setScans(3);
    scanner_->activeGrabTimeout = 600000;  // never fires during the test
    ASSERT_TRUE(deliver(0));
    const auto first = scanner_->timerId();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(scanner_->receiveMask, 0b001u);
    ASSERT_TRUE(deliver(1));
    EXPECT_EQ(scanner_->timerId(), first);  // inside a round the timer runs on
    EXPECT_EQ(scanner_->receiveMask, 0b011u);
    ASSERT_TRUE(deliver(2));
    const auto second = scanner_->timerId();
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);  // the round is complete: started again
    EXPECT_EQ(scanner_->receiveMask, 0u);
    ASSERT_TRUE(deliver(2));
    const auto third = scanner_->timerId();
    EXPECT_NE(third, second);  // first of the new round
    ASSERT_TRUE(deliver(2));
    EXPECT_NE(scanner_->timerId(), third);  // still the only one of this round
    ASSERT_TRUE(deliver(0));
    ASSERT_TRUE(deliver(1));
    ASSERT_TRUE(deliver(0));
    ASSERT_TRUE(deliver(1));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(scanner_->timerId(), 0u);  // completed: no timer
    EXPECT_EQ(scanner_->receiveMask, 0u);
}

TEST_F(Assembly, NoTimerWithoutTimeout) {
    addCamera(1, 2, 2);
    addCamera(2, 2, 2);
    setScans(2);
    ASSERT_TRUE(deliver(0));
    ASSERT_TRUE(deliver(1));
    EXPECT_EQ(scanner_->timerId(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Timeouts (onTimeout called as the timer's thread would).

struct TimeoutCase {
    const char* name;
    std::vector<int> deliveries;  // cameras in order of delivery
    int cameras;
    const char* line;
    std::vector<uint32_t> timeoutCounts;
    friend void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }
};

const TimeoutCase kTimeouts[] = {
    {"SecondCameraMissing",
     {0},
     2,
     "Scanner0001: image timeout - count/lost 1/1 - receivemask 01\n",
     {0, 1}},
    {"FirstCameraMissing",
     {1},
     2,
     "Scanner0001: image timeout - count/lost 1/1 - receivemask 10\n",
     {1, 0}},
    {"TwoOfThreeMissing",
     {1},
     3,
     "Scanner0001: image timeout - count/lost 1/2 - receivemask 010\n",
     {1, 0, 1}},
    {"MiddleMissing",
     {0, 2},
     3,
     "Scanner0001: image timeout - count/lost 1/1 - receivemask 101\n",
     {0, 1, 0}},
    {"SecondRound",
     {0, 1, 0, 0},
     2,
     "Scanner0001: image timeout - count/lost 3/1 - receivemask 01\n",
     {0, 1}},
};

class AssemblyTimeout : public Assembly, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(AssemblyTimeout, ReportsAndDiscardsTheScan) {
    const TimeoutCase& c = GetParam();
    for (int port = 1; port <= c.cameras; ++port) addCamera(port, 2, 2);
    setScans(4);
    for (int i : c.deliveries) ASSERT_TRUE(deliver(static_cast<size_t>(i)));
    scanner_->onTimeout();  // verbose is 0: the line goes out regardless
    EXPECT_EQ(MessageRecorder::instance().lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(calls.empty());  // minScans 0: nothing delivered
    std::vector<uint32_t> timeouts;
    for (const auto& camera : scanner_->cameras) {
        timeouts.push_back(camera->timeoutCount);
        EXPECT_EQ(camera->lostCount, 0);  // the reset after the timeout clears it
    }
    EXPECT_EQ(timeouts, c.timeoutCounts);
    EXPECT_EQ(scanIndices(), std::vector<int>(static_cast<size_t>(c.cameras), 0));
    EXPECT_EQ(scanner_->receiveMask, 0u);
    EXPECT_EQ(scanner_->timerId(), 0u);
    EXPECT_EQ(scanner_->activeGrabTimeoutCount, 0u);
}

INSTANTIATE_TEST_SUITE_P(Assembly, AssemblyTimeout, ::testing::ValuesIn(kTimeouts));

// Camera 0 (3 x 3) has delivered 4 of 5 scans, camera 1 (2 x 2) some of them.
struct PartialCase {
    const char* name;
    int minScans;
    int secondCameraScans;
    bool delivered;
    friend void PrintTo(const PartialCase& c, std::ostream* os) { *os << c.name; }
};

const PartialCase kPartials[] = {
    {"TwoMissingAllowed", 2, 3, true}, {"NegativeCountsAsPositive", -2, 3, true},
    {"TooManyMissing", 2, 2, false},   {"NoneMissingAllowed", 0, 4, false},
    {"EveryScanMayMiss", 5, 0, true},  {"BeyondScansNeverDelivers", 6, 4, false},
};

class AssemblyPartial : public Assembly, public ::testing::WithParamInterface<PartialCase> {};

TEST_P(AssemblyPartial, TimeoutDeliversMissingCellsFilledWithZero) {
    const PartialCase& c = GetParam();
    addCamera(1, 3, 3);
    addCamera(2, 2, 2);
    setScans(5);
    scanner_->minScans = c.minScans;
    ImageModel expected = model();
    for (int scan = 0; scan < 4; ++scan) {
        deliver(0, expected);
        if (scan < c.secondCameraScans) deliver(1, expected);
    }
    scanner_->onTimeout();
    EXPECT_EQ(scanner_->imageCount, 0u);
    if (!c.delivered) {
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(scanner_->activeGrabTimeoutCount, 0u);
        EXPECT_EQ(image(), expected.bytes);
        return;
    }
    for (int scan = c.secondCameraScans; scan < 4; ++scan) expected.fillCell(1, scan, 0);
    expected.fillBands(4, 0);
    ASSERT_EQ(callText(), "0/9");
    EXPECT_EQ(calls[0].image, expected.bytes);
    EXPECT_EQ(scanner_->activeGrabTimeoutCount, 1u);
    EXPECT_EQ(scanIndices(), (std::vector<int>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Assembly, AssemblyPartial, ::testing::ValuesIn(kPartials));

// ---------------------------------------------------------------------------------------------
// Resets, the count and the fills.

// Writes band b of the image as bytes b + 1.
void markBands(Scanner& scanner) {
    const int64_t band = static_cast<int64_t>(scanner.imageSize) / scanner.scans;
    for (int b = 0; b < scanner.scans; ++b)
        std::memset(scanner.image.get() + b * band, b + 1, static_cast<size_t>(band));
}

std::vector<uint8_t> bandBytes(const Scanner& scanner) {
    const int64_t band = static_cast<int64_t>(scanner.imageSize) / scanner.scans;
    std::vector<uint8_t> first;
    for (int b = 0; b < scanner.scans; ++b) first.push_back(scanner.image[b * band]);
    return first;
}

TEST_F(Assembly, SetCountMovesBandsUpAndSetsEveryScanIndex) {
    addCamera(1, 3, 2);
    addCamera(2, 2, 1);
    setScans(4);
    markBands(*scanner_);
    scanner_->setCount(6);  // 6 mod 4: two bands
    EXPECT_EQ(bandBytes(*scanner_), (std::vector<uint8_t>{3, 4, 3, 4}));
    EXPECT_EQ(scanIndices(), (std::vector<int>{2, 2}));
    markBands(*scanner_);
    scanner_->setCount(8);  // a whole number of images: nothing moves
    EXPECT_EQ(bandBytes(*scanner_), (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(scanIndices(), (std::vector<int>{0, 0}));
}

TEST_F(Assembly, ResetKeepsAtMostTheOverlapAndClearsRingsOnRequest) {
    addCamera(1, 2, 2);
    addCamera(2, 2, 2);
    setScans(4);
    scanner_->overlap = 3;
    scanner_->activeGrabTimeout = 600000;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(deliver(0));
    ASSERT_TRUE(deliver(1));
    scanner_->cameras[1]->lostCount = 2;
    markBands(*scanner_);
    for (const auto& camera : scanner_->cameras)
        for (auto& slot : camera->ring) std::memset(slot.get(), 7, camera->imageBytes());

    EXPECT_EQ(scanner_->resetScan(false), 1u);
    EXPECT_EQ(bandBytes(*scanner_), (std::vector<uint8_t>{2, 3, 4, 4}));
    EXPECT_EQ(scanIndices(), (std::vector<int>{1, 1}));
    EXPECT_EQ(scanner_->cameras[1]->lostCount, 0);
    EXPECT_EQ(scanner_->timerId(), 0u);
    EXPECT_EQ(scanner_->receiveMask, 0u);
    EXPECT_EQ(scanner_->cameras[0]->ring[3][0], 7);  // rings kept

    EXPECT_EQ(scanner_->resetScan(true), 1u);
    for (const auto& camera : scanner_->cameras)
        for (const auto& slot : camera->ring)
            EXPECT_EQ(std::vector<uint8_t>(slot.get(), slot.get() + camera->imageBytes()),
                      std::vector<uint8_t>(camera->imageBytes(), 0));
}

TEST_F(Assembly, FillsCoverTheCellsBehindAndTheBandsAhead) {
    addCamera(1, 3, 3);
    addCamera(2, 2, 2);
    addCamera(3, 1, 3);
    setScans(5);
    ImageModel expected = model();
    for (int k = 0; k < 3; ++k) deliver(0, expected);
    deliver(1, expected);
    EXPECT_EQ(scanner_->fillMissing(0x1AB), 2);  // the low byte: 0xAB
    expected.fillCell(1, 1, 0xAB);
    expected.fillCell(1, 2, 0xAB);
    for (int scan = 0; scan < 3; ++scan) expected.fillCell(2, scan, 0xAB);
    EXPECT_EQ(image(), expected.bytes);
    EXPECT_EQ(scanner_->fillRemaining(-1), 0);  // 0xFF, the cells behind as well
    expected.fillCell(1, 1, 0xFF);
    expected.fillCell(1, 2, 0xFF);
    for (int scan = 0; scan < 3; ++scan) expected.fillCell(2, scan, 0xFF);
    expected.fillBands(3, 0xFF);
    EXPECT_EQ(image(), expected.bytes);
    EXPECT_EQ(scanIndices(), (std::vector<int>{3, 1, 0}));  // fills do not count as scans
}

TEST_F(Assembly, FillsAndMovesStayInsideAnImageMadeSmaller) {
    addCamera(1, 3, 2);
    addCamera(2, 2, 2);
    setScans(5);
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(deliver(0));
    // The scan count lowered under the cameras' scanIndex (property "ScanCount").
    setScans(2);
    // Camera 1's missing cells (scans beyond the last count as the last) are filled; band 4,
    // where the remaining bands would start, lies beyond the image now.
    scanner_->fillRemaining(0);
    ImageModel expected = model();
    expected.fillCell(1, 0, 0);
    expected.fillCell(1, 1, 0);
    EXPECT_EQ(image(), expected.bytes);
    ASSERT_TRUE(deliver(1));
    ASSERT_TRUE(deliver(1));
    EXPECT_EQ(calls.size(), 1u);
    scanner_->image.reset();  // an image that could not be allocated
    scanner_->setCount(1);
    EXPECT_EQ(scanner_->fillMissing(0), 0);
    EXPECT_EQ(scanner_->fillRemaining(0), 0);
}

TEST_F(Assembly, CountersStopAtTheirLargestValue) {
    addCamera(1, 2, 2);
    addCamera(2, 2, 2);
    setScans(1);
    scanner_->minScans = 1;
    scanner_->imageCount = UINT32_MAX;
    scanner_->activeGrabTimeoutCount = UINT32_MAX;
    scanner_->cameras[0]->imageCount = UINT32_MAX;
    scanner_->cameras[1]->timeoutCount = UINT32_MAX;
    ASSERT_TRUE(deliver(0));
    scanner_->onTimeout();  // camera 1 missing; delivered (one scan may miss)
    ASSERT_TRUE(deliver(0));
    ASSERT_TRUE(deliver(1));  // complete
    EXPECT_EQ(callText(), "0/9 0/9");
    EXPECT_EQ(scanner_->imageCount, UINT32_MAX);
    EXPECT_EQ(scanner_->activeGrabTimeoutCount, UINT32_MAX);
    EXPECT_EQ(scanner_->cameras[0]->imageCount, UINT32_MAX);
    EXPECT_EQ(scanner_->cameras[1]->timeoutCount, UINT32_MAX);
    EXPECT_EQ(scanner_->cameras[1]->imageCount, 1u);
}

// Streamed and plain row copies give the same bytes, whatever the alignment of either side and
// the row length, and write nothing between the rows or around them.
TEST(RowCopy, StreamedRowsEqualPlainRowsAtEveryAlignment) {
    const size_t lengths[] = {0, 1, 15, 16, 17, 255, 256, 257, 300, 1000, 4099};
    std::vector<uint8_t> source(3 * 4200 + 64);
    // Values below 200, so never the 0xEE that marks bytes nobody wrote.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>((i * 7 + 3) % 200);
    for (const size_t length : lengths) {
        for (size_t to = 0; to < 17; ++to) {
            for (const size_t from : {size_t(0), size_t(5), size_t(16)}) {
                const size_t stride = length + 37;
                std::vector<uint8_t> plain(to + 3 * stride + 64, 0xEE);
                std::vector<uint8_t> streamed = plain;
                mosaicor::copyRows(plain.data() + to, stride, source.data() + from, length + 3,
                                   length, 3, false);
                mosaicor::copyRows(streamed.data() + to, stride, source.data() + from, length + 3,
                                   length, 3, true);
                ASSERT_EQ(streamed, plain)
                    << "length " << length << " to " << to << " from " << from;
                for (size_t r = 0; r < 3; ++r)
                    ASSERT_EQ(0, std::memcmp(plain.data() + to + r * stride,
                                             source.data() + from + r * (length + 3), length));
                ASSERT_EQ(std::count(plain.begin(), plain.end(), 0xEE),
                          static_cast<std::ptrdiff_t>(plain.size() - 3 * length));
            }
        }
    }
}

}  // namespace
}  // namespace pralix::test
