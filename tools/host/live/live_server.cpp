// The live view's web server over cpp-httplib, JSON through nlohmann-json.
#include "live_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host_options.h"
#include "image_file.h"
#include "live_connection.h"
#include "live_image.h"
#include "page_text.h"
#include "text_compare.h"

namespace pralix::host {

namespace {

using nlohmann::json;

// The server's task queue: a fixed number of workers and a bounded queue. When the queue is
// full the listening thread waits, so further connections stay in the system's backlog instead
// of costing memory or threads.
class BoundedPool : public httplib::TaskQueue {
public:
    BoundedPool(size_t workers, size_t queued) : queued_(queued) {
        for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }

    void enqueue(std::function<void()> job) override {
        std::unique_lock<std::mutex> hold(mutex_);
        spaceFreed_.wait(hold, [&] { return shutdown_ || jobs_.size() < queued_; });
        if (shutdown_) {
            // The server is going: the job still runs, so that its socket is closed.
            hold.unlock();
            job();
            return;
        }
        jobs_.push_back(std::move(job));
        jobAdded_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            shutdown_ = true;
        }
        jobAdded_.notify_all();
        spaceFreed_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    void work() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                jobAdded_.wait(hold, [&] { return shutdown_ || !jobs_.empty(); });
                if (jobs_.empty()) return;  // shut down and nothing left
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            spaceFreed_.notify_one();
            job();
        }
    }

    const size_t queued_;
    std::mutex mutex_;  // guards jobs_ and shutdown_
    std::condition_variable jobAdded_;
    std::condition_variable spaceFreed_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

// JSON as text that never throws: driver text is transcoded where it enters, and anything that
// still is not UTF-8 is replaced rather than thrown about on a server thread.
std::string text(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json portJson(const LivePort& port) {
    return {{"name", utf8FromCodePage(port.name)},
            {"port", port.port},
            {"width", port.width},
            {"height", port.height},
            {"bitsPerPixel", port.bitsPerPixel}};
}

json timingJson(const ImageTiming& timing) {
    json cameras = json::array();
    for (const CameraTiming& camera : timing.cameras)
        cameras.push_back({{"port", camera.port},
                           {"scan", camera.scan},
                           {"collectMs", camera.collectMs},
                           {"prefilterMs", camera.prefilterMs},
                           {"resampleMs", camera.resampleMs},
                           {"processMs", camera.processMs}});
    return {{"image", timing.number},
            {"completionMs", timing.completionMs},
            {"readMs", timing.readMs},
            {"cameras", cameras}};
}

std::vector<std::string> utf8Lines(const std::vector<std::string>& lines) {
    std::vector<std::string> converted;
    converted.reserve(lines.size());
    for (const std::string& line : lines) converted.push_back(utf8FromCodePage(line));
    return converted;
}

json statusJson(const LiveStatus& status) {
    json members = json::array();
    for (const LivePort& member : status.members) {
        json entry = portJson(member);
        auto number = status.memberNumbers.find(member.port);
        entry["latestImage"] =
            number == status.memberNumbers.end() ? json(nullptr) : json(number->second);
        members.push_back(entry);
    }
    json timings = json::array();
    for (const ImageTiming& timing : status.timings) timings.push_back(timingJson(timing));
    return {{"running", status.running},
            {"scanner", status.scanner},
            {"controls", status.controls},
            {"grabbed", portJson(status.grabbed)},
            {"members", members},
            {"scans", status.scans},
            {"latestImage", status.latestNumber},
            {"images", status.images},
            {"timeouts", status.timeouts},
            {"failures", status.failures},
            {"imagesPerSecond", status.imagesPerSecond},
            {"seconds", status.seconds},
            {"imageStatus", utf8FromCodePage(status.imageStatus)},
            {"stat", utf8Lines(status.statLines)},
            {"timings", timings}};
}

// A whole decimal parameter within [low, high], or fallback when absent; false when present and
// not such a number.
bool numberParameter(const httplib::Request& request, const char* name, int low, int high,
                     int fallback, int& value) {
    value = fallback;
    if (!request.has_param(name)) return true;
    const std::string text = request.get_param_value(name);
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < low ||
        parsed > high)
        return false;
    value = parsed;
    return true;
}

void refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(why + "\n", "text/plain; charset=utf-8");
}

