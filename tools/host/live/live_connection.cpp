// The live view's connections over the platform's sockets.
#include "live_connection.h"

#include <algorithm>
#include <cstring>

namespace pralix::host {

// Carries an HTTP connection's bytes over one socket, waiting for the socket before each receive
// or send. Reads are served from buffer_, which one receive refills once it is used up, while
// writes go straight to the socket. All reads share one fixed deadline; each write gets a fresh
// limit.
LiveConnection::LiveConnection(SocketHandle socket, const StopSignal& stop,
                               Clock::time_point readDeadline, std::chrono::milliseconds writeLimit)
    : socket_(socket), stop_(stop), readDeadline_(readDeadline), writeLimit_(writeLimit) {}

// Buffered bytes count as readable: the peer may have sent its whole request already, and the
// socket would then stay silent until the deadline.
bool LiveConnection::is_readable() const {
    return bufferStart_ < bufferEnd_ ||
           waitForSocket(socket_, SocketEvent::Readable, stop_, readDeadline_);
}

bool LiveConnection::is_writable() const {
    // A viewer that hung up: its socket is readable with nothing to read.
    return waitForSocket(socket_, SocketEvent::Writable, stop_, Clock::now() + writeLimit_) &&
           !hasPeerClosed(socket_);
}

ssize_t LiveConnection::read(char* ptr, size_t size) {
    if (bufferStart_ == bufferEnd_) {
        if (!waitForSocket(socket_, SocketEvent::Readable, stop_, readDeadline_)) return -1;
        const long long received = receiveFromSocket(socket_, buffer_, sizeof buffer_);
        // Zero or a negative result goes to the caller unchanged, and the buffer stays empty.
        if (received <= 0) return static_cast<ssize_t>(received);
        bufferStart_ = 0;
        bufferEnd_ = static_cast<size_t>(received);
    }
    // A read may return less than asked: with 10 bytes buffered and 100 wanted it gives 10,
    // without waiting for more.
    const size_t taken = std::min(size, bufferEnd_ - bufferStart_);
    std::memcpy(ptr, buffer_ + bufferStart_, taken);
    bufferStart_ += taken;
    return static_cast<ssize_t>(taken);
}

ssize_t LiveConnection::write(const char* ptr, size_t size) {
    if (!waitForSocket(socket_, SocketEvent::Writable, stop_, Clock::now() + writeLimit_))
        return -1;
    // Returns what the send reports, which may be fewer bytes than size.
    return static_cast<ssize_t>(sendToSocket(socket_, ptr, size));
}

void LiveConnection::get_remote_ip_and_port(std::string& ip, int& port) const {
    socketAddress(socket_, true, ip, port);
}

void LiveConnection::get_local_ip_and_port(std::string& ip, int& port) const {
    socketAddress(socket_, false, ip, port);
}

}  // namespace pralix::host
