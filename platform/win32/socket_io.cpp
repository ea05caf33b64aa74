// Serving a connected socket on Winsock: select on the socket and on a loopback datagram socket
// that the stop signal makes readable by sending itself one datagram, which is never read.
#include "socket_io.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "socket_address.h"

#include <algorithm>
#include <system_error>

namespace pralix {

struct StopSignal::State {
    SOCKET socket = INVALID_SOCKET;
    // Winsock is started for the signal's lifetime (WSAStartup counts its callers).
    bool started = false;
};

StopSignal::StopSignal() : state_(std::make_unique<State>()) {
    WSADATA data;
    const int started = WSAStartup(MAKEWORD(2, 2), &data);
    if (started != 0) throw std::system_error(started, std::system_category(), "WSAStartup");
    state_->started = true;
    SOCKET own = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // Bound to a free loopback port and connected to itself: raise() sends to that port.
    if (own == INVALID_SOCKET ||
        ::bind(own, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(own, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = WSAGetLastError();
        if (own != INVALID_SOCKET) closesocket(own);
        WSACleanup();
        throw std::system_error(error, std::system_category(), "stop signal socket");
    }
    state_->socket = own;
}

StopSignal::~StopSignal() {
    closesocket(state_->socket);
    if (state_->started) WSACleanup();
}

void StopSignal::raise() {
    const char byte = 1;
    ::send(state_->socket, &byte, 1, 0);
}

bool StopSignal::isRaised() const {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(state_->socket, &readable);
    timeval now{0, 0};
    return select(0, &readable, nullptr, nullptr, &now) > 0;
}

namespace {

// Winsock counts in int: a larger request is served in part, as a short read or write is.
int chunkOf(size_t size) { return static_cast<int>(std::min<size_t>(size, 1u << 30)); }

}  // namespace

bool waitForSocket(SocketHandle socket, SocketEvent event, const StopSignal& stop,
                   std::chrono::steady_clock::time_point limit) {
    using namespace std::chrono;
    const SOCKET own = static_cast<SOCKET>(socket);
    while (true) {
        const auto left = duration_cast<microseconds>(limit - steady_clock::now()).count();
        if (left <= 0) return false;
        const long long wait = std::min<long long>(left, 60'000'000);
        timeval timeout{static_cast<long>(wait / 1'000'000), static_cast<long>(wait % 1'000'000)};
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(stop.state_->socket, &readable);
        if (event == SocketEvent::Readable)
            FD_SET(own, &readable);
        else
            FD_SET(own, &writable);
        FD_SET(own, &failed);
        // The first argument is ignored by Winsock.
        const int ready = select(0, &readable, &writable, &failed, &timeout);
        if (ready < 0 || FD_ISSET(stop.state_->socket, &readable)) return false;
        // A reset or hung-up connection is reported as readable, writable or failed: the read
        // or write then fails.
        if (ready > 0) return true;
    }
}

bool hasPeerClosed(SocketHandle socket) {
    const SOCKET own = static_cast<SOCKET>(socket);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(own, &readable);
    timeval now{0, 0};
    if (select(0, &readable, nullptr, nullptr, &now) <= 0) return false;
    // Readable: a peek returns at once, 0 only when the peer closed its end.
    char byte = 0;
    return recv(own, &byte, 1, MSG_PEEK) == 0;
}

long long receiveFromSocket(SocketHandle socket, char* data, size_t size) {
    const int received = recv(static_cast<SOCKET>(socket), data, chunkOf(size), 0);
    return received == SOCKET_ERROR ? -1 : received;
}

long long sendToSocket(SocketHandle socket, const char* data, size_t size) {
    // Windows raises no signal for a peer that has gone away: send just fails.
    const int sent = send(static_cast<SOCKET>(socket), data, chunkOf(size), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

void socketAddress(SocketHandle socket, bool peer, std::string& address, int& port) {
    sockaddr_storage storage{};
    int length = sizeof storage;
    address.clear();
    port = -1;
    const SOCKET own = static_cast<SOCKET>(socket);
    const int result = peer ? getpeername(own, reinterpret_cast<sockaddr*>(&storage), &length)
                            : getsockname(own, reinterpret_cast<sockaddr*>(&storage), &length);
    if (result == 0) socket_detail::addressOf(storage, address, port);
}

void closeSocket(SocketHandle socket) {
    const SOCKET own = static_cast<SOCKET>(socket);
    shutdown(own, SD_BOTH);
    closesocket(own);
}

}  // namespace pralix
