// The live view's web server over cpp-httplib, JSON through nlohmann-json.
#include "live_server.h"

#include <httplib.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "image_file.h"
#include "live_image.h"

namespace pralix::host {

namespace {

using nlohmann::json;

// The server's task queue: a fixed number of workers and a bounded queue. When the queue is
// full the listening thread waits, so further connections stay in the system's backlog instead
// of costing memory or threads.
class BoundedPool : public httplib::TaskQueue {
public:
    // With 32 workers busy and 64 jobs queued, the next enqueue blocks the listening thread until
    // a worker takes a job.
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
        // One new job needs one worker. A worker that is busy now checks the queue again before it
        // sleeps, so the signal cannot be missed.
        jobAdded_.notify_one();
    }

    // Jobs already queued are still run, since workers leave only when the queue is empty. The
    // joins therefore last as long as the slowest running job, and handlers that wait must be
    // woken beforehand.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            shutdown_ = true;
        }
        jobAdded_.notify_all();
        // Frees a listening thread stuck in enqueue on a full queue; it then runs its job itself.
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
            // Signalled before the job runs: the place in the queue is free as soon as the job is
            // taken, however long it then lasts.
            spaceFreed_.notify_one();
            job();
        }
    }

    // Declared before threads_, like the other members that work() uses: members are initialised
    // in this order, so they exist when the constructor body starts the first thread.
    const size_t queued_;
    std::mutex mutex_;  // guards jobs_ and shutdown_
    std::condition_variable jobAdded_;
    std::condition_variable spaceFreed_;
    std::deque<std::function<void()>> jobs_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

json portJson(const LivePort& port) {
    return {{"name", port.name},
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

json statusJson(const LiveStatus& status) {
    json members = json::array();
    for (const LivePort& member : status.members) {
        json entry = portJson(member);
        auto number = status.memberNumbers.find(member.port);
        // null tells the page that this member has no image yet.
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
            {"imageStatus", status.imageStatus},
            {"stat", status.statLines},
            {"timings", timings}};
}

// A whole decimal parameter within [low, high], or fallback when absent; false when present and
// not such a number.
bool numberParameter(const httplib::Request& request, const char* name, int low, int high,
                     int fallback, int& value) {
    // Set first, so a refused parameter leaves the fallback and not a half-read number. The
    // fallback itself is not checked against the range: port uses -1 for "not given", although 0
    // is its lowest valid value.
    value = fallback;
    if (!request.has_param(name)) return true;
    const std::string text = request.get_param_value(name);
    int parsed = 0;
    // from_chars skips no spaces and accepts no plus sign. "12px" stops before the end of the text
    // and "99999999999" reports a range error, so both are refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed < low ||
        parsed > high)
        return false;
    value = parsed;
    return true;
}

// Returns void so that a handler can refuse and leave in a single return statement.
void refuse(httplib::Response& response, int status, const std::string& why) {
    response.status = status;
    response.set_content(why + "\n", "text/plain; charset=utf-8");
}

// One encoded image, shared by every viewer that asks for the same one.
struct Encoded {
    // No real port is -1, so the first request never matches this empty entry and is encoded.
    int port = -1;
    uint32_t number = 0;
    int width = 0;  // 0: full size PNG
    int quality = 0;
    std::vector<uint8_t> bytes;
};

}  // namespace

// Lives on the heap at a fixed address, because the route handlers and the listener thread keep
// raw pointers to it. The view is only referenced and must outlive the server.
struct LiveServer::State {
    explicit State(LiveView& view_) : view(view_) {}

    LiveView& view;
    httplib::Server server;
    std::thread listener;
    int port = 0;
    std::atomic<int> eventStreams{0};
    // Encoding is done one image at a time (so viewers never take more than one core from the
    // grabbing) and the last results are kept: a guard for everything below.
    std::mutex encodeMutex;
    // PNG and JPEG have a slot each, so a full-size download does not push out the picture the
    // page keeps asking for. JPEG requests of different widths do replace each other.
    Encoded lastPng;
    Encoded lastJpeg;

