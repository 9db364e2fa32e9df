/*
 * Appends records to a file opened with O_APPEND, so each write lands at the end as one piece even
 * while other processes append. openRecordFile opens or creates the file with mode 0644 and hands
 * the descriptor to PosixRecordFile, which owns it and closes it when destroyed.
 */
#include "platform/record_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fwup {

namespace {

class PosixRecordFile final : public RecordFile {
public:
    explicit PosixRecordFile(int fd) : fd_(fd) {}
    ~PosixRecordFile() override { ::close(fd_); }

    bool append(std::string_view record) override {
        // O_APPEND: the kernel puts each write at the end as one piece, whoever else appends.
        ssize_t n = 0;
        do
            n = ::write(fd_, record.data(), record.size());
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(record.size())) return true;
        // A short write (n above 0 but below the size) leaves part of a record; one line end is
        // written after it. A failed write (n below 0) or an empty one adds nothing.
        if (n > 0) {
            ssize_t ended = 0;
            do
                ended = ::write(fd_, "\n", 1);
            while (ended < 0 && errno == EINTR);
        }
        return false;
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<RecordFile> openRecordFile(const std::string& path, std::string& problem) {
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem = "cannot open " + path + " for appending: " + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<PosixRecordFile>(fd);
}

} // namespace fwup
