#pragma once

#include "driver/link_entry.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fwup {

class Application;
class TransportDriver;

namespace terminal {

class TerminalIo;

// One device as --list writes it: "name path [vendor:product] [usb:LOCATION] [sn:SERIAL]
// [details]", without its line end; what the device itself reports is shown printable only.
std::string linkLine(const LinkEntry& link);

// --list: lists the devices the driver could talk through (ports added by path first) and writes
// one linkLine per device ("no instruments found" on standard error when there is none), or a
// JSON array of objects with "name", "path", "vendorId" and "productId" (four hex digits, null
// where the device has none), "location" and "serial" (null where there is none) and "details".
// Returns 0.
int listLinks(TransportDriver* driver, bool json, TerminalIo& io);

// Several instruments of the product were found and nothing said which one to take: a run that
// answers by itself (--yes, --info) refuses, with the list, rather than take one.
class SeveralInstruments {
public:
    // The job thread found them (any thread).
    void found(const std::vector<LinkEntry>& entries);
    bool seen() const { return seen_.load(); }
    // What the refusal says: the rule and the instruments, one linkLine each.
    std::string refusal() const;

private:
    mutable std::mutex mutex_;
    std::vector<LinkEntry> entries_; // guarded by mutex_
    std::atomic<bool> seen_{false};
};

// --info: starts the driver's job thread, waits for the instrument to be identified (at most
// `waitSeconds`, 0: no limit; an interrupt, or several instruments found, ends the wait), then
// writes the
// bootloader, the instrument's and the package's versions and the compatibility verdict with its
// reason. Nothing is erased or written; as when the wizard closes, the instrument is sent back
// to its application when its bootloader was reached. An instrument found running its
// application is not switched: what it answered and the package's versions are written, with no
// verdict (exit code 0). Returns the exit code: 0 the package fits (or no verdict was asked of
// a running application), 4 not compatible with the bootloader, 5 downgrade refused, 6 no
// instrument (or interrupted), 1 when the job thread could not start (no package), 2 or 3 for a
// communication fault (also: several instruments and nothing to choose by) or a locked
// instrument.
int showInfo(Application& app, unsigned waitSeconds, bool json, TerminalIo& io,
             const SeveralInstruments& several);

} // namespace terminal
} // namespace fwup