// One encoded image, shared by every viewer that asks for the same one.
struct Encoded {
    int port = -1;
    uint32_t number = 0;
    int width = 0;  // 0: full size PNG
    int quality = 0;
    std::vector<uint8_t> bytes;
};

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// application/json, with or without parameters such as a charset.
bool isJsonType(const std::string& type) {
    std::string media = type.substr(0, type.find(';'));
    while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
    return equalsIgnoringCase(media, "application/json");
}

// The paths served to GET (and HEAD).
bool isServedPath(const std::string& path) {
    static const char* const kPaths[] = {"/",
                                         "/live.js",
                                         "/live.css",
                                         "/status.json",
                                         "/messages.json",
                                         "/image/latest.png",
                                         "/image/latest.jpg",
                                         "/events"};
    return std::any_of(std::begin(kPaths), std::end(kPaths),
                       [&](const char* served) { return path == served; });
}

// cpp-httplib's server with connections of our own: each request must arrive whole within
// kRequestDeadline, one request per connection, and stopping ends every wait at once.
class GuardedServer : public httplib::Server {
public:
    StopSignal stopSignal;

private:
    bool process_and_close_socket(socket_t socket) override {
        bool processed = false;
        try {
            LiveConnection connection(static_cast<SocketHandle>(socket), stopSignal,
                                      LiveConnection::Clock::now() + LiveServer::kRequestDeadline,
                                      LiveServer::kWriteLimit);
            bool closed = false;
            processed = process_request(connection, true, closed, [](httplib::Request& request) {
                // Several byte ranges would answer the body once per range: a small request
                // for a large answer. They are ignored, and the whole body is answered.
                if (request.ranges.size() > 1) request.ranges.clear();
            });
        } catch (...) {
            // Nothing a connection does may end the server's thread.
        }
        closeSocket(static_cast<SocketHandle>(socket));
        return processed;
    }
};

}  // namespace

struct LiveServer::State {
    explicit State(LiveView& view_) : view(view_) {}

    LiveView& view;
    // The Host values accepted (lower case), the origins of pages served under them and the
    // address served, for refusals. Set before the server starts, read only after.
    std::set<std::string> hosts;
    std::set<std::string> origins;
    std::string served;
    GuardedServer server;
    std::thread listener;
    int port = 0;
    // Guards eventStreams; taken alone.
    std::mutex streamsMutex;
    std::condition_variable streamsChanged;
    int eventStreams = 0;
    // Encoding is done one image at a time (so viewers never take more than one core from the
    // grabbing) and the last results are kept: a guard for everything below.
    std::mutex encodeMutex;
    Encoded lastPng;
    Encoded lastJpeg;

    void routes();
    httplib::Server::HandlerResponse admit(const httplib::Request& request,
                                           httplib::Response& response);
    void image(const httplib::Request& request, httplib::Response& response, bool png);
    void events(httplib::Response& response);
    void control(const std::string& body, httplib::Response& response);
};

namespace {

// A handler that answers 500 with a plain text instead of letting anything escape into the
// server (whose default puts the exception's text into a header).
httplib::Server::Handler guarded(httplib::Server::Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& request,
                                          httplib::Response& response) {
        try {
            handler(request, response);
        } catch (...) {
            response.status = 500;
            response.set_content("the live view could not answer this request\n",
                                 "text/plain; charset=utf-8");
        }
    };
}

}  // namespace

