#include "app/ui/terminal/commands.h"

#include "app/startup.h"
#include "app/ui/terminal/terminal_io.h"
#include "app/update_sequence.h"
#include "driver/report_result.h"
#include "image/image_descriptor.h"
#include "job/thread_launcher.h"
#include "link/serial_port.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace fwup::terminal {

namespace {

struct PortNames {
    std::string name;
    std::string path;
};

PortNames portNames(const SerialPorts& ports, int index) {
    if (const std::shared_ptr<SerialPort> port = ports.port(index))
        return {port->portName, port->devicePath};
    return {};
}

std::string bootloaderText(unsigned version) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version / 100, version % 100);
    return text;
}

std::string majorMinor(unsigned major, unsigned minor) {
    return "V" + std::to_string(major & 0xFFFF) + "." + std::to_string(minor & 0xFFFF);
}

// A fixed text field that need not end in NUL.
std::string fieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string bootloaderRange(const ImageDescriptor& d) {
    if (d.btlMax == 0) return bootloaderText(d.btlMin) + " or later";
    return bootloaderText(d.btlMin) + " to " + bootloaderText(d.btlMax);
}

struct Verdict {
    int code; // 0, outcome::notCompatible or outcome::downgrade
    std::string word;
    std::string reason;
};

Verdict judge(const ImageDescriptor& d, int code, bool downgradeAllowed) {
    const std::string bootloader = "bootloader " + bootloaderText(d.bootloaderVersion);
    const std::string package =
        majorMinor(static_cast<std::uint16_t>(d.version), static_cast<std::uint16_t>(d.subversion));
    const std::string minimum = majorMinor(d.versionMin, d.subversionMin);
    if (code == outcome::notCompatible)
        return {code, "not compatible with the bootloader",
                "the package needs bootloader " + bootloaderRange(d) + ", the instrument has " +
                    bootloaderText(d.bootloaderVersion)};
    if (code == outcome::downgrade)
        return {code, "downgrade refused",
                "the package's " + package + " is older than the instrument's minimum " + minimum +
                    " (-DOWNGRADE would allow it)"};
    std::string reason = bootloader + " is within " + bootloaderRange(d);
    reason += downgradeAllowed
                  ? "; downgrades are allowed (-DOWNGRADE)"
                  : " and " + package + " is not older than the instrument's minimum " + minimum;
    return {code, "compatible", reason};
}

std::string versionText(int version, int subversion, int revision, int build,
                        const char (&config)[4]) {
    return formatVersion(version, subversion, revision, build, std::string_view(config, 4), 64);
}

// Ends a wait for the instrument when its time is up or the user interrupts: cancels the pending
// job again and again until the waiting side says it is done (the first cancel may come before
// the job has been requested).
class WaitLimit {
public:
    WaitLimit(TransportDriver& driver, TerminalIo& io, unsigned seconds)
        : driver_(driver), io_(io), seconds_(seconds) {}
    ~WaitLimit() { stop(); }
    WaitLimit(const WaitLimit&) = delete;
    WaitLimit& operator=(const WaitLimit&) = delete;

    bool start() {
        thread_ = launchThread({}, [this] { watch(); });
        return thread_.joinable();
    }
    void stop() {
        done_.store(true);
        io_.wake();
        if (thread_.joinable()) thread_.join();
    }
    bool interrupted() const { return interrupted_.load(); }

private:
    void watch() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
        bool ending = false;
        while (!done_.load()) {
            for (const InputEvent& event : io_.wait(100, false))
                if (event.kind == InputEvent::Kind::interrupt) interrupted_.store(true);
            if (interrupted_.load() ||
                (seconds_ > 0 && std::chrono::steady_clock::now() >= deadline))
                ending = true;
            if (ending && !done_.load()) driver_.cancelJob();
        }
    }

    TransportDriver& driver_;
    TerminalIo& io_;
    unsigned seconds_;
    std::atomic<bool> done_{false};
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

} // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int listPorts(SerialPorts& ports, bool json, TerminalIo& io) {
    ports.setEnumerated(ports.enumeratePorts());
    std::vector<PortNames> found;
    for (int i = 0; i < ports.count(); ++i)
        found.push_back(portNames(ports, i));

    std::string out;
    if (json) {
        out = "[";
        for (std::size_t i = 0; i < found.size(); ++i)
            out += std::string(i ? "," : "") + "{\"name\":" + jsonString(found[i].name) +
                   ",\"path\":" + jsonString(found[i].path) + "}";
        out += "]\n";
    } else {
        for (const PortNames& port : found) {
            std::string name = port.name;
            if (name.size() < 12) name.resize(12, ' ');
            out += name + " " + port.path + "\n";
        }
    }
    io.write(out);
    return 0;
}

