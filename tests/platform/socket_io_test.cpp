// The socket layer on a loopback connection: waits end at their limit or at once on a stop,
// data and the peer's hang-up are seen, a write to a peer that has gone fails without a signal.
#include "socket_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace pralix {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#ifdef _WIN32
using Native = SOCKET;
void closeNative(Native socket) { closesocket(socket); }
struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};
#else
using Native = int;
void closeNative(Native socket) { close(socket); }
struct Winsock {};
#endif

// A TCP connection over 127.0.0.1: server is the accepted end (the one the layer serves),
// client the other, with its local port.
struct LoopbackPair {
    LoopbackPair() {
        Native listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        server = static_cast<SocketHandle>(::accept(listener, nullptr, nullptr));
        closeNative(listener);
        sockaddr_in own{};
        length = sizeof own;
        getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
        clientPort = ntohs(own.sin_port);
    }
    ~LoopbackPair() {
        if (client != Native(-1)) closeNative(client);
        closeSocket(server);
    }
    void closeClient() {
        closeNative(client);
        client = Native(-1);
    }

    Winsock winsock;
    Native client;
    SocketHandle server;
    int clientPort = 0;
};

TEST(SocketIo_Wait, EndsAtTheLimitWhenNothingArrives) {
    LoopbackPair pair;
    StopSignal stop;
    EXPECT_FALSE(stop.isRaised());
    const auto start = Clock::now();
    EXPECT_FALSE(waitForSocket(pair.server, SocketEvent::Readable, stop, start + 50ms));
    // Waits count in whole milliseconds.
    EXPECT_GE(Clock::now() - start, 49ms);
    // A fresh connection has room to write.
    EXPECT_TRUE(waitForSocket(pair.server, SocketEvent::Writable, stop, Clock::now() + 5s));
}

TEST(SocketIo_Wait, StopEndsEveryWaitAtOnceAndForGood) {
    LoopbackPair pair;
    StopSignal stop;
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        EXPECT_FALSE(waitForSocket(pair.server, SocketEvent::Readable, stop, Clock::now() + 60s));
        waited = true;
    });
    std::this_thread::sleep_for(50ms);
    const auto raised = Clock::now();
    stop.raise();
    waiter.join();
    EXPECT_TRUE(waited);
    // Far below the wait's limit of a minute (tolerant of a busy machine).
    EXPECT_LT(Clock::now() - raised, 20s);
    EXPECT_TRUE(stop.isRaised());
    stop.raise();
    EXPECT_TRUE(stop.isRaised());
    // Later waits end at once too, even on a socket with data to read.
    ASSERT_EQ(::send(pair.client, "x", 1, 0), 1);
    EXPECT_FALSE(waitForSocket(pair.server, SocketEvent::Readable, stop, Clock::now() + 60s));
    EXPECT_FALSE(waitForSocket(pair.server, SocketEvent::Writable, stop, Clock::now() + 60s));
}

TEST(SocketIo_Transfer, DataThenHangUpThenFailedWrites) {
    LoopbackPair pair;
    StopSignal stop;
    std::string address;
    int port = 0;
    socketAddress(pair.server, true, address, port);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, pair.clientPort);

    const char sent[] = "GET / HTTP/1.1\r\n";
    ASSERT_EQ(::send(pair.client, sent, sizeof sent - 1, 0), static_cast<int>(sizeof sent - 1));
    ASSERT_TRUE(waitForSocket(pair.server, SocketEvent::Readable, stop, Clock::now() + 10s));
    EXPECT_FALSE(hasPeerClosed(pair.server));  // readable with data
    char received[64] = {};
    long long total = 0;
    while (total < static_cast<long long>(sizeof sent - 1) &&
           waitForSocket(pair.server, SocketEvent::Readable, stop, Clock::now() + 10s)) {
        const long long got =
            receiveFromSocket(pair.server, received + total, sizeof received - total);
        ASSERT_GT(got, 0);
        total += got;
    }
    EXPECT_STREQ(received, sent);
    EXPECT_EQ(sendToSocket(pair.server, "ok", 2), 2);
    // The client takes the answer and closes (a close with unread data would reset instead).
    char answer[2] = {};
    EXPECT_EQ(::recv(pair.client, answer, 2, 0), 2);
    pair.closeClient();
    ASSERT_TRUE(waitForSocket(pair.server, SocketEvent::Readable, stop, Clock::now() + 10s));
    EXPECT_TRUE(hasPeerClosed(pair.server));
    EXPECT_EQ(receiveFromSocket(pair.server, received, sizeof received), 0);
    // Writing to a peer that has gone fails within a few writes, and the process lives on (no
    // SIGPIPE).
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = sendToSocket(pair.server, "more", 4) < 0;
        if (!failed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace pralix