// Runs before a request's body is read (and for "Expect: 100-continue" before the client sends
// it): whatever is refused here costs no more than its head.
httplib::Server::HandlerResponse LiveServer::State::admit(const httplib::Request& request,
                                                          httplib::Response& response) {
    using Result = httplib::Server::HandlerResponse;
    // A page of another site that had its name resolve to this address (DNS rebinding) sends
    // its own name as Host.
    if (!request.has_header("Host")) {
        refuse(response, 400, "a request needs a Host header");
        return Result::Handled;
    }
    if (hosts.count(lowerCase(request.get_header_value("Host"))) == 0) {
        refuse(response, 403,
               "this live view answers requests for " + served +
                   " only (the host's --serve-allow-host NAME accepts another name)");
        return Result::Handled;
    }
    const bool announcesBody =
        request.has_header("Transfer-Encoding") ||
        (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
    if (request.method == "POST" && request.path == "/control") {
        // Browsers send Origin with every POST: a page of another site may send this one, but
        // not as its own.
        if (request.has_header("Origin") &&
            origins.count(lowerCase(request.get_header_value("Origin"))) == 0) {
            refuse(response, 403, "controls are refused to pages of other sites");
            return Result::Handled;
        }
        if (request.has_header("Content-Length")) {
            const std::string length = request.get_header_value("Content-Length");
            uint64_t bytes = 0;
            const auto [end, error] =
                std::from_chars(length.data(), length.data() + length.size(), bytes);
            if (error != std::errc() || end != length.data() + length.size() ||
                bytes > kBodyLimit) {
                refuse(response, 413,
                       "a request body holds at most " + std::to_string(kBodyLimit) + " bytes");
                return Result::Handled;
            }
        }
        if (!view.controlsEnabled()) {
            refuse(response, 403, "controls are off: start the host with --serve-controls");
            return Result::Handled;
        }
        // A form of another page can post only form and text types without asking first.
        if (!isJsonType(request.get_header_value("Content-Type"))) {
            refuse(response, 415, "send the controls as application/json");
            return Result::Handled;
        }
        return Result::Unhandled;  // a chunked body is counted as it is read
    }
    if (announcesBody) {
        const bool known =
            (request.method == "GET" || request.method == "HEAD") && isServedPath(request.path);
        refuse(response, known ? 400 : 404, known ? "this request takes no body" : "404");
        return Result::Handled;
    }
    return Result::Unhandled;
}

void LiveServer::State::routes() {
    server.Get("/", guarded([](const httplib::Request&, httplib::Response& response) {
                   response.set_content(livePage(), "text/html; charset=utf-8");
               }));
    server.Get("/live.js", guarded([](const httplib::Request&, httplib::Response& response) {
                   response.set_content(livePageScript(), "text/javascript; charset=utf-8");
               }));
    server.Get("/live.css", guarded([](const httplib::Request&, httplib::Response& response) {
                   response.set_content(livePageStyle(), "text/css; charset=utf-8");
               }));
    server.Get("/status.json",
               guarded([this](const httplib::Request& request, httplib::Response& response) {
                   // ?timings=0 leaves the timings out, for a page that has them from the events.
                   json status = statusJson(view.status());
                   if (request.get_param_value("timings") == "0") status.erase("timings");
                   response.set_header("Cache-Control", "no-store");
                   response.set_content(text(status), "application/json");
               }));
    server.Get(
        "/messages.json",
        guarded([this](const httplib::Request& request, httplib::Response& response) {
            int since = 0;
            if (!numberParameter(request, "since", 0, INT32_MAX, 0, since))
                return refuse(response, 400, "since must be a message number");
            uint64_t last = 0;
            const std::vector<std::string> lines =
                utf8Lines(view.messagesAfter(static_cast<uint64_t>(since), last));
            response.set_header("Cache-Control", "no-store");
            response.set_content(text(json{{"last", last}, {"lines", lines}}), "application/json");
        }));
    server.Get("/image/latest.png",
               guarded([this](const httplib::Request& request, httplib::Response& response) {
                   image(request, response, true);
               }));
    server.Get("/image/latest.jpg",
               guarded([this](const httplib::Request& request, httplib::Response& response) {
                   image(request, response, false);
               }));
    server.Get("/events", guarded([this](const httplib::Request&, httplib::Response& response) {
                   events(response);
               }));
    // The body is read here, counted as it comes: a chunked body has no length to check first.
    server.Post("/control", [this](const httplib::Request&, httplib::Response& response,
                                   const httplib::ContentReader& reader) {
        try {
            std::string body;
            bool tooLarge = false;
            reader([&](const char* data, size_t length) {
                if (body.size() + length > kBodyLimit) {
                    tooLarge = true;
                    return false;
                }
                body.append(data, length);
                return true;
            });
            if (tooLarge)
                return refuse(
                    response, 413,
                    "a request body holds at most " + std::to_string(kBodyLimit) + " bytes");
            control(body, response);
        } catch (...) {
            refuse(response, 500, "the live view could not answer this request");
        }
    });
    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            try {
                return admit(request, response);
            } catch (...) {
                refuse(response, 500, "the live view could not answer this request");
                return httplib::Server::HandlerResponse::Handled;
            }
        });
    // A client that waits for "100 Continue" is refused before it sends its body.
    server.set_expect_100_continue_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            try {
                return admit(request, response) == httplib::Server::HandlerResponse::Handled
                           ? response.status
                           : 100;
            } catch (...) {
                refuse(response, 500, "the live view could not answer this request");
                return 500;
            }
        });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            refuse(response, 500, "the live view could not answer this request");
        });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
    });
    // The page runs only its own script and style, loads only from this host, and no other
    // site may show it in a frame (clickjacking the controls).
    server.set_default_headers(
        {{"Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
          "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
         {"X-Frame-Options", "DENY"},
         {"X-Content-Type-Options", "nosniff"},
         {"Referrer-Policy", "no-referrer"}});
}

