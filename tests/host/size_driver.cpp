// A stand-in camera driver whose cameras have the size their name gives: "WIDTHxHEIGHTxBITS"
// (e.g. "65535x65535x32"). A grab completes at once, on the caller's thread; rows read as
// zeros. The host's tests use it for sizes no real driver here reports.
#include <cstdio>
#include <cstring>
#include <map>

#include "camera_driver.h"

namespace {

struct Camera {
    int width = 0;
    int height = 0;
    int bits = 8;
    CompleteCallback callback = nullptr;
};
std::map<int, Camera> cameras;

}  // namespace

extern "C" {

PRALIX_EXPORT int initialize(const char*, DebugMsgProc) { return 1; }
PRALIX_EXPORT int finalize(void) {
    cameras.clear();
    return 1;
}
PRALIX_EXPORT int openZeqPort(int, int port, const char* name, int* info) {
    Camera camera;
    if (name == nullptr ||
        std::sscanf(name, "%dx%dx%d", &camera.width, &camera.height, &camera.bits) != 3)
        return 0;
    cameras[port] = camera;
    info[0] = camera.width;
    info[1] = camera.height;
    return 1;
}
PRALIX_EXPORT void closeZeqPort(int, int port) { cameras.erase(port); }
PRALIX_EXPORT int setCompleteCallback(int, int port, CompleteCallback callback) {
    auto found = cameras.find(port);
    if (found == cameras.end()) return 0;
    found->second.callback = callback;
    return 1;
}
PRALIX_EXPORT int doZeqGrab(int grabber, int port) {
    auto found = cameras.find(port);
    if (found == cameras.end()) return 0;
    if (found->second.callback != nullptr) found->second.callback(grabber, port);
    return 1;
}
PRALIX_EXPORT int getZeqGrabRow(int, int port, void* destination, int row, int firstColumn,
                                int lastColumn) {
    auto found = cameras.find(port);
    if (found == cameras.end() || row < 0 || row >= found->second.height || firstColumn < 0 ||
        lastColumn >= found->second.width || firstColumn > lastColumn)
        return 0;
    std::memset(destination, 0,
                static_cast<size_t>(lastColumn - firstColumn + 1) *
                    static_cast<size_t>(found->second.bits / 8));
    return 1;
}
PRALIX_EXPORT int getProperty(int, int port, const char* name, int* value) {
    auto found = cameras.find(port);
    if (found == cameras.end() || std::strcmp(name, "PixelSize") != 0) return 0;
    *value = found->second.bits;
    return 1;
}

}  // extern "C"
