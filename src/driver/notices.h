#pragma once

#include "link/link_entry.h"
#include "link/serial_port.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fwup {

// What the job thread has to tell the person at the program beside the wizard's pages: that a
// device is there but may not be opened, or that an instrument answered with values it cannot
// be updated with. Each device is mentioned once for each; the front end decides where the text
// goes (the terminal's error output, a message box).
class Notices {
public:
    using Sink = std::function<void(const std::string& text)>;
    // Several instruments are there and nothing says which one: the entries (as --list shows
    // them) for the user to choose from; the answer comes back through the driver's choose().
    using Chooser = std::function<void(const std::vector<LinkEntry>& found)>;

    void setSink(Sink sink) {
        std::lock_guard lock(mutex_);
        sink_ = std::move(sink);
    }
    void setChooser(Chooser chooser) {
        std::lock_guard lock(mutex_);
        chooser_ = std::move(chooser);
    }

    // Several instruments of the product were found with nothing to choose by.
    void severalFound(const std::vector<LinkEntry>& found) {
        Chooser chooser;
        {
            std::lock_guard lock(mutex_);
            chooser = chooser_;
        }
        if (chooser) chooser(found);
    }

    // `device` may not be opened by this user; `text` says so and how to get access.
    void accessRefused(const std::string& device, const std::string& text) {
        refused_.store(true);
        tellOnce("access " + device, text);
    }

    // `device` is held by another program (another updater, a terminal program); `text` says
    // so. The wait goes on: it may be let go.
    void inUse(const std::string& device, const std::string& text) {
        unreachable_.store(true);
        inUse_.store(true);
        tellOnce("in use " + device, text);
    }

    // The device at `device` answers as another instrument than the one this run follows (back at
    // its place, or at its port, after a restart, a replug or a hang-up): `text` says so. The run
    // waits for its own instrument, which is then unreachable, not absent.
    void otherInstrument(const std::string& device, const std::string& text) {
        unreachable_.store(true);
        other_.store(true);
        tellOnce("other " + device, text);
    }

    // The instrument at `device` is not updated: `text` says why (values it reported that
    // cannot be worked with safely).
    void unusable(const std::string& device, const std::string& text) {
        tellOnce("unusable " + device, text);
    }

    // The bootloader at `device` answers, but its firmware's data cannot be read: `text` says
    // what it said.
    void unreadable(const std::string& device, const std::string& text) {
        unreachable_.store(true);
        tellOnce("unreadable " + device, text);
    }

    // Something that is there said why it cannot be worked with: a device refused access or is
    // held by another program, or a bootloader answered whose firmware's data could not be
    // read. A wait for the instrument that runs out then is a communication fault, not an
    // absent instrument.
    bool instrumentUnreachable() const { return refused_.load() || unreachable_.load(); }
    // What the run waits for and why, while it finds no instrument to talk to ("/dev/ttyS7 does
    // not exist; waiting for it to appear", "no instrument matches sn:X; present: ..."): said
    // when it changes (the bus changed). `cause` is the short form a wait given up names.
    void waitingFor(const std::string& text, const std::string& cause) {
        Sink sink;
        {
            std::lock_guard lock(mutex_);
            waitCause_ = cause;
            if (text == waitText_) return;
            waitText_ = text;
            sink = sink_;
        }
        if (sink && !text.empty()) sink(text);
    }
    // Why the run last waited, for a wait given up; "" when it never did.
    std::string waitCause() const {
        std::lock_guard lock(mutex_);
        return waitCause_;
    }

    // True once any device has refused access during this run.
    bool accessWasRefused() const { return refused_.load(); }
    // True once another program (or another run) held the instrument this run wanted.
    bool inUseSeen() const { return inUse_.load(); }
    // True once a device answered as another instrument than the one this run follows.
    bool otherInstrumentSeen() const { return other_.load(); }

    // What opening `device` (a device of the USB ids `usb`) gave, when it is worth telling: a
    // refused access or another program's claim. Anything else says nothing.
    void opened(const std::string& device, UsbIds usb, OpenResult result);

private:
    void tellOnce(const std::string& key, const std::string& text) {
        Sink sink;
        {
            std::lock_guard lock(mutex_);
            if (!told_.insert(key).second) return;
            sink = sink_;
        }
        if (sink) sink(text);
    }

    mutable std::mutex mutex_;
    Sink sink_;
    std::string waitText_;  // guarded by mutex_
    std::string waitCause_; // guarded by mutex_
    Chooser chooser_;
    std::set<std::string> told_;
    std::atomic<bool> refused_{false};
    std::atomic<bool> unreachable_{false};
    std::atomic<bool> inUse_{false};
    std::atomic<bool> other_{false};
};

// What the user is told when `devicePath` is there but may not be opened: which device, and
// how to get access. An LMR instrument (USB vendor `usb`) is reached through the package's udev
// rule; any other port through the group that owns it.
std::string accessRefusedText(const std::string& devicePath, UsbIds usb);

} // namespace fwup
