/*
 * Appends records through a handle opened with FILE_APPEND_DATA as its only access right, so every
 * WriteFile goes to the end of the file. openRecordFile opens the file, creating it when it is
 * missing (OPEN_ALWAYS), and hands the handle to Win32RecordFile, which owns it and closes it when
 * destroyed. Other handles may read and write the same file at the same time.
 */
#include "platform/record_file.h"

#include <string>
#include <windows.h>

namespace fwup {

namespace {

class Win32RecordFile final : public RecordFile {
public:
    explicit Win32RecordFile(HANDLE file) : file_(file) {}
    ~Win32RecordFile() override { CloseHandle(file_); }

    bool append(std::string_view record) override {
        // FILE_APPEND_DATA alone: the system puts each write at the end as one piece.
        DWORD written = 0;
        const bool whole = WriteFile(file_, record.data(), static_cast<DWORD>(record.size()),
                                     &written, nullptr) != FALSE &&
                           written == record.size();
        // A failed call that still wrote some bytes, or a write that came up short, is followed by
        // one line end; the result stays false either way.
        if (!whole && written > 0) {
            DWORD ended = 0;
            WriteFile(file_, "\n", 1, &ended, nullptr);
        }
        return whole;
    }

private:
    HANDLE file_;
};

} // namespace

std::unique_ptr<RecordFile> openRecordFile(const std::string& path, std::string& problem) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // The number from GetLastError is reported as it is, with no message text.
        problem =
            "cannot open " + path + " for appending (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    return std::make_unique<Win32RecordFile>(file);
}

} // namespace fwup
