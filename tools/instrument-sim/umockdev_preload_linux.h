#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace fwup::sim {

// A program sees a testbed's devices only through umockdev's preload library, and so does
// umockdev's own udev event sender, which looks a testbed's device up with libudev: such a program
// starts itself again with the library when it was not started so. Returns only when the library
// is there; false (after saying why) when starting again failed.
inline bool withUmockdevPreload(char** argv) {
    constexpr const char* preload = "libumockdev-preload.so.0";
    const char* loaded = std::getenv("LD_PRELOAD");
    if (loaded != nullptr && std::strstr(loaded, preload) != nullptr) return true;
    setenv("LD_PRELOAD", preload, 1);
    execv("/proc/self/exe", argv);
    std::perror("cannot start again with umockdev's preload library");
    return false;
}

} // namespace fwup::sim
