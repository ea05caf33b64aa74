// Serving a connected stream socket under time limits: waits that a stop signal ends at once,
// reads and writes, the addresses of both ends, and closing. POSIX sockets with poll and an
// eventfd; Winsock with select and a loopback datagram socket as the stop signal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pralix {

// A socket as the system names it: a file descriptor on POSIX, a SOCKET on Windows.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif

enum class SocketEvent { Readable, Writable };

// Ends every wait of waitForSocket that names it, at once and for good: once raised it stays
// raised. Not copied or moved.
class StopSignal {
public:
    // Throws std::system_error when the system has no descriptor or socket left for it.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Wakes every current and later wait. Thread-safe; further calls do nothing more.
    void raise();
    // True once raised. Thread-safe.
    bool isRaised() const;

    // The system's part, defined per platform.
    struct State;

private:
    friend bool waitForSocket(SocketHandle socket, SocketEvent event, const StopSignal& stop,
                              std::chrono::steady_clock::time_point limit);
    std::unique_ptr<State> state_;
};

// Waits until socket is readable or writable, until limit or until stop is raised. True when
// the socket is ready, which includes an error or the peer's hang-up (the read or write that
// follows then fails); false at the limit, on stop, or when the wait itself fails. Thread-safe
// for different sockets.
bool waitForSocket(SocketHandle socket, SocketEvent event, const StopSignal& stop,
                   std::chrono::steady_clock::time_point limit);

// True when the peer has closed its end: the socket is readable with nothing left to read.
// Does not wait and consumes nothing.
bool hasPeerClosed(SocketHandle socket);

// Receives up to size bytes: the count, 0 when the peer closed its end, -1 on an error. Blocks
// when nothing has arrived: wait for Readable first.
long long receiveFromSocket(SocketHandle socket, char* data, size_t size);

// Sends up to size bytes: the count sent, -1 on an error. A peer that has gone away is an error,
// never a signal. Blocks while the system's buffer is full: wait for Writable first.
long long sendToSocket(SocketHandle socket, const char* data, size_t size);

// The numeric address and port of the socket's peer (peer true) or of its own end; an empty
// address and port -1 when the system cannot tell.
void socketAddress(SocketHandle socket, bool peer, std::string& address, int& port);

// Shuts the socket down both ways and closes it.
void closeSocket(SocketHandle socket);

}  // namespace pralix
