// One open port of the GenICam driver over Aravis.
#include "genicam_port.h"

#include <arv.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "background_teardown.h"
#include "discovery.h"
#include "messages.h"
#include "text_compare.h"

namespace pralix::genicam {

namespace {

// Stream buffers per connection: one being filled, one being announced, and room for the
// camera to run ahead while the host reads.
constexpr int kBufferCount = 4;

// The port whose stream thread this is (set for the life of the thread).
thread_local const Port* streamPort = nullptr;

int64_t realTimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void increment(std::atomic<uint32_t>& counter) {
    // Counters stop at 0xFFFFFFFF instead of wrapping.
    uint32_t now = counter.load();
    while (now != 0xFFFFFFFFu && !counter.compare_exchange_weak(now, now + 1)) {
    }
}

const char* statusName(ArvBufferStatus status) {
    switch (status) {
        case ARV_BUFFER_STATUS_SUCCESS:
            return "complete";
        case ARV_BUFFER_STATUS_CLEARED:
            return "cleared";
        case ARV_BUFFER_STATUS_TIMEOUT:
            return "timeout";
        case ARV_BUFFER_STATUS_MISSING_PACKETS:
            return "missing packets";
        case ARV_BUFFER_STATUS_WRONG_PACKET_ID:
            return "wrong packet id";
        case ARV_BUFFER_STATUS_SIZE_MISMATCH:
            return "larger than its buffer";
        case ARV_BUFFER_STATUS_FILLING:
            return "still filling";
        case ARV_BUFFER_STATUS_ABORTED:
            return "aborted";
        default:
            return "unknown status";
    }
}

// True for errors that mean the camera is out of reach (not a refused value).
bool isConnectionError(const GError* error) {
    return error != nullptr && error->domain == ARV_DEVICE_ERROR &&
           (error->code == ARV_DEVICE_ERROR_TIMEOUT ||
            error->code == ARV_DEVICE_ERROR_NOT_CONNECTED ||
            error->code == ARV_DEVICE_ERROR_TRANSFER_ERROR);
}

// Copies text into the host's reply buffer; false when it does not fit (the text is cut then).
bool writeReply(const std::string& text, char* reply, int capacity) {
    if (reply == nullptr || capacity <= 0) return text.empty();
    const size_t room = static_cast<size_t>(capacity) - 1;
    const size_t n = std::min(room, text.size());
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
    return n == text.size();
}

// The access mode the camera declares for a feature (through the registers behind it).
ArvGcAccessMode accessModeOf(ArvGcNode* node) {
    if (!ARV_IS_GC_FEATURE_NODE(node)) return ARV_GC_ACCESS_MODE_RW;
    return arv_gc_feature_node_get_actual_access_mode(ARV_GC_FEATURE_NODE(node));
}

bool fitsInt(double v) {
    return v >= static_cast<double>(INT_MIN) && v <= static_cast<double>(INT_MAX);
}

int clampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

int clampToInt(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(
        std::llround(std::clamp(v, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX))));
}

}  // namespace

