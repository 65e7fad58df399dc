// File operations that fail on cue, over the one file seam (platform/core/FileIo.h): the Nth
// operation (counted from 1 after reset()) fails once, or it and every later one fails, or the
// process dies there as in a crash. Used by the tests of every layer that writes files.
#pragma once

#include "platform/core/FileIo.h"

#include <cerrno>
#include <functional>
#include <unistd.h>

class FaultyIo : public kp::FileIo {
public:
    enum Mode { Once, FromThenOn, Crash };

    void reset() { ops = 0; }
    void failAt(int n, Mode m = Once, int error = EIO) {
        reset();
        target = n;
        mode = m;
        err = error;
        failedOnce = false;
    }
    void never() { target = 0; }
    // Whether an operation was made to fail since failAt().
    bool failed() const { return failedOnce; }

    int ops = 0;
    int opens = 0; // every open, failing or not
    // Called with the name of the operation; returning an errno makes it fail.
    std::function<int(const char *op, const char *path)> onOp;

    int open(const char *path, int flags, int m) override {
        ++opens;
        return fault("open", path) ? -1 : FileIo::open(path, flags, m);
    }
    ssize_t read(int fd, void *buf, size_t n) override {
        return fault("read") ? -1 : FileIo::read(fd, buf, n);
    }
    ssize_t write(int fd, const void *buf, size_t n) override {
        if (fault("write")) {
            // A disk that fills up takes part of the data first.
            const int e = errno;
            FileIo::write(fd, buf, n / 2);
            errno = e;
            return -1;
        }
        return FileIo::write(fd, buf, n);
    }
    ssize_t pread(int fd, void *buf, size_t n, off_t at) override {
        return fault("pread") ? -1 : FileIo::pread(fd, buf, n, at);
    }
    ssize_t pwrite(int fd, const void *buf, size_t n, off_t at) override {
        return fault("pwrite") ? -1 : FileIo::pwrite(fd, buf, n, at);
    }
    int fstat(int fd, struct stat *st) override {
        return fault("fstat") ? -1 : FileIo::fstat(fd, st);
    }
    int stat(const char *path, struct stat *st) override {
        return fault("stat", path) ? -1 : FileIo::stat(path, st);
    }
    int fchmod(int fd, mode_t m) override { return fault("fchmod") ? -1 : FileIo::fchmod(fd, m); }
    int fchown(int fd, uid_t u, gid_t g) override {
        return fault("fchown") ? -1 : FileIo::fchown(fd, u, g);
    }
    int fsync(int fd) override { return fault("fsync") ? -1 : FileIo::fsync(fd); }
    int close(int fd) override {
        // The descriptor is gone either way, as with a real close that reports an error.
        const bool f = fault("close");
        const int e = errno;
        const int rc = FileIo::close(fd);
        if (f) errno = e;
        return f ? -1 : rc;
    }
    int rename(const char *from, const char *to, bool noReplace) override {
        return fault("rename", to) ? -1 : FileIo::rename(from, to, noReplace);
    }
    int unlink(const char *path) override {
        return fault("unlink", path) ? -1 : FileIo::unlink(path);
    }
    int link(const char *from, const char *to) override {
        return fault("link", to) ? -1 : FileIo::link(from, to);
    }

private:
    bool fault(const char *op, const char *path = "") {
        ++ops;
        if (onOp) {
            if (int e = onOp(op, path)) {
                errno = e;
                return true;
            }
        }
        if (target == 0) return false;
        if (ops == target || (mode == FromThenOn && ops > target)) {
            if (mode == Crash) _exit(0);
            errno = err;
            failedOnce = true;
            return true;
        }
        return false;
    }

    int target = 0;
    Mode mode = Once;
    int err = EIO;
    bool failedOnce = false;
};
