// The numeric text and the port of a socket address, shared by the POSIX and the Winsock socket
// code: both name the address structures and functions alike. Private to the platform layer;
// included after the system's socket headers (sockaddr_storage, inet_ntop, ntohs).
#pragma once

#include <string>

namespace pralix::socket_detail {

// Leaves text empty and port as it was for an address that is neither IPv4 nor IPv6.
inline void addressOf(const sockaddr_storage& address, std::string& text, int& port) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer);
        port = ntohs(v6.sin6_port);
    }
    text = buffer;
}

}  // namespace pralix::socket_detail
