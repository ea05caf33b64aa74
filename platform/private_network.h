// A network of the process's own, holding only its loopback interface, for programs that must
// not reach (or be reached from) any other network.
#pragma once

#include <string>

namespace pralix {

// Moves the calling thread into a network namespace of its own, in which the loopback interface
// is up with 127.0.0.1; threads and child processes it starts afterwards share it, while threads
// started before stay where they were. Call it on the main thread before any other work that
// uses the network. As root this needs nothing else; otherwise it tries a user namespace too,
// which works only while the process has a single thread. Returns false with a reason when
// neither works. Calling it again after it succeeded does nothing and returns true.
bool enterPrivateNetwork(std::string* error = nullptr);

// Adds address (dotted IPv4, e.g. "127.0.0.2") to the loopback interface of the private network,
// so that a program can listen on it; alias is a small number naming the extra address. Only
// after enterPrivateNetwork. Returns false with a reason when it fails.
bool addLoopbackAddress(const std::string& address, int alias, std::string* error = nullptr);

}  // namespace pralix
