// What both platforms' threads share: their process-unique ids.
#include "thread.h"

#include <atomic>

namespace pralix {

uint32_t newThreadId() {
    static std::atomic<uint32_t> next{1};
    uint32_t id = 0;
    while (id == 0) id = next.fetch_add(1);
    return id;
}

}  // namespace pralix
