// Replacing a file by renaming a complete temporary file over it (rename is atomic on POSIX).
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace pralix {

namespace {

std::string reason(int error) { return std::strerror(error); }

// Writes everything, retrying after signals and short writes.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

}  // namespace

std::string writeFileReplacing(const std::string& path, const void* data, size_t size) {
    struct stat old {};
    const bool exists = ::stat(path.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode)) return "it is a folder";
        // Root may write anything; a file without any write permission is still meant read-only.
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
            return "it is read-only";
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name no other writer uses: this process's id and a counter; O_EXCL makes sure.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return reason(errno);
    }
    if (fd < 0) return "no free name for a temporary file";
    bool done = writeAll(fd, static_cast<const char*>(data), size);
    int error = errno;
    if (done && exists && ::fchmod(fd, old.st_mode & 07777) != 0) {
        done = false;
        error = errno;
    }
    if (done && ::fsync(fd) != 0) {
        done = false;
        error = errno;
    }
    if (::close(fd) != 0 && done) {
        done = false;
        error = errno;
    }
    if (done && ::rename(temporary.c_str(), path.c_str()) != 0) {
        done = false;
        error = errno;
    }
    if (!done) {
        ::unlink(temporary.c_str());
        return reason(error);
    }
    return {};
}

}  // namespace pralix