// The Aravis objects of one connection to the camera. The stream thread calls back with the
// connection as its data; the connection is freed only after that thread has been joined.
struct Connection {
    explicit Connection(Port* owner) : port(owner) {}
    ~Connection() {
        // Unreferencing the stream stops and joins its thread and frees its buffers; the
        // heartbeat thread ends with the device.
        if (ArvStream* s = stream.exchange(nullptr)) g_object_unref(s);
        if (camera != nullptr) {
            if (lostHandler != 0)
                g_signal_handler_disconnect(arv_camera_get_device(camera), lostHandler);
            g_object_unref(camera);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ArvDevice* device() const { return arv_camera_get_device(camera); }

    Port* const port;
    ArvCamera* camera = nullptr;
    std::atomic<ArvStream*> stream{nullptr};
    gulong lostHandler = 0;
    // The size of the stream's buffers (0: none yet). Changed under control_ only.
    std::atomic<size_t> bufferSize{0};
    // Set once the port has let go of the connection: nothing it delivers is announced.
    std::atomic<bool> silenced{false};
};

namespace {

void onStreamEvent(void* data, ArvStreamCallbackType type, ArvBuffer* buffer) {
    auto* connection = static_cast<Connection*>(data);
    switch (type) {
        case ARV_STREAM_CALLBACK_TYPE_INIT:
            streamPort = connection->port;
            break;
        case ARV_STREAM_CALLBACK_TYPE_EXIT:
            streamPort = nullptr;
            break;
        case ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE: {
            if (buffer != nullptr) connection->port->deliver(*connection, buffer);
            // Give every finished buffer back to the stream (the one just announced included).
            ArvStream* stream = connection->stream.load();
            if (stream == nullptr) break;
            while (ArvBuffer* done = arv_stream_try_pop_buffer(stream))
                arv_stream_push_buffer(stream, done);
            break;
        }
        default:
            break;
    }
}

void onControlLost(ArvDevice* /*device*/, gpointer data) {
    // A connection the port has let go of (freed on a thread of its own while the port may
    // already use a new one) reports nothing.
    auto* connection = static_cast<Connection*>(data);
    if (!connection->silenced.load()) connection->port->markLost();
}

}  // namespace

Port::Port(int grabber, int index, std::string name)
    : grabber_(grabber), index_(index), name_(std::move(name)) {}

std::shared_ptr<Port> Port::open(int grabber, int index, const std::string& name) {
    std::shared_ptr<Port> port(new Port(grabber, index, name));
    bool connected;
    {
        std::lock_guard<std::mutex> hold(port->control_);
        connected = port->connect(true);
    }
    if (!connected) return nullptr;
    return port;
}

Port::~Port() { close(); }

bool Port::isStreamThread() const { return streamPort == this; }

bool Port::isAnyStreamThread() { return streamPort != nullptr; }

std::unique_ptr<Connection> Port::takeConnection() { return std::move(connection_); }

std::future<void> Port::beginClose() {
    std::unique_ptr<Connection> old;
    bool stop = false;
    {
        std::lock_guard<std::mutex> streamHold(stream_);
        std::lock_guard<std::mutex> hold(control_);
        closed_ = true;
        announcing_.store(false);
        callback_.store(nullptr);
        // A camera known to be lost is not asked to stop: it would only time out.
        stop = connection_ && !lost_.load();
        old = takeConnection();
    }
    if (!old) {
        std::promise<void> none;
        none.set_value();
        return none.get_future();
    }
    // Outside the locks: a completion call still running on the stream thread may call in.
    silence(*old);
    return tearDown(std::move(old), stop);
}

void Port::close() { beginClose().wait_for(kCloseWait); }

void Port::silence(Connection& connection) {
    std::unique_lock<std::mutex> hold(delivery_);
    connection.silenced.store(true);
    delivered_.wait(hold, [this] { return delivering_ == 0; });
}

std::future<void> Port::tearDown(std::unique_ptr<Connection> connection, bool stop) {
    // The work is copied on its way to its thread; the one box makes sure that the connection
    // is freed by the work itself, whichever copy goes last.
    auto freeing = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
    // The connection's threads call into this port until they are joined, so the teardown holds
    // the port; inside the destructor there is none to hold, and the teardown runs here.
    std::shared_ptr<Port> self = weak_from_this().lock();
    auto work = [self, freeing, stop]() mutable {
        if (stop && *freeing) arv_camera_stop_acquisition((*freeing)->camera, nullptr);
        freeing->reset();
        self.reset();
    };
    if (!self) {
        work();
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
    return runInBackground(std::move(work));
}

void Port::retire() {
    std::lock_guard<std::mutex> hold(control_);
    closed_ = true;
    announcing_.store(false);
    callback_.store(nullptr);
    if (connection_ && !lost_.load()) arv_camera_stop_acquisition(connection_->camera, nullptr);
}

void Port::markLost() {
    if (!lost_.exchange(true)) message("%s: the camera does not answer any more", name_.c_str());
}

bool Port::connect(bool first) {
    GError* error = nullptr;
    // Made before the camera, whose heartbeat thread (started with it) reads the connection in
    // onControlLost: the thread's start orders it after the connection's construction.
    auto connection = std::make_unique<Connection>(this);
    ArvCamera* camera;
    {
        std::lock_guard<std::mutex> hold(deviceListMutex());
        camera = arv_camera_new(name_.c_str(), &error);
    }
    if (camera == nullptr) {
        message("%s: cannot open the camera: %s", name_.c_str(),
                error != nullptr ? error->message : "no such device");
        g_clear_error(&error);
        return false;
    }
    connection->camera = camera;

    // A camera that fails now may have vanished: Aravis' teardown of it takes seconds, so it
    // happens on a thread of its own. No acquisition runs yet, so no completion call waits.
    auto abandon = [&] {
        tearDown(std::move(connection), false);
        return false;
    };
    auto fail = [&](const char* what) {
        message("%s: %s: %s", name_.c_str(), what, error != nullptr ? error->message : "refused");
        g_clear_error(&error);
        return abandon();
    };

    guint count = 0;
    gint64* formats = arv_camera_dup_available_pixel_formats(camera, &count, &error);
    if (error != nullptr) return fail("cannot read the pixel formats");
    offeredFormats_.clear();
    for (guint i = 0; i < count; ++i) offeredFormats_.push_back(static_cast<uint32_t>(formats[i]));
    g_free(formats);
    const uint32_t current = arv_camera_get_pixel_format(camera, &error);
    if (error != nullptr) return fail("cannot read the pixel format");
    // A reconnected camera must deliver what the port delivered before.
    const std::optional<PixelLayout> layout =
        chooseLayout(offeredFormats_, current, first ? 0 : bitsPerPixel_.load());
    if (!layout) {
        message("%s: the camera offers no Mono8 or 8-bit colour pixel format of %d bits",
                name_.c_str(), first ? 8 : bitsPerPixel_.load());
        return abandon();
    }
    if (layout->format != current) {
        arv_camera_set_pixel_format(camera, layout->format, &error);
        if (error != nullptr) return fail("cannot set the pixel format");
    }
    if (!first) {
        arv_camera_set_integer(camera, "Width", width_.load(), &error);
        if (error == nullptr) arv_camera_set_integer(camera, "Height", height_.load(), &error);
        if (error != nullptr) return fail("cannot restore the image size");
    }
    ArvStream* stream = arv_camera_create_stream(camera, onStreamEvent, connection.get(), &error);
    if (stream == nullptr) return fail("cannot create the stream");
    connection->stream.store(stream);
    connection_ = std::move(connection);
    lost_.store(false);
    if (!adoptCameraFormat(nullptr) || !startAcquisition()) {
        connection = takeConnection();
        return abandon();
    }
    connection_->lostHandler = g_signal_connect(connection_->device(), "control-lost",
                                                G_CALLBACK(onControlLost), connection_.get());
    return true;
}

Port::CallLocks Port::lockForCall() {
    CallLocks locks{std::unique_lock<std::mutex>(stream_, std::defer_lock),
                    std::unique_lock<std::mutex>(control_, std::defer_lock)};
    // No stream thread takes stream_ (of any port): the thread that holds it may be joining
    // that very stream thread, or one whose completion call waits for this one. So a completion
    // call waits only for control_, which nobody holds while joining a thread, and what needs
    // stream_ (growing past the stream buffers, reopening a lost camera) is refused there.
    if (!isAnyStreamThread()) locks.stream.lock();
    locks.control.lock();
    return locks;
}

bool Port::ensureConnected(CallLocks& locks) {
    if (closed_) return false;
    if (changingFormat_) {
        // Only a completion call (of this port or another) gets here, every other caller waits
        // for stream_: a change it made now would be overwritten by the one under way.
        message(
            "%s: the image format is being changed by another call; refused inside the "
            "completion call",
            name_.c_str());
        return false;
    }
    if (connection_ && !lost_.load()) return true;
    if (!locks.stream.owns_lock()) {
        message("%s: the camera is lost; it cannot be reopened from inside a completion call",
                name_.c_str());
        return false;
    }
    if (connection_) {
        // The lost connection is freed on a thread of its own: Aravis' teardown of a camera
        // that does not answer takes seconds.
        std::unique_ptr<Connection> old = takeConnection();
        locks.control.unlock();
        silence(*old);
        tearDown(std::move(old), false);
        locks.control.lock();
        if (closed_) return false;
    }
    if (!connect(false)) return false;
    message("%s: the camera answers again", name_.c_str());
    return true;
}

void Port::addBuffers(size_t size, int count) {
    ArvStream* stream = connection_->stream.load();
    for (int i = 0; i < count; ++i) {
        arv_stream_push_buffer(stream, arv_buffer_new(size, nullptr));
    }
}

bool Port::adoptCameraFormat(CallLocks* locks) {
    ArvCamera* camera = connection_->camera;
    GError* error = nullptr;
    const int64_t width = arv_camera_get_integer(camera, "Width", &error);
    const int64_t height = error == nullptr ? arv_camera_get_integer(camera, "Height", &error) : 0;
    const uint32_t format = error == nullptr ? arv_camera_get_pixel_format(camera, &error) : 0;
    const size_t payload = error == nullptr ? arv_camera_get_payload(camera, &error) : 0;
    if (error != nullptr) {
        reportFailure(error, "cannot read the image format");
        return false;
    }
    const std::optional<PixelLayout> layout = layoutOf(format);
    if (!layout) {
        message("%s: the camera's pixel format 0x%08x is not Mono8 or an 8-bit colour format",
                name_.c_str(), format);
        return false;
    }
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) *
                         static_cast<size_t>(layout->bytesPerPixel);
    if (width <= 0 || height <= 0 || width > INT_MAX || height > INT_MAX || payload < bytes) {
        message("%s: the camera reports an unusable image size %lldx%lld", name_.c_str(),
                static_cast<long long>(width), static_cast<long long>(height));
        return false;
    }
    const size_t buffered = connection_->bufferSize.load();
    {
        // Nothing changed (a write the camera refused, or one without effect on the image):
        // the image in front stays readable.
        std::lock_guard<std::mutex> back(back_);
        if (buffered > 0 && payload <= buffered && width == width_.load() &&
            height == height_.load() && format == layout_.format)
            return true;
    }
    // The buffers queued for the stream are too small for a larger payload: the stream thread
    // is stopped and every buffer freed, which its own completion call cannot do.
    const bool rebuffer = buffered > 0 && payload > buffered;
    if (rebuffer && (locks == nullptr || !locks->stream.owns_lock())) {
        if (isStreamThread())
            message("%s: the image cannot grow from inside its own completion call", name_.c_str());
        else
            message(
                "%s: the image cannot grow past its stream buffers from inside a completion "
                "call of another port",
                name_.c_str());
        return false;
    }
    ArvStream* stream = connection_->stream.load();
    if (rebuffer) {
        // Joining that thread happens without control_, as a completion call still running on
        // it may be waiting for control_.
        // Meanwhile the completion call may take control_; changingFormat_ keeps it from
        // touching the camera, so that the size and format read above still hold when the
        // port takes them over.
        changingFormat_ = true;
        locks->control.unlock();
        arv_stream_stop_thread(stream, TRUE);
        locks->control.lock();
        changingFormat_ = false;
    }
    {
        // Size and layout change together with the images: the stream thread checks a frame
        // against them and copies it under back_, readRow reads under front_.
        std::lock_guard<std::mutex> back(back_);
        std::lock_guard<std::mutex> front(front_);
        layout_ = *layout;
        backImage_.assign(bytes, 0);
        frontImage_.assign(bytes, 0);
        hasImage_ = false;
        width_.store(static_cast<int>(width));
        height_.store(static_cast<int>(height));
        bitsPerPixel_.store(layout->bitsPerPixel());
    }
    if (payload > buffered) {
        if (rebuffer) arv_stream_start_thread(stream);
        connection_->bufferSize.store(payload);
        addBuffers(payload, kBufferCount);
    }
    return true;
}

void Port::restoreCameraFormat() {
    ArvCamera* camera = connection_->camera;
    uint32_t format;
    {
        std::lock_guard<std::mutex> back(back_);
        format = layout_.format;
    }
    GError* error = nullptr;
    arv_camera_set_pixel_format(camera, format, &error);
    if (error == nullptr) arv_camera_set_integer(camera, "Width", width_.load(), &error);
    if (error == nullptr) arv_camera_set_integer(camera, "Height", height_.load(), &error);
    if (error != nullptr) reportFailure(error, "cannot give the camera the port's format back");
}

bool Port::startAcquisition() {
    // A port retired while control_ was released (by a completion call) stays stopped.
    if (closed_) return false;
    ArvCamera* camera = connection_->camera;
    GError* error = nullptr;
    arv_camera_stop_acquisition(camera, nullptr);
    const bool hasTrigger = arv_camera_is_software_trigger_supported(camera, nullptr);
    if (continuous_) {
        mode_ = AcquisitionMode::Continuous;
    } else if (triggerWanted_ && hasTrigger) {
        mode_ = AcquisitionMode::SoftwareTrigger;
    } else {
        mode_ = AcquisitionMode::SingleFrame;
    }
    switch (mode_) {
        case AcquisitionMode::Continuous:
            if (hasTrigger) arv_camera_clear_triggers(camera, nullptr);
            arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
            if (error == nullptr) arv_camera_start_acquisition(camera, &error);
            break;
        case AcquisitionMode::SoftwareTrigger:
            arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_CONTINUOUS, &error);
            if (error == nullptr) arv_camera_set_trigger(camera, "Software", &error);
            if (error == nullptr) arv_camera_start_acquisition(camera, &error);
            break;
        case AcquisitionMode::SingleFrame:
            if (hasTrigger) arv_camera_clear_triggers(camera, nullptr);
            arv_camera_set_acquisition_mode(camera, ARV_ACQUISITION_MODE_SINGLE_FRAME, &error);
            break;
    }
    if (error != nullptr) {
        reportFailure(error, "cannot start the acquisition");
        return false;
    }
    return true;
}

std::function<void()> Port::valueRestorer(ArvGcNode* node, const char* name) {
    if (accessModeOf(node) == ARV_GC_ACCESS_MODE_WO) return nullptr;
    GError* error = nullptr;
    std::function<void(GError**)> write;
    if (ARV_IS_GC_INTEGER(node)) {
        const int64_t old = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
        write = [node, old](GError** e) { arv_gc_integer_set_value(ARV_GC_INTEGER(node), old, e); };
    } else if (ARV_IS_GC_FLOAT(node)) {
        const double old = arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
        write = [node, old](GError** e) { arv_gc_float_set_value(ARV_GC_FLOAT(node), old, e); };
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        const gboolean old = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error);
        write = [node, old](GError** e) { arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), old, e); };
    } else if (ARV_IS_GC_STRING(node)) {
        const char* text = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
        const std::string old = text != nullptr ? text : "";
        write = [node, old](GError** e) {
            arv_gc_string_set_value(ARV_GC_STRING(node), old.c_str(), e);
        };
    }
    if (error != nullptr || !write) {
        g_clear_error(&error);
        return nullptr;
    }
    return [this, write, feature = std::string(name)] {
        GError* e = nullptr;
        write(&e);
        if (e != nullptr) reportFailure(e, "cannot write \"%s\" back", feature.c_str());
    };
}

