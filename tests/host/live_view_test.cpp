// The host's live view (--serve) on the demo's scanner: the endpoints as scripts use them, the
// limits, the controls, and the page as headless Chromium draws it. The host is this process's
// own, run on a thread; or, when PRALIX_LIVE_VIEW_HOST names a Windows host.exe, that program
// under Wine (scripts/windows-live-view-check.sh), serving on loopback to the same checks.
#include "live/live_view.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host_options.h"
#include "host_run.h"
#include "live/live_image.h"
#include "live/page_text.h"
#include "temp_folder.h"

namespace pralix::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// An output stream that the host writes on its thread while the test reads it.
class SharedText : public std::streambuf {
public:
    std::string text() {
        std::lock_guard<std::mutex> hold(mutex_);
        return text_;
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> hold(mutex_);
        text_.push_back(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> hold(mutex_);
        text_.append(s, static_cast<size_t>(n));
        return n;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

// The system folder's name and the address served; prepare may change the folder's files.
struct HostSetup {
    std::string systemName = "demo";
    std::string address = "127.0.0.1:0";
    std::function<void(const std::string& system)> prepare;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The Windows host.exe to run under Wine instead of this process's host; empty: none.
std::string windowsHost() {
    const char* path = std::getenv("PRALIX_LIVE_VIEW_HOST");
    return path ? path : "";
}

// A Linux path as Wine shows it on its drive Z:, with Windows separators.
std::string windowsPath(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

// The host on a copy of the demo's system folder, serving on a free loopback port, run on a
// thread of its own (or as host.exe under Wine) until stop().
class ServingHost {
public:
    ServingHost(const TempFolder& folder, std::vector<std::string> more, HostSetup setup = {})
        : out_(&outText_), err_(&errText_) {
        system_ = folder.file(setup.systemName);
        std::filesystem::copy(std::string(PRALIX_SOURCE_DIR) + "/examples/demo", system_,
                              std::filesystem::copy_options::recursive);
        if (setup.prepare) setup.prepare(system_);
        output_ = folder.file("out");
        const std::string exe = windowsHost();
        if (exe.empty()) {
            std::vector<std::string> arguments = {
                "--system",     system_,
                "--driver",     std::string(PRALIX_LIB_DIR) + "/Mosaicor.so",
                "--scanner",    "Scanner0001",
                "--serve",      setup.address,
                "--out",        output_,
                "--no-progress"};
            arguments.insert(arguments.end(), more.begin(), more.end());
            thread_ = std::thread(
                [this, arguments] { status_ = host::runHost(arguments, out_, err_, false); });
        } else {
            // Mosaicor.dll and SimCam.dll lie beside host.exe, as in the release zip.
            const std::string folderOfExe = std::filesystem::path(exe).parent_path().string();
            std::vector<std::string> arguments = {
                "bash",
                std::string(PRALIX_SOURCE_DIR) + "/scripts/wine-run.sh",
                exe,
                "--system",
                windowsPath(system_),
                "--driver",
                windowsPath(folderOfExe + "/Mosaicor.dll"),
                "--scanner",
                "Scanner0001",
                "--serve",
                setup.address,
                "--out",
                windowsPath(output_),
                "--no-progress"};
            arguments.insert(arguments.end(), more.begin(), more.end());
            outputFile_ = folder.file("host-output.txt");
            std::string error;
            child_ = ChildProcess::start(arguments, &error, outputFile_);
            if (!child_) ADD_FAILURE() << "cannot start " << exe << ": " << error;
        }
        // A host under Wine takes some seconds to start.
        const std::regex listening("live view on http://[^ ]*:([0-9]+)/");
        for (int i = 0; i < 1000 * patience() && port_ == 0 && !finished(); ++i) {
            std::smatch match;
            const std::string text = out();
            if (std::regex_search(text, match, listening))
                port_ = std::stoi(match[1]);
            else
                std::this_thread::sleep_for(10ms);
        }
    }
    ~ServingHost() { stop(); }

    // Ends the run as Ctrl-C does; the host's exit status.
    int stop() {
        if (child_) {
            if (!finished()) {
                // Wine hands SIGINT to the program as the console's Ctrl-C.
                ::kill(child_->id(), SIGINT);
                if (!child_->waitForExit(60s)) {
                    ADD_FAILURE() << "host.exe did not stop within 60 s of Ctrl-C";
                    child_->kill();
                }
                finished();
            }
            return status_;
        }
        if (thread_.joinable()) {
            host::stopServing();
            thread_.join();
        }
        return status_;
    }
    // Sends the host a signal, as the system does for Ctrl-C (SIGINT) or a shutdown (SIGTERM).
    void signal(int number) {
        if (child_)
            ::kill(child_->id(), number);
        else
            std::raise(number);
    }
    // Waits for a run that ends by itself (--grabs); false when it still runs after limit.
    bool waitForEnd(std::chrono::milliseconds limit) {
        if (child_) return child_->waitForExit(limit) && finished();
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!finished() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        if (!finished()) return false;
        thread_.join();
        return true;
    }
    bool finished() {
        if (child_ && status_ == -1) {
            if (const auto status = child_->waitForExit(0ms)) status_ = *status;
        }
        return status_ != -1;
    }
    int status() const { return status_; }
    int port() const { return port_; }
    // Standard output; under Wine both outputs, in one file.
    std::string out() { return child_ ? readFile(outputFile_) : outText_.text(); }
    std::string err() { return child_ ? readFile(outputFile_) : errText_.text(); }
    const std::string& output() const { return output_; }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_read_timeout(10, 0);
        return c;
    }
    // Waits until the host has published at least this many images.
    json statusWithImages(uint32_t images) {
        json status;
        for (int i = 0; i < 1000 * patience(); ++i) {
            auto response = client().Get("/status.json");
            if (response && response->status == 200) {
                status = json::parse(response->body);
                if (status["latestImage"].get<uint32_t>() >= images) return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "no image " << images << " within " << 10 * patience()
                      << " s: " << status.dump();
        return status;
    }

private:
    // How many times longer than 10 s to wait for the host: Wine starts slowly.
    int patience() const { return windowsHost().empty() ? 1 : 6; }

    SharedText outText_;
    SharedText errText_;
    std::ostream out_;
    std::ostream err_;
    std::string system_;
    std::string output_;
    std::thread thread_;
    std::unique_ptr<ChildProcess> child_;
    std::string outputFile_;
    std::atomic<int> status_{-1};
    int port_ = 0;
};

std::vector<uint8_t> decodePng(const std::string& bytes, int& width, int& height, uint32_t format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        ADD_FAILURE() << "not a PNG: " << image.message;
        return {};
    }
    image.format = format;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0)
        ADD_FAILURE() << image.message;
    return pixels;
}

// A connection of its own, for requests that an HTTP client library would not send.
class RawConnection {
public:
    explicit RawConnection(int port) {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    ~RawConnection() {
        if (socket_ >= 0) ::close(socket_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool isOpen() const { return socket_ >= 0; }
    bool send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n =
                ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // True when the server has answered (or closed) within limit.
    bool hasAnswer(std::chrono::milliseconds limit) {
        pollfd wait{socket_, POLLIN, 0};
        return ::poll(&wait, 1, static_cast<int>(limit.count())) > 0;
    }
    // Everything the server sends until it closes or limit passes.
    std::string receive(std::chrono::milliseconds limit) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !hasAnswer(left)) break;
            const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int socket_ = -1;
};

// The status code of a raw answer, 0 when there is none.
int statusOf(const std::string& answer) {
    std::smatch match;
    if (!std::regex_search(answer, match, std::regex("^HTTP/1\\.[01] ([0-9]{3})"))) return 0;
    return std::stoi(match[1]);
}

std::string exchange(int port, const std::string& request) {
    RawConnection connection(port);
    if (!connection.isOpen() || !connection.send(request)) return {};
    return connection.receive(10s);
}

class LiveViewTest : public ::testing::Test {
protected:
    TempFolder folder_;
};

TEST_F(LiveViewTest, EndpointsServeTheHostsImagesAndNumbers) {
    ServingHost host(folder_, {});
    ASSERT_GT(host.port(), 0) << host.out() << host.err();
    const json status = host.statusWithImages(3);
    EXPECT_TRUE(status["running"]);
    EXPECT_TRUE(status["scanner"]);
    EXPECT_FALSE(status["controls"]);
    EXPECT_EQ(status["grabbed"]["name"], "Scanner0001");
    EXPECT_EQ(status["grabbed"]["width"], 640);
    EXPECT_EQ(status["grabbed"]["height"], 600);
    EXPECT_EQ(status["scans"], 3);
    ASSERT_EQ(status["members"].size(), 2u);
    EXPECT_EQ(status["members"][0]["name"], "cam1");
    EXPECT_EQ(status["members"][1]["name"], "cam2");
    EXPECT_GE(status["images"].get<uint64_t>(), 1u);
    EXPECT_EQ(status["timeouts"], 0);
    // The host turned Verbose on: each image carries its member images' timings, one per
    // camera and scan.
    ASSERT_FALSE(status["timings"].empty());
    const json& timing = status["timings"].back();
    EXPECT_GT(timing["completionMs"].get<double>(), 0);
    EXPECT_EQ(timing["cameras"].size(), 6u) << timing.dump();

    httplib::Client client = host.client();
    // The PNG is the file the host wrote for the same image number, byte for byte.
    auto png = client.Get("/image/latest.png");
    ASSERT_TRUE(png);
    ASSERT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    const int number = std::stoi(png->get_header_value("X-Image-Number"));
    char name[32];
    std::snprintf(name, sizeof name, "/Scanner0001_%04d.png", number);
    const std::string written = readFile(host.output() + name);
    ASSERT_FALSE(written.empty()) << name;
    EXPECT_TRUE(png->body == written)
        << "the served PNG of image " << number << " differs from " << name;

    // A scaled JPEG keeps the aspect.
    auto jpeg = client.Get("/image/latest.jpg?width=320");
    ASSERT_TRUE(jpeg);
    ASSERT_EQ(jpeg->status, 200);
    tjhandle decoder = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colours = 0;
    ASSERT_EQ(
        tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(jpeg->body.data()),
                            static_cast<unsigned long>(jpeg->body.size()), &width, &height,
                            &subsampling, &colours),
        0);
    tjDestroy(decoder);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 300);

    // Server-sent events: one per new image, numbers rising, with the image's timings.
    std::string stream;
    std::vector<int> numbers;
    const std::regex imageEvent("event: image\ndata: (\\{[^\n]*\\})\n\n");
    client.Get("/events", [&](const char* data, size_t length) {
        stream.append(data, length);
        numbers.clear();
        for (auto it = std::sregex_iterator(stream.begin(), stream.end(), imageEvent);
             it != std::sregex_iterator(); ++it)
            numbers.push_back(json::parse((*it)[1].str())["image"].get<int>());
        return numbers.size() < 3;  // then the client hangs up
    });
    ASSERT_EQ(numbers.size(), 3u) << stream;
    EXPECT_EQ(numbers[1], numbers[0] + 1);
    EXPECT_EQ(numbers[2], numbers[1] + 1);

    const int stopped = host.stop();
    EXPECT_EQ(stopped, 0) << host.err();
    EXPECT_NE(host.out().find("live view closed"), std::string::npos);
    EXPECT_NE(host.out().find("imageStatus: {"), std::string::npos);
}

struct Refusal {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    int status;
    httplib::Headers headers = {};
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }
};

// Only the listed paths are served, parameters are checked, the controls need their flag, and
// request bodies are bounded.
TEST_F(LiveViewTest, RefusesWhatIsNotListed) {
    ServingHost host(folder_, {});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(1);
    const Refusal refusals[] = {
        {"FileOfTheSystemFolder", "GET", "/Mosaicor.ini", "", 404},
        {"DotDot", "GET", "/image/../../etc/passwd", "", 404},
        {"OtherImageName", "GET", "/image/Scanner0001_0001.png", "", 404},
        {"WidthZero", "GET", "/image/latest.jpg?width=0", "", 400},
        {"WidthNotANumber", "GET", "/image/latest.jpg?width=12px", "", 400},
        {"WidthTooLarge", "GET", "/image/latest.jpg?width=100000", "", 400},
        {"PortWithoutImage", "GET", "/image/latest.png?port=7", "", 404},
        {"ControlsOff", "POST", "/control", R"({"action":"trig"})", 403},
        {"BodyTooLarge", "POST", "/control", std::string(5000, ' '), 413},
        {"UrlTooLong", "GET", "/status.json?x=" + std::string(9000, 'a'), "", 414},
        {"HeaderTooLong", "GET", "/status.json", "", 400, {{"X-Long", std::string(9000, 'a')}}},
    };
    for (const Refusal& refusal : refusals) {
        httplib::Client client = host.client();
        auto response = refusal.method == "GET" ? client.Get(refusal.path.c_str(), refusal.headers)
                                                : client.Post(refusal.path.c_str(), refusal.headers,
                                                              refusal.body, "application/json");
        ASSERT_TRUE(response) << refusal.name;
        EXPECT_EQ(response->status, refusal.status) << refusal.name << ": " << response->body;
    }
    EXPECT_EQ(host.stop(), 0) << host.err();
}

// At most four event streams at once; a viewer that hangs up frees its stream, and the host
// stops without waiting for viewers.
TEST_F(LiveViewTest, EventStreamsAreBoundedAndFreedByViewersThatLeave) {
    ServingHost host(folder_, {});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(1);
    const auto openStream = [&](int& status) {
        httplib::Client client = host.client();
        status = 0;
        client.Get(
            "/events",
            [&](const httplib::Response& response) {
                status = response.status;
                return true;
            },
            [&](const char*, size_t) { return false; });  // leaves after the first bytes
    };
    // Streams held open by viewers that stay.
    std::vector<std::thread> viewers;
    std::atomic<bool> leave{false};
    std::atomic<int> open{0};
    for (int i = 0; i < 4; ++i)
        viewers.emplace_back([&] {
            httplib::Client client = host.client();
            client.Get("/events", [&](const char*, size_t) {
                static thread_local bool counted = false;
                if (!counted) {
                    counted = true;
                    ++open;
                }
                return !leave.load();
            });
        });
    for (int i = 0; i < 1000 && open.load() < 4; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(open.load(), 4);
    int status = 0;
    openStream(status);
    EXPECT_EQ(status, 503) << "a fifth stream";
    // The other endpoints still answer.
    auto response = host.client().Get("/status.json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    leave = true;
    for (std::thread& viewer : viewers) viewer.join();
    // The streams of the viewers that left are free again (the server notices within a second).
    bool reopened = false;
    for (int i = 0; i < 40 && !reopened; ++i) {
        openStream(status);
        reopened = status == 200;
        if (!reopened) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(reopened);
    EXPECT_EQ(host.stop(), 0) << host.err();
}

TEST_F(LiveViewTest, ControlsReachTheScannerAndAnswer) {
    ServingHost host(folder_, {"--serve-controls"});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(1);
    struct Case {
        std::string body;
        int status;
        std::string reply;  // part of the reply
    };
    const Case cases[] = {
        {R"({"action":"trig"})", 200, "result 1"},
        {R"({"action":"reset","parameters":"fifo=0"})", 200, "result 1"},
        {R"({"action":"set","name":"Overlap","value":1})", 200, "done"},
        {R"({"action":"calib","set":0})", 200, "done"},
        {R"({"action":"calib","set":7})", 200, "refused"},
        {R"({"action":"set","name":"Overlap"})", 400, "value"},
        {R"({"action":"launch"})", 400, "unknown action"},
        {R"(not json)", 400, "action"},
    };
    for (const Case& c : cases) {
        auto response = host.client().Post("/control", c.body, "application/json");
        ASSERT_TRUE(response) << c.body;
        EXPECT_EQ(response->status, c.status) << c.body << ": " << response->body;
        EXPECT_NE(response->body.find(c.reply), std::string::npos)
            << c.body << ": " << response->body;
    }
    EXPECT_EQ(host.stop(), 0) << host.err();
    EXPECT_NE(host.out().find("live view: set Overlap=1: done"), std::string::npos) << host.out();
}

// Names, paths and messages come in the system's code page: a system folder and a camera named
// in Latin-1 are shown as UTF-8 everywhere, and no viewer can stop the grabbing with them.
TEST_F(LiveViewTest, CodePageTextIsShownAndStopsNothing) {
    // Wine reads a program's arguments in the Linux locale's encoding: a Latin-1 folder name
    // does not reach host.exe as the same bytes.
    if (!windowsHost().empty())
        GTEST_SKIP() << "a Latin-1 folder name cannot be passed through Wine";
    const std::string camera =
        "Kamera_s\xfc"
        "d";
    const auto rename = [&](const std::string& system) {
        for (const char* file : {"/SimCam.ini", "/Mosaicor.ini"}) {
            std::string text = readFile(system + file);
            text.replace(text.find("Name=cam1"), 9, "Name=" + camera);
            std::ofstream(system + file, std::ios::binary) << text;
        }
    };
    ServingHost host(folder_, {"--serve-controls", "--calib", "0"},
                     {"d\xe9mo", "127.0.0.1:0", rename});
    ASSERT_GT(host.port(), 0) << host.out() << host.err();
    const json status = host.statusWithImages(2);
    ASSERT_EQ(status["members"].size(), 2u) << status.dump();
    EXPECT_EQ(status["members"][0]["name"], "Kamera_s\u00fcd");

    auto messages = host.client().Get("/messages.json");
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->status, 200) << messages->body;
    for (const auto& [name, value] : messages->headers)
        EXPECT_EQ((name + value).find("exception"), std::string::npos) << name << ": " << value;
    EXPECT_NE(messages->body.find("d\u00e9mo"), std::string::npos) << messages->body;

    // The stream carries the driver's messages, which name the calibration files by path.
    std::string stream;
    host.client().Get("/events", [&](const char* data, size_t length) {
        stream.append(data, length);
        return stream.find("d\u00e9mo") == std::string::npos && stream.size() < 100000;
    });
    EXPECT_NE(stream.find("d\u00e9mo"), std::string::npos) << stream;
    EXPECT_EQ(host::utf8FromCodePage(stream), stream) << "not UTF-8";

    auto calib =
        host.client().Post("/control", R"({"action":"calib","set":0})", "application/json");
    ASSERT_TRUE(calib);
    EXPECT_EQ(calib->status, 200) << calib->body;
    host.statusWithImages(status["latestImage"].get<uint32_t>() + 2);
    // A calibration switch in the middle of an image may cost that image (a timeout).
    const int stopped = host.stop();
    EXPECT_TRUE(stopped == 0 || stopped == 1) << stopped << host.err();
}

// Driver text: UTF-8 stays as it is, anything else is read as Windows-1252.
TEST(LiveView_Text, CodePageBytesBecomeUtf8) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"Ascii", "cam1 port 0", "cam1 port 0"},
        {"Utf8", "d\u00e9mo \u20ac \U0001F600", "d\u00e9mo \u20ac \U0001F600"},
        {"Latin1",
         "d\xe9mo s\xfc"
         "d",
         "d\u00e9mo s\u00fcd"},
        {"Windows1252", "\x80 \x9c \x99", "\u20ac \u0153 \u2122"},
        {"Undefined", "a\x81z", "a\ufffdz"},
        {"TruncatedUtf8", "\xc3", "\u00c3"},
        {"Overlong", "\xc0\xaf", "\u00c0\u00af"},
        {"Surrogate", "\xed\xa0\x80", "\u00ed\u00a0\u20ac"},
        {"MixedIsCodePage", "\u00e9\xe9", "\u00c3\u00a9\u00e9"},
        {"Empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(host::utf8FromCodePage(c.in), c.out) << c.name;
}

// Only the served address may be named in Host (DNS rebinding), a state-changing request from
// another origin is refused (CSRF), and the controls take JSON only, which a form cannot send.
TEST_F(LiveViewTest, RequestsForOtherHostsAndFromOtherSitesAreRefused) {
    ServingHost host(folder_, {"--serve-controls", "--serve-allow-host", "scanner.local"});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(1);
    const std::string port = std::to_string(host.port());
    const std::string trig = R"({"action":"trig"})";
    struct Case {
        std::string name;
        std::string method;
        std::string path;
        std::string host;
        std::string origin;
        std::string type;
        int status;
    };
    const std::string served = "127.0.0.1:" + port;
    const Case cases[] = {
        {"Served", "GET", "/status.json", served, "", "", 200},
        {"Localhost", "GET", "/status.json", "localhost:" + port, "", "", 200},
        {"AllowedName", "GET", "/status.json", "scanner.local:" + port, "", "", 200},
        {"AllowedNameCase", "GET", "/", "Scanner.Local:" + port, "", "", 200},
        {"ReboundName", "GET", "/status.json", "attacker.example:" + port, "", "", 403},
        {"ReboundPage", "GET", "/", "attacker.example", "", "", 403},
        {"OtherPort", "GET", "/status.json", "127.0.0.1:1", "", "", 403},
        {"NoPort", "GET", "/status.json", "127.0.0.1", "", "", 403},
        {"NoHost", "GET", "/status.json", "", "", "", 400},
        {"ReboundControl", "POST", "/control", "attacker.example:" + port, "", "application/json",
         403},
        {"OwnOrigin", "POST", "/control", served, "http://" + served, "application/json", 200},
        {"LocalhostOrigin", "POST", "/control", "localhost:" + port, "http://localhost:" + port,
         "application/json", 200},
        {"OtherOrigin", "POST", "/control", served, "http://attacker.example", "application/json",
         403},
        {"OtherPortOrigin", "POST", "/control", served, "http://127.0.0.1:1", "application/json",
         403},
        {"NullOrigin", "POST", "/control", served, "null", "application/json", 403},
        {"ScriptWithoutOrigin", "POST", "/control", served, "", "application/json", 200},
        {"JsonWithCharset", "POST", "/control", served, "", "application/json; charset=utf-8", 200},
        {"FormBody", "POST", "/control", served, "", "application/x-www-form-urlencoded", 415},
        {"PlainText", "POST", "/control", served, "", "text/plain", 415},
        {"NoType", "POST", "/control", served, "", "", 415},
    };
    for (const Case& c : cases) {
        std::string request = c.method + " " + c.path + " HTTP/1.1\r\n";
        if (!c.host.empty()) request += "Host: " + c.host + "\r\n";
        if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
        if (!c.type.empty()) request += "Content-Type: " + c.type + "\r\n";
        if (c.method == "POST")
            request += "Content-Length: " + std::to_string(trig.size()) + "\r\n\r\n" + trig;
        else
            request += "\r\n";
        const std::string answer = exchange(host.port(), request);
        EXPECT_EQ(statusOf(answer), c.status) << c.name << ":\n" << answer.substr(0, 400);
    }
    EXPECT_EQ(host.stop(), 0) << host.err();
    // Only the four accepted control requests reached the scanner.
    const std::string out = host.out();
    size_t triggers = 0;
    for (size_t at = out.find("live view: command trig"); at != std::string::npos;
         at = out.find("live view: command trig", at + 1))
        ++triggers;
    EXPECT_EQ(triggers, 4u) << out;
}

// The page cannot be framed by another site, and its script and style come from the host only.
TEST_F(LiveViewTest, PageCannotBeFramed) {
    ServingHost host(folder_, {});
    ASSERT_GT(host.port(), 0) << host.err();
    for (const char* path : {"/", "/status.json", "/nothing"}) {
        auto response = host.client().Get(path);
        ASSERT_TRUE(response) << path;
        EXPECT_EQ(response->get_header_value("X-Frame-Options"), "DENY") << path;
        EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        const std::string policy = response->get_header_value("Content-Security-Policy");
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos)
            << path << ": " << policy;
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << path << ": " << policy;
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << path << ": " << policy;
    }
    EXPECT_EQ(host.stop(), 0) << host.err();
}

// A body is bounded whatever its transfer encoding, and a refused request is answered before
// its body is read: the client has sent a few of its 200 MB when the answer comes.
TEST_F(LiveViewTest, BodiesAreBoundedBeforeTheyAreRead) {
    ServingHost host(folder_, {"--serve-controls"});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(1);
    const std::string head =
        "Host: 127.0.0.1:" + std::to_string(host.port()) + "\r\nContent-Type: application/json\r\n";
    const size_t total = 200u << 20;
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    struct Case {
        std::string name;
        std::string request;
        bool chunked;  // then chunks of 64 KiB follow, else plain bytes
        int status;
    };
    const Case cases[] = {
        {"Chunked", "POST /control HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n",
         true, 413},
        {"ChunkedElsewhere",
         "POST /status.json HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n", true, 0},
        {"ChunkedGet",
         "GET /status.json HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n", true, 0},
        {"Length", "POST /control HTTP/1.1\r\n" + head + "Content-Length: 209715200\r\n\r\n", false,
         413},
        {"LengthWithExpect",
         "POST /control HTTP/1.1\r\n" + head +
             "Content-Length: 209715200\r\nExpect: 100-continue\r\n\r\n",
         false, 413},
        {"LengthElsewhere",
         "POST /image/latest.png HTTP/1.1\r\n" + head + "Content-Length: 209715200\r\n\r\n", false,
         0},
    };
    for (const Case& c : cases) {
        RawConnection connection(host.port());
        ASSERT_TRUE(connection.send(c.request)) << c.name;
        size_t sent = 0;
        const std::string plain(0x10000, ' ');
        while (sent < total && !connection.hasAnswer(0ms)) {
            if (!connection.send(c.chunked ? chunk : plain)) break;
            sent += 0x10000;
        }
        const std::string answer = connection.receive(10s);
        // Socket buffers hold some megabytes on loopback; the body is 200.
        EXPECT_LT(sent, 32u << 20) << c.name << ": the server read the body";
        const int status = statusOf(answer);
        if (c.status != 0)
            EXPECT_EQ(status, c.status) << c.name << ":\n" << answer.substr(0, 400);
        else
            EXPECT_GE(status, 400) << c.name << ":\n" << answer.substr(0, 400);
    }
    // The refused requests reached nothing, and the host still serves.
    auto response = host.client().Get("/status.json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(host.stop(), 0) << host.err();
    EXPECT_EQ(host.out().find("live view: command"), std::string::npos) << host.out();
}

// One small request must not make a large answer: a request for many byte ranges gets the
// body once (the ranges are ignored); a single range is answered as asked.
TEST_F(LiveViewTest, ManyRangesGetTheBodyOnce) {
    ServingHost host(folder_, {});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(1);
    auto whole = host.client().Get("/image/latest.png");
    ASSERT_TRUE(whole);
    // Many ranges, and the longest list of the shortest ranges that a header line may hold
    // (its parse recurses per character: a worker's stack must hold it).
    const struct {
        const char* range;
        int count;
    } lists[] = {{"0-", 2500}, {"-", 4040}};
    for (const auto& list : lists) {
        std::string ranges = "bytes=0-";
        for (int i = 1; i < list.count; ++i) ranges += std::string(",") + list.range;
        const std::string request =
            "GET /image/latest.png HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
            "\r\nRange: " + ranges + "\r\n\r\n";
        const std::string answer = exchange(host.port(), request);
        EXPECT_EQ(statusOf(answer), 200) << list.count << ": " << answer.substr(0, 400);
        EXPECT_LT(answer.size(), whole->body.size() + 4096) << list.count;
    }
    auto single = host.client().Get("/image/latest.png", {{"Range", "bytes=0-99"}});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->status, 206);
    EXPECT_EQ(single->body.size(), 100u);
    EXPECT_EQ(host.stop(), 0) << host.err();
}

// Clients that send their request a byte at a time hold no viewer up and no shutdown: a viewer
// is answered and the host stops within seconds while they trickle.
TEST_F(LiveViewTest, SlowClientsHoldUpNeitherViewersNorTheEnd) {
    ServingHost host(folder_, {});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(1);
    std::atomic<bool> leave{false};
    std::vector<std::thread> tricklers;
    const std::string request =
        "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(8000, 'x');
    for (int i = 0; i < 12; ++i)
        tricklers.emplace_back([&] {
            // Connects again whenever the server drops it, as an attacker would; at most 40 s.
            const auto until = std::chrono::steady_clock::now() + 40s;
            while (!leave && std::chrono::steady_clock::now() < until) {
                RawConnection connection(host.port());
                if (!connection.isOpen()) {
                    std::this_thread::sleep_for(100ms);
                    continue;
                }
                for (size_t at = 0; at < request.size() && !leave; ++at) {
                    if (!connection.send(request.substr(at, 1))) break;
                    for (int wait = 0; wait < 20 && !leave; ++wait)
                        std::this_thread::sleep_for(100ms);
                }
            }
        });
    std::this_thread::sleep_for(1s);  // the slow clients are connected
    const auto asked = std::chrono::steady_clock::now();
    httplib::Client viewer = host.client();
    viewer.set_connection_timeout(10, 0);
    auto response = viewer.Get("/status.json");
    const auto answered = std::chrono::steady_clock::now();
    EXPECT_TRUE(response && response->status == 200);
    EXPECT_LT(answered - asked, 5s);
    // Stopped on a thread of its own, so that a host that waits for the slow clients fails
    // the test instead of hanging it: it ends once they leave.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        host.stop();
        stopped = true;
    });
    for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(stopped) << "the host did not stop within 5 s";
    leave = true;
    for (std::thread& trickler : tricklers) trickler.join();
    stopper.join();
}

// Open event streams get the end event however the run ends: SIGTERM, Ctrl-C or --grabs.
TEST_F(LiveViewTest, EventStreamsAreToldTheEnd) {
    const struct {
        const char* name;
        int signal;  // 0: the run ends after its --grabs
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"Grabs", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Wine ends a Windows program on SIGTERM at once, as Windows ends one at shutdown.
        if (c.signal == SIGTERM && !windowsHost().empty()) continue;
        TempFolder folder;
        // The demo grabs some tens of images a second: 100 leave time to open the stream.
        ServingHost host(folder, c.signal == 0 ? std::vector<std::string>{"--grabs", "100"}
                                               : std::vector<std::string>{});
        ASSERT_GT(host.port(), 0) << host.err();
        host.statusWithImages(1);
        std::string stream;
        std::atomic<bool> open{false};
        std::thread viewer([&] {
            httplib::Client client = host.client();
            client.Get("/events", [&](const char* data, size_t length) {
                stream.append(data, length);
                open = true;
                return true;
            });
        });
        for (int i = 0; i < 500 && !open; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(open);
        if (c.signal != 0) host.signal(c.signal);
        if (!host.waitForEnd(60s)) {
            ADD_FAILURE() << "the run did not end";
            host.stop();
        }
        viewer.join();
        EXPECT_EQ(host.status(), 0) << host.err();
        EXPECT_NE(stream.find("event: end\n"), std::string::npos) << stream.substr(0, 2000);
    }
}

// On an address that other machines reach the host warns, and the controls need a second flag.
TEST_F(LiveViewTest, OtherMachinesAreWarnedAbout) {
    ServingHost host(folder_, {"--serve-controls", "--serve-controls-remote"},
                     {"demo", "0.0.0.0:0", nullptr});
    ASSERT_GT(host.port(), 0) << host.out() << host.err();
    EXPECT_NE(host.err().find("other machines"), std::string::npos) << host.err();
    EXPECT_EQ(host.stop(), 0) << host.err();
}

// The page in Debian's headless Chromium: the image is drawn and the image counter is in the
// page. Chromium is one of the project's packages, so its absence is a failure here.
TEST_F(LiveViewTest, PageDrawsTheImageAndTheNumbersInChromium) {
    const char* candidates[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser"};
    std::string chromium;
    for (const char* candidate : candidates)
        if (std::filesystem::exists(candidate)) chromium = candidate;
    ASSERT_FALSE(chromium.empty())
        << "chromium is not installed: install Debian's chromium (scripts/packages.txt)";
    ServingHost host(folder_, {});
    ASSERT_GT(host.port(), 0) << host.err();
    host.statusWithImages(2);
    // The page polls instead of holding an event stream, since the browser's virtual time
    // waits for every open request.
    const std::string url = "http://127.0.0.1:" + std::to_string(host.port()) + "/?events=0";
    const std::string shot = folder_.file("page.png");
    const std::string dom = folder_.file("page.html");
    const std::string browser = "timeout 120 " + chromium +
                                " --headless --no-sandbox --disable-gpu --hide-scrollbars "
                                "--no-first-run --user-data-dir=" +
                                folder_.file("profile") +
                                " --window-size=1280,820 --virtual-time-budget=3000 ";
    ASSERT_EQ(std::system((browser + "--screenshot=" + shot + " '" + url + "' >" +
                           folder_.file("shot.log") + " 2>&1")
                              .c_str()),
              0)
        << readFile(folder_.file("shot.log"));
    ASSERT_EQ(
        std::system((browser + "--dump-dom '" + url + "' >" + dom + " 2>" + folder_.file("dom.log"))
                        .c_str()),
        0)
        << readFile(folder_.file("dom.log"));

    const std::string page = readFile(dom);
    std::smatch counter;
    ASSERT_TRUE(std::regex_search(page, counter, std::regex("id=\"image-number\">([0-9]+)<")))
        << page.substr(0, 2000);
    EXPECT_GT(std::stoi(counter[1]), 0);
    EXPECT_NE(page.find("id=\"images\">"), std::string::npos);
    EXPECT_EQ(page.find("id=\"images\">0<"), std::string::npos) << "the numbers were not drawn";
    EXPECT_NE(page.find("cam2 \u00b7 scan 3"), std::string::npos) << "no cell grid";

    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = decodePng(readFile(shot), width, height, PNG_FORMAT_GRAY);
    ASSERT_EQ(width, 1280);
    ASSERT_EQ(height, 820);
    // The image's region (the page shows the 640 x 600 image at the top left of its panel):
    // an empty panel is one colour, the demo's belt has a grid, labels and a ring.
    int darkest = 255, lightest = 0;
    for (int y = 100; y < 650; ++y)
        for (int x = 40; x < 620; ++x) {
            const int v = pixels[static_cast<size_t>(y) * 1280 + static_cast<size_t>(x)];
            darkest = std::min(darkest, v);
            lightest = std::max(lightest, v);
        }
    EXPECT_GT(lightest - darkest, 100) << "the image region is nearly one colour: " << darkest
                                       << " to " << lightest << " (see " << shot << ")";
    EXPECT_EQ(host.stop(), 0) << host.err();
}

// Mosaicor's Verbose image lines give the member timings; other lines give none.
TEST(LiveView_Timings, ReadFromMosaicorsImageLines) {
    const auto timing =
        host::readCameraTiming("Scanner0001: image port 3 [2/8] 0.1 | 9.7 | 2.9 | 38.6 ms");
    ASSERT_TRUE(timing);
    EXPECT_EQ(timing->port, 3);
    EXPECT_EQ(timing->scan, 2);
    EXPECT_DOUBLE_EQ(timing->collectMs, 0.1);
    EXPECT_DOUBLE_EQ(timing->prefilterMs, 9.7);
    EXPECT_DOUBLE_EQ(timing->resampleMs, 2.9);
    EXPECT_DOUBLE_EQ(timing->processMs, 38.6);
    for (const char* other : {"Scanner0001: image timeout - count/lost 1/1 - receivemask 01",
                              "Scanner0001: image port 3 [2/8] 0.1 | 9.7 ms",
                              "Waited 4 ms for camera processing port 1", ""})
        EXPECT_FALSE(host::readCameraTiming(other)) << other;
}

// Scaling: each output pixel is the mean of its box (up to 2 x 2 samples); 16-bit keeps the
// high byte, colour keeps B,G,R; the aspect is kept and nothing is enlarged.
TEST(LiveView_Scaling, MeansOfTheBoxesInEveryPixelSize) {
    // 8 x 4 grey, scaled to 4 x 2: each output pixel is the mean of a 2 x 2 box.
    std::vector<uint8_t> grey(32);
    for (int i = 0; i < 32; ++i) grey[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 8);
    host::SmallImage small = host::scaleToWidth({8, 4, 1, grey.data()}, 4);
    ASSERT_EQ(small.width, 4);
    ASSERT_EQ(small.height, 2);
    ASSERT_EQ(small.channels, 1);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const int a = (2 * y) * 8 + 2 * x;
            const int mean = (grey[a] + grey[a + 1] + grey[a + 8] + grey[a + 9] + 2) / 4;
            EXPECT_EQ(small.pixels[static_cast<size_t>(y * 4 + x)], mean) << x << "," << y;
        }
    // 16-bit: the high byte; not enlarged beyond the source width.
    const uint8_t sixteen[] = {0x34, 0x12, 0xff, 0x80};
    small = host::scaleToWidth({2, 1, 2, sixteen}, 10);
    ASSERT_EQ(small.width, 2);
    EXPECT_EQ(small.pixels, (std::vector<uint8_t>{0x12, 0x80}));
    // 4-byte colour: B,G,R kept, the fourth byte dropped.
    const uint8_t colour[] = {10, 20, 30, 99, 30, 40, 50, 99};
    small = host::scaleToWidth({2, 1, 4, colour}, 1);
    ASSERT_EQ(small.channels, 3);
    EXPECT_EQ(small.pixels, (std::vector<uint8_t>{20, 30, 40}));
    // A large image costs the output's size: 2 x 2 samples per output pixel.
    std::vector<uint8_t> large(static_cast<size_t>(4096) * 2048, 77);
    small = host::scaleToWidth({4096, 2048, 1, large.data()}, 100);
    EXPECT_EQ(small.width, 100);
    EXPECT_EQ(small.height, 50);
    EXPECT_EQ(small.pixels, std::vector<uint8_t>(5000, 77));
}

}  // namespace
}  // namespace pralix::test
