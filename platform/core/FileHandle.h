// An open descriptor of a FileIo that closes through the same FileIo when it goes, so that every
// way out of the code that opened a file closes it, a failure thrown half-way included.
#pragma once

#include "platform/core/FileIo.h"

#include <utility>

namespace kp {

class FileHandle {
public:
    FileHandle() = default;
    // Takes `fd` (which may be -1, a failed open) as returned by io.open.
    FileHandle(FileIo &io, int fd) : io_(&io), fd_(fd) {}
    ~FileHandle() { close(); }
    FileHandle(FileHandle &&other) noexcept : io_(other.io_), fd_(std::exchange(other.fd_, -1)) {}
    FileHandle &operator=(FileHandle &&other) noexcept {
        if (this != &other) {
            close();
            io_ = other.io_;
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    FileIo &io() const { return *io_; }

    // Closes now and returns what the close returned: a writer must learn whether its data
    // reached the file (-1, errno set). Closing a handle that holds nothing returns 0. The
    // descriptor is let go either way.
    int close() {
        if (fd_ < 0) return 0;
        return io_->close(std::exchange(fd_, -1));
    }

private:
    FileIo *io_ = nullptr;
    int fd_ = -1;
};

} // namespace kp
