#pragma once

// The Windows API for the windows: windows.h has to come before the common controls' header.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
