// The command-line host driving SimCam: argument errors, setup failures, timeouts, and images
// written exactly as the driver delivered them.
#include "host_run.h"

#include <gtest/gtest.h>
#include <png.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera_driver.h"
#include "dynamic_library.h"
#include "host_options.h"
#include "paths.h"
#include "simcam_pattern.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

using host::runHost;

// Across these tests 0 means the run did all it was asked, 1 that an image or reference was not
// delivered or written, 2 that the arguments were refused and 3 that the setup failed. The initial
// -1 is none of these, so a result that was not filled in fails the status checks.
struct HostResult {
    int status = -1;
    std::string out;
    std::string err;
};

// ShortFormOpensTheMembersOfMosaicorIniInOrder loads this same path itself, and needs the host to
// be given the identical file so that both share one loaded library.
const std::string kSimCam = joinPath(PRALIX_LIB_DIR, "SimCam.so");

// A system folder with a SimCam.ini of four cameras: A (8 bit 40x30), B (24 bit 21x11),
// C (32 bit 17x9) and D (8 bit 8x4), with extra lines for the test's faults.
class HostRunTest : public ::testing::Test {
protected:
    // extra: further lines of camera N's section, by N.
    void writeSimCam(const std::map<int, std::string>& extra = {}) {
        // Indexed by camera number minus one. Only A has a Seed key; the tests expect images of B,
        // C and D to be made with seeds 2, 3 and 4, the numbers of their sections. A's seed of 3
        // differs from its number, so reordering the sections or dropping that key changes the
        // expected pixels.
        const char* const sections[] = {
            "Name=A\nWidth=40\nHeight=30\nSeed=3\n",
            "Name=B\nWidth=21\nHeight=11\nBitsPerPixel=24\n",
            "Name=C\nWidth=17\nHeight=9\nBitsPerPixel=32\n",
            "Name=D\nWidth=8\nHeight=4\n",
        };
        // More ports than cameras, so that a test can choose one itself, as D:5 does, and still
        // meet the failure it is about rather than a port out of range.
        std::string ini = "[SimCam]\nCameras=4\nPorts=8\n";
        for (int n = 1; n <= 4; ++n) {
            ini += "[Camera" + std::to_string(n) + "]\n" + sections[n - 1];
            // The extra lines join the end of camera N's section because the next header is
            // appended after them. Each text must therefore end in a newline, or the following
            // "[Camera" header would run on from its last key.
            if (auto more = extra.find(n); more != extra.end()) ini += more->second;
        }
        folder_.write("SimCam.ini", ini);
    }
    // Runs the host inside the test process, with string streams in place of the console. The
    // arguments leave out the program name. A crash of the host would take the test program with
    // it, which is why the tests under resource limits use runLimited instead.
    HostResult run(std::vector<std::string> arguments) {
        std::ostringstream out;
        std::ostringstream err;
        HostResult result;
        result.status = runHost(arguments, out, err, false);
        result.out = out.str();
        result.err = err.str();
        return result;
    }
    // Puts the test's folder and SimCam in front of the given arguments. Tests that need another
    // driver, another system folder or the default driver call run directly.
    std::vector<std::string> simCam(std::vector<std::string> more) {
        std::vector<std::string> arguments = {"--system", folder_.path(), "--driver", kSimCam};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
    // Gives the path and creates nothing: the host makes the folder when it is given as --out. A
    // test that needs files there beforehand has to create it first.
    std::string output() const { return folder_.file("out"); }

    // GoogleTest builds a new fixture for each test, so ini files and images written by one test
    // are not seen by the next.
    TempFolder folder_;
};

// The bytes SimCam is expected to deliver for its image n, counted from 0: row by row, pixel by
// pixel, then byte k of the pixel, without padding between rows. Colour bytes are in the camera's
// order, and a 32 bit pixel includes its fourth byte; asStored turns this into what a file holds.
std::vector<uint8_t> ramp(uint32_t seed, uint32_t n, int width, int height, int bytesPerPixel) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < bytesPerPixel; ++k)
                bytes.push_back(simcam::rampByte(seed, n, static_cast<uint32_t>(x),
                                                 static_cast<uint32_t>(y),
                                                 static_cast<uint32_t>(k)));
    return bytes;
}

// The samples of a PNG file as grey or R,G,B bytes, as the file stores them.
std::vector<uint8_t> readPng(const std::string& path, int& width, int& height, int& channels) {
    // libpng's simplified API wants the structure zeroed and its version set before the first
    // call; it rejects a structure with another version.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    // A return of 0 means failure, with the reason in image.message. The output parameters are
    // then left as the caller set them; the callers start them at 0, so their size checks fail as
    // well.
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << path << ": " << image.message;
        return {};
    }
    // At this point format still describes the file. It has to be read before the next line
    // replaces it with the format wanted for the output, otherwise a grey file could not be told
    // from a colour one.
    channels = (image.format & PNG_FORMAT_FLAG_COLOR) != 0 ? 3 : 1;
    image.format = channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    // PNG_IMAGE_SIZE works from the format just set, so the order matters: a 21 x 11 image as RGB
    // takes 21 * 3 * 11 = 693 bytes, as grey 231.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for rows packed one after the other from the top, the same layout as
    // ramp, so the two vectors can be compared directly.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        ADD_FAILURE() << path << ": " << image.message;
    return pixels;
}

// R,G,B from the camera's B,G,R(,x) bytes; grey stays.
std::vector<uint8_t> asStored(const std::vector<uint8_t>& camera, int bytesPerPixel) {
    if (bytesPerPixel == 1) return camera;
    std::vector<uint8_t> rgb;
    // Steps by whole camera pixels and takes three bytes from each, so the fourth byte of a 32 bit
    // pixel is dropped: the 17 x 9 camera's 612 bytes become 459. The condition stops before an
    // incomplete last pixel, which keeps the index i + 2 in range.
    for (size_t i = 0; i + static_cast<size_t>(bytesPerPixel) <= camera.size();
         i += static_cast<size_t>(bytesPerPixel)) {
        rgb.push_back(camera[i + 2]);
        rgb.push_back(camera[i + 1]);
        rgb.push_back(camera[i]);
    }
    return rgb;
}

