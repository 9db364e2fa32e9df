#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fwup::test {

// The instrument simulator as a child process: started with the given options plus a dump and
// a summary file in a scratch directory of its own for each instrument (a first word that names
// the instrument, such as "cdc" or "hid", stays first; each group of options that "--next"
// starts is another instrument). Its first line says where the instrument is:
// "PORT <path>" for a serial line (a pty), "UMOCKDEV_DIR <dir>" for USB instruments on a testbed
// of faked devices, which a program sees when it runs with the environment of
// preloadEnvironment(). The test target defines INSTRUMENT_SIM_PATH.
class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> options);
    ~SimProcess(); // kills a simulator still running, removes the scratch directory
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The pty path to open; empty when the simulator did not start or serves USB devices.
    const std::string& port() const { return port_; }
    // The testbed of USB devices; empty when the simulator did not start or serves a pty.
    const std::string& testbed() const { return testbed_; }
    // What a program's environment needs to see the testbed's devices: umockdev's preload
    // library and the testbed's folder (and, for sanitizer builds, that the preload library may
    // come first).
    std::vector<std::string> preloadEnvironment() const;
    // Ends the simulator (SIGTERM) and waits; its exit status, or -1.
    int stop();
    // Waits for the simulator to end by itself (e.g. --exit-after-start); its exit status, or -1
    // when it does not end within `timeoutMs`.
    int wait(int timeoutMs = 30000);
    // After it has ended: an instrument's flash dump (as --dump writes it) and summary; the
    // instruments are counted in the order of their groups, from 0.
    std::vector<std::uint8_t> flash(std::size_t instrument = 0) const;
    std::string summary(std::size_t instrument = 0) const;

    // Waits for a line of the simulator's standard output after the first that begins with
    // `start` (such as "HELD" from --hold-at); false when the simulator ends or the time runs
    // out first.
    bool waitForLine(const std::string& start, int timeoutMs = 60000);

private:
    // An instrument's file in the scratch directory: `name` with its number.
    std::filesystem::path file(const std::string& name, std::size_t instrument) const;

    std::filesystem::path dir_;
    int stdout_ = -1; // our end of the simulator's standard output, read as lines are waited for
    std::string pending_; // what came of a line not yet complete
    std::string port_;
    std::string testbed_;
    int pid_ = -1;
};

} // namespace fwup::test
