// Child processes on fork and exec, tied to their parent thread with PR_SET_PDEATHSIG.
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace pralix {

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments,
                                                  std::string* error,
                                                  const std::string& outputFile) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<ChildProcess> {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    if (arguments.empty()) return fail("no program given");
    // Everything the child needs is prepared before fork: after it, only async-signal-safe
    // calls are allowed (the parent may have other threads).
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const char* output = outputFile.empty() ? "/dev/null" : outputFile.c_str();
    const int outputFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    // The exec error travels back through a pipe that closes on a successful exec.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int code = errno;
        close(report[0]);
        close(report[1]);
        return fail(std::string("fork: ") + std::strerror(code));
    }
    if (pid == 0) {
        close(report[0]);
        int code = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) code = errno;
        // The parent may have ended before the line above took effect.
        if (code == 0 && getppid() != parent) _exit(127);
        const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int out = open(output, outputFlags, 0644);
        if (code == 0 && (input < 0 || out < 0)) code = errno;
        if (code == 0 && (dup2(input, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)) code = errno;
        if (code == 0) {
            execvp(argv[0], argv.data());
            code = errno;
        }
        ssize_t ignored = write(report[1], &code, sizeof code);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int code = 0;
    ssize_t n;
    do {
        n = read(report[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {
        int ignored;
        waitpid(pid, &ignored, 0);
        return fail(arguments[0] + ": " + std::strerror(code));
    }
    return std::unique_ptr<ChildProcess>(new ChildProcess(pid));
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::reap(bool wait) {
    if (status_) return true;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(id_, &status, wait ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == id_) {
        status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        return true;
    }
    if (r < 0) status_ = -1;  // not our child any more: nothing left to wait for
    return r < 0;
}

bool ChildProcess::isRunning() { return !reap(false); }

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!reap(false)) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void ChildProcess::kill() {
    if (status_) return;
    ::kill(id_, SIGKILL);
    reap(true);
}

}  // namespace pralix