// One command line the host must refuse. The message is a fragment looked for in the error text,
// not the whole of it. GoogleTest finds PrintTo by itself and uses it to show the case by name
// when it fails.
struct UsageCase {
    std::string name;
    std::vector<std::string> arguments;  // "SYS" stands for the test's system folder
    std::string message;
    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class HostUsageTest : public HostRunTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(HostUsageTest, RefusedWithStatus2) {
    writeSimCam();
    // Read by the two short form cases at the end of the table. Scanner0002 has a member with a
    // port but no name; Scanner0003 has no section at all, so its first member has no usable port.
    folder_.write("Mosaicor.ini", "[Scanner0002]\nCameras=1\n[Scanner0002.Camera1]\nPort=0\n");
    std::vector<std::string> arguments = GetParam().arguments;
    // The table is built before any test runs, when the temporary folder does not exist yet, so
    // the path can only be filled in here. Only an argument that is exactly "SYS" is replaced, and
    // in a copy, since the parameter itself is const.
    for (std::string& argument : arguments) {
        if (argument == "SYS") argument = folder_.path();
    }
    const HostResult result = run(arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    // A refusal goes to the error stream alone; output here would mean that the host had started
    // working before it checked its arguments.
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Host, HostUsageTest,
    ::testing::Values(
        UsageCase{"NoArguments", {}, "--system is required"},
        UsageCase{"ServeWithoutPort",
                  {"--system", "SYS", "--cameras", "A", "--serve", "127.0.0.1"},
                  "--serve needs HOST:PORT"},
        UsageCase{"ServePortTooLarge",
                  {"--system", "SYS", "--cameras", "A", "--serve", "127.0.0.1:65536"},
                  "--serve needs HOST:PORT"},
        UsageCase{"ServeIpv6WithoutBrackets",
                  {"--system", "SYS", "--cameras", "A", "--serve", "::1:8080"},
                  "--serve needs HOST:PORT"},
        UsageCase{"ControlsWithoutServe",
                  {"--system", "SYS", "--cameras", "A", "--serve-controls"},
                  "--serve-controls needs --serve"},
        UsageCase{"ControlsOnAnOpenAddress",
                  {"--system", "SYS", "--cameras", "A", "--serve", "0.0.0.0:8080",
                   "--serve-controls"},
                  "--serve-controls-remote if that is meant"},
        UsageCase{"ControlsOnAMachineName",
                  {"--system", "SYS", "--cameras", "A", "--serve", "scanner.local:8080",
                   "--serve-controls"},
                  "--serve-controls-remote if that is meant"},
        UsageCase{"RemoteControlsWithoutControls",
                  {"--system", "SYS", "--cameras", "A", "--serve", "0.0.0.0:8080",
                   "--serve-controls-remote"},
                  "--serve-controls-remote goes with --serve-controls"},
        UsageCase{"AllowedHostWithoutServe",
                  {"--system", "SYS", "--cameras", "A", "--serve-allow-host", "scanner.local"},
                  "--serve-allow-host needs --serve"},
        UsageCase{"ServeWithFlatReference",
                  {"--system", "SYS", "--cameras", "A", "--serve", "127.0.0.1:0",
                   "--flat-reference", "2", "--out", "SYS"},
                  "--serve and --flat-reference"},
        UsageCase{"UnknownOption",
                  {"--system", "SYS", "--cameras", "A", "--fast"},
                  "unknown option --fast"},
        UsageCase{
            "MissingValue", {"--system", "SYS", "--cameras", "A", "--out"}, "--out needs a value"},
        UsageCase{"ZeroGrabs", {"--system", "SYS", "--cameras", "A", "--grabs", "0"}, "--grabs"},
        UsageCase{
            "GrabsNotANumber", {"--system", "SYS", "--cameras", "A", "--grabs=3x"}, "not \"3x\""},
        UsageCase{
            "BadTriggers", {"--system", "SYS", "--cameras", "A", "--triggers", "0"}, "--triggers"},
        UsageCase{"BadFormat",
                  {"--system", "SYS", "--cameras", "A", "--format", "jpg"},
                  "--format must be png or pnm"},
        UsageCase{"FlagWithValue",
                  {"--system", "SYS", "--cameras", "A", "--debug=1"},
                  "--debug takes no value"},
        UsageCase{"NothingToGrab", {"--system", "SYS"}, "nothing to grab"},
        UsageCase{"ListWithCameras",
                  {"--system", "SYS", "--list", "--cameras", "A"},
                  "--list opens no ports"},
        UsageCase{"EmptyCameraName", {"--system", "SYS", "--cameras", "A,,B"}, "empty camera name"},
        UsageCase{"MissingSystemFolder",
                  {"--system", "/nonexistent/pralix", "--cameras", "A"},
                  "does not exist"},
        UsageCase{"ScannerOnCameraPort",
                  {"--system", "SYS", "--cameras", "A:1", "--scanner", "S:1"},
                  "also a camera's port"},
        UsageCase{"OnePortTwoNames",
                  {"--system", "SYS", "--cameras", "A:1,B:1"},
                  "port 1 is given to both A and B"},
        UsageCase{"SetWithoutValue",
                  {"--system", "SYS", "--cameras", "A", "--set", "Gain"},
                  "--set needs NAME=VALUE"},
        UsageCase{"SetValueNotANumber",
                  {"--system", "SYS", "--cameras", "A", "--set", "Gain=high"},
                  "--set needs NAME=VALUE"},
        UsageCase{"CommandWithoutWord",
                  {"--system", "SYS", "--cameras", "A", "--cmd", ":fill=0"},
                  "--cmd needs a command word"},
        UsageCase{"RateNotANumber",
                  {"--system", "SYS", "--cameras", "A", "--rate", "fast"},
                  "--rate needs images per second"},
        UsageCase{"RateZero",
                  {"--system", "SYS", "--cameras", "A", "--rate", "0"},
                  "--rate needs images per second"},
        UsageCase{"CalibNotANumber",
                  {"--system", "SYS", "--cameras", "A", "--calib", "0,x"},
                  "--calib needs calibration set numbers"},
        UsageCase{"FlatReferenceOfAScanner",
                  {"--system", "SYS", "--cameras", "A", "--scanner", "S", "--flat-reference", "2",
                   "--out", "SYS"},
                  "--flat-reference averages camera images"},
        UsageCase{"FlatReferenceWithoutOut",
                  {"--system", "SYS", "--cameras", "A", "--flat-reference", "2"},
                  "--flat-reference needs --out DIR"},
        UsageCase{"FlatReferenceWithGrabs",
                  {"--system", "SYS", "--cameras", "A", "--flat-reference", "2", "--grabs", "2",
                   "--out", "SYS"},
                  "give no --grabs"},
        UsageCase{"FlatReferenceOfNoImages",
                  {"--system", "SYS", "--cameras", "A", "--flat-reference", "0", "--out", "SYS"},
                  "--flat-reference needs a number of images"},
        UsageCase{"ShortFormWithoutName",
                  {"--system", "SYS", "--scanner", "Scanner0002"},
                  "[Scanner0002.Camera1] has no Name key"},
        UsageCase{"ShortFormWithoutPort",
                  {"--system", "SYS", "--scanner", "Scanner0003"},
                  "[Scanner0003.Camera1] has no usable Port"}));

// Loopback addresses: the live view's controls need no second flag there.
TEST(HostOptions_Loopback, OnlyAddressesOfThisMachine) {
    for (const char* local : {"127.0.0.1", "127.1.2.3", "localhost", "LocalHost", "::1"})
        EXPECT_TRUE(pralix::host::isLoopbackHost(local)) << local;
    for (const char* other : {"0.0.0.0", "::", "128.0.0.1", "127.0.0", "127.0.0.256", "127.0.0.1.",
                              "127.0.0.1.example.com", "localhost.example.com", "192.168.1.2", ""})
        EXPECT_FALSE(pralix::host::isLoopbackHost(other)) << other;
}

TEST_F(HostRunTest, HelpListsEveryOption) {
    // No --system is given, although a run without arguments is refused for lacking it: help has
    // to be answered before the required options are checked.
    const HostResult result = run({"--help"});
    EXPECT_EQ(result.status, 0);
    for (const char* option :
         {"--system", "--driver", "--cameras", "--scanner", "--grabs", "--triggers", "--timeout", "--rate",
          "--out", "--format", "--set", "--cmd", "--get", "--calib", "--list", "--debug",
          "--no-progress", "--serve", "--serve-controls", "--serve-controls-remote",
          "--serve-allow-host"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
}

TEST_F(HostRunTest, ListPrintsTheDriversCameraNames) {
    writeSimCam();
    const HostResult result = run(simCam({"--list"}));
    EXPECT_EQ(result.status, 0) << result.err;
    // Matched as one block, so the number of cameras, their order and the indentation all count.
    // The names come in the order of the sections in SimCam.ini.
    EXPECT_NE(result.out.find("4 cameras:\n  A\n  B\n  C\n  D\n"), std::string::npos) << result.out;
}

TEST_F(HostRunTest, ShortFormWithoutMosaicorIniIsAUsageError) {
    writeSimCam();
    // A scanner given without --cameras is the short form, whose members come from Mosaicor.ini.
    // writeSimCam writes only SimCam.ini, so there is nothing to take them from, and the host
    // reports wrong usage (2) rather than a failed setup (3).
    const HostResult result = run(simCam({"--scanner", "Scanner0001"}));
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("no Mosaicor.ini in"), std::string::npos) << result.err;
}

TEST_F(HostRunTest, MissingLibraryFailsWithStatus3) {
    writeSimCam();
    const HostResult result =
        run({"--system", folder_.path(), "--driver", "NoSuchDriver.so", "--cameras", "A"});
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("cannot load the driver library NoSuchDriver.so"), std::string::npos)
        << result.err;
}

TEST_F(HostRunTest, LibraryWithoutTheDriverFunctionsFailsWithStatus3) {
    writeSimCam();
    // PralixCalib.so is a real library that loads without trouble, so this run gets past loading
    // and fails at the lookup of the driver's functions, unlike the missing library above.
    const HostResult result = run({"--system", folder_.path(), "--driver",
                                   joinPath(PRALIX_LIB_DIR, "PralixCalib.so"), "--cameras", "A"});
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("is not a camera-driver library: it lacks initialize"),
              std::string::npos)
        << result.err;
}

TEST_F(HostRunTest, UnknownCameraNamesTheDriversCameras) {
    writeSimCam();
    const HostResult result = run(simCam({"--cameras", "A,Z"}));
    EXPECT_EQ(result.status, 3);
    // Cameras named without a port are numbered in the order given: A takes port 0 and opens, Z is
    // tried on port 1. That openZeqPort returned 0 is the driver's refusal.
    EXPECT_NE(result.err.find("cannot open camera Z on port 1 (openZeqPort returned 0)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("the driver's cameras are: A, B, C, D"), std::string::npos);
}

TEST_F(HostRunTest, PortThatDoesNotOpenShowsTheDriversMessages) {
    // A folder camera without images: SimCam says so at initialize and refuses the port.
    writeSimCam({{4, "Folder=empty\n"}});
    // The folder must exist and be empty, so that the complaint is about its missing images and
    // not about a missing folder.
    std::filesystem::create_directories(folder_.file("empty"));
    const HostResult result = run(simCam({"--cameras", "D:5"}));
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("cannot open camera D on port 5"), std::string::npos) << result.err;
    // This text is SimCam's own. The host has to pass on what the driver said, since its own
    // message only tells that the port did not open.
    EXPECT_NE(result.err.find("no usable image in"), std::string::npos) << result.err;
}

TEST_F(HostRunTest, RefusedCompletionCallbackFailsWithStatus3) {
    // The port itself opens here; the driver then turns down the callback that tells the host when
    // an image is complete. Without it each grab could end only in a timeout, so the run stops as
    // a failed setup.
    writeSimCam({{1, "FailCallback=1\n"}});
    const HostResult result = run(simCam({"--cameras", "A"}));
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("refused the completion callback of camera A"), std::string::npos)
        << result.err;
}

TEST_F(HostRunTest, DroppedImageTimesOutAndTheOthersAreWritten) {
    // DropImage counts from 0, like n in ramp, while the host counts from 1: dropping the driver's
    // image 1 loses the host's image 2.
    writeSimCam({{1, "DropImage=1\n"}});
    const HostResult result = run(simCam({"--cameras", "A", "--grabs", "3", "--timeout", "150",
                                          "--out", output(), "--format", "pnm"}));
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("A image 2: no completion within 150 ms"), std::string::npos)
        << result.err;
    EXPECT_NE(result.out.find("A: 2 of 3 images; timeouts 1, other failures 0"), std::string::npos)
        << result.out;
    EXPECT_TRUE(fileExists(joinPath(output(), "A_0001.pgm")));
    // File numbers follow the image asked for, not the number written, so a lost image leaves a
    // gap: 0001 and 0003 exist, 0002 does not.
    EXPECT_FALSE(fileExists(joinPath(output(), "A_0002.pgm")));
    // Image 3 is the driver's third image (number 2), the one after the dropped one.
    const std::string expected = "P5\n40 30\n255\n";
    // Seed 3 is A's Seed key. If a late or stale buffer were written under this number, the pixels
    // would be those of another n and the comparison would fail.
    const std::vector<uint8_t> pixels = ramp(3, 2, 40, 30, 1);
    EXPECT_EQ(folder_.read("out/A_0003.pgm"), expected + std::string(pixels.begin(), pixels.end()));
}

