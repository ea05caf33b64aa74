// The live view's web server: the page, the latest images, the numbers as JSON, server-sent
// events and (when enabled) the controls. It serves only these, nothing from the file system.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "live_view.h"

namespace pralix::host {

class LiveServer {
public:
    // Limits that keep a viewer (or anything else that connects) from costing the grabbing.
    // Workers mostly wait on the network, so there are more of them than slow clients are
    // likely to hold; each holds one at most kRequestDeadline before its request is complete.
    static constexpr size_t kWorkers = 32;       // requests handled at once
    static constexpr size_t kQueued = 64;        // connections waiting for a worker
    static constexpr int kEventStreams = 4;      // /events connections at once
    static constexpr size_t kBodyLimit = 4096;   // bytes of a request body
    static constexpr int kMaxImageWidth = 8192;  // of a scaled JPEG
    // From connecting to the last byte of the request (head and body), however it trickles.
    static constexpr std::chrono::seconds kRequestDeadline{10};
    // For room in the client's socket, each time the server writes.
    static constexpr std::chrono::seconds kWriteLimit{5};
    // How long the end of the run waits for open event streams to take their end event.
    static constexpr std::chrono::seconds kEndEventWait{2};

    // Listens on host:port (port 0: a free port) and serves view on threads of its own until
    // destroyed. Requests are answered only when their Host names the address served (with the
    // port): host itself, for a loopback address also localhost, 127.0.0.1 and [::1], and the
    // names in allowedHosts. Null with an error text when it cannot listen.
    static std::unique_ptr<LiveServer> start(LiveView& view, const std::string& host, int port,
                                             const std::vector<std::string>& allowedHosts,
                                             std::string& error);
    // Tells open event streams that the run is over (waiting up to kEndEventWait for them),
    // then stops at once, without waiting for any client.
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    int port() const;

    struct State;  // the server and its threads (live_server.cpp)

private:
    explicit LiveServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The page itself (HTML), its script and its style: nothing is fetched from elsewhere.
const char* livePage();
const char* livePageScript();
const char* livePageStyle();

}  // namespace pralix::host
