// GigE Vision camera simulators (arv-fake-gv-camera-0.8) for tests, on loopback addresses of
// the test process's private network, started and ended by their own process ids.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "child_process.h"
#include "private_network.h"

namespace pralix::test {

// Puts the test process into a network of its own (once), with 127.0.0.1 and 127.0.0.2 on its
// loopback interface: nothing the tests send can reach another network, and parallel test
// processes cannot see each other's cameras. Empty on success, else the reason.
inline std::string enterLoopbackNetwork() {
    static const std::string failure = [] {
        std::string error;
        if (!enterPrivateNetwork(&error)) return error;
        if (!addLoopbackAddress("127.0.0.2", 2, &error)) return error;
        return std::string();
    }();
    return failure;
}

// One simulated camera. The process ends with the test (also when the test dies), or earlier
// with kill().
class FakeGvCamera {
public:
    FakeGvCamera(std::string address, std::string serial, int lostPerThousand = 0)
        : address_(std::move(address)), serial_(std::move(serial)), lost_(lostPerThousand) {}

    // Starts the simulator and waits until it listens on its control port (at most 10 s).
    bool start(std::string* error = nullptr) {
        std::vector<std::string> arguments = {"arv-fake-gv-camera-0.8", "-i", address_, "-s",
                                              serial_};
        if (lost_ > 0) {
            arguments.push_back("-r");
            arguments.push_back(std::to_string(lost_));
        }
        process_ = ChildProcess::start(arguments, error);
        if (!process_) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (isListening()) return true;
            if (!process_->isRunning()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (error != nullptr) *error = "the camera simulator on " + address_ + " did not start";
        process_.reset();
        return false;
    }

    void kill() { process_.reset(); }
    bool isRunning() const { return process_ && process_->isRunning(); }
    int processId() const { return process_ ? process_->id() : 0; }

    // The device id under which Aravis lists the simulator.
    std::string deviceId() const { return "Aravis-Fake-" + serial_; }
    const std::string& address() const { return address_; }

private:
    // True when the child has a UDP socket bound to the GigE Vision control port (3956) of its
    // address, read from its /proc/<pid>/net/udp.
    bool isListening() const {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(address_.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
        char local[32];
        std::snprintf(local, sizeof local, "%02X%02X%02X%02X:0F74", d, c, b, a);
        std::ifstream table("/proc/" + std::to_string(process_->id()) + "/net/udp");
        std::string line;
        while (std::getline(table, line)) {
            if (line.find(local) != std::string::npos) return true;
        }
        return false;
    }

    std::string address_;
    std::string serial_;
    int lost_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace pralix::test
