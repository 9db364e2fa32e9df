#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace fwup {

// An instrument taken by one run of one program: held from the run's first claim of the
// instrument until the run ends, across the instrument's restarts (when its device is let go
// and found again), so that no other updater, in this process or another, starts on it
// meanwhile. It ends with its holder, and with the process. A file lock in the user's runtime
// directory ($XDG_RUNTIME_DIR; else /run/lock, else /tmp) on Linux, a named object on Windows.
class InstrumentLock {
public:
    virtual ~InstrumentLock() = default;
};

// Takes the lock named by `identity` (the instrument's place and serial number, or its port);
// none when another holder has it.
std::unique_ptr<InstrumentLock> takeInstrumentLock(std::string_view identity);

// The lock's name for `identity`: the characters a file or object name takes, others as "_".
std::string instrumentLockName(std::string_view identity);

} // namespace fwup