void LiveServer::State::image(const httplib::Request& request, httplib::Response& response,
                              bool png) {
    int wanted = -1;
    int width = 0;
    int quality = 0;
    if (!numberParameter(request, "port", 0, 65535, -1, wanted))
        return refuse(response, 400, "port must be a port number");
    if (!png && (!numberParameter(request, "width", 1, kMaxImageWidth, 1024, width) ||
                 !numberParameter(request, "quality", 1, 100, 80, quality)))
        return refuse(
            response, 400,
            "width must be 1 to " + std::to_string(kMaxImageWidth) + ", quality 1 to 100");
    if (wanted >= 0 && wanted != view.grabbedPort()) view.askedForMembers();
    const std::shared_ptr<const LiveFrame> frame = view.latest(wanted);
    if (!frame) return refuse(response, 404, "no image yet");
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> hold(encodeMutex);
        Encoded& last = png ? lastPng : lastJpeg;
        if (last.port != frame->port || last.number != frame->number || last.width != width ||
            last.quality != quality) {
            const ImageView picture{frame->width, frame->height, frame->bytesPerPixel,
                                    frame->pixels.data()};
            std::vector<uint8_t> encoded;
            const std::string problem =
                png ? encodePng(picture, encoded)
                    : encodeJpeg(scaleToWidth(picture, width), quality, encoded);
            if (!problem.empty()) return refuse(response, 500, problem);
            last = {frame->port, frame->number, width, quality, std::move(encoded)};
        }
        bytes = last.bytes;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Image-Number", std::to_string(frame->number));
    response.set_header("X-Image-Port", std::to_string(frame->port));
    response.set_header("X-Image-Size",
                        std::to_string(frame->width) + "x" + std::to_string(frame->height));
    response.set_content(std::string(bytes.begin(), bytes.end()), png ? "image/png" : "image/jpeg");
}

void LiveServer::State::events(httplib::Response& response) {
    {
        std::lock_guard<std::mutex> hold(streamsMutex);
        if (eventStreams >= kEventStreams)
            return refuse(response, 503, "too many event streams open");
        ++eventStreams;
    }
    struct Cursor {
        uint32_t image = 0;     // number of the last image sent
        uint64_t sequence = 0;  // the view's image sequence when it was sent
        uint64_t message = 0;   // number of the last message sent
        bool started = false;
    };
    auto cursor = std::make_shared<Cursor>();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](size_t, httplib::DataSink& sink) {
            // Called on the server's writer: whatever goes wrong ends this stream only.
            try {
                if (!cursor->started) {
                    // Start from now: the page reads the history from /status.json.
                    cursor->sequence = view.imageSequence();
                    cursor->image = view.status().latestNumber;
                    view.messagesAfter(UINT64_MAX - 1, cursor->message);
                    cursor->started = true;
                    const std::string hello = "retry: 2000\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                if (view.finished()) {
                    const std::string end = "event: end\ndata: {}\n\n";
                    sink.write(end.data(), end.size());
                    sink.done();
                    return true;
                }
                view.waitForNews(cursor->sequence, cursor->message, std::chrono::seconds(1));
                cursor->sequence = view.imageSequence();
                std::string events;
                for (const ImageTiming& timing : view.timingsAfter(cursor->image)) {
                    events += "event: image\ndata: " + text(timingJson(timing)) + "\n\n";
                    cursor->image = timing.number;
                }
                uint64_t last = 0;
                for (const std::string& line : view.messagesAfter(cursor->message, last))
                    events += "event: debug\ndata: " + text(json(utf8FromCodePage(line))) + "\n\n";
                cursor->message = last;
                // A comment now and then finds a viewer that has gone.
                if (events.empty()) events = ": idle\n\n";
                return sink.write(events.data(), events.size());
            } catch (...) {
                return false;
            }
        },
        [this](bool) {
            {
                std::lock_guard<std::mutex> hold(streamsMutex);
                --eventStreams;
            }
            streamsChanged.notify_all();
        });
}

