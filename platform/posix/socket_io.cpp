// Serving a connected socket on POSIX: poll on the socket and on an eventfd that the stop
// signal makes readable.
#include "socket_io.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "socket_address.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace pralix {

// Waits on a connected socket until it is ready, a deadline passes or a stop signal is raised, and
// wraps the calls that read, write, name and close it. The signal is an eventfd: raise() makes it
// readable for good, and waitForSocket() polls it beside the socket, so one raise ends the waits
// of all threads that use it. Send and receive do not look at the signal, so callers wait first.
struct StopSignal::State {
    int descriptor = -1;
};

StopSignal::StopSignal() : state_(std::make_unique<State>()) {
    state_->descriptor = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->descriptor < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

StopSignal::~StopSignal() { close(state_->descriptor); }

void StopSignal::raise() {
    // The counter is never read back, so the descriptor stays readable.
    const uint64_t one = 1;
    (void)!::write(state_->descriptor, &one, sizeof one);
}

bool StopSignal::isRaised() const {
    pollfd wait{state_->descriptor, POLLIN, 0};
    return poll(&wait, 1, 0) > 0;
}

bool waitForSocket(SocketHandle socket, SocketEvent event, const StopSignal& stop,
                   std::chrono::steady_clock::time_point limit) {
    using namespace std::chrono;
    const short events = event == SocketEvent::Readable ? POLLIN : POLLOUT;
    while (true) {
        const auto left = duration_cast<milliseconds>(limit - steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd waits[2] = {{socket, events, 0}, {stop.state_->descriptor, POLLIN, 0}};
        // The cap keeps the value within poll's int: with ten minutes left, poll returns after
        // 60000 ms at the latest and the loop computes the rest anew.
        const int ready = poll(waits, 2, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno == EINTR) continue;
        // Stop is tested before the socket, so it wins when both are ready.
        if (ready < 0 || waits[1].revents != 0) return false;
        // An error or hang-up is reported as ready: the read or write then fails.
        if (waits[0].revents != 0) return true;
    }
}

bool hasPeerClosed(SocketHandle socket) {
    pollfd wait{socket, POLLIN, 0};
    if (poll(&wait, 1, 0) <= 0) return false;
    char byte = 0;
    // Peeking leaves a waiting byte in place and returns 1; only an orderly close returns 0, while
    // an error gives -1 and counts as not closed.
    return recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

long long receiveFromSocket(SocketHandle socket, char* data, size_t size) {
    return recv(socket, data, size, 0);
}

long long sendToSocket(SocketHandle socket, const char* data, size_t size) {
    return send(socket, data, size, MSG_NOSIGNAL);
}

void socketAddress(SocketHandle socket, bool peer, std::string& address, int& port) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    address.clear();
    // Set beforehand because addressOf() leaves the port alone for other address families.
    port = -1;
    const int result = peer ? getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length)
                            : getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length);
    if (result == 0) socket_detail::addressOf(storage, address, port);
}

void closeSocket(SocketHandle socket) {
    shutdown(socket, SHUT_RDWR);
    close(socket);
}

}  // namespace pralix
