// Host callbacks and the driver images deferred while one runs.
#include "host_calls.h"

#include <deque>
#include <utility>

#include "port_table.h"

namespace pralix::mosaicor {

namespace {

thread_local int hostCallDepth = 0;
thread_local int frameDepth = 0;
thread_local std::deque<std::pair<int, int>>* deferredImages = nullptr;

}  // namespace

void callHost(CompleteCallback callback, int grabber, int port) {
    if (callback == nullptr) return;
    ++hostCallDepth;
    try {
        callback(grabber, port);
    } catch (...) {
        // Nothing the host throws may unwind through Mosaicor's locks.
    }
    --hostCallDepth;
}

bool insideHostCallback() { return hostCallDepth > 0; }

MosaicorFrame::MosaicorFrame() { ++frameDepth; }

MosaicorFrame::~MosaicorFrame() {
    if (frameDepth > 1 || deferredImages == nullptr) {
        --frameDepth;
        return;
    }
    // The outermost frame: this thread holds none of Mosaicor's locks now. Images deferred
    // while serving these are appended and served in turn, in this loop.
    while (!deferredImages->empty()) {
        const auto [grabber, port] = deferredImages->front();
        deferredImages->pop_front();
        onDriverImage(grabber, port);
    }
    delete deferredImages;
    deferredImages = nullptr;
    --frameDepth;
}

void deferDriverImage(int grabber, int port) {
    if (deferredImages == nullptr) deferredImages = new std::deque<std::pair<int, int>>();
    deferredImages->emplace_back(grabber, port);
}

}  // namespace pralix::mosaicor
