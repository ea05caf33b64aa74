// Teardown of Aravis objects on threads of their own.
#include "background_teardown.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pralix::genicam {

namespace {

struct Teardown {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
};

// The teardown threads not joined yet. Lives as long as the process, as its threads may.
struct Teardowns {
    std::mutex mutex;  // guards list; a leaf lock
    std::vector<Teardown> list;
};

Teardowns& teardowns() {
    static Teardowns* instance = new Teardowns;
    return *instance;
}

}  // namespace

void joinFinishedTeardowns() {
    std::vector<Teardown> finished;
    {
        std::lock_guard<std::mutex> hold(teardowns().mutex);
        auto& list = teardowns().list;
        for (auto it = list.begin(); it != list.end();) {
            if (it->finished->load()) {
                finished.push_back(std::move(*it));
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
    // A finished thread has only its return left: these joins do not wait.
    for (Teardown& teardown : finished) teardown.thread.join();
}

std::future<void> runInBackground(std::function<void()> work) {
    joinFinishedTeardowns();
    auto promise = std::make_shared<std::promise<void>>();
    std::future<void> done = promise->get_future();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto run = [promise, finished](std::function<void()>& job) {
        job();
        job = nullptr;  // frees what the work holds before it counts as done
        // Finished before done: whoever saw the future ready can join the thread at once.
        finished->store(true);
        promise->set_value();
    };
    try {
        std::thread thread([run, job = work]() mutable { run(job); });
        std::lock_guard<std::mutex> hold(teardowns().mutex);
        teardowns().list.push_back({std::move(thread), finished});
    } catch (const std::system_error&) {
        run(work);
    }
    return done;
}

}  // namespace pralix::genicam
