#include "app/ui/terminal/commands.h"

#include "app/ui/terminal/json_line.h"
#include "app/ui/terminal/terminal_io.h"
#include "app/update_engine.h"
#include "app/update_sequence.h"
#include "driver/report_result.h"
#include "family/device_family.h"
#include "image/image_descriptor.h"
#include "job/thread_launcher.h"
#include "platform/text.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace fwup::terminal {

std::string bootloaderText(const TransportDriver& driver, unsigned version) {
    const DeviceFamily* family = driver.selectedFamily();
    return family ? family->bootloaderText(version) : DeviceFamily::defaultBootloaderText(version);
}

namespace {

using Json = nlohmann::json;

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

Json linkJson(const LinkEntry& link) {
    const DeviceIdentity& device = link.device;
    const bool usb = device.usb.vendorId != 0 || device.usb.productId != 0;
    const auto orNull = [](const std::string& text) {
        return text.empty() ? Json(nullptr) : Json(text);
    };
    Json out = {{"name", link.name}, {"path", device.path}};
    out["vendorId"] = usb ? Json(hex4(device.usb.vendorId)) : Json(nullptr);
    out["productId"] = usb ? Json(hex4(device.usb.productId)) : Json(nullptr);
    out["location"] = orNull(device.location);
    out["serial"] = orNull(device.serial);
    out["details"] = link.details;
    return out;
}

// The bootloaders a package fits, e.g. "1.00 to 2.00".
std::string bootloaderRange(const TransportDriver& driver, const ImageDescriptor& d) {
    if (d.btlMax == 0) return bootloaderText(driver, d.btlMin) + " or later";
    return bootloaderText(driver, d.btlMin) + " to " + bootloaderText(driver, d.btlMax);
}

std::string majorMinor(unsigned major, unsigned minor) {
    return "V" + std::to_string(major & 0xFFFF) + "." + std::to_string(minor & 0xFFFF);
}

// A fixed text field that need not end in NUL.
std::string fieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

struct Verdict {
    int code; // 0, outcome::notCompatible or outcome::downgrade
    std::string word;
    std::string reason;
};

Verdict judge(const TransportDriver& driver, const ImageDescriptor& d, TargetFirmware firmware,
              int code, bool downgradeAllowed) {
    const auto bootloader = [&](unsigned version) { return bootloaderText(driver, version); };
    const std::string range = bootloaderRange(driver, d);
    const std::string package =
        majorMinor(static_cast<std::uint16_t>(d.version), static_cast<std::uint16_t>(d.subversion));
    const std::string minimum = majorMinor(d.versionMin, d.subversionMin);
    if (code == outcome::notCompatible)
        return {code, "not compatible with the bootloader",
                "the package needs bootloader " + range + ", the instrument has " +
                    bootloader(d.bootloaderVersion)};
    if (code == outcome::downgrade && firmware == TargetFirmware::unknown)
        return {code, "downgrade refused",
                "the instrument's firmware version could not be read, so it may be newer than "
                "the package's " +
                    package + " (-DOWNGRADE would allow it)"};
    if (code == outcome::downgrade)
        return {code, "downgrade refused",
                "the package's " + package + " is older than the instrument's minimum " + minimum +
                    " (-DOWNGRADE would allow it)"};
    std::string reason = "bootloader " + bootloader(d.bootloaderVersion) + " is within " + range;
    if (downgradeAllowed)
        reason += "; downgrades are allowed (-DOWNGRADE)";
    else if (firmware == TargetFirmware::none)
        reason += " and the instrument holds no firmware";
    else
        reason += " and " + package + " is not older than the instrument's minimum " + minimum;
    return {code, "compatible", reason};
}

std::string versionText(int version, int subversion, int revision, int build,
                        const char (&config)[4]) {
    return formatVersion(version, subversion, revision, build, std::string_view(config, 4), 64);
}

std::string packageVersion(const ImageDescriptor& d) {
    return versionText(d.version, d.subversion, d.revision, d.build, d.config);
}

Json packageJson(const TransportDriver& driver, const ImageDescriptor& d, bool downgradeAllowed) {
    return {{"firmware", packageVersion(d)},
            {"build", d.build},
            {"config", fieldText(d.config, sizeof d.config)},
            {"bootloaderMin", bootloaderText(driver, d.btlMin)},
            {"bootloaderMax", d.btlMax ? Json(bootloaderText(driver, d.btlMax)) : Json(nullptr)},
            {"downgradeAllowed", downgradeAllowed}};
}

std::string packageLine(const TransportDriver& driver, const ImageDescriptor& d) {
    return "Package:     " + packageVersion(d) + ", build " + std::to_string(d.build) +
           ", for bootloader " + bootloaderRange(driver, d) + "\n";
}

// An instrument that runs its application is only looked at: switching it into its bootloader
// is the update's business. What it said is shown; whether the package fits is its bootloader's
// to say, so no verdict is given.
int showApplication(const TransportDriver& driver, const LinkEntry& port, const ImageDescriptor& d,
                    bool downgradeAllowed, bool json, TerminalIo& io) {
    const std::string answer = driver.applicationAnswer();
    const std::string reason = "the instrument runs its application; only its bootloader tells "
                               "whether the package fits, and --info does not switch it there";
    if (json) {
        io.write(jsonLine({{"port", linkJson(port)},
                           {"found", true},
                           {"application", {{"running", true}, {"answer", answer}}},
                           {"package", packageJson(driver, d, downgradeAllowed)},
                           {"compatible", nullptr},
                           {"verdict", "not judged"},
                           {"reason", reason},
                           {"exitCode", exit_code::updated}}));
        return exit_code::updated;
    }
    std::string out;
    out += "Port:        " + port.name + " (" + port.device.path + ")\n";
    out += "Instrument:  runs its application, which answered \"" + printable(answer) + "\"\n";
    out += packageLine(driver, d);
    out += "Verdict:     not judged\n";
    out += "Reason:      " + reason + "\n";
    io.write(out);
    return exit_code::updated;
}

// Ends a wait for the instrument when its time is up or the user interrupts: cancels the pending
// job again and again until the waiting side says it is done (the first cancel may come before
// the job has been requested).
class WaitLimit {
public:
    // `refused`: asked every pass; true ends the wait as its time running out does.
    WaitLimit(TransportDriver& driver, TerminalIo& io, unsigned seconds,
              std::function<bool()> refused)
        : driver_(driver), io_(io), seconds_(seconds), refused_(std::move(refused)) {}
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
                if (isInterruption(event.kind)) interrupted_.store(true);
            if (interrupted_.load() || refused_() ||
                (seconds_ > 0 && std::chrono::steady_clock::now() >= deadline))
                ending = true;
            if (ending && !done_.load()) driver_.cancelJob();
        }
    }

    TransportDriver& driver_;
    TerminalIo& io_;
    unsigned seconds_;
    std::function<bool()> refused_;
    std::atomic<bool> done_{false};
    std::atomic<bool> interrupted_{false};
    std::thread thread_;
};

} // namespace