void LiveServer::State::control(const std::string& text_, httplib::Response& response) {
    json body = json::parse(text_, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("action") ||
        !body["action"].is_string())
        return refuse(response, 400, R"(send {"action": "trig"|"reset"|"calib"|"set", ...})");
    const std::string action = body["action"];
    ControlRequest control;
    const auto textField = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                           : std::string();
    };
    const auto integer = [&](const char* key, int& value) {
        if (!body.contains(key) || !body[key].is_number_integer()) return false;
        const int64_t wide = body[key].get<int64_t>();
        if (wide < INT32_MIN || wide > INT32_MAX) return false;
        value = static_cast<int>(wide);
        return true;
    };
    if (action == "trig" || action == "reset") {
        control.kind =
            action == "trig" ? ControlRequest::Kind::Trigger : ControlRequest::Kind::Reset;
        control.parameters = textField("parameters");
    } else if (action == "calib") {
        control.kind = ControlRequest::Kind::Calibration;
        if (!integer("set", control.value) || control.value < 0)
            return refuse(response, 400, "calib needs \"set\": a calibration set number");
    } else if (action == "set") {
        control.kind = ControlRequest::Kind::Property;
        control.name = textField("name");
        if (control.name.empty() || control.name.size() > 255 || !integer("value", control.value))
            return refuse(response, 400, "set needs \"name\" and a whole number \"value\"");
    } else {
        return refuse(response, 400, "unknown action " + action);
    }
    const std::optional<std::string> reply = view.control(control, std::chrono::seconds(10));
    if (!reply) return refuse(response, 503, "the host did not take the request");
    response.set_content(text(json{{"reply", utf8FromCodePage(*reply)}}), "application/json");
}

std::unique_ptr<LiveServer> LiveServer::start(LiveView& view, const std::string& host, int port,
                                              const std::vector<std::string>& allowedHosts,
                                              std::string& error) {
    std::unique_ptr<State> state;
    try {
        state = std::make_unique<State>(view);
    } catch (const std::exception& problem) {
        // The stop signal takes a descriptor or socket of the system's.
        error = std::string("cannot start the live view: ") + problem.what();
        return nullptr;
    }
    httplib::Server& server = state->server;
    server.new_task_queue = [] { return new BoundedPool(kWorkers, kQueued); };
    server.set_payload_max_length(kBodyLimit);
    server.set_write_timeout(std::chrono::duration_cast<std::chrono::seconds>(kWriteLimit));
    // One request per connection: the server has a thread per connection, and a browser keeps
    // up to six connections to a host busy with its polling, which would hold every worker.
    server.set_keep_alive_max_count(1);
    state->routes();
    const int bound = port == 0                         ? server.bind_to_any_port(host)
                      : server.bind_to_port(host, port) ? port
                                                        : -1;
    if (bound <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port) +
                " (the address is not this machine's, or the port is in use)";
        return nullptr;
    }
    state->port = bound;
    // The Host values accepted: the address served, the loopback names when it is a loopback
    // address, and the names the user allowed; each with the port (alone on port 80, which a
    // browser leaves out).
    const auto bracketed = [](const std::string& name) {
        return name.find(':') != std::string::npos && name.front() != '[' ? "[" + name + "]" : name;
    };
    std::vector<std::string> names = {bracketed(host)};
    if (isLoopbackHost(host)) names.insert(names.end(), {"localhost", "127.0.0.1", "[::1]"});
    for (const std::string& name : allowedHosts) names.push_back(bracketed(name));
    for (const std::string& name : names) {
        state->hosts.insert(lowerCase(name) + ":" + std::to_string(bound));
        if (bound == 80) state->hosts.insert(lowerCase(name));
    }
    for (const std::string& accepted : state->hosts) state->origins.insert("http://" + accepted);
    state->served = bracketed(host) + ":" + std::to_string(bound);
    State* raw = state.get();
    state->listener = std::thread([raw] { raw->server.listen_after_bind(); });
    // Stopping works only once the server runs: wait for it (it starts at once).
    for (int i = 0; i < 5000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<LiveServer>(new LiveServer(std::move(state)));
}

LiveServer::LiveServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

LiveServer::~LiveServer() {
    State& state = *state_;
    // Open event streams see the end of the run and send their end event; a viewer that does
    // not take it in time is not waited for.
    state.view.finish();
    {
        std::unique_lock<std::mutex> hold(state.streamsMutex);
        state.streamsChanged.wait_for(hold, kEndEventWait, [&] { return state.eventStreams == 0; });
    }
    // Every read and write still waiting ends now: the server never waits for a client.
    state.server.stopSignal.raise();
    state.server.stop();
    if (state.listener.joinable()) state.listener.join();
}

int LiveServer::port() const { return state_->port; }

}  // namespace pralix::host
