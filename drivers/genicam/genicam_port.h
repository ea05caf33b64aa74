// One open port of the GenICam driver: a camera reached through Aravis, its stream, and the
// double-buffered image that the host reads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_driver.h"
#include "pixel_layout.h"

struct _ArvGcNode;
struct _GError;

namespace pralix::genicam {

struct Connection;

// How the port acquires images.
enum class AcquisitionMode {
    SoftwareTrigger,  // acquisition runs; each grab fires the camera's software trigger
    SingleFrame,      // each grab starts the acquisition of one frame
    Continuous,       // free-running: every frame the camera sends is announced
};

// An open camera. The host's calls arrive on any thread; the stream thread of Aravis announces
// the images. Locks, in the order they are taken:
//   stream_   serialises what stops or replaces the stream thread (close, reconnection,
//             larger images); every host call takes it, except on a stream thread of any port,
//             which never takes it (its holder may be joining that thread, or one waiting for
//             it): such calls cannot grow an image past its stream buffers or reopen a camera;
//   control_  the camera and the connection (host calls that talk to the camera); never held
//             while a stream thread is joined, so a completion callback may call back in;
//   back_     the image being written and the layout it is written in (stream thread, and
//             changes of size or format);
//   front_    the last complete image and its frame data (getZeqGrabRow, and the swap).
// The stream thread takes back_ and front_ only, and releases both before the completion
// callback runs.
class Port : public std::enable_shared_from_this<Port> {
public:
    // Opens the camera with the given name (a device id from discovery; Aravis also takes an
    // address or a serial number) and prepares its stream. Null when that fails; a message
    // tells why.
    static std::shared_ptr<Port> open(int grabber, int index, const std::string& name);

    // Stops and frees everything (close()).
    ~Port();
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    // How long close() waits for the camera's teardown. A camera that answers is released
    // within it, so that it can be opened again at once; one that vanished is left to its
    // teardown thread.
    static constexpr std::chrono::milliseconds kCloseWait{1000};

    // Ends announcements, waits for a completion call in progress, and leaves stopping the
    // acquisition and freeing the camera and the stream to a thread of their own (see
    // background_teardown.h): the future is ready once they are freed. Must not be called on a
    // stream thread of any port (see isAnyStreamThread): it may wait for a completion call that
    // waits for that thread. Idempotent. Takes stream_ and control_, then delivery_.
    std::future<void> beginClose();
    // beginClose, then waits at most kCloseWait for the teardown.
    void close();

    // Stops the acquisition and ends announcements without freeing anything; for a close from
    // inside this port's own completion callback. close() frees the rest later.
    void retire();

    // True when the calling thread is this port's stream thread (inside its completion call).
    bool isStreamThread() const;
    // True when the calling thread is the stream thread of any port. Such a thread never joins
    // a stream thread: the one it would wait for may be waiting for it.
    static bool isAnyStreamThread();

    const std::string& name() const { return name_; }
    int width() const { return width_.load(); }
    int height() const { return height_.load(); }

    // Starts the acquisition of one image (reconnecting first when the camera was lost).
    // Thread-safe.
    int grab();

    // Copies columns first to last of row of the last complete image. Thread-safe.
    int readRow(void* destination, int row, int first, int last);

    void setCallback(CompleteCallback callback) { callback_.store(callback); }

    // Properties of the port and pass-through of the camera's GenICam features. Thread-safe.
    int getProperty(const char* name, int* value);
    int setProperty(const char* name, int value);
    int getPropertyRange(const char* name, int* low, int* high);
    int execCommand(const char* command, const char* parameters, char* reply, int capacity);

    // Called by the stream thread for every finished buffer (complete or not).
    void deliver(Connection& connection, void* buffer);
    // Called by Aravis' heartbeat thread when the camera stopped answering.
    void markLost();

private:
    // The locks of a host call: stream_ (not on this port's stream thread) and control_.
    struct CallLocks {
        std::unique_lock<std::mutex> stream;
        std::unique_lock<std::mutex> control;
    };

    Port(int grabber, int index, std::string name);
    CallLocks lockForCall();