std::string linkLine(const LinkEntry& link) {
    const DeviceIdentity& device = link.device;
    std::string name = link.name;
    if (name.size() < 12) name.resize(12, ' ');
    std::string line = name + " " + device.path;
    if (device.usb.vendorId != 0 || device.usb.productId != 0)
        line += "  " + hex4(device.usb.vendorId) + ":" + hex4(device.usb.productId);
    if (!device.location.empty()) line += "  usb:" + printable(device.location);
    if (!device.serial.empty()) line += "  sn:" + printable(device.serial);
    if (!link.details.empty()) line += "  " + link.details;
    return line;
}

void SeveralInstruments::found(const std::vector<LinkEntry>& entries) {
    {
        std::lock_guard lock(mutex_);
        entries_ = entries;
    }
    seen_.store(true);
}

std::string SeveralInstruments::refusal() const {
    std::lock_guard lock(mutex_);
    std::string text = "several instruments found; choose one with --device:\n";
    for (const LinkEntry& entry : entries_)
        text += "  " + linkLine(entry) + "\n";
    return text;
}

int listLinks(TransportDriver* driver, bool json, TerminalIo& io) {
    const std::vector<LinkEntry> links = driver ? driver->listLinks() : std::vector<LinkEntry>{};
    if (json) {
        Json out = Json::array();
        for (const LinkEntry& link : links)
            out.push_back(linkJson(link));
        io.write(jsonLine(out));
        return 0;
    }
    // An empty list is said, on standard error: a script reading standard output gets nothing.
    if (links.empty()) io.writeError("no instruments found\n");
    std::string out;
    for (const LinkEntry& link : links)
        out += linkLine(link) + "\n";
    io.write(out);
    return 0;
}

