#pragma once

#include "link/link_io.h"

#include <utility>
#include <windows.h>

namespace fwup {

// Owns one kernel handle (a file, an event). Both "no handle" values of the API count as none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) { reset(handle); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(HANDLE handle = nullptr) noexcept {
        if (handle_) CloseHandle(handle_);
        handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE handle_ = nullptr;
};

// A link's handle, opened for overlapped I/O, with the events of its transfers: one completion
// event each for the read and the write (manual reset, created signalled) and the cancel event
// (manual reset, created not signalled). `file` changes only with both transfer locks held.
struct LinkIo::Handle {
    UniqueHandle file;
    UniqueHandle cancel;
    UniqueHandle readDone;
    UniqueHandle writeDone;
};

} // namespace fwup