TEST_F(HostRunTest, RowThatCannotBeReadFailsTheImage) {
    writeSimCam({{2, "FailRow=4\n"}});
    const HostResult result = run(simCam({"--cameras", "B", "--out", output()}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("B image 1: getZeqGrabRow refused row 4"), std::string::npos)
        << result.err;
    // An image that could be read only in part must leave no file, or a truncated picture could
    // pass for a good one.
    EXPECT_FALSE(fileExists(joinPath(output(), "B_0001.png")));
}

// Sizes a driver reports are checked before anything is allocated: an image must fit in
// 2 GiB - 1 bytes, counted so that it cannot wrap on a 32-bit target (where 65536 x 65536
// bytes would count as 0). SizeDriver's cameras have the size their name gives.
TEST_F(HostRunTest, ImagesLargerThanTwoGibibytesAreRefusedBeforeGrabbing) {
    const std::string sizeDriver = joinPath(PRALIX_LIB_DIR, "SizeDriver.so");
    // The products lie around the limit of 2147483647 bytes. 46341 x 46341 is 2147488281, just
    // above it, while 46340 squared would still fit. 65536 x 65536 is 2^32, which is 0 in 32 bits,
    // and 32768 x 16384 x 4 is 2^31, one byte too many. The last camera is as wide as the first
    // but needs only 393210 bytes, so a large width alone must not be refused.
    const struct {
        const char* camera;
        int status;
    } cases[] = {
        {"65535x65535x32", 3},
        {"65536x65536x8", 3},
        {"46341x46341x8", 3},
        {"32768x16384x32", 3},  // exactly 2 GiB
        {"65535x2x24", 0},
    };
    for (const auto& c : cases) {
        // The system folder holds no SimCam.ini in this test; it only has to exist, since
        // SizeDriver reads the sizes from the camera names.
        const HostResult result = run({"--system", folder_.path(), "--driver", sizeDriver,
                                       "--cameras", c.camera, "--grabs", "2"});
        EXPECT_EQ(result.status, c.status) << c.camera << "\n" << result.err;
        if (c.status == 3) {
            EXPECT_NE(result.err.find("is larger than 2 GiB"), std::string::npos) << result.err;
        }
    }
}

TEST_F(HostRunTest, UnwritableOutputFolderFailsWithStatus3) {
    writeSimCam();
    // A file already has the name of the output folder, so creating the folder fails for any user.
    // Taking away write permission would not stop a test run as root.
    folder_.write("taken", "a file, not a folder");
    const HostResult result = run(simCam({"--cameras", "A", "--out", folder_.file("taken")}));
    EXPECT_EQ(result.status, 3);
    EXPECT_NE(result.err.find("cannot create the output folder"), std::string::npos) << result.err;
}

// One camera and file format. Seed, width, height and bytes per pixel repeat what writeSimCam
// gives that camera, and must be changed together with it. bytesPerPixel is the camera's: 4 still
// means three channels in the file.
struct WrittenCase {
    std::string name;
    std::string camera;
    uint32_t seed;
    int width, height, bytesPerPixel;
    std::string format;
    friend void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }
};

