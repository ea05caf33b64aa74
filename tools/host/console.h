// The host's console: messages, the driver's debug messages and the progress bar.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "camera_driver.h"

namespace pralix::host {

// Writes the host's own lines to out, errors and debug messages to err, and a progress bar on
// err when it is a terminal. Thread-safe (driver threads send debug messages): one lock guards
// the streams and the state below.
class Console {
public:
    Console(std::ostream& out, std::ostream& err, bool progressBar, bool showDebug);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The debug-message procedure given to initialize; lines go to the console that is current.
    static void debugMessage(const char* text);

    void print(const std::string& line);  // a line on out
    void error(const std::string& line);  // "host: " and the line on err

    // Prints the driver messages kept since the last call (when they were not shown already),
    // to explain a failure. False when there was none to print.
    bool explainWithDriverMessages();

    // From startCollecting to stopCollecting the driver's messages are collected (and still
    // shown with --debug) instead of being kept for explainWithDriverMessages; stopCollecting
    // returns them, without their line feeds.
    void startCollecting();
    std::vector<std::string> stopCollecting();

    // Every driver message, except those collected (see startCollecting), also goes to
    // listener (called with the console's lock held: it must not call the console). An empty
    // function removes it.
    void setListener(std::function<void(const std::string&)> listener);

    // The driver's notices so far: lines that say the configuration is not used as written or
    // that a scanner has no image until it is reopened. They are shown on err as they arrive,
    // with or without --debug, and the summary repeats them.
    std::vector<std::string> notices();

    // Draws the bar for done of total images; finishProgress ends it with a line feed.
    void progress(int done, int total, int failures);
    void finishProgress();

private:
    void clearBar();  // with mutex_ held
    void drawBar();   // with mutex_ held
    void keep(const std::string& line);

    std::mutex mutex_;
    std::ostream& out_;
    std::ostream& err_;
    const bool progressBar_;
    const bool showDebug_;
    bool barShown_ = false;
    int done_ = 0;
    int total_ = 0;
    int failures_ = 0;
    std::deque<std::string> recent_;  // the last driver messages
    bool collecting_ = false;
    std::vector<std::string> collected_;
    std::vector<std::string> notices_;
    std::function<void(const std::string&)> listener_;
};

}  // namespace pralix::host