int showInfo(Application& app, int index, unsigned waitSeconds, bool json, TerminalIo& io) {
    JobExchange& exchange = app.jobExchange();
    TransportDriver* driver = app.selectedDriver();
    if (!driver || exchange.startJobThread(index) != 0) {
        exchange.stopJobThread();
        const std::string problem = driver ? "the firmware package could not be loaded"
                                           : "this program has no transport for its product";
        io.write(json ? "{\"found\":false,\"error\":" + jsonString(problem) + ",\"exitCode\":1}\n"
                      : "Error: " + problem + "\n");
        return exit_code::updateFailed;
    }
    const PortNames port = portNames(app.serialPorts(), index);

    int result = outcome::failure;
    bool interrupted = false;
    {
        WaitLimit limit(*driver, io, waitSeconds);
        if (limit.start()) {
            result = exchange.waitConnected();
            limit.stop();
            interrupted = limit.interrupted();
        }
    }
    const ImageDescriptor d = app.package().currentDescriptor.get();
    const bool downgradeAllowed = app.package().downgradeAllowed.load() != 0;
    const int verdictCode = result == outcome::success ? exchange.checkCompatibility() : -1;

    // Leave the instrument as the wizard does when it closes: back in its application.
    if (driver->getLinkMode() > 0) exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();

    const std::string portJson =
        "{\"name\":" + jsonString(port.name) + ",\"path\":" + jsonString(port.path) + "}";
    if (result != outcome::success) {
        int code = exit_code::cancelled;
        std::string problem;
        if (result == outcome::communicationFault) {
            code = exit_code::communicationFault;
            problem = "communication fault while identifying the instrument";
        } else if (result == outcome::targetLocked) {
            code = exit_code::targetLocked;
            problem = "the instrument is locked";
        } else if (interrupted) {
            problem = "interrupted before the instrument answered";
        } else {
            problem = "no instrument answered within " + std::to_string(waitSeconds) + " s";
        }
        io.write(json ? "{\"port\":" + portJson + ",\"found\":false,\"error\":" +
                            jsonString(problem) + ",\"exitCode\":" + std::to_string(code) + "}\n"
                      : "Port:        " + port.name + " (" + port.path +
                            ")\nError:       " + problem + "\n");
        return code;
    }

    const Verdict verdict = judge(d, verdictCode, downgradeAllowed);
    const std::string bootloaderName = fieldText(d.targetName, sizeof d.targetName);
    const std::string target = versionText(d.targetVersion, d.targetSubversion, d.targetRevision,
                                           d.targetBuild, d.targetConfig);
    const std::string targetConfig = fieldText(d.targetConfig, sizeof d.targetConfig);
    const std::string package = versionText(d.version, d.subversion, d.revision, d.build, d.config);
    const std::string packageConfig = fieldText(d.config, sizeof d.config);
    const std::string minimum = majorMinor(d.versionMin, d.subversionMin);
    const int code = verdict.code == outcome::success         ? exit_code::updated
                     : verdict.code == outcome::notCompatible ? exit_code::notCompatible
                                                              : exit_code::downgradeRefused;

    std::string out;
    if (json) {
        out = "{\"port\":" + portJson + ",\"found\":true";
        out += ",\"bootloader\":{\"name\":" + jsonString(bootloaderName) +
               ",\"version\":" + jsonString(bootloaderText(d.bootloaderVersion)) + "}";
        out += ",\"instrument\":{\"firmware\":" + jsonString(target) +
               ",\"build\":" + std::to_string(d.targetBuild) +
               ",\"config\":" + jsonString(targetConfig) + ",\"minimum\":" + jsonString(minimum) +
               "}";
        out += ",\"package\":{\"firmware\":" + jsonString(package) +
               ",\"build\":" + std::to_string(d.build) +
               ",\"config\":" + jsonString(packageConfig) +
               ",\"bootloaderMin\":" + jsonString(bootloaderText(d.btlMin)) +
               ",\"bootloaderMax\":" + (d.btlMax ? jsonString(bootloaderText(d.btlMax)) : "null") +
               ",\"downgradeAllowed\":" + (downgradeAllowed ? "true" : "false") + "}";
        out +=
            ",\"compatible\":" + std::string(verdict.code == outcome::success ? "true" : "false");
        out += ",\"verdict\":" + jsonString(verdict.word) +
               ",\"reason\":" + jsonString(verdict.reason) +
               ",\"exitCode\":" + std::to_string(code) + "}\n";
    } else {
        out += "Port:        " + port.name + " (" + port.path + ")\n";
        out += "Bootloader:  " + bootloaderName + " (version " +
               bootloaderText(d.bootloaderVersion) + ")\n";
        out += "Instrument:  " + target + ", build " + std::to_string(d.targetBuild) +
               ", minimum " + minimum + "\n";
        out += "Package:     " + package + ", build " + std::to_string(d.build) +
               ", for bootloader " + bootloaderRange(d) + "\n";
        out += "Verdict:     " + verdict.word + "\n";
        out += "Reason:      " + verdict.reason + "\n";
    }
    io.write(out);
    return code;
}

} // namespace fwup::terminal
