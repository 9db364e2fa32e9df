#pragma once

#include "image/image_descriptor.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fwup {

// The last step of every identification, on every transport, once the bootloader has answered
// and its name fits: what the family's reading of the target's versions means. `familyResult`
// is the result of the family's identifyTarget, none when no family is selected.
//
// - 0: the versions were read; the firmware is present.
// - result::noVersionData: the target answered cleanly that it holds no application: no firmware.
// - result::versionUnknown, or no family that could read the versions: the firmware's version is
//   unknown.
// - anything else (a lost, garbled or short answer, an error status): the versions could not be
//   read; none is returned, the identification fails and is tried again, so that a minimum
//   version that went unread never passes for "no minimum".
// Where there are no versions to show (no firmware, version unknown) the fields are cleared.
std::optional<TargetFirmware> familyVerdict(std::optional<int> familyResult, ImageDescriptor& d);

// A bootloader that answers while its firmware's data cannot be read would be waited on in
// silence: this counts the identifications in a row that end so and says so at the third (the
// driver's notice names the device and tells it once).
class UnreadableFirmware {
public:
    // What the bootloader calls itself, and the result of the family's failed read.
    using Say = std::function<void(std::string_view bootloaderName, int familyResult)>;
    static constexpr unsigned passesBeforeSaying = 3;

    void setSay(Say say) { say_ = std::move(say); }
    // An identification in which the bootloader answered and the family's read failed.
    void failed(std::string_view bootloaderName, int familyResult) {
        if (++inARow_ == passesBeforeSaying && say_) say_(bootloaderName, familyResult);
    }
    // Any other end of an identification: the count starts again.
    void settled() { inARow_ = 0; }

private:
    Say say_;
    unsigned inARow_ = 0;
};

// What an instrument's bootloader said it was the first time a run identified it (its name and
// version). A run follows its instrument through restarts, replugs and a port opened again; a
// device that answers otherwise there is another instrument, and nothing is written to it.
class FirstAnswer {
public:
    // True when the bootloader says what it said first; the first call sets it.
    bool same(std::string_view name, unsigned bootloaderVersion) {
        if (!first_) first_.emplace(std::string(name), bootloaderVersion);
        return first_->first == name && first_->second == bootloaderVersion;
    }
    void reset() { first_.reset(); }

private:
    std::optional<std::pair<std::string, unsigned>> first_;
};

} // namespace fwup