class HostWrittenTest : public HostRunTest, public ::testing::WithParamInterface<WrittenCase> {};

// Every grabbed image lands in its file exactly as SimCam predictably made it.
TEST_P(HostWrittenTest, ImagesAreTheDriversBytes) {
    const WrittenCase& c = GetParam();
    // Only D gets Synchronous=1, so the SynchronousGrey case covers that setting and the other
    // cases run without it.
    writeSimCam({{4, "Synchronous=1\n"}});
    const HostResult result = run(simCam(
        {"--cameras", c.camera + ":2", "--grabs", "3", "--out", output(), "--format", c.format}));
    ASSERT_EQ(result.status, 0) << result.err;
    // The chosen port 2 must appear in the summary with the size and the camera's own depth: "C on
    // port 2: 17x9, 32 bit", although C's files hold 24 bits a pixel.
    EXPECT_NE(result.out.find(c.camera + " on port 2: " + std::to_string(c.width) + "x" +
                              std::to_string(c.height) + ", " +
                              std::to_string(8 * c.bytesPerPixel) + " bit"),
              std::string::npos)
        << result.out;
    for (uint32_t n = 0; n < 3; ++n) {
        const std::vector<uint8_t> expected =
            asStored(ramp(c.seed, n, c.width, c.height, c.bytesPerPixel), c.bytesPerPixel);
        // n counts from 0 as the driver does, file names from 1. The fixed "_000" gives four
        // digits as long as n + 1 has one digit, which three grabs keep to.
        const std::string base = joinPath(output(), c.camera + "_000" + std::to_string(n + 1));
        // A PNG is decoded and its samples compared, since the compressed bytes may differ between
        // zlib versions or settings. A PNM file has a plain header and raw samples, so the whole
        // file is compared byte for byte.
        if (c.format == "png") {
            int width = 0, height = 0, channels = 0;
            const std::vector<uint8_t> pixels = readPng(base + ".png", width, height, channels);
            EXPECT_EQ(width, c.width);
            EXPECT_EQ(height, c.height);
            EXPECT_EQ(channels, c.bytesPerPixel == 1 ? 1 : 3);
            EXPECT_EQ(pixels, expected) << "image " << n + 1;
        } else {
            const bool grey = c.bytesPerPixel == 1;
            const std::string header = std::string(grey ? "P5" : "P6") + "\n" +
                                       std::to_string(c.width) + " " + std::to_string(c.height) +
                                       "\n255\n";
            const std::string file =
                "out/" + c.camera + "_000" + std::to_string(n + 1) + (grey ? ".pgm" : ".ppm");
            EXPECT_EQ(folder_.read(file), header + std::string(expected.begin(), expected.end()))
                << "image " << n + 1;
        }
    }
}

