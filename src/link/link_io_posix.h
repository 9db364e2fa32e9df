#pragma once

#include "link/link_io.h"

#include <utility>

namespace fwup {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) noexcept;

private:
    int fd_ = -1;
};

// A link's descriptor and its cancel event (an eventfd, readable while set). `fd` changes only
// with both of the record's transfer locks held.
struct LinkIo::Handle {
    UniqueFd fd;
    UniqueFd cancel;
    bool exclusive = false; // `fd` is a tty in exclusive mode, ours to end before closing it
};

} // namespace fwup
