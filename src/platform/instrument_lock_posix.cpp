#include "platform/instrument_lock.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwup {

namespace {

class FileLock final : public InstrumentLock {
public:
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() override { ::close(fd_); } // lets the lock go

private:
    int fd_;
};

// The user's runtime directory, where the session has one; else the system's lock directory.
std::string lockDirectory() {
    for (const char* dir :
         {static_cast<const char*>(std::getenv("XDG_RUNTIME_DIR")), "/run/lock", "/tmp"})
        if (dir && *dir && ::access(dir, W_OK | X_OK) == 0) return dir;
    return ".";
}

} // namespace

std::unique_ptr<InstrumentLock> takeInstrumentLock(std::string_view identity) {
    const std::string path = lockDirectory() + "/" + instrumentLockName(identity) + ".lock";
    // Made readable and writable for everybody, whatever the umask: another user's updater must
    // be able to take the same lock. The file itself is never written.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
        (void)::fchmod(fd, 0666);
    else
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); // another user's file
    // A lock file that cannot be had at all protects nothing, but must not stop the update: the
    // device's own claim still holds it.
    if (fd < 0) return std::make_unique<InstrumentLock>();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileLock>(fd);
}

} // namespace fwup
