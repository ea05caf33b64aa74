// Private networks on Linux network namespaces; the loopback interface is set up with ioctls.
#include "private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace pralix {

namespace {

// Gives the process a network that holds only a loopback interface and puts extra IPv4 addresses
// on it. enterPrivateNetwork() tries a network namespace alone, falls back to one inside a new
// user namespace when the privilege is missing, then brings lo up. addLoopbackAddress() has to
// follow on a thread inside that namespace. Both send their interface requests through a
// short-lived ControlSocket.
std::mutex networkMutex;
bool entered = false;

bool failWith(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why + ": " + std::strerror(errno);
    return false;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // Flushing hands the text to the kernel now, so a refused write shows in the returned state.
    out.flush();
    return static_cast<bool>(out);
}

// An AF_INET datagram socket for the interface ioctls, closed when it goes.
class ControlSocket {
public:
    ControlSocket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~ControlSocket() {
        if (fd_ >= 0) close(fd_);
    }
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

void setInterfaceName(ifreq& request, const std::string& name) {
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, name.data(), std::min(name.size(), size_t{IFNAMSIZ - 1}));
}

bool setAddress(int fd, unsigned long request, const std::string& name, in_addr address) {
    ifreq r;
    setInterfaceName(r, name);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr = address;
    std::memcpy(&r.ifr_addr, &socketAddress, sizeof socketAddress);
    return ioctl(fd, request, &r) == 0;
}

}  // namespace

bool enterPrivateNetwork(std::string* error) {
    std::lock_guard<std::mutex> hold(networkMutex);
    if (entered) return true;
    if (unshare(CLONE_NEWNET) != 0) {
        if (errno != EPERM) return failWith(error, "cannot create a network namespace");
        // Without the privilege, a user namespace of our own grants it within.
        const uid_t uid = geteuid();
        // Both ids are read before the unshare: in a user namespace without a mapping they would
        // no longer give the outer ids the map lines need.
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return failWith(error,
                            "cannot create a network namespace (not root, and no user "
                            "namespace)");
        // Without privilege the kernel accepts gid_map only after setgroups is denied, so the
        // order matters. For uid 1000 the map line is "0 1000 1": id 0 inside stands for 1000
        // outside, for one id.
        if (!writeFile("/proc/self/setgroups", "deny") ||
            !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
            return failWith(error, "cannot map the user into the user namespace");
    }
    entered = true;
    // A socket belongs to the namespace it is created in, so it is opened only after the unshare.
    ControlSocket control;
    if (control.fd() < 0) return failWith(error, "socket");
    ifreq r;
    setInterfaceName(r, "lo");
    if (ioctl(control.fd(), SIOCGIFFLAGS, &r) != 0) return failWith(error, "lo flags");
    r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(control.fd(), SIOCSIFFLAGS, &r) != 0) return failWith(error, "lo up");
    return true;
}

bool addLoopbackAddress(const std::string& address, int alias, std::string* error) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        if (error != nullptr) *error = "not an IPv4 address: " + address;
        return false;
    }
    ControlSocket control;
    if (control.fd() < 0) return failWith(error, "socket");
    // Alias 1 gives "lo:1"; a request on plain "lo" would replace its primary address instead of
    // adding one.
    const std::string name = "lo:" + std::to_string(alias);
    in_addr mask{};
    mask.s_addr = htonl(0xFF000000u);
    // The address goes first, since the netmask request needs an alias that already exists.
    if (!setAddress(control.fd(), SIOCSIFADDR, name, parsed))
        return failWith(error, "cannot add " + address + " to lo");
    if (!setAddress(control.fd(), SIOCSIFNETMASK, name, mask))
        return failWith(error, "cannot set the netmask of " + address);
    return true;
}

}  // namespace pralix