// 32 bit colour is written as PNG with three channels. The seeds are 3 for A, from its Seed key,
// and the section numbers 2, 3 and 4 for B, C and D.
INSTANTIATE_TEST_SUITE_P(Host, HostWrittenTest,
                         ::testing::Values(WrittenCase{"Grey8Png", "A", 3, 40, 30, 1, "png"},
                                           WrittenCase{"Grey8Pgm", "A", 3, 40, 30, 1, "pnm"},
                                           WrittenCase{"Colour24Png", "B", 2, 21, 11, 3, "png"},
                                           WrittenCase{"Colour24Ppm", "B", 2, 21, 11, 3, "pnm"},
                                           WrittenCase{"Colour32Png", "C", 3, 17, 9, 4, "png"},
                                           WrittenCase{"SynchronousGrey", "D", 4, 8, 4, 1, "pnm"}));

// --flat-reference: the rounded mean of N images per camera, in the camera's own format. SimCam's
// ramp images change by 5 per image and wrap at 256, so the sums exceed a byte.
TEST_F(HostRunTest, FlatReferenceIsTheRoundedMeanOfTheImages) {
    // A runs with Synchronous=1 and B without, so the averaging is checked with both settings in
    // one run.
    writeSimCam({{1, "Synchronous=1\n"}});
    const HostResult result =
        run(simCam({"--cameras", "A,B", "--flat-reference", "4", "--out", output()}));
    ASSERT_EQ(result.status, 0) << result.err;
    struct Expected {
        const char* camera;
        uint32_t seed;
        int width, height, bytesPerPixel;
    };
    for (const Expected& c : {Expected{"A", 3, 40, 30, 1}, Expected{"B", 2, 21, 11, 3}}) {
        SCOPED_TRACE(c.camera);
        std::vector<unsigned> sums;
        for (uint32_t n = 0; n < 4; ++n) {
            const std::vector<uint8_t> image =
                asStored(ramp(c.seed, n, c.width, c.height, c.bytesPerPixel), c.bytesPerPixel);
            // Does its work in the first round only, when it creates the zeroed sums. Later images
            // have the same size, so the resize changes nothing and the sums so far are kept.
            sums.resize(image.size(), 0);
            for (size_t i = 0; i < image.size(); ++i) sums[i] += image[i];
        }
        std::vector<uint8_t> expected;
        // Adding 2, half the number of images, before the integer division rounds to the nearest
        // value, halves upwards: a sum of 9 gives 11 / 4 = 2, a sum of 10 (mean 2.5) gives 12 / 4
        // = 3. The mean of bytes is at most 255, so the cast loses nothing.
        for (unsigned sum : sums) expected.push_back(static_cast<uint8_t>((sum + 2) / 4));
        int width = 0, height = 0, channels = 0;
        const std::vector<uint8_t> reference = readPng(
            joinPath(output(), std::string(c.camera) + "_flat.png"), width, height, channels);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(channels, c.bytesPerPixel == 1 ? 1 : 3);
        EXPECT_EQ(reference, expected);
        // The expected image is not empty, so both iterators can be dereferenced. Its extremes are
        // the numbers that the host's report must quote, the smallest here and the largest in the
        // separate search below.
        const auto [low, high] = std::minmax_element(expected.begin(), expected.end());
        EXPECT_NE(result.out.find(std::string(c.camera) + ": flat-field reference of 4 images "
                                  "written to " +
                                  joinPath(output(), std::string(c.camera) + "_flat.png") +
                                  ": smallest " + std::to_string(*low)),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("largest " + std::to_string(*high)), std::string::npos)
            << result.out;
    }
    // Only the references are written.
    EXPECT_FALSE(fileExists(joinPath(output(), "A_0001.png")));
}

// SimCam's uniform target under its lighting: every image is the same, so the reference is
// exactly one of them.
TEST_F(HostRunTest, FlatReferenceOfSimCamsUniformTarget) {
    // With Uniform set, A's images no longer change from one to the next, as the ramp would.
    writeSimCam({{1, "Uniform=190.5\nLighting=0.3;0.1;-0.2\n"}});
    // The single image and the reference go to the same folder under different names, so the
    // second run leaves the first file in place to compare with.
    const HostResult single = run(simCam({"--cameras", "A", "--out", output()}));
    ASSERT_EQ(single.status, 0) << single.err;
    const HostResult result =
        run(simCam({"--cameras", "A", "--flat-reference", "3", "--out", output()}));
    ASSERT_EQ(result.status, 0) << result.err;
    int width = 0, height = 0, channels = 0;
    const std::vector<uint8_t> one =
        readPng(joinPath(output(), "A_0001.png"), width, height, channels);
    const std::vector<uint8_t> reference =
        readPng(joinPath(output(), "A_flat.png"), width, height, channels);
    // The mean of three equal values is the value itself, so exact equality is right here; a
    // rounding error of one grey level would show.
    EXPECT_EQ(reference, one);
    // Element 600 of the 1200 pixels is the start of row 15, so the top left corner is compared
    // with the left edge at half height. If they were equal, the lighting would have had no effect
    // and the comparison above would prove little.
    EXPECT_NE(reference.front(), reference[reference.size() / 2]) << "the light is even";
}

// The demo's flat-field references are what the host makes of SimCam's cameras pointed at the
// uniform target (examples/demo/flat-field).
TEST_F(HostRunTest, DemoFlatReferencesComeFromSimCamsUniformTarget) {
    const std::string demo = joinPath(PRALIX_SOURCE_DIR, "examples/demo");
    // The system folder is the demo's own, but the references go to the test's folder, so the
    // files in the source tree are compared and not overwritten.
    const HostResult result =
        run({"--system", joinPath(demo, "flat-field"), "--driver", kSimCam, "--cameras",
             "cam1,cam2", "--flat-reference", "2", "--out", output()});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* file : {"cam1_flat.png", "cam2_flat.png"}) {
        int width = 0, height = 0, channels = 0;
        // Decoded samples are compared, not file bytes, so another compression of the same picture
        // still passes. Both calls write to the same size variables, whose values are not used.
        EXPECT_EQ(readPng(joinPath(output(), file), width, height, channels),
                  readPng(joinPath(demo, file), width, height, channels))
            << file;
    }
}

