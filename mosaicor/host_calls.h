// Calls into the host's completion callbacks, and what the host may call from inside them.
//
// A completion callback runs while Mosaicor holds locks (the scanner's lock, a camera's
// outputLock, on the driver's thread driverLock). Every exported function may be called from
// inside one: what would need a lock out of order is done another way. A calibration switch
// takes effect at each camera's next processing, closing a scanner ends it on a thread of its
// own, and an image that the driver reports on the calling thread itself (a synchronous driver
// triggered from the callback) is served once that thread has left Mosaicor.
#pragma once

#include "camera_driver.h"

namespace pralix::mosaicor {

// Calls callback (when set) as a host completion callback: while it runs, insideHostCallback()
// is true on this thread.
void callHost(CompleteCallback callback, int grabber, int port);

// True on a thread that is running one of the host's completion callbacks.
bool insideHostCallback();

// One entry of this thread into Mosaicor (an exported function, onDriverImage, a worker, the
// timer). When the outermost one ends, the driver images deferred on this thread are served.
class MosaicorFrame {
public:
    MosaicorFrame();
    ~MosaicorFrame();
    MosaicorFrame(const MosaicorFrame&) = delete;
    MosaicorFrame& operator=(const MosaicorFrame&) = delete;
};

// Keeps a driver image reported on this thread from inside a host callback, to be served by
// onDriverImage when the outermost MosaicorFrame of the thread ends: in order, one at a time,
// without nesting (a host that grabs again from each completion never deepens the stack).
void deferDriverImage(int grabber, int port);

}  // namespace pralix::mosaicor
