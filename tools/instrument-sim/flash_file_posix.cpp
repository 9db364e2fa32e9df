/*
 * Mirrors the flash model in a file. startFlash either installs the application into an erased
 * flash and writes that image whole under the path, or restores the flash from an existing file.
 * It then opens the file read-write and hands it to a FlashFile. The FlashFile registers itself
 * with the flash through keepIn so that store receives changes, and deregisters in its destructor.
 * Because it holds a reference to the flash, it must not outlive it.
 */
#include "instrument-sim/flash_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fwup::sim {

namespace {

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool writeAt(int fd, std::span<const std::uint8_t> bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        // pwrite may write less than asked, so the offset advances with the data. A zero-byte
        // write counts as failure so the loop cannot spin forever.
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

// Writes `image` to a file of its own first and then gives it the name, so that the name never
// stands for a file that holds only part of a flash.
std::string createWhole(const std::string& path, std::span<const std::uint8_t> image) {
    // The same .new name is used each time, so a file left over from an earlier run is truncated.
    const std::string fresh = path + ".new";
    FileDescriptor file(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) return systemError("cannot create " + fresh);
    if (!writeAt(file.get(), image, 0)) return systemError("cannot write " + fresh);
    // rename replaces the path in one step, so the name holds either the old file or the whole
    // image.
    if (::rename(fresh.c_str(), path.c_str()) != 0) return systemError("cannot rename " + fresh);
    return {};
}

} // namespace

FlashFile::FlashFile(FlashModel& flash, FileDescriptor file, std::string path)
    : flash_(flash), file_(std::move(file)), path_(std::move(path)) {
    flash_.keepIn(this);
}

FlashFile::~FlashFile() {
    flash_.keepIn(nullptr);
}

void FlashFile::store(std::size_t offset, std::span<const std::uint8_t> bytes) {
    // Only the first failure is recorded and printed. Later failures stay silent, and later
    // successes do not clear error_.
    if (writeAt(file_.get(), bytes, static_cast<off_t>(offset)) || !error_.empty()) return;
    error_ = systemError("cannot write " + path_);
    std::fprintf(stderr, "instrument-sim: %s\n", error_.c_str());
}

std::string startFlash(FlashModel& flash, const std::string& path,
                       const std::function<std::string(FlashModel&)>& install,
                       std::unique_ptr<FlashFile>& kept) {
    struct stat info {};
    // A path that cannot be stat'ed, for any reason, is treated as absent and gets a fresh
    // install.
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        if (std::string error = install(flash); !error.empty()) return error;
        if (path.empty()) return {};
        if (std::string error = createWhole(path, flash.dump()); !error.empty()) return error;
    } else {
        // A file that cannot be opened yields an empty image.
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        if (!flash.restore(image))
            return path + " holds " + std::to_string(image.size()) +
                   " bytes, not a flash of this instrument (" + std::to_string(flash.dumpSize()) +
                   " bytes)";
    }
    // Reopened by path even after createWhole, whose descriptor closed at the end of its scope.
    FileDescriptor file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!file) return systemError("cannot open " + path);
    // On success, kept owns the file and the flash's changes are written through it from now on.
    kept.reset(new FlashFile(flash, std::move(file), path));
    return {};
}

} // namespace fwup::sim
