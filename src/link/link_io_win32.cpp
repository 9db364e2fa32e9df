// The transfers of every link on Windows: overlapped ReadFile/WriteFile, each waiting on its
// completion event together with the link's cancel event, in slices of at most a second.
#include "link/link_io_win32.h"

#include "link/link_io_detail.h"

#include <algorithm>
#include <atomic>

namespace fwup {

namespace {

// Longest single wait: between two waits the device's presence is tested.
constexpr DWORD waitSliceMs = 1000;

UniqueHandle makeEvent(bool signalled) {
    return UniqueHandle(CreateEventA(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

enum class Direction { read, write };

// One overlapped transfer of up to `length` bytes and the wait for it. The wait ends when the
// transfer completes; the cancel event, a time that ran out (never for `forever`) or a device
// that has gone cancel it first, and the wait goes on until the cancelled transfer has completed.
// Returns the bytes moved.
template <typename Present>
DWORD transfer(LinkIo::Handle& handle, Direction direction, std::uint8_t* buffer, DWORD length,
               std::uint32_t timeoutMs, Present present, std::atomic<bool>& gone) {
    HANDLE done = direction == Direction::read ? handle.readDone.get() : handle.writeDone.get();
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    const DWORD start = GetTickCount();
    const BOOL finished = direction == Direction::read
                              ? ReadFile(handle.file.get(), buffer, length, nullptr, &overlapped)
                              : WriteFile(handle.file.get(), buffer, length, nullptr, &overlapped);
    if (!finished && GetLastError() != ERROR_IO_PENDING) {
        gone.store(true, std::memory_order_release); // the device does not take transfers
        return 0;
    }

    const HANDLE events[2] = {done, handle.cancel.get()};
    bool cancelled = false;
    const auto cancel = [&] {
        CancelIoEx(handle.file.get(), &overlapped);
        cancelled = true;
    };
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        DWORD slice = waitSliceMs;
        if (timeoutMs != LinkIo::forever && !cancelled)
            slice = std::min<DWORD>(slice, elapsed >= timeoutMs ? 0 : timeoutMs - elapsed);
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, slice);
        if (woke == WAIT_OBJECT_0 + 1) {
            // The transfer that notices the cancel event is the one that gives up.
            ResetEvent(handle.cancel.get());
            cancel();
        } else if (woke == WAIT_TIMEOUT) {
            if (cancelled) continue;
            if (timeoutMs != LinkIo::forever && GetTickCount() - start >= timeoutMs)
                cancel();
            else if (!present()) {
                gone.store(true, std::memory_order_release);
                cancel();
            }
        } else {
            break;
        }
    }
    DWORD moved = 0;
    GetOverlappedResult(handle.file.get(), &overlapped, &moved, FALSE);
    return moved;
}

} // namespace

namespace link_detail {

void signalCancel(LinkIo::Handle& handle) noexcept {
    SetEvent(handle.cancel.get());
}

void resetCancel(LinkIo::Handle& handle) noexcept {
    ResetEvent(handle.cancel.get());
}

void closeHandle(LinkIo::Handle& handle) noexcept {
    handle.file.reset();
}

bool hasDevice(const LinkIo::Handle& handle) noexcept {
    return static_cast<bool>(handle.file);
}

} // namespace link_detail

std::string accessAdvice(const std::string&, UsbIds) {
    return "close the program that holds it open (a port serves one program at a time)";
}

LinkIo::LinkIo() : handle_(std::make_unique<Handle>()) {
    handle_->cancel = makeEvent(false);
    handle_->readDone = makeEvent(true);
    handle_->writeDone = makeEvent(true);
}

LinkIo::~LinkIo() = default;

bool LinkIo::valid() const {
    return handle_->cancel && handle_->readDone && handle_->writeDone;
}

OpenResult link_detail::openDevice(LinkIo::Handle& handle, const std::string& path) {
    // Not shared: the device is this program's while the handle is open.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_NAME:
            return OpenResult::notFound;
        case ERROR_SHARING_VIOLATION:
            return OpenResult::inUse;
        case ERROR_ACCESS_DENIED: // a COM port that another program has open says this
            return OpenResult::accessDenied;
        default:
            return OpenResult::failed;
        }
    }
    handle.file.reset(file);
    return OpenResult::opened;
}

std::uint32_t LinkIo::write(const std::uint8_t* buffer, std::uint32_t length,
                            std::uint32_t timeoutMs) {
    const std::unique_lock lock = lockTransfer(writeLock_, buffer, length, timeoutMs);
    if (!lock.owns_lock()) return 0;
    // WriteFile takes no const buffer, but only reads it.
    const DWORD sent = transfer(
        *handle_, Direction::write, const_cast<std::uint8_t*>(buffer), length, timeoutMs,
        [this] { return present(); }, hungUp_);
    return sent >= length ? length : 0;
}

std::uint32_t LinkIo::read(std::uint8_t* buffer, std::uint32_t length, std::uint32_t timeoutMs,
                           std::uint32_t* received) {
    if (received) *received = 0;
    const std::unique_lock lock = lockTransfer(readLock_, buffer, length, timeoutMs);
    if (!lock.owns_lock()) return 0;
    // The line's time-outs let a read complete only once all of it has arrived.
    const DWORD got = transfer(
        *handle_, Direction::read, buffer, length, timeoutMs, [this] { return present(); },
        hungUp_);
    if (received) *received = std::min<DWORD>(got, length);
    return got >= length ? length : 0;
}

std::uint32_t LinkIo::readOne(std::uint8_t* buffer, std::uint32_t capacity,
                              std::uint32_t timeoutMs) {
    const std::unique_lock lock = lockTransfer(readLock_, buffer, capacity, timeoutMs);
    if (!lock.owns_lock()) return 0;
    return transfer(
        *handle_, Direction::read, buffer, capacity, timeoutMs, [this] { return present(); },
        hungUp_);
}

} // namespace fwup
