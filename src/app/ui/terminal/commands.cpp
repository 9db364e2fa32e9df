/*
 * Writes the terminal's answers to --list and --info, either as aligned text or as a single JSON
 * line. listLinks formats each LinkEntry the engine lists with linkLine or linkJson. showInfo
 * first waits in readInstrumentInfo, bounded by a WaitLimit and by a check for interrupts at the
 * terminal. It then writes one of four reports, chosen by the Found case that came back, and
 * returns that result's exit code. The hex, field, port and package helpers are shared by the text
 * and JSON forms.
 */
#include "app/ui/terminal/commands.h"

#include "app/ui/terminal/json_line.h"
#include "app/ui/terminal/terminal_io.h"
#include "engine/instrument_info.h"
#include "engine/update_engine.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace fwup::terminal {

namespace {

using Json = nlohmann::json;

// Four zero-padded lower-case hex digits, so 0x4d8 gives "04d8"; eight bytes hold the at most four
// digits of a 16-bit value plus the NUL.
std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

Json linkJson(const LinkEntry& link) {
    const DeviceIdentity& device = link.device;
    // A device counts as USB when either id is nonzero; with both zero, both ids are written as
    // JSON null, not as "0000".
    const bool usb = device.usb.vendorId != 0 || device.usb.productId != 0;
    // An empty text is written as null, so a script can tell "none" from a text.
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

// A fixed text field that need not end in NUL.
std::string fieldText(const char* field, std::size_t size) {
    // strnlen stops at the first NUL or after `size` bytes, so a field filled to its end is read
    // exactly `size` bytes and no further.
    return std::string(field, strnlen(field, size));
}

// A bootloaderMax of 0 is written as null instead of as a version text.
Json packageJson(const UpdateEngine& engine, const ImageDescriptor& d, bool downgradeAllowed) {
    return {{"firmware", packageFirmware(d)},
            {"build", d.build},
            {"config", fieldText(d.config, sizeof d.config)},
            {"bootloaderMin", bootloaderText(engine, d.btlMin)},
            {"bootloaderMax", d.btlMax ? Json(bootloaderText(engine, d.btlMax)) : Json(nullptr)},
            {"downgradeAllowed", downgradeAllowed}};
}

std::string packageLine(const UpdateEngine& engine, const ImageDescriptor& d) {
    return "Package:     " + packageFirmware(d) + ", build " + std::to_string(d.build) +
           ", for bootloader " + bootloaderRange(engine, d) + "\n";
}

// With no port chosen, the "port" member is null rather than missing.
Json portJson(const std::optional<LinkEntry>& port) {
    return port ? linkJson(*port) : Json(nullptr);
}

std::string portLine(const std::optional<LinkEntry>& port) {
    if (!port) return "Port:        none chosen\n";
    return "Port:        " + port->name + " (" + port->device.path + ")\n";
}

} // namespace

std::string linkLine(const LinkEntry& link) {
    const DeviceIdentity& device = link.device;
    std::string name = link.name;
    // Names shorter than 12 are padded with spaces so paths line up: "COM3" gets eight spaces,
    // then the separating space, then the path; longer names are kept whole and push the path
    // right.
    if (name.size() < 12) name.resize(12, ' ');
    std::string line = name + " " + device.path;
    if (device.usb.vendorId != 0 || device.usb.productId != 0)
        line += "  " + hex4(device.usb.vendorId) + ":" + hex4(device.usb.productId);
    // Location and serial come from the device itself, so they pass through printable before
    // reaching the terminal.
    if (!device.location.empty()) line += "  usb:" + printable(device.location);
    if (!device.serial.empty()) line += "  sn:" + printable(device.serial);
    if (!link.details.empty()) line += "  " + link.details;
    return line;
}

std::string severalRefusal(const std::vector<LinkEntry>& found) {
    std::string text = "several instruments found; choose one with --device:\n";
    for (const LinkEntry& entry : found)
        text += "  " + linkLine(entry) + "\n";
    return text;
}

int listLinks(UpdateEngine& engine, bool json, TerminalIo& io) {
    const std::vector<LinkEntry> links = engine.listLinks();
    if (json) {
        Json out = Json::array();
        for (const LinkEntry& link : links)
            out.push_back(linkJson(link));
        // The JSON form writes "[]" for no devices and still returns 0; only the text form reports
        // the empty list.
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
    WaitLimit limit(engine, waitSeconds);
    // Each check waits up to 100 ms for terminal input and reports true if any of the events is an
    // interruption; other events are dropped.
    const auto interrupted = [&io] {
        for (const InputEvent& event : io.wait(100, false))
            if (isInterruption(event.kind)) return true;
        return false;
    };
    const InstrumentInfo found = readInstrumentInfo(engine, limit, interrupted, several);
    const std::optional<LinkEntry>& port = found.link;
    const ImageDescriptor& d = found.descriptor;

    switch (found.found) {
    // No port is known in this case, so only the problem and the exit code are written.
    case InstrumentInfo::Found::unusable:
        io.write(
            json ? jsonLine(
                       {{"found", false}, {"error", found.problem}, {"exitCode", found.exitCode}})
                 : "Error: " + found.problem + "\n");
        return found.exitCode;
    case InstrumentInfo::Found::nothing: {
        std::string problem = found.problem;
        // When several instruments were found, the refusal with its list replaces the engine's
        // problem text.
        if (!found.several.empty()) {
            problem = severalRefusal(found.several);
            // The refusal ends with a line end; both forms below add their own, or none in JSON.
            problem.pop_back(); // its last line end
        }
        io.write(json ? jsonLine({{"port", portJson(port)},
                                  {"found", false},
                                  {"error", problem},
                                  {"exitCode", found.exitCode}})
                      : portLine(port) + "Error:       " + problem + "\n");
        return found.exitCode;
    }
    // The bootloader was never reached, so no instrument versions exist and "compatible" is
    // written as null.
    case InstrumentInfo::Found::application:
        // What the application said is shown printable only.
        if (json)
            io.write(
                jsonLine({{"port", portJson(port)},
                          {"found", true},
                          {"application", {{"running", true}, {"answer", found.applicationAnswer}}},
                          {"package", packageJson(engine, d, found.downgradeAllowed)},
                          {"compatible", nullptr},
                          {"verdict", found.verdict},
                          {"reason", found.reason},
                          {"exitCode", found.exitCode}}));
        else
            io.write(portLine(port) + "Instrument:  runs its application, which answered \"" +
                     printable(found.applicationAnswer) + "\"\n" + packageLine(engine, d) +
                     "Verdict:     " + found.verdict + "\nReason:      " + found.reason + "\n");
        return found.exitCode;
    case InstrumentInfo::Found::bootloader:
        // Only this case falls out of the switch, into the full report below.
        break;
    }

    // The target's name and config are fixed fields, possibly without a NUL, so fieldText bounds
    // them.
    const std::string bootloaderName = fieldText(d.targetName, sizeof d.targetName);
    const std::string instrument = instrumentFirmware(d, found.firmware);
    const std::string minimum = majorMinor(d.versionMin, d.subversionMin);
    // The JSON form passes the instrument's texts unfiltered; jsonLine replaces invalid UTF-8, and
    // JSON escaping keeps control bytes off the terminal.
    if (json) {
        io.write(jsonLine(
            {{"port", portJson(port)},
             {"found", true},
             {"bootloader",
              {{"name", bootloaderName}, {"version", bootloaderText(engine, d.bootloaderVersion)}}},
             {"instrument",
              {{"firmware", instrument},
               {"build", d.targetBuild},
               {"config", fieldText(d.targetConfig, sizeof d.targetConfig)},
               {"minimum", minimum}}},
             {"package", packageJson(engine, d, found.downgradeAllowed)},
             {"compatible", found.compatible},
             {"verdict", found.verdict},
             {"reason", found.reason},
             {"exitCode", found.exitCode}}));
        return found.exitCode;
    }
    // What the instrument said is shown as printable characters only: its bytes could move the
    // cursor or clear the screen.
    std::string out = portLine(port);
    out += "Bootloader:  " + printable(bootloaderName) + " (version " +
           bootloaderText(engine, d.bootloaderVersion) + ")\n";
    // The minimum comes from the descriptor's own version fields, not from the instrument's reply,
    // so it is not filtered.
    out += "Instrument:  " + printable(instrument) + ", build " + std::to_string(d.targetBuild) +
           ", minimum " + minimum + "\n";
    out += packageLine(engine, d);
    out += "Verdict:     " + found.verdict + "\n";
    out += "Reason:      " + found.reason + "\n";
    io.write(out);
    return found.exitCode;
}

} // namespace fwup::terminal