void Port::reportFailure(GError*& error, const char* format, ...) {
    char what[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    message("%s: %s: %s", name_.c_str(), what, error->message);
    if (isConnectionError(error)) lost_.store(true);
    g_clear_error(&error);
}

ArvGcNode* Port::feature(const char* name) {
    ArvGcNode* node = arv_device_get_feature(connection_->device(), name);
    if (node == nullptr) message("%s: the camera has no feature \"%s\"", name_.c_str(), name);
    return node;
}

bool Port::isAccessible(ArvGcNode* node, const char* name, bool writing) {
    const ArvGcAccessMode mode = accessModeOf(node);
    if (writing && mode == ARV_GC_ACCESS_MODE_RO) {
        message("%s: feature \"%s\" can only be read", name_.c_str(), name);
        return false;
    }
    if (!writing && mode == ARV_GC_ACCESS_MODE_WO) {
        message("%s: feature \"%s\" can only be written", name_.c_str(), name);
        return false;
    }
    return true;
}

int Port::grab() {
    CallLocks locks = lockForCall();
    if (!ensureConnected(locks)) return 0;
    GError* error = nullptr;
    switch (mode_) {
        case AcquisitionMode::SoftwareTrigger:
            arv_camera_software_trigger(connection_->camera, &error);
            break;
        case AcquisitionMode::SingleFrame:
            arv_camera_start_acquisition(connection_->camera, &error);
            break;
        case AcquisitionMode::Continuous:
            return 1;  // the next frame the camera sends is announced anyway
    }
    if (error != nullptr) {
        reportFailure(error, "the grab failed");
        return 0;
    }
    return 1;
}

void Port::deliver(Connection& connection, void* data) {
    auto* buffer = static_cast<ArvBuffer*>(data);
    if (!announcing_.load() || connection.silenced.load()) return;
    const ArvBufferStatus status = arv_buffer_get_status(buffer);
    const auto frameId = static_cast<unsigned long long>(arv_buffer_get_frame_id(buffer));
    if (status != ARV_BUFFER_STATUS_SUCCESS) {
        increment(incompleteCount_);
        message("%s: image %llu is incomplete (%s) and is not announced", name_.c_str(), frameId,
                statusName(status));
        return;
    }
    const ArvBufferPayloadType type = arv_buffer_get_payload_type(buffer);
    if (type != ARV_BUFFER_PAYLOAD_TYPE_IMAGE &&
        type != ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA) {
        increment(incompleteCount_);
        message("%s: image %llu holds no image data and is not announced", name_.c_str(), frameId);
        return;
    }
    const int width = arv_buffer_get_image_width(buffer);
    const int height = arv_buffer_get_image_height(buffer);
    const uint32_t format = arv_buffer_get_image_pixel_format(buffer);
    size_t size = 0;
    const auto* pixels = static_cast<const uint8_t*>(arv_buffer_get_image_data(buffer, &size));
    {
        std::lock_guard<std::mutex> back(back_);
        if (width != width_.load() || height != height_.load() || format != layout_.format ||
            pixels == nullptr || size < backImage_.size()) {
            increment(incompleteCount_);
            message(
                "%s: image %llu (%dx%d, format 0x%08x) does not match the port (%dx%d, %s) "
                "and is not announced",
                name_.c_str(), frameId, width, height, format, width_.load(), height_.load(),
                layout_.name);
            return;
        }
        copyImage(layout_, pixels, backImage_.data(), width, height);
        std::lock_guard<std::mutex> front(front_);
        frontImage_.swap(backImage_);
        hasImage_ = true;
        frameId_ = frameId;
        frameTimestamp_ = arv_buffer_get_timestamp(buffer);
        frameArrival_ = arv_buffer_get_system_timestamp(buffer);
        frameAnnounced_ = realTimeNs();
    }
    increment(completeCount_);
    const CompleteCallback callback = callback_.load();
    if (callback == nullptr) return;
    {
        // Checked under delivery_, where silence() waits: once it has returned, no completion
        // call of the connection starts.
        std::lock_guard<std::mutex> hold(delivery_);
        if (!announcing_.load() || connection.silenced.load()) return;
        ++delivering_;
    }
    callback(grabber_, index_);
    {
        std::lock_guard<std::mutex> hold(delivery_);
        --delivering_;
    }
    delivered_.notify_all();
}

int Port::readRow(void* destination, int row, int first, int last) {
    if (destination == nullptr) return 0;
    std::lock_guard<std::mutex> front(front_);
    const int width = width_.load();
    const int height = height_.load();
    if (!hasImage_ || row < 0 || row >= height || first < 0 || first > last || last >= width)
        return 0;
    const size_t bytes = static_cast<size_t>(bitsPerPixel_.load() / 8);
    const size_t offset =
        (static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(first)) *
        bytes;
    std::memcpy(destination, frontImage_.data() + offset,
                static_cast<size_t>(last - first + 1) * bytes);
    return 1;
}

namespace {

// The driver's own property names; every other name goes to the camera.
enum class Own {
    None,
    PixelSize,
    Width,
    Height,
    Continuous,
    SoftwareTrigger,
    FrameId,
    CompleteCount,
    IncompleteCount
};

Own ownProperty(const char* name) {
    static const struct {
        const char* name;
        Own property;
    } names[] = {
        {"PixelSize", Own::PixelSize},
        {"Width", Own::Width},
        {"Height", Own::Height},
        {"Continuous", Own::Continuous},
        {"SoftwareTrigger", Own::SoftwareTrigger},
        {"FrameId", Own::FrameId},
        {"CompleteCount", Own::CompleteCount},
        {"IncompleteCount", Own::IncompleteCount},
    };
    for (const auto& entry : names) {
        if (equalsIgnoringCase(name, entry.name)) return entry.property;
    }
    return Own::None;
}

}  // namespace

int Port::getProperty(const char* name, int* value) {
    if (name == nullptr || value == nullptr) return 0;
    switch (ownProperty(name)) {
        case Own::PixelSize:
            *value = bitsPerPixel_.load();
            return 1;
        case Own::Width:
            *value = width_.load();
            return 1;
        case Own::Height:
            *value = height_.load();
            return 1;
        case Own::CompleteCount:
            *value = static_cast<int>(completeCount_.load());
            return 1;
        case Own::IncompleteCount:
            *value = static_cast<int>(incompleteCount_.load());
            return 1;
        case Own::FrameId: {
            std::lock_guard<std::mutex> front(front_);
            *value = static_cast<int>(frameId_ & 0x7FFFFFFFu);
            return 1;
        }
        case Own::Continuous: {
            std::lock_guard<std::mutex> hold(control_);
            *value = continuous_ ? 1 : 0;
            return 1;
        }
        case Own::SoftwareTrigger: {
            std::lock_guard<std::mutex> hold(control_);
            *value = mode_ == AcquisitionMode::SoftwareTrigger ? 1 : 0;
            return 1;
        }
        case Own::None:
            break;
    }
    CallLocks locks = lockForCall();
    if (!ensureConnected(locks)) return 0;
    ArvGcNode* node = feature(name);
    if (node == nullptr || !isAccessible(node, name, false)) return 0;
    GError* error = nullptr;
    int result = 0;
    if (ARV_IS_GC_INTEGER(node)) {
        const int64_t v = arv_gc_integer_get_value(ARV_GC_INTEGER(node), &error);
        if (error == nullptr && v >= INT_MIN && v <= INT_MAX) {
            *value = static_cast<int>(v);
            result = 1;
        } else if (error == nullptr) {
            message("%s: feature \"%s\" = %lld does not fit a property value", name_.c_str(), name,
                    static_cast<long long>(v));
        }
    } else if (ARV_IS_GC_FLOAT(node)) {
        const double v = arv_gc_float_get_value(ARV_GC_FLOAT(node), &error);
        if (error == nullptr && fitsInt(std::round(v))) {
            *value = static_cast<int>(std::llround(v));
            result = 1;
        } else if (error == nullptr) {
            message("%s: feature \"%s\" = %g does not fit a property value", name_.c_str(), name,
                    v);
        }
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        const gboolean v = arv_gc_boolean_get_value(ARV_GC_BOOLEAN(node), &error);
        if (error == nullptr) {
            *value = v ? 1 : 0;
            result = 1;
        }
    } else {
        message("%s: feature \"%s\" is not an integer, float or boolean", name_.c_str(), name);
        return 0;
    }
    if (error != nullptr) reportFailure(error, "cannot read feature \"%s\"", name);
    return result;
}

int Port::getPropertyRange(const char* name, int* low, int* high) {
    if (name == nullptr || low == nullptr || high == nullptr) return 0;
    const Own own = ownProperty(name);
    switch (own) {
        case Own::Continuous:
            *low = 0;
            *high = 1;
            return 1;
        case Own::FrameId:
        case Own::CompleteCount:
        case Own::IncompleteCount:
            *low = 0;
            *high = INT_MAX;
            return 1;
        default:
            break;
    }
    CallLocks locks = lockForCall();
    if (!ensureConnected(locks)) return 0;
    ArvCamera* camera = connection_->camera;
    GError* error = nullptr;
    int result = 0;
    if (own == Own::PixelSize) {
        int lowest = 0, highest = 0;
        for (const PixelLayout& layout : acceptedLayouts()) {
            if (std::find(offeredFormats_.begin(), offeredFormats_.end(), layout.format) ==
                offeredFormats_.end())
                continue;
            if (lowest == 0 || layout.bitsPerPixel() < lowest) lowest = layout.bitsPerPixel();
            highest = std::max(highest, layout.bitsPerPixel());
        }
        *low = lowest;
        *high = highest;
        return 1;
    }
    if (own == Own::SoftwareTrigger) {
        *low = 0;
        *high = arv_camera_is_software_trigger_supported(camera, nullptr) ? 1 : 0;
        return 1;
    }
    const char* featureName = own == Own::Width ? "Width" : own == Own::Height ? "Height" : name;
    ArvGcNode* node = feature(featureName);
    if (node == nullptr) {
        return 0;
    } else if (ARV_IS_GC_INTEGER(node)) {
        const int64_t lo = arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error);
        const int64_t hi =
            error == nullptr ? arv_gc_integer_get_max(ARV_GC_INTEGER(node), &error) : 0;
        if (error == nullptr) {
            *low = clampToInt(lo);
            *high = clampToInt(hi);
            result = 1;
        }
    } else if (ARV_IS_GC_FLOAT(node)) {
        const double lo = arv_gc_float_get_min(ARV_GC_FLOAT(node), &error);
        const double hi = error == nullptr ? arv_gc_float_get_max(ARV_GC_FLOAT(node), &error) : 0;
        if (error == nullptr) {
            *low = clampToInt(lo);
            *high = clampToInt(hi);
            result = 1;
        }
    } else if (ARV_IS_GC_BOOLEAN(node)) {
        *low = 0;
        *high = 1;
        result = 1;
    } else {
        message("%s: feature \"%s\" is not an integer, float or boolean", name_.c_str(),
                featureName);
        return 0;
    }
    if (error != nullptr) reportFailure(error, "cannot read the range of \"%s\"", featureName);
    return result;
}

