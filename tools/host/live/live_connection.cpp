// The live view's connections over POSIX sockets (the live view is in the Linux build only).
#include "live_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pralix::host {

namespace {

void addressOf(const sockaddr_storage& address, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

StopSignal::StopSignal() : descriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (descriptor_ >= 0) close(descriptor_);
}

void StopSignal::raise() {
    // The counter is never read back, so the descriptor stays readable.
    const uint64_t one = 1;
    if (descriptor_ >= 0) (void)!::write(descriptor_, &one, sizeof one);
}

bool StopSignal::isRaised() const {
    pollfd wait{descriptor_, POLLIN, 0};
    return descriptor_ < 0 || poll(&wait, 1, 0) > 0;
}

LiveConnection::LiveConnection(int socket, const StopSignal& stop, Clock::time_point readDeadline,
                               std::chrono::milliseconds writeLimit)
    : socket_(socket), stop_(stop), readDeadline_(readDeadline), writeLimit_(writeLimit) {}

bool LiveConnection::waitFor(short events, Clock::time_point limit) const {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waits[2] = {{socket_, events, 0}, {stop_.descriptor(), POLLIN, 0}};
        const int ready = poll(waits, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || waits[1].revents != 0) return false;
        // An error or hang-up is reported as ready: the read or write then fails.
        if (waits[0].revents != 0) return true;
    }
}

bool LiveConnection::is_readable() const {
    return bufferStart_ < bufferEnd_ || waitFor(POLLIN, readDeadline_);
}

bool LiveConnection::is_writable() const {
    if (!waitFor(POLLOUT, Clock::now() + writeLimit_)) return false;
    // A viewer that hung up: its socket is readable with nothing to read.
    pollfd wait{socket_, POLLIN, 0};
    if (poll(&wait, 1, 0) > 0) {
        char byte = 0;
        if (recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
    }
    return true;
}

ssize_t LiveConnection::read(char* ptr, size_t size) {
    if (bufferStart_ == bufferEnd_) {
        if (!waitFor(POLLIN, readDeadline_)) return -1;
        const ssize_t received = recv(socket_, buffer_, sizeof buffer_, 0);
        if (received <= 0) return received;
        bufferStart_ = 0;
        bufferEnd_ = static_cast<size_t>(received);
    }
    const size_t taken = std::min(size, bufferEnd_ - bufferStart_);
    std::memcpy(ptr, buffer_ + bufferStart_, taken);
    bufferStart_ += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t LiveConnection::write(const char* ptr, size_t size) {
    if (!waitFor(POLLOUT, Clock::now() + writeLimit_)) return -1;
    return send(socket_, ptr, size, MSG_NOSIGNAL);
}

void LiveConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = -1;
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void LiveConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = -1;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void closeConnection(int socket) {
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

}  // namespace pralix::host
