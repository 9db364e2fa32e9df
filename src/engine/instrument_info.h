#pragma once

#include "engine/several_instruments.h"
#include "engine/wait_limit.h"
#include "image/image_descriptor.h"
#include "link/link_entry.h"

#include <functional>
#include <string>
#include <vector>

namespace fwup {

class UpdateEngine;

// The bootloader version in the unit of the instrument's family ("1.20", "2.10.03").
std::string bootloaderText(const UpdateEngine& engine, unsigned version);
// The bootloaders the package `d` describes fits, e.g. "1.00 to 2.00".
std::string bootloaderRange(const UpdateEngine& engine, const ImageDescriptor& d);
// Versions as --info writes them: the package's and the instrument's firmware ("V2.0.13AB"), a
// minimum ("V2.0").
std::string packageFirmware(const ImageDescriptor& d);
std::string instrumentFirmware(const ImageDescriptor& d, TargetFirmware firmware);
std::string majorMinor(unsigned major, unsigned minor);

// Why the compatibility rule refused the package (`code`: outcome::notCompatible or downgrade),
// in one sentence: the bootloader's range, or the instrument's minimum against the package.
std::string refusalReason(const UpdateEngine& engine, const ImageDescriptor& d,
                          TargetFirmware firmware, int code);

// Where the package stands against the firmware the instrument holds (major, minor, revision;
// a release candidate before its release).
enum class VersionStep { newer, same, older, unknown };
VersionStep versionStep(const ImageDescriptor& d, TargetFirmware firmware);
// What the update does where the package is not newer, said before the confirmation and by
// --info: "installs V2.0 over V3.0 (older; the instrument allows it)", "installs V3.1 again,
// the version it holds"; "" for a newer package.
std::string versionStepText(const ImageDescriptor& d, TargetFirmware firmware);

// Why a wait for the instrument that was given up found none, with its exit code: a device that
// refused this user, another program's claim, another instrument where it was, a bootloader whose
// firmware's data could not be read (communication faults), or, as the transport last said what
// it waited for, no such port, nothing that matches the device named, nothing of the product
// there, or a port nobody answered on (cancelled).
struct NoInstrument {
    int exitCode;
    std::string reason;
};
NoInstrument whyNoInstrument(const UpdateEngine& engine);

// What --info learns of the instrument without writing anything.
struct InstrumentInfo {
    // unusable: nothing could be asked (no package, no transport; `problem` says which).
    enum class Found { unusable, nothing, bootloader, application };
    Found found = Found::nothing;
    int exitCode = 6;
    std::optional<LinkEntry> link; // the device the transport chose; none while it chose none
    // Found::nothing: why; several found with nothing to choose by are listed in `several`.
    std::string problem;
    std::vector<LinkEntry> several;
    // Found::application: what the running application answered.
    std::string applicationAnswer;
    // What was read, and the package's versions.
    ImageDescriptor descriptor{};
    TargetFirmware firmware = TargetFirmware::present;
    bool downgradeAllowed = false;
    // Found::bootloader: whether the package fits, in a word and with its reason; for a running
    // application "not judged", as only its bootloader tells.
    bool compatible = false;
    std::string verdict;
    std::string reason;
    VersionStep step = VersionStep::unknown; // the package against the instrument's firmware
};

// Starts the engine's job thread and waits for the instrument to be identified: at most
// `limit`, and until `interrupted` (asked about every 100 ms; it may wait that long itself)
// says so or several instruments are found with nothing to choose by, which end the wait once.
// Nothing is erased or written; as when the wizard closes, the instrument is sent back to its
// application when its bootloader was reached. An instrument found running its application is
// not switched: no verdict, exit code 0. Exit codes: 0 the package fits, 4 not compatible with
// the bootloader, 5 downgrade refused, 6 no instrument (or interrupted), 1 when the job thread
// could not start (no package), 2 or 3 for a communication fault (also: several instruments
// and nothing to choose by) or a locked instrument.
InstrumentInfo readInstrumentInfo(UpdateEngine& engine, WaitLimit& limit,
                                  const std::function<bool()>& interrupted,
                                  const SeveralInstruments& several);

} // namespace fwup