bool Port::followCameraFormat(CallLocks& locks, const std::function<void()>& undo) {
    ArvCamera* camera = connection_->camera;
    GError* error = nullptr;
    const int64_t width = arv_camera_get_integer(camera, "Width", &error);
    const int64_t height = error == nullptr ? arv_camera_get_integer(camera, "Height", &error) : 0;
    const uint32_t format = error == nullptr ? arv_camera_get_pixel_format(camera, &error) : 0;
    if (error != nullptr) {
        if (isConnectionError(error)) lost_.store(true);
        g_clear_error(&error);
        return false;
    }
    uint32_t current;
    {
        std::lock_guard<std::mutex> back(back_);
        current = layout_.format;
    }
    if (width == width_.load() && height == height_.load() && format == current) return true;
    arv_camera_stop_acquisition(camera, nullptr);
    const bool adopted = adoptCameraFormat(&locks);
    if (!adopted && !lost_.load()) {
        // The port keeps delivering what it delivered: the camera gets that back.
        if (undo) undo();
        restoreCameraFormat();
    }
    return startAcquisition() && adopted;
}

bool Port::isWithinRange(ArvGcNode* node, const char* name, int value) {
    // Not every camera checks the limits it declares; a value outside them is refused here
    // instead of leaving the camera in a state it cannot stream in.
    GError* error = nullptr;
    bool inside = true;
    if (node != nullptr && ARV_IS_GC_INTEGER(node)) {
        const int64_t lo = arv_gc_integer_get_min(ARV_GC_INTEGER(node), &error);
        const int64_t hi =
            error == nullptr ? arv_gc_integer_get_max(ARV_GC_INTEGER(node), &error) : 0;
        inside = error != nullptr || (value >= lo && value <= hi);
        if (!inside)
            message("%s: %d is outside the range %lld to %lld of \"%s\"", name_.c_str(), value,
                    static_cast<long long>(lo), static_cast<long long>(hi), name);
    } else if (node != nullptr && ARV_IS_GC_FLOAT(node)) {
        const double lo = arv_gc_float_get_min(ARV_GC_FLOAT(node), &error);
        const double hi = error == nullptr ? arv_gc_float_get_max(ARV_GC_FLOAT(node), &error) : 0;
        inside = error != nullptr || (value >= lo && value <= hi);
        if (!inside)
            message("%s: %d is outside the range %g to %g of \"%s\"", name_.c_str(), value, lo, hi,
                    name);
    }
    // A range that cannot be read leaves the decision to the camera.
    g_clear_error(&error);
    return inside;
}

