// Device discovery of the GenICam driver, and the lock around Aravis' process-wide device list.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace pralix::genicam {

// Serialises the calls that use Aravis' device list (discovery and opening by name).
std::mutex& deviceListMutex();

// Looks for cameras on every interface Aravis knows (GigE Vision broadcast discovery, USB3
// Vision) and returns their device ids, sorted and without duplicates, so that the order does
// not depend on which camera answered first. Takes deviceListMutex().
std::vector<std::string> discoverDevices();

}  // namespace pralix::genicam
