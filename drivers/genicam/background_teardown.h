// Teardown of a camera's Aravis objects on threads of their own, so that a camera that stopped
// answering never holds up the host's thread.
#pragma once

#include <functional>
#include <future>

namespace pralix::genicam {

// Runs work on a new thread and returns at once; the future is ready once work has returned and
// the thread's copy of it is freed (what must be freed there, work frees itself). Work must not
// throw. When no thread can be started, work runs on the calling thread. Thread-safe.
//
// Aravis gives up on a camera that does not answer only after its timeouts and retries (seconds
// per exchange, more than ten seconds for the teardown of a connection), so a thread may still
// run after the host's finalize: the threads live as long as their work, and each is joined by a
// later call of runInBackground or joinFinishedTeardowns once it has finished.
std::future<void> runInBackground(std::function<void()> work);

// Joins the threads of runInBackground whose work has finished. Thread-safe.
void joinFinishedTeardowns();

}  // namespace pralix::genicam