    void routes();
    void image(const httplib::Request& request, httplib::Response& response, bool png);
    void events(httplib::Response& response);
    void control(const httplib::Request& request, httplib::Response& response);
};

// The handlers run on the pool's workers, several at once, so they may touch shared state only
// through the view's lock, the atomic counter or encodeMutex.
void LiveServer::State::routes() {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(livePage(), "text/html; charset=utf-8");
    });
    server.Get("/status.json",
               [this](const httplib::Request& request, httplib::Response& response) {
                   // ?timings=0 leaves the timings out, for a page that has them from the events.
                   json status = statusJson(view.status());
                   // An absent parameter reads as an empty string, so the timings stay unless the
                   // value is exactly "0".
                   if (request.get_param_value("timings") == "0") status.erase("timings");
                   response.set_header("Cache-Control", "no-store");
                   response.set_content(status.dump(), "application/json");
               });
    server.Get(
        "/messages.json", [this](const httplib::Request& request, httplib::Response& response) {
            int since = 0;
            // Without since the count starts at 0, which returns all messages still kept.
            if (!numberParameter(request, "since", 0, INT32_MAX, 0, since))
                return refuse(response, 400, "since must be a message number");
            uint64_t last = 0;
            const std::vector<std::string> lines =
                view.messagesAfter(static_cast<uint64_t>(since), last);
            response.set_header("Cache-Control", "no-store");
            response.set_content(json{{"last", last}, {"lines", lines}}.dump(), "application/json");
        });
    server.Get("/image/latest.png",
               [this](const httplib::Request& request, httplib::Response& response) {
                   image(request, response, true);
               });
    server.Get("/image/latest.jpg",
               [this](const httplib::Request& request, httplib::Response& response) {
                   image(request, response, false);
               });
    server.Get("/events",
               [this](const httplib::Request&, httplib::Response& response) { events(response); });
    server.Post("/control", [this](const httplib::Request& request, httplib::Response& response) {
        control(request, response);
    });
    // Also called for the refusals above, whose explanation must survive; only a response without
    // a body, such as the one for an unknown path, gets the bare status number.
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty())
            response.set_content(std::to_string(response.status) + "\n", "text/plain");
    });
}

void LiveServer::State::image(const httplib::Request& request, httplib::Response& response,
                              bool png) {
    int wanted = -1;
    int width = 0;
    int quality = 0;
    if (!numberParameter(request, "port", 0, 65535, -1, wanted))
        return refuse(response, 400, "port must be a port number");
    // For a PNG both values stay 0, whatever the request says, and serve as its fixed cache key.
    if (!png && (!numberParameter(request, "width", 1, kMaxImageWidth, 1024, width) ||
                 !numberParameter(request, "quality", 1, 100, 80, quality)))
        return refuse(
            response, 400,
            "width must be 1 to " + std::to_string(kMaxImageWidth) + ", quality 1 to 100");
    // Noted before the lookup, so even a request that ends in 404 makes the host start reading
    // member images; a repeated request can then succeed. The grabbed port is read anyway and
    // needs no note.
    if (wanted >= 0 && wanted != view.grabbedPort()) view.askedForMembers();
    const std::shared_ptr<const LiveFrame> frame = view.latest(wanted);
    if (!frame) return refuse(response, 404, "no image yet");
    std::vector<uint8_t> bytes;
    {
        // Held through the encoding: a second viewer asking for the same picture waits here, then
        // finds it finished instead of encoding it again.
        std::lock_guard<std::mutex> hold(encodeMutex);
        Encoded& last = png ? lastPng : lastJpeg;
        // The number alone is not enough, as images of two ports can carry the same one.
        if (last.port != frame->port || last.number != frame->number || last.width != width ||
            last.quality != quality) {
            // Points into the frame's pixels without copying them; frame holds them until the
            // handler returns.
            const ImageView picture{frame->width, frame->height, frame->bytesPerPixel,
                                    frame->pixels.data()};
            std::vector<uint8_t> encoded;
            const std::string problem =
                png ? encodePng(picture, encoded)
                    : encodeJpeg(scaleToWidth(picture, width), quality, encoded);
            // The slot is untouched at this point, so a failed encoding leaves the previous
            // picture usable.
            if (!problem.empty()) return refuse(response, 500, problem);
            last = {frame->port, frame->number, width, quality, std::move(encoded)};
        }
        // Copied under the lock, since another request may overwrite the slot as soon as it is
        // released.
        bytes = last.bytes;
    }
    response.set_header("Cache-Control", "no-store");
    // "Latest" may have moved on since the page asked, so the headers say which image this is. The
    // size is that of the frame, not of a scaled JPEG.
    response.set_header("X-Image-Number", std::to_string(frame->number));
    response.set_header("X-Image-Port", std::to_string(frame->port));
    response.set_header("X-Image-Size",
                        std::to_string(frame->width) + "x" + std::to_string(frame->height));
    response.set_content(std::string(bytes.begin(), bytes.end()), png ? "image/png" : "image/jpeg");
}

