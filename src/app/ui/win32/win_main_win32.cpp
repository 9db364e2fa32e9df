// The program entry on Windows: a windowed program. The common controls are made ready for the
// wizard's progress bar; the command line is read as one text, as the system hands it over.
#include "app/program.h"
#include "app/ui/win32/win32_api.h"
#include "platform/text.h"

#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    InitCommonControls();
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return fwup::runProgram(std::string(path, length < MAX_PATH ? length : 0),
                            fwup::commandWords(GetCommandLineA()));
}