// A camera whose images do not all arrive gets no reference, and the run fails.
TEST_F(HostRunTest, FlatReferenceNeedsEveryImage) {
    // A loses its second image of three. B has no fault, and its reference must still be written:
    // one camera's lost image costs the run its status but not the other camera's result.
    writeSimCam({{1, "DropImage=1\n"}});
    const HostResult result = run(simCam(
        {"--cameras", "A,B", "--flat-reference", "3", "--out", output(), "--timeout", "300"}));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("A: no flat-field reference written: 2 of 3 images arrived"),
              std::string::npos)
        << result.err;
    // A mean of the two images that did arrive would look like a valid reference, so none may be
    // written.
    EXPECT_FALSE(fileExists(joinPath(output(), "A_flat.png")));
    EXPECT_TRUE(fileExists(joinPath(output(), "B_flat.png")));
}

// The limits below are POSIX resource limits of a child process.
#ifndef _WIN32
// Runs the host in a child process under a resource limit (RLIMIT_FSIZE, RLIMIT_AS), so that
// the limit and a crash stay there. A signal that ends the child reads as 128 + its number.
HostResult runLimited(const std::vector<std::string>& arguments, int resource, rlim_t limit) {
    int pipeEnds[2];
    // Without a pipe the result keeps its status of -1, which no test expects, so the test fails
    // instead of passing unnoticed.
    if (pipe(pipeEnds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // Past the size limit a write fails with EFBIG instead of ending the process.
        signal(SIGXFSZ, SIG_IGN);
        // Set after the fork, in the child alone, so the test program keeps its own limits. Soft
        // and hard limit are the same, so the host cannot raise it again. A file size limit of 0
        // does not affect the pipe, which still carries the messages back.
        const rlimit bound{limit, limit};
        setrlimit(resource, &bound);
        std::ostringstream out;
        std::ostringstream err;
        // An exception must not return into the test framework in the child.
        int status = 134;
        // If runHost throws, status keeps its starting value of 134, which is 128 + 6, the number
        // a child ended by SIGABRT also reads as. No expected status equals it, so the test fails
        // and shows the exception's text.
        try {
            status = runHost(arguments, out, err, false);
        } catch (const std::exception& e) {
            err << "uncaught exception: " << e.what() << "\n";
        }
        // Both streams travel through the one pipe, errors first. Callers therefore find all of
        // the text in result.err, and result.out stays empty.
        const std::string text = err.str() + out.str();
        ssize_t written = write(pipeEnds[1], text.data(), text.size());
        (void)written;
        // _exit skips the exit handlers and the flushing of stdio buffers. With exit, output that
        // the test program had buffered before the fork could be printed a second time by the
        // child.
        _exit(status);
    }
    // The parent must give up its copy of the writing end: read reports the end of the data only
    // when no process holds that end open, so otherwise the loop below would wait forever.
    close(pipeEnds[1]);
    HostResult result;
    char buffer[4096];
    ssize_t got = 0;
    // Reads until the pipe ends before waiting for the child. A child with more text than the pipe
    // holds blocks in write until someone reads, so calling waitpid first could leave both waiting
    // for each other.
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // An exit code is passed on as it is. A child ended by a signal has none, so its number is
    // added to 128: signal 11 reads as 139 and cannot be mistaken for the host's own 0 to 3.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// A reference that cannot be written leaves the previous one as it was, and nothing else.
TEST_F(HostRunTest, FlatReferenceWriteFailureKeepsThePreviousReference) {
    writeSimCam({{1, "Synchronous=1\n"}});
    std::filesystem::create_directories(output());
    // The text is no PNG on purpose: the test only needs content it can recognise unchanged after
    // the failed run.
    folder_.write("out/A_flat.png", "previous reference");
    // A limit of 0 bytes makes every write that would extend a file fail with EFBIG, which the
    // host reports as "File too large".
    const HostResult result = runLimited(
        simCam({"--cameras", "A", "--flat-reference", "2", "--out", output()}), RLIMIT_FSIZE, 0);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(
        result.err.find("A: cannot write " + joinPath(output(), "A_flat.png") + ": File too large"),
        std::string::npos)
        << result.err;
    // The old content survives only if the new image is not written straight over it: opening the
    // file for writing would already have emptied it before the first write failed.
    EXPECT_EQ(folder_.read("out/A_flat.png"), "previous reference");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(output())) {
        (void)entry;
        ++files;
    }
    // A single file means that no partly written or temporary one was left beside the old
    // reference.
    EXPECT_EQ(files, 1u);
}

// Sums take 4 bytes a sample (enough for 2^24 images of 8 bits): an 8000 x 8000 camera (244 MB
// of sums, 61 MB an image) is averaged within 450 MB of address space. One too large for the
// memory gets a message saying what it needs, not an abort.
TEST_F(HostRunTest, FlatReferenceFitsItsMemoryOrSaysWhatItNeeds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
    writeSimCam();
    const std::string sizeDriver = joinPath(PRALIX_LIB_DIR, "SizeDriver.so");
    // 450 * 2^20 = 471859200 bytes. It covers the whole address space of the child, libraries and
    // the memory inherited from the test program included, not just the image buffers.
    constexpr rlim_t kMemory = 450u << 20;
    const HostResult fits =
        runLimited({"--system", folder_.path(), "--driver", sizeDriver, "--cameras", "8000x8000x8",
                    "--flat-reference", "2", "--out", output()},
                   RLIMIT_AS, kMemory);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_TRUE(fileExists(joinPath(output(), "8000x8000x8_flat.png"))) << fits.err;
    const HostResult tooLarge =
        runLimited({"--system", folder_.path(), "--driver", sizeDriver, "--cameras",
                    "16000x16000x8", "--flat-reference", "2", "--out", output()},
                   RLIMIT_AS, kMemory);
    // Status 3 shows that the host noticed the shortage itself and ended in order. An allocation
    // failure that got out of runHost would read as 134, and a crash as 128 plus the signal.
    EXPECT_EQ(tooLarge.status, 3) << tooLarge.err;
    // 16000 x 16000 sums of 4 bytes are 1024000000 bytes, or 976.6 times 2^20, which the message
    // rounds to 977. The limit leaves room for less than half of that.
    EXPECT_NE(tooLarge.err.find("16000x16000x8: not enough memory for a flat-field reference "
                                "of 16000 x 16000 pixels: its sums need 977 MB"),
              std::string::npos)
        << tooLarge.err;
}
#endif  // _WIN32

TEST_F(HostRunTest, EveryCameraIsGrabbedWithoutAScanner) {
    writeSimCam();
    const HostResult result = run(simCam({"--cameras", "A,B", "--grabs", "2", "--out", output()}));
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* file : {"A_0001.png", "A_0002.png", "B_0001.png", "B_0002.png"})
        EXPECT_TRUE(fileExists(joinPath(output(), file))) << file;
    // The summary counts over all cameras: two cameras with two grabs each. No --format is given,
    // so the files checked above also show that png is the default.
    EXPECT_NE(result.out.find("4 images in"), std::string::npos) << result.out;
}