void LiveServer::State::events(httplib::Response& response) {
    // Adding before checking keeps two simultaneous requests from both taking the last place. With
    // 4 streams open fetch_add returns 4, so the fifth gives its place back and is refused.
    if (eventStreams.fetch_add(1) >= kEventStreams) {
        --eventStreams;
        return refuse(response, 503, "too many event streams open");
    }
    struct Cursor {
        uint32_t image = 0;     // number of the last image sent
        uint64_t sequence = 0;  // the view's image sequence when it was sent
        uint64_t message = 0;   // number of the last message sent
        bool started = false;
    };
    // Shared because the provider is stored as a copyable std::function and called again and
    // again; the cursor carries the position from one call to the next.
    auto cursor = std::make_shared<Cursor>();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, cursor](size_t, httplib::DataSink& sink) {
            if (!cursor->started) {
                // Start from now: the page reads the history from /status.json.
                cursor->sequence = view.imageSequence();
                // Read after the sequence: an image published in between only makes the first wait
                // return early. In the other order that image would count as seen before it was
                // sent.
                cursor->image = view.status().latestNumber;
                // Wanted only for the newest number. since + 1 is then UINT64_MAX, beyond any
                // message, so no lines are copied; UINT64_MAX itself would wrap to 0 and return
                // all kept lines.
                view.messagesAfter(UINT64_MAX - 1, cursor->message);
                cursor->started = true;
                // Tells the browser to wait 2000 ms before it reconnects after a lost connection.
                const std::string hello = "retry: 2000\n\n";
                return sink.write(hello.data(), hello.size());
            }
            // Checked before waiting, because waitForNews returns at once when the run is over and
            // the stream would otherwise spin.
            if (view.finished()) {
                const std::string end = "event: end\ndata: {}\n\n";
                sink.write(end.data(), end.size());
                sink.done();
                return true;
            }
            // Limited to a second so that a quiet stream still writes regularly, which is how a
            // closed connection is noticed.
            view.waitForNews(cursor->sequence, cursor->message, std::chrono::seconds(1));
            // Taken before the timings are read: an image arriving after this line is either sent
            // below or ends the next wait at once, so none is missed.
            cursor->sequence = view.imageSequence();
            std::string text;
            for (const ImageTiming& timing : view.timingsAfter(cursor->image)) {
                text += "event: image\ndata: " + timingJson(timing).dump() + "\n\n";
                cursor->image = timing.number;
            }
            uint64_t last = 0;
            // dump() escapes line breaks, so a message stays on one data line; a raw blank line
            // would end the event early.
            for (const std::string& line : view.messagesAfter(cursor->message, last))
                text += "event: debug\ndata: " + json(line).dump() + "\n\n";
            cursor->message = last;
            // A comment now and then finds a viewer that has gone.
            if (text.empty()) text = ": idle\n\n";
            // A failed write returns false, which ends the stream; the callback below then gives
            // its place back.
            return sink.write(text.data(), text.size());
        },
        [this](bool) { --eventStreams; });
}

