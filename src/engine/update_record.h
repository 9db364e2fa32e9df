#pragma once

#include "engine/engine_observer.h"
#include "engine/run_result.h"
#include "link/device_identity.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace fwup {

class RecordFile;
class Resources;
class UpdateEngine;

// The version of the record format: a line without "record" is the station's earlier one.
inline constexpr int recordFormat = 1;

// What every record of a run names besides its instrument: the product, this updater's version,
// the computer, the station (--station-name), and the package by its SHA-256.
struct RecordSource {
    std::string product = {};
    std::string updater = {};
    std::string host = {};
    std::string station = {}; // "" when none was named
    std::string packageSha256 = {};
};
RecordSource recordSource(const Resources& resources, std::string station);

// The SHA-256 of the package the program carries, as `sha256sum` and `fwpkg info` give it of
// its text; "" when it carries none.
std::string packageSha256(const Resources& resources);

// One instrument's round as a record: one JSON line, its line end included.
std::string recordLine(const RecordSource& source, const DeviceIdentity& device,
                       const RoundReport& round);

// Appends a record of every round of `engine`'s steps that identified an instrument to `file`,
// as the steps report it, with one write each; hands every report on. A record that could not
// be written is said as a notice and counted.
class RecordWriter : public ObserverRelay {
public:
    RecordWriter(EngineObserver& next, const UpdateEngine& engine, RecordSource source,
                 RecordFile& file)
        : ObserverRelay(next), engine_(engine), source_(std::move(source)), file_(file) {}

    void roundEnded(const RoundReport& round) override;
    // How many records could not be written.
    std::size_t lost() const { return lost_.load(); }

private:
    const UpdateEngine& engine_;
    RecordSource source_;
    RecordFile& file_;
    std::atomic<std::size_t> lost_{0};
};

} // namespace fwup
