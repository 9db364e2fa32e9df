#include "platform/process.h"

#include <cstdio>
#include <windows.h>

namespace fwup {

namespace {

bool usable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

} // namespace

std::string hostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

// A windowed program starts without standard streams unless its caller handed some over (a
// redirection, a pipe of a script). Streams that are missing are connected to the console of
// the program that started this one, so that a run from a console prints there; without such a
// console they go to the null device. The handles stay open for the life of the process, as
// standard streams do.
void reserveStandardStreams() {
    struct Stream {
        DWORD id;
        FILE* file;
        const char* mode;
        bool input;
    };
    const Stream streams[] = {{STD_INPUT_HANDLE, stdin, "r", true},
                              {STD_OUTPUT_HANDLE, stdout, "w", false},
                              {STD_ERROR_HANDLE, stderr, "w", false}};
    bool asked = false;
    bool attached = false;
    for (const Stream& stream : streams) {
        if (usable(GetStdHandle(stream.id))) continue;
        if (!asked) {
            attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
            asked = true;
        }
        const char* device = !attached ? "NUL" : stream.input ? "CONIN$" : "CONOUT$";
        const HANDLE opened =
            CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (opened == INVALID_HANDLE_VALUE) continue;
        SetStdHandle(stream.id, opened);
        if (std::freopen(device, stream.mode, stream.file) != nullptr && !stream.input)
            std::setvbuf(stream.file, nullptr, _IONBF, 0);
    }
}

} // namespace fwup