int Port::setProperty(const char* name, int value) {
    if (name == nullptr) return 0;
    const Own own = ownProperty(name);
    switch (own) {
        case Own::FrameId:
        case Own::CompleteCount:
        case Own::IncompleteCount:
            message("%s: property \"%s\" can only be read", name_.c_str(), name);
            return 0;
        case Own::Continuous:
        case Own::SoftwareTrigger:
            if (value == 0 || value == 1) break;
            message("%s: property \"%s\" takes 0 or 1, not %d", name_.c_str(), name, value);
            return 0;
        default:
            break;
    }
    CallLocks locks = lockForCall();
    if (!ensureConnected(locks)) return 0;
    ArvCamera* camera = connection_->camera;
    GError* error = nullptr;
    // Writes the feature's value from before back (camera features only).
    std::function<void()> undo;
    switch (own) {
        case Own::Continuous:
            continuous_ = value == 1;
            return startAcquisition() ? 1 : 0;
        case Own::SoftwareTrigger:
            if (value == 1 && !arv_camera_is_software_trigger_supported(camera, nullptr)) {
                message("%s: the camera has no software trigger", name_.c_str());
                return 0;
            }
            triggerWanted_ = value == 1;
            return startAcquisition() ? 1 : 0;
        case Own::PixelSize: {
            const uint32_t current = arv_camera_get_pixel_format(camera, &error);
            if (error != nullptr) {
                reportFailure(error, "cannot read the pixel format");
                return 0;
            }
            uint32_t expected;
            {
                std::lock_guard<std::mutex> back(back_);
                expected = layout_.format;
            }
            if (value == bitsPerPixel_.load() && current == expected) return 1;
            // A camera whose format was changed behind the port's back gets the port's format
            // again when it has the size asked for.
            // To chooseLayout 0 means "any size"; as a property value it names none.
            const std::optional<PixelLayout> layout =
                value == 0
                    ? std::nullopt
                    : chooseLayout(offeredFormats_,
                                   value == bitsPerPixel_.load() ? expected : current, value);
            if (!layout) {
                message("%s: the camera offers no accepted pixel format of %d bits", name_.c_str(),
                        value);
                return 0;
            }
            arv_camera_stop_acquisition(camera, nullptr);
            arv_camera_set_pixel_format(camera, layout->format, &error);
            break;
        }
        case Own::Width:
        case Own::Height: {
            const char* featureName = own == Own::Width ? "Width" : "Height";
            if (!isWithinRange(arv_device_get_feature(connection_->device(), featureName),
                               featureName, value))
                return 0;
            arv_camera_stop_acquisition(camera, nullptr);
            arv_camera_set_integer(camera, featureName, value, &error);
            break;
        }
        case Own::None: {
            ArvGcNode* node = feature(name);
            if (node == nullptr || !isAccessible(node, name, true) ||
                !isWithinRange(node, name, value))
                return 0;
            undo = valueRestorer(node, name);
            if (ARV_IS_GC_INTEGER(node)) {
                arv_gc_integer_set_value(ARV_GC_INTEGER(node), value, &error);
            } else if (ARV_IS_GC_FLOAT(node)) {
                arv_gc_float_set_value(ARV_GC_FLOAT(node), value, &error);
            } else if (ARV_IS_GC_BOOLEAN(node)) {
                arv_gc_boolean_set_value(ARV_GC_BOOLEAN(node), value != 0, &error);
            } else {
                message("%s: feature \"%s\" is not an integer, float or boolean", name_.c_str(),
                        name);
                return 0;
            }
            break;
        }
        default:
            break;
    }
    const bool set = error == nullptr;
    if (!set) reportFailure(error, "cannot set \"%s\" to %d", name, value);
    // A changed size or format (also through a feature such as binning) resizes the images;
    // the acquisition stopped above starts again.
    if (lost_.load()) return 0;
    if (own != Own::None) {
        const bool adopted = adoptCameraFormat(&locks);
        if (!adopted && !lost_.load()) restoreCameraFormat();
        if (!startAcquisition() || !adopted) return 0;
    } else if (!followCameraFormat(locks, undo)) {
        return 0;
    }
    return set ? 1 : 0;
}