int showInfo(UpdateEngine& engine, unsigned waitSeconds, bool json, TerminalIo& io,
             const SeveralInstruments& several) {
    JobExchange& exchange = engine.exchange();
    TransportDriver* driver = engine.driver();
    if (!driver || exchange.startJobThread() != 0) {
        exchange.stopJobThread();
        const std::string problem = driver ? "the firmware package could not be loaded"
                                           : "this program has no transport for its product";
        io.write(json ? jsonLine({{"found", false}, {"error", problem}, {"exitCode", 1}})
                      : "Error: " + problem + "\n");
        return exit_code::updateFailed;
    }

    int result = outcome::failure;
    bool interrupted = false;
    {
        WaitLimit limit(*driver, io, waitSeconds, [&several] { return several.seen(); });
        if (limit.start()) {
            result = exchange.waitConnected();
            limit.stop();
            interrupted = limit.interrupted();
        }
    }
    // One identification, whole: the versions and whether they were read.
    const SharedDescriptor::Identification target =
        engine.package().currentDescriptor.identification();
    const bool application = result == outcome::success && driver->getLinkMode() < 0;
    if (result == outcome::success && !application && !(target.identified && target.confirmed))
        result = outcome::communicationFault;
    const ImageDescriptor& d = target.descriptor;
    const bool downgradeAllowed = engine.package().downgradeAllowed.load() != 0;
    const int verdictCode = result == outcome::success && !application
                                ? checkCompatibility(d, target.firmware, downgradeAllowed ? 1 : 0)
                                : -1;
    const std::optional<LinkEntry> link = driver->currentLink();

    // Leave the instrument as the wizard does when it closes: back in its application.
    if (driver->getLinkMode() > 0) exchange.runJobStep(job::startApplication);
    exchange.stopJobThread();

    const LinkEntry port = link.value_or(LinkEntry{});
    if (application) return showApplication(*driver, port, d, downgradeAllowed, json, io);
    if (result != outcome::success) {
        int code = exit_code::cancelled;
        std::string problem;
        if (several.seen()) {
            code = exit_code::communicationFault;
            problem = several.refusal();
            problem.pop_back(); // its last line end
        } else if (result == outcome::communicationFault) {
            code = exit_code::communicationFault;
            problem = "communication fault while identifying the instrument";
        } else if (result == outcome::targetLocked) {
            code = exit_code::targetLocked;
            problem = "the instrument is locked";
        } else if (interrupted) {
            problem = "interrupted before the instrument answered";
        } else if (engine.notices().accessWasRefused()) {
            code = exit_code::communicationFault;
            problem = "the instrument's port may not be opened by this user";
        } else if (engine.notices().instrumentUnreachable()) {
            code = exit_code::communicationFault;
            problem = "the instrument answered, but its firmware's data could not be read";
        } else {
            problem = "no instrument answered within " + std::to_string(waitSeconds) + " s";
        }
        io.write(json ? jsonLine({{"port", linkJson(port)},
                                  {"found", false},
                                  {"error", problem},
                                  {"exitCode", code}})
                      : "Port:        " + port.name + " (" + port.device.path +
                            ")\nError:       " + problem + "\n");
        return code;
    }

    const Verdict verdict = judge(*driver, d, target.firmware, verdictCode, downgradeAllowed);
    const std::string bootloaderName = fieldText(d.targetName, sizeof d.targetName);
    const std::string instrument =
        target.firmware == TargetFirmware::none ? "no firmware"
        : target.firmware == TargetFirmware::unknown
            ? "version unknown"
            : versionText(d.targetVersion, d.targetSubversion, d.targetRevision, d.targetBuild,
                          d.targetConfig);
    const std::string minimum = majorMinor(d.versionMin, d.subversionMin);
    const int code = verdict.code == outcome::success         ? exit_code::updated
                     : verdict.code == outcome::notCompatible ? exit_code::notCompatible
                                                              : exit_code::downgradeRefused;
    if (json) {
        io.write(jsonLine({{"port", linkJson(port)},
                           {"found", true},
                           {"bootloader",
                            {{"name", bootloaderName},
                             {"version", bootloaderText(*driver, d.bootloaderVersion)}}},
                           {"instrument",
                            {{"firmware", instrument},
                             {"build", d.targetBuild},
                             {"config", fieldText(d.targetConfig, sizeof d.targetConfig)},
                             {"minimum", minimum}}},
                           {"package", packageJson(*driver, d, downgradeAllowed)},
                           {"compatible", verdict.code == outcome::success},
                           {"verdict", verdict.word},
                           {"reason", verdict.reason},
                           {"exitCode", code}}));
        return code;
    }
    // What the instrument said is shown as printable characters only: its bytes could move the
    // cursor or clear the screen.
    std::string out;
    out += "Port:        " + port.name + " (" + port.device.path + ")\n";
    out += "Bootloader:  " + printable(bootloaderName) + " (version " +
           bootloaderText(*driver, d.bootloaderVersion) + ")\n";
    out += "Instrument:  " + printable(instrument) + ", build " + std::to_string(d.targetBuild) +
           ", minimum " + minimum + "\n";
    out += packageLine(*driver, d);
    out += "Verdict:     " + verdict.word + "\n";
    out += "Reason:      " + verdict.reason + "\n";
    io.write(out);
    return code;
}

} // namespace fwup::terminal
