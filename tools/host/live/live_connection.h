// One connection of the live view's server: a socket stream whose reads end at the request's
// deadline and whose reads and writes all end at once when the server stops.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

#include "socket_io.h"

namespace pralix::host {

// The server's side of one accepted socket (borrowed: the caller closes it with closeSocket).
// Reads wait at most until readDeadline: the whole request, head and body, must arrive by then,
// however slowly its bytes trickle. A write waits at most writeLimit for room. Both give up when
// stop is raised. Used by one thread at a time.
class LiveConnection : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    LiveConnection(SocketHandle socket, const StopSignal& stop, Clock::time_point readDeadline,
                   std::chrono::milliseconds writeLimit);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return static_cast<socket_t>(socket_); }

private:
    const SocketHandle socket_;
    const StopSignal& stop_;
    const Clock::time_point readDeadline_;
    const std::chrono::milliseconds writeLimit_;
    // Bytes received but not yet read: the request line is read a byte at a time.
    char buffer_[4096];
    size_t bufferStart_ = 0;
    size_t bufferEnd_ = 0;
};

}  // namespace pralix::host
