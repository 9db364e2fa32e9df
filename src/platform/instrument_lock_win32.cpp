#include "platform/instrument_lock.h"

#include <windows.h>

namespace fwup {

namespace {

// The lock is the named object itself: it exists while a handle to it is open.
class NamedLock final : public InstrumentLock {
public:
    explicit NamedLock(HANDLE handle) : handle_(handle) {}
    ~NamedLock() override { CloseHandle(handle_); }

private:
    HANDLE handle_;
};

} // namespace

std::unique_ptr<InstrumentLock> takeInstrumentLock(std::string_view identity) {
    const std::string name = "Global\\" + instrumentLockName(identity);
    HANDLE handle = CreateMutexA(nullptr, FALSE, name.c_str());
    if (handle == nullptr) {
        // Another holder may have made it so that this user may not open it: in use. Anything
        // else protects nothing, but must not stop the update.
        return GetLastError() == ERROR_ACCESS_DENIED ? nullptr : std::make_unique<InstrumentLock>();
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<NamedLock>(handle);
}

} // namespace fwup
