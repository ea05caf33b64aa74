// Device discovery over Aravis.
#include "discovery.h"

#include <arv.h>

#include <algorithm>

namespace pralix::genicam {

std::mutex& deviceListMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string> discoverDevices() {
    std::vector<std::string> ids;
    std::lock_guard<std::mutex> hold(deviceListMutex());
    // The lock is held until the ids are copied, since another update could invalidate n and the
    // indices.
    arv_update_device_list();
    const unsigned n = arv_get_n_devices();
    for (unsigned i = 0; i < n; ++i) {
        if (const char* id = arv_get_device_id(i)) ids.emplace_back(id);
    }
    // unique drops only adjacent repeats, hence the sort: b, a, b becomes a, b, b, then a, b.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace pralix::genicam