int Port::execCommand(const char* command, const char* parameters, char* reply, int capacity) {
    if (command == nullptr) return 0;
    const std::string arguments = parameters != nullptr ? parameters : "";
    if (equalsIgnoringCase(command, "frameinfo")) {
        char text[256];
        {
            std::lock_guard<std::mutex> front(front_);
            std::snprintf(text, sizeof text,
                          "frameId=%llu;timestamp=%llu;arrival=%llu;announced=%lld",
                          static_cast<unsigned long long>(frameId_),
                          static_cast<unsigned long long>(frameTimestamp_),
                          static_cast<unsigned long long>(frameArrival_),
                          static_cast<long long>(frameAnnounced_));
        }
        return writeReply(text, reply, capacity) ? 1 : 0;
    }
    CallLocks locks = lockForCall();
    if (!ensureConnected(locks)) return 0;
    ArvGcNode* node = feature(command);
    GError* error = nullptr;
    std::string answer;
    std::function<void()> undo;
    if (node == nullptr) {
        return 0;
    } else if (ARV_IS_GC_COMMAND(node)) {
        if (!arguments.empty()) {
            message("%s: command \"%s\" takes no parameters", name_.c_str(), command);
            return 0;
        }
        if (!isAccessible(node, command, true)) return 0;
        arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
    } else if (ARV_IS_GC_STRING(node)) {
        // Parameters "value=TEXT" write the feature; without parameters it is read. The reply is
        // the value read after a write (empty for a feature that can only be written).
        static const std::string kValue = "value=";
        const bool writing = !arguments.empty();
        if (writing && !startsWithIgnoringCase(arguments, kValue)) {
            message("%s: \"%s\" takes the parameter value=TEXT, not \"%s\"", name_.c_str(), command,
                    arguments.c_str());
            return 0;
        }
        if (!isAccessible(node, command, writing)) return 0;
        if (writing) {
            undo = valueRestorer(node, command);
            arv_gc_string_set_value(ARV_GC_STRING(node), arguments.c_str() + kValue.size(), &error);
        }
        if (error == nullptr && accessModeOf(node) != ARV_GC_ACCESS_MODE_WO) {
            const char* text = arv_gc_string_get_value(ARV_GC_STRING(node), &error);
            if (text != nullptr) answer = text;
        }
    } else {
        message("%s: feature \"%s\" is not a command or a string", name_.c_str(), command);
        return 0;
    }
    if (error != nullptr) {
        reportFailure(error, "\"%s\" failed", command);
        return 0;
    }
    // A string or command that changed the image into one the port cannot deliver is undone.
    if (!followCameraFormat(locks, undo)) return 0;
    if (!writeReply(answer, reply, capacity)) {
        message("%s: the reply of \"%s\" does not fit %d bytes", name_.c_str(), command, capacity);
        return 0;
    }
    return 1;
}

}  // namespace pralix::genicam
