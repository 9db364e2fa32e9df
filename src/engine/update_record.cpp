/*
 * Turns each finished round into one JSON record line and appends it through RecordWriter, which
 * sits in the observer chain. recordSource gathers the per-run fields once, from the resources and
 * the host. recordLine merges them with the device identity and the round report. roundEnded reads
 * the device from the engine's current link at report time, writes the line, counts and announces
 * a failed write, and then forwards the report.
 */
#include "engine/update_record.h"

#include "engine/update_engine.h"
#include "image/sha256.h"
#include "platform/process.h"
#include "platform/record_file.h"
#include "platform/resources.h"
#include "platform/text.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace fwup {

namespace {

using Json = nlohmann::json;

// An empty field is recorded as JSON null rather than "", so a reader can tell it was absent;
// other text goes through printable().
Json orNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(printable(text));
}

// Seconds to a tenth, as a number.
double tenths(double seconds) {
    // For example, 12.34 s becomes 123.4, rounds to 123, and is recorded as 12.3.
    return std::round(seconds * 10) / 10;
}

// A phase of a fast instrument's write lasts a few hundredths of a second: in tenths it would be
// recorded as none.
double hundredths(double seconds) {
    // For example, 0.034 s becomes 3.4, rounds to 3, and is recorded as 0.03, where tenths would
    // have given 0.
    return std::round(seconds * 100) / 100;
}

} // namespace

// Empty when the resources carry no such data, so the record shows null for it.
std::string packageSha256(const Resources& resources) {
    const std::optional<Bytes> text = resources.data("IMAGE", 402);
    return text ? sha256Hex(*text) : std::string();
}

// A missing product name or version becomes "", which for the updater is recorded as null.
RecordSource recordSource(const Resources& resources, std::string station) {
    return {.product = resources.versionValue("ProductName").value_or(""),
            .updater = resources.versionValue("ProductVersion").value_or(""),
            .host = hostName(),
            .station = std::move(station),
            .packageSha256 = packageSha256(resources)};
}

std::string recordLine(const RecordSource& source, const DeviceIdentity& device,
                       const RoundReport& round) {
    const double seconds = std::chrono::duration<double>(round.ended - round.started).count();
    const PhaseSeconds& p = round.seconds;
    // Every field except product and result becomes null when empty; the class is derived from the
    // exit code so both are kept side by side.
    const Json record = {{"record", recordFormat},
                         {"time", utcText(round.ended)},
                         {"start", utcText(round.started)},
                         {"end", utcText(round.ended)},
                         {"host", orNull(source.host)},
                         {"station", orNull(source.station)},
                         {"product", source.product},
                         {"updater", orNull(source.updater)},
                         {"package", orNull(round.packageFirmware)},
                         {"package_sha256", orNull(source.packageSha256)},
                         {"device",
                          {{"location", orNull(device.location)},
                           {"serial", orNull(device.serial)},
                           {"path", orNull(device.path)}}},
                         {"bootloader", orNull(round.bootloader)},
                         {"before", orNull(round.firmwareBefore)},
                         {"after", orNull(round.firmwareAfter)},
                         {"result", round.message},
                         {"exit_code", round.exitCode},
                         {"class", resultClass(round.exitCode)},
                         {"interrupted", round.interrupted},
                         {"duration_s", tenths(seconds)},
                         {"phases_s",
                          {{"waiting", hundredths(p.waiting)},
                           {"switching", hundredths(p.switching)},
                           {"erase", hundredths(p.erase)},
                           {"program", hundredths(p.program)},
                           {"verify", hundredths(p.verify)},
                           {"finish", hundredths(p.finish)},
                           {"start", hundredths(p.start)}}}};
    // Compact output with no indent keeps the record on a single line, and invalid UTF-8 is
    // replaced instead of throwing; the appended newline ends the record.
    return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

void RecordWriter::roundEnded(const RoundReport& round) {
    // The link is read when the round is reported; with none, a default DeviceIdentity is
    // recorded.
    const std::optional<LinkEntry> link = engine_.currentLink();
    if (!file_.append(recordLine(source_, link ? link->device : DeviceIdentity{}, round))) {
        // Atomic, so lost() may be read from another thread while rounds are still being written.
        lost_.fetch_add(1);
        ObserverRelay::notice("The record of this update could not be written.");
    }
    // Forwarded whether or not the write succeeded, and after any notice about it.
    ObserverRelay::roundEnded(round);
}

} // namespace fwup