void LiveServer::State::control(const httplib::Request& request, httplib::Response& response) {
    if (!view.controlsEnabled())
        return refuse(response, 403, "controls are off: start the host with --serve-controls");
    // With exceptions turned off, malformed text yields a discarded value, which the next check
    // turns into a 400.
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("action") ||
        !body["action"].is_string())
        return refuse(response, 400, R"(send {"action": "trig"|"reset"|"calib"|"set", ...})");
    const std::string action = body["action"];
    ControlRequest control;
    // A missing key and a value of another type both read as empty text, so "parameters" is
    // optional while an empty "name" is refused below.
    const auto text = [&](const char* key) {
        return body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                           : std::string();
    };
    const auto integer = [&](const char* key, int& value) {
        if (!body.contains(key) || !body[key].is_number_integer()) return false;
        // Read as 64 bits first, so that 3000000000 is refused instead of being cut down to a
        // different int.
        const int64_t wide = body[key].get<int64_t>();
        if (wide < INT32_MIN || wide > INT32_MAX) return false;
        value = static_cast<int>(wide);
        return true;
    };
    if (action == "trig" || action == "reset") {
        control.kind =
            action == "trig" ? ControlRequest::Kind::Trigger : ControlRequest::Kind::Reset;
        control.parameters = text("parameters");
    } else if (action == "calib") {
        control.kind = ControlRequest::Kind::Calibration;
        if (!integer("set", control.value) || control.value < 0)
            return refuse(response, 400, "calib needs \"set\": a calibration set number");
    } else if (action == "set") {
        control.kind = ControlRequest::Kind::Property;
        control.name = text("name");
        if (control.name.empty() || control.name.size() > 255 || !integer("value", control.value))
            return refuse(response, 400, "set needs \"name\" and a whole number \"value\"");
    } else {
        return refuse(response, 400, "unknown action " + action);
    }
    // Holds this worker for up to 10 s. An empty result can mean a full queue, the end of the run
    // or no answer in time; in the last case the host may already have taken the request.
    const std::optional<std::string> reply = view.control(control, std::chrono::seconds(10));
    if (!reply) return refuse(response, 503, "the host did not take the request");
    response.set_content(json{{"reply", *reply}}.dump(), "application/json");
}

std::unique_ptr<LiveServer> LiveServer::start(LiveView& view, const std::string& host, int port,
                                              std::string& error) {
    auto state = std::make_unique<State>(view);
    httplib::Server& server = state->server;
    // The server takes ownership of the pool and deletes it. This and the settings below must be
    // in place before the listener thread starts.
    server.new_task_queue = [] { return new BoundedPool(kWorkers, kQueued); };
    server.set_payload_max_length(kBodyLimit);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    // One request per connection: the server has a thread per connection, and a browser keeps
    // up to six connections to a host busy with its polling, which would hold every worker.
    server.set_keep_alive_max_count(1);
    state->routes();
    // Binding happens on the caller's thread, so a failure can be reported before any thread
    // exists. bind_to_any_port returns the port the system chose, or a negative number on failure.
    const int bound = port == 0                         ? server.bind_to_any_port(host)
                      : server.bind_to_port(host, port) ? port
                                                        : -1;
    if (bound <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(port) +
                " (the address is not this machine's, or the port is in use)";
        return nullptr;
    }
    state->port = bound;
    // Moving the unique_ptr later does not move the State, so this pointer stays valid until the
    // destructor has joined the thread.
    State* raw = state.get();
    state->listener = std::thread([raw] { raw->server.listen_after_bind(); });
    // Stopping works only once the server runs: wait for it (it starts at once).
    for (int i = 0; i < 5000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<LiveServer>(new LiveServer(std::move(state)));
}

LiveServer::LiveServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters: finish() first wakes event streams and control requests that wait in the
// view, then stop() ends the listening, and the join returns once the workers are done. The view
// stays finished afterwards and accepts no more controls.
LiveServer::~LiveServer() {
    state_->view.finish();
    state_->server.stop();
    if (state_->listener.joinable()) state_->listener.join();
}

// The port really bound, which differs from the one passed to start when that was 0.
int LiveServer::port() const { return state_->port; }

}  // namespace pralix::host
