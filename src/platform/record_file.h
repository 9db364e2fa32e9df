#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace fwup {

// A file that records are appended to, one whole record per write: several programs may append
// to the same file at once, and a program that dies leaves no half record behind. Each platform
// provides it (record_file_<os>.cpp).
class RecordFile {
public:
    virtual ~RecordFile() = default;
    // Appends `record` (a whole line, its line end included) with one write; false when it could
    // not be written whole. Such a record is lost: it is not tried again (the next write could
    // put it into the middle of another program's), and a part of it that was written (the disk
    // ran full) is ended with a line end, so the next record starts a line of its own.
    virtual bool append(std::string_view record) = 0;
};

// Opens `path` for appending, creating it where it does not exist; none, with `problem` saying
// why, when that fails.
std::unique_ptr<RecordFile> openRecordFile(const std::string& path, std::string& problem);

} // namespace fwup
