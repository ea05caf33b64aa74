// Console output of the host.
#include "console.h"

namespace pralix::host {

namespace {

// The console that debugMessage writes to. Guarded by currentMutex, which is taken before a
// console's own lock.
std::mutex currentMutex;
Console* current = nullptr;

constexpr size_t kKeptMessages = 20;
constexpr size_t kKeptNotices = 100;

// Mosaicor's lines that a user must see whatever its Verbose key says: its configuration is
// not used as written (a missing or unloadable calibration, a missing prefilter, a port that is
// not open, a clamped Fifo), or a scanner has no image until it is reopened. With Verbose=0
// they read "... not used as written: ..."; with Verbose=1 Mosaicor's informational lines
// say the same.
bool isNotice(const std::string& line) {
    static const char* const kMarks[] = {" not used as written: ",
                                         ": no image until the scanner port is reopened",
                                         ": missing calibratrion ",
                                         ": missing prefilter ",
                                         ": invalid port for port ",
                                         ": invalid driver for port ",
                                         ": reset required due to camera changes"};
    for (const char* mark : kMarks)
        if (line.find(mark) != std::string::npos) return true;
    return line.find(": Fifo ") != std::string::npos &&
           line.find(" out of range 0 to ") != std::string::npos;
}
constexpr int kBarWidth = 30;

}  // namespace

Console::Console(std::ostream& out, std::ostream& err, bool progressBar, bool showDebug)
    : out_(out), err_(err), progressBar_(progressBar), showDebug_(showDebug) {
    std::lock_guard<std::mutex> hold(currentMutex);
    current = this;
}

Console::~Console() {
    std::lock_guard<std::mutex> hold(currentMutex);
    if (current == this) current = nullptr;
}

void Console::debugMessage(const char* text) {
    if (text == nullptr) return;
    std::lock_guard<std::mutex> hold(currentMutex);
    if (current != nullptr) current->keep(text);
}

void Console::keep(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::lock_guard<std::mutex> hold(mutex_);
    // Collected lines answer the host's own request (the statistics); they are not news.
    if (listener_ && !collecting_) listener_(line);
    if (collecting_) collected_.push_back(line);
    const bool notice = isNotice(line);
    if (notice && notices_.size() < kKeptNotices) notices_.push_back(line);
    if (showDebug_ || notice) {
        clearBar();
        err_ << "driver: " << line << "\n";
        err_.flush();
        drawBar();
        return;
    }
    if (collecting_) return;
    recent_.push_back(line);
    if (recent_.size() > kKeptMessages) recent_.pop_front();
}

std::vector<std::string> Console::notices() {
    std::lock_guard<std::mutex> hold(mutex_);
    return notices_;
}

void Console::setListener(std::function<void(const std::string&)> listener) {
    std::lock_guard<std::mutex> hold(mutex_);
    listener_ = std::move(listener);
}

void Console::startCollecting() {
    std::lock_guard<std::mutex> hold(mutex_);
    collecting_ = true;
    collected_.clear();
}

std::vector<std::string> Console::stopCollecting() {
    std::lock_guard<std::mutex> hold(mutex_);
    collecting_ = false;
    return std::move(collected_);
}

void Console::print(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    clearBar();
    out_ << line << "\n";
    out_.flush();
    drawBar();
}

void Console::error(const std::string& line) {
    std::lock_guard<std::mutex> hold(mutex_);
    clearBar();
    err_ << "host: " << line << "\n";
    err_.flush();
    drawBar();
}

bool Console::explainWithDriverMessages() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (recent_.empty()) return showDebug_;
    clearBar();
    err_ << "host: the driver's last messages:\n";
    for (const std::string& line : recent_) err_ << "  " << line << "\n";
    err_.flush();
    recent_.clear();
    drawBar();
    return true;
}

void Console::progress(int done, int total, int failures) {
    std::lock_guard<std::mutex> hold(mutex_);
    done_ = done;
    total_ = total;
    failures_ = failures;
    clearBar();
    drawBar();
}

void Console::finishProgress() {
    std::lock_guard<std::mutex> hold(mutex_);
    clearBar();
    total_ = 0;
}

void Console::clearBar() {
    if (!barShown_) return;
    err_ << "\r\x1b[K";
    barShown_ = false;
}

void Console::drawBar() {
    if (!progressBar_ || total_ <= 0) return;
    const int filled = static_cast<int>(static_cast<long long>(kBarWidth) * done_ / total_);
    err_ << "[" << std::string(static_cast<size_t>(filled), '#')
         << std::string(static_cast<size_t>(kBarWidth - filled), '.') << "] " << done_ << "/"
         << total_ << " images";
    if (failures_ > 0) err_ << ", " << failures_ << " failed";
    err_.flush();
    barShown_ = true;
}

}  // namespace pralix::host