// --rate paces the images: image n is triggered no earlier than (n - 1) / rate seconds after
// the first (a lower bound only: a slow machine may take longer).
TEST_F(HostRunTest, RateSpacesTheImages) {
    writeSimCam({{1, "Synchronous=1\n"}});
    // steady_clock does not jump when the system time is set, so the measured time cannot come out
    // too short.
    const auto start = std::chrono::steady_clock::now();
    const HostResult result = run(simCam({"--cameras", "A", "--grabs", "4", "--rate", "20"}));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("A: 4 of 4 images"), std::string::npos) << result.out;
    // Four images at 20 per second: the last is triggered no earlier than 3 / 20 s = 150 ms after
    // the first. Loading the driver and opening the port only add to the time, so the bound holds
    // on any machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(150));
}

// With a scanner only the scanner port is grabbed; the members are opened first. SimCam's
// camera C stands in for a scanner here.
TEST_F(HostRunTest, ScannerPortIsTheOnlyOneGrabbed) {
    writeSimCam();
    // A and B take ports 0 and 1 in the order given, and the scanner gets the next free one, 2, as
    // the line checked below shows.
    const HostResult result =
        run(simCam({"--cameras", "A,B", "--scanner", "C", "--grabs", "2", "--out", output()}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("C on port 2: 17x9, 32 bit, 1 trigger per image"), std::string::npos)
        << result.out;
    EXPECT_TRUE(fileExists(joinPath(output(), "C_0002.png")));
    // The members are opened so that the scanner can use them, but they are not grabbed by the
    // host, so no files appear under their names.
    EXPECT_FALSE(fileExists(joinPath(output(), "A_0001.png")));
    EXPECT_NE(result.out.find("2 assembled images in"), std::string::npos) << result.out;
    // SimCam does not know this query. The host says so in its summary and the run still counts as
    // successful.
    EXPECT_NE(result.out.find("imageStatus: not answered by the driver"), std::string::npos);
}

// Properties and commands through Mosaicor: set before grabbing (ScanCount also sizes the image
// the host reads and its triggers), commands with their replies, calibration sets switched per
// image, and after the run the status, the statistics and the properties asked for.
TEST_F(HostRunTest, PropertiesAndCommandsOnAMosaicorScanner) {
    writeSimCam({{1, "Synchronous=1\n"}, {4, "Synchronous=1\n"}});
    // No resampler library: each cell has its camera's size (40 x 30 and 8 x 4).
    const std::string sections =
        "[Scanner0001]\nCameras=2\nScans=2\nThreaded=0\nActiveGrabTimeout=0\nPassThru=-\n"
        "[Scanner0001.Camera1]\nName=A\nPort=0\n[Scanner0001.Camera2]\nName=D\nPort=1\n";
    // This run gives no --driver, so the camera library is the one named here. The name ends in
    // .dll although the library built is SimCam.so, so it also has to be found under the
    // platform's own name.
    folder_.write(
        "Mosaicor.ini",
        "[Config]\nCameraDriver=SimCam.dll\nResampleDLL=NoSuchResampler.dll\n" + sections);
    const HostResult result =
        run({"--system",  folder_.path(),   "--scanner",   "Scanner0001", "--grabs",
             "2",         "--set",          "ScanCount=3", "--cmd",       "ping",
             "--cmd",     "C:camera2.ping", "--calib",     "0,5",         "--get",
             "ScanCount", "--get",          "Count",       "--get",       "NoSuchProperty",
             "--out",     output()});
    // Calibration set 5, asked for with the second image, is refused, as checked below. That is
    // reported and the image is still taken, so the status stays 0.
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    // The size shows that ScanCount=3 took effect before the host read it: 40 + 8 = 48 wide and 3
    // scans of 30 rows = 90 high, where Scans=2 would give 60. Two images of three triggers make
    // the total of 6. The unaddressed ping brings one pong from each of the two cameras,
    // camera2.ping a single one.
    for (const char* line : {"set ScanCount=3: done\n", "command ping: result 1, reply pongpong\n",
                             "command C camera2.ping: result 1, reply pong\n",
                             "Scanner0001 on port 2: 48x90, 8 bit, 3 triggers per image\n",
                             "imageStatus: {'imageCount': 2, 'activeGrabTimeoutCount': 0,",
                             "stat:\n  ---------------------------------------------------\n",
                             "   Cam[2] image count 0 total 6 timeouts 0\n", "ScanCount = 3\n",
                             "Count = 0\n", "NoSuchProperty: not answered by the driver\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
    EXPECT_NE(result.err.find("image 2: calibration set 5 refused"), std::string::npos)
        << result.err;
    EXPECT_TRUE(fileExists(joinPath(output(), "Scanner0001_0002.png")));
    // Setting ScanCount is kept in Mosaicor.ini, which was written with Scans=2. A run with --set
    // can therefore change the system folder it is given.
    EXPECT_NE(folder_.readLines("Mosaicor.ini").find("Scans=3\n"), std::string::npos);
}

// A scanner that opens with part of its configuration unused (a mistyped or unreadable
// calibration, a missing prefilter) gives a plausible but wrong picture: with Verbose=0 the
// host still shows why as it happens, and its summary says it again.
struct NotUsedCase {
    const char* name;
    const char* cameraKeys;
    const char* notice;
    const char* verbose = "0";
};

class HostNotUsedTest : public HostRunTest, public ::testing::WithParamInterface<NotUsedCase> {};

TEST_P(HostNotUsedTest, ShownWhateverVerboseSaysAndRepeatedInTheSummary) {
    const NotUsedCase& c = GetParam();
    writeSimCam({{1, "Synchronous=1\n"}});
    // This file exists but cannot be parsed, which sets the case of a calibration that does not
    // load apart from those whose path leads nowhere.
    folder_.write("junk.cal", "this is no calibration\n");
    folder_.write("Mosaicor.ini",
                  std::string("[Config]\nCameraDriver=SimCam.dll\nVerbose=") + c.verbose +
                      "\n[Scanner0001]\nCameras=1\nThreaded=0\nSize=30,40\nPassThru=-\n"
                      "[Scanner0001.Camera1]\nName=A\nPort=0\n" +
                      c.cameraKeys);
    const HostResult result = run({"--system", folder_.path(), "--scanner", "Scanner0001"});
    // A scanner with part of its configuration unused still opens and delivers images, so the
    // status stays 0 and the messages are the user's only sign that something is wrong.
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    const std::string notice = std::string("Scanner0001: ") + c.notice;
    EXPECT_NE(result.err.find("driver: " + notice), std::string::npos) << result.err;
    // The position of the heading is kept because the search for the notice starts from it: the
    // notice has to stand in the summary itself, and a mention earlier in the output does not
    // count.
    const size_t summary = result.out.find("not as configured (the driver's messages):\n");
    ASSERT_NE(summary, std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  " + notice, summary), std::string::npos) << result.out;
}

// The doubled backslash is one in the ini, so the key reads CalibFile=cal\mdi.cal. The notices
// must match the driver's text letter for letter, "calibratrion" included. The last argument names
// each test after its case, which is why the case names are plain letters: GoogleTest accepts no
// spaces or punctuation there.
INSTANTIATE_TEST_SUITE_P(
    Configurations, HostNotUsedTest,
    ::testing::Values(NotUsedCase{"MistypedCalibFile", "CalibFile=cal\\mdi.cal\n",
                                  "calibration of port 0 not used as written: "},
                      NotUsedCase{"CalibFileThatDoesNotLoad", "CalibFile=junk.cal\n",
                                  "calibration of port 0 not used as written: "},
                      NotUsedCase{"MissingPrefilter", "Prefilter=flat\\none.png\n",
                                  "prefilter of port 0 not used as written: "},
                      NotUsedCase{"MistypedCalibFileWithVerbose", "CalibFile=cal\\mdi.cal\n",
                                  "missing calibratrion ", "1"}),
    [](const auto& test) { return std::string(test.param.name); });

// The counterpart of the cases above: a check that found its notice in every run would prove
// nothing, so a plain configuration must give neither the heading in the output nor a notice among
// the errors.
TEST_F(HostRunTest, EveryCameraUsedAsWrittenGivesNoNotice) {
    writeSimCam({{1, "Synchronous=1\n"}});
    folder_.write("Mosaicor.ini",
                  "[Config]\nCameraDriver=SimCam.dll\n[Scanner0001]\nCameras=1\nThreaded=0\n"
                  "PassThru=-\n[Scanner0001.Camera1]\nName=A\nPort=0\n");
    const HostResult result = run({"--system", folder_.path(), "--scanner", "Scanner0001"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("not as configured"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("not used as written"), std::string::npos) << result.err;
}

// The ready example folder that the docs point new users at runs with the short form.
TEST_F(HostRunTest, ExampleScannerFolderRunsWithTheShortForm) {
    const std::string example = joinPath(PRALIX_SOURCE_DIR, "examples/scanner");
    // Runs on the folder in the source tree itself, so no --out is given and no images are written
    // into it.
    const HostResult result = run({"--system", example, "--scanner", "Scanner0001", "--grabs", "1"});
    ASSERT_EQ(result.status, 0) << result.err << result.out;
    EXPECT_NE(result.out.find("Scanner0001 on port 2: 1280x1440, 8 bit"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("not as configured"), std::string::npos) << result.out;
}

// The short form takes the member cameras and their ports from Mosaicor.ini, and the host
// keeps the calling order: members, scanner, grabs, the scanner closed first, finalize.
TEST_F(HostRunTest, ShortFormOpensTheMembersOfMosaicorIniInOrder) {
    writeSimCam();
    // C is both this section and one of SimCam's cameras, so SimCam can stand in for the scanner
    // driver. The members are listed with descending ports, 3 then 1, so that opening them in the
    // order of the file differs from opening them by port number.
    folder_.write("Mosaicor.ini",
                  "[C]\nCameras=2\n[C.Camera1]\nName=B\nPort=3\n[C.Camera2]\nName=A\nPort=1\n");
    // A handle of the test's own keeps SimCam and its call log loaded after the host's run.
    const auto library = DynamicLibrary::load(kSimCam);
    ASSERT_TRUE(library);
    const auto execCmd = reinterpret_cast<ExecCmdFn>(library->symbol("execCmd"));
    ASSERT_NE(execCmd, nullptr);
    // The log belongs to the loaded library, not to one run, so whatever the process recorded
    // earlier is removed first and only this run's calls are compared.
    execCmd(0, 0, "clearlog", "", nullptr, 0);
    const HostResult result = run(simCam({"--scanner", "C"}));
    ASSERT_EQ(result.status, 0) << result.err;
    // The scanner gets the lowest port the members leave free.
    EXPECT_NE(result.out.find("C on port 0:"), std::string::npos) << result.out;
    std::vector<char> log(1 << 16, '\0');
    // The log is read after the host has finished, so it also holds the calls made while closing.
    // The result 1 means that the command was answered; the buffer's 65536 bytes include the
    // terminating zero that log.data() is read up to.
    ASSERT_EQ(execCmd(0, 0, "log", "", log.data(), static_cast<int>(log.size())), 1);
    std::string calls;
    std::istringstream lines(log.data());
    for (std::string line; std::getline(lines, line);) {
        // rfind with position 0 tests whether the line starts with the name. Only calls whose
        // order matters are kept; others, such as those that read image rows, would tie the test
        // to the size of the image.
        if (line.rfind("openZeqPort", 0) == 0 || line.rfind("closeZeqPort", 0) == 0 ||
            line.rfind("doZeqGrab", 0) == 0 || line.rfind("initialize", 0) == 0 ||
            line.rfind("finalize", 0) == 0)
            calls += line + "\n";
    }
    // The members open in the order of Mosaicor.ini, then the scanner on port 0. Closing runs in
    // reverse, 0, 1, 3, so the scanner lets go of its members before their ports disappear, and
    // finalize comes after the last port is closed.
    EXPECT_EQ(calls, "initialize " + folder_.path() +
                         "\nopenZeqPort 0 3 B\nopenZeqPort 0 1 A\nopenZeqPort 0 0 C\n"
                         "doZeqGrab 0 0\ncloseZeqPort 0 0\ncloseZeqPort 0 1\ncloseZeqPort 0 3\n"
                         "finalize\n");
}

}  // namespace
}  // namespace pralix::test
