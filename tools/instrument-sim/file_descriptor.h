/*
 * Move-only owner of one POSIX descriptor, closing it on destruction or reset. A move leaves the
 * source at -1 so that only one owner ever closes it.
 */
#pragma once

#include <utility>

namespace fwup::sim {

// Owns one POSIX file descriptor; -1 is "none".
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Self-move does nothing; without this check, reset would close the very descriptor being
        // kept.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

} // namespace fwup::sim
