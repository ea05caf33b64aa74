// The live view's web server: the page, the latest images, the numbers as JSON, server-sent
// events and (when enabled) the controls. It serves only these, nothing from the file system.
#pragma once

#include <memory>
#include <string>

#include "live_view.h"

namespace pralix::host {

class LiveServer {
public:
    // Limits that keep a viewer (or anything else that connects) from costing the grabbing.
    static constexpr size_t kWorkers = 8;        // requests handled at once
    static constexpr size_t kQueued = 32;        // connections waiting for a worker
    static constexpr int kEventStreams = 4;      // /events connections at once
    static constexpr size_t kBodyLimit = 4096;   // bytes of a request body
    static constexpr int kMaxImageWidth = 8192;  // of a scaled JPEG

    // Listens on host:port (port 0: a free port) and serves view on threads of its own until
    // destroyed. Null with an error text when it cannot listen.
    static std::unique_ptr<LiveServer> start(LiveView& view, const std::string& host, int port,
                                             std::string& error);
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    int port() const;

    struct State;  // the server and its threads (live_server.cpp)

private:
    explicit LiveServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The page itself: HTML with its script and style, nothing fetched from elsewhere.
const char* livePage();

}  // namespace pralix::host