    // Opens the camera and sets it up with the port's layout, size and mode. Called with
    // control_ held; false with a message when that fails.
    bool connect(bool first);
    // Makes sure there is a working connection, reconnecting after a loss (not on the stream
    // thread). control_ is released while a lost connection is freed.
    bool ensureConnected(CallLocks& locks);
    // Applies mode_ to the camera and starts the acquisition where the mode runs it.
    bool startAcquisition();
    // Reads size and format back from the camera after a change, resizes the images and gives
    // the stream larger buffers when the payload grew (which needs locks, holding stream_; null
    // only for a new connection). Everything is checked before anything is changed: false with
    // a message leaves the images, the size and the layout as they were. Called with control_
    // held and acquisition stopped.
    bool adoptCameraFormat(CallLocks* locks);
    // Writes the port's pixel format and size back to the camera after a change the port could
    // not adopt. Called with control_ held and acquisition stopped.
    void restoreCameraFormat();
    // Adopts a size or format that a feature write changed behind the port's back. When the
    // port cannot adopt it, undo (if any) writes the feature back and the camera gets the port's
    // format and size again. Called with control_ held; false when the camera cannot be read or
    // its new format is not accepted.
    bool followCameraFormat(CallLocks& locks, const std::function<void()>& undo = nullptr);
    void addBuffers(size_t size, int count);
    // False with a message when value lies outside the feature's declared minimum and maximum.
    bool isWithinRange(_ArvGcNode* node, const char* name, int value);
    // The camera's feature of that name; null with a message when it has none.
    _ArvGcNode* feature(const char* name);
    // False with a message when the camera declares the feature read-only (for a write) or
    // write-only (for a read). Cameras and Aravis do not all enforce what they declare.
    bool isAccessible(_ArvGcNode* node, const char* name, bool writing);
    // A function that writes the feature's current value back to it; null when it cannot be
    // read. Called with control_ held.
    std::function<void()> valueRestorer(_ArvGcNode* node, const char* name);
    // Reports a failed camera call as "<port>: <what>: <reason>" (what formatted like printf),
    // notes a camera that stopped answering and clears the error.
    void reportFailure(_GError*& error, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    std::unique_ptr<Connection> takeConnection();
    // Keeps the connection's stream thread from announcing anything more and waits for a
    // completion call of it in progress. Called without control_ (that call may need it), not
    // on this port's stream thread.
    void silence(Connection& connection);
    // Frees a connection on a thread of its own (the port lives until it is freed). With stop,
    // the acquisition is stopped first.
    std::future<void> tearDown(std::unique_ptr<Connection> connection, bool stop);

    const int grabber_;
    const int index_;
    const std::string name_;

    std::mutex stream_;
    std::mutex control_;
    std::unique_ptr<Connection> connection_;
    AcquisitionMode mode_ = AcquisitionMode::SoftwareTrigger;
    bool triggerWanted_ = true;  // software trigger when the camera has one
    bool continuous_ = false;    // free-running acquisition
    bool closed_ = false;
    // True while a change of size or format has released control_ to stop the stream thread:
    // the camera calls of this port's completion call are refused until it is done.
    bool changingFormat_ = false;
    std::vector<uint32_t> offeredFormats_;

    std::atomic<CompleteCallback> callback_{nullptr};
    // The completion calls in progress (0 or 1), guarded by delivery_, a leaf lock: a closing
    // thread waits for them on delivered_ instead of joining the stream thread.
    std::mutex delivery_;
    std::condition_variable delivered_;
    int delivering_ = 0;
    std::atomic<bool> announcing_{true};
    std::atomic<bool> lost_{false};
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    std::atomic<int> bitsPerPixel_{8};
    std::atomic<uint32_t> completeCount_{0};
    std::atomic<uint32_t> incompleteCount_{0};

    std::mutex back_;
    PixelLayout layout_{};
    std::vector<uint8_t> backImage_;

    mutable std::mutex front_;
    std::vector<uint8_t> frontImage_;
    bool hasImage_ = false;
    uint64_t frameId_ = 0;
    uint64_t frameTimestamp_ = 0;  // the camera's timestamp of the frame, ns
    uint64_t frameArrival_ = 0;    // host real time of the frame's arrival, ns
    int64_t frameAnnounced_ = 0;   // host real time just before its announcement, ns
};

}  // namespace pralix::genicam
