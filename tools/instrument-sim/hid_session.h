#pragma once

#include "instrument-sim/fault_plan.h"
#include "instrument-sim/flash_model.h"
#include "instrument-sim/rs_session.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace fwup::sim {

// HID bootloader report contents.
namespace hid {
inline constexpr std::size_t blockLength = 64; // request and answer blocks
inline constexpr std::uint8_t familyQuery = 0x80;

// Error codes of "ERROR" status reports.
inline constexpr std::uint8_t codeInvalidCommand = 1; // also: erase, finish, write refused (locked)
inline constexpr std::uint8_t codeInvalidParameters = 2;
inline constexpr std::uint8_t codeInvalidLength = 3;
inline constexpr std::uint8_t codeNotAllData = 4;
inline constexpr std::uint8_t codeErrorAtAddress = 5;
} // namespace hid

// What the bootloader says about itself in its identify answer, and where the application keeps
// the identity block that the family query reports.
struct HidBootloaderIdentity {
    std::string name;
    std::uint16_t version = 0;
    std::uint32_t blockSize = 256;
    std::uint32_t identityBlockAddress = 0;
};

// One input report the bootloader sends (its data, 64 bytes), or the device going away instead.
struct HidReply {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> report;
    bool blockDone = false; // the status that ends a programmed write block
    bool unplug = false;
    const Fault* held = nullptr; // the --hold-at that stops the instrument here instead
};

// The bootloader's side of the HID protocol: takes output reports as they come off the device
// node and produces the input reports that answer them, working on a flash model. Knows nothing
// about time or device nodes. Stopped by --hold-at, it takes every report in and drops it until
// an identify request comes, which it serves as usual from then on.
class HidSession {
public:
    // `outputReportLength` counts the report id byte, as the device's report descriptor does.
    HidSession(FlashModel& flash, HidBootloaderIdentity identity, std::uint32_t outputReportLength,
               FaultPlan faults = {});

    std::uint32_t outputReportLength() const { return outputPayload_ + 1; }
    // One whole output report: its report id (0), then its data.
    void receive(std::span<const std::uint8_t> report);
    std::vector<HidReply> takeReplies();

    bool hungUp() const { return hungUp_; }
    // Finish has marked the flash as holding a complete application.
    bool sealed() const { return flash_.seal() == sealMarker; }
    const SessionStats& stats() const { return stats_; }
    const FaultPlan& faults() const { return faults_; }
    const FlashModel& flash() const { return flash_; }

private:
    void command(std::span<const std::uint8_t> request);
    void execute(const Request& request);
    // An erase request carried out to its first `steps` steps.
    void eraseFlash(std::size_t steps);
    void writeBlock(const Request& request);
    void takeData(std::span<const std::uint8_t> data);
    void endBlock();
    void status(const Request& request, std::uint8_t code, std::uint32_t address = 0,
                std::uint8_t datum = 0, bool blockDone = false);
    void answer(std::uint8_t command, std::vector<std::uint8_t> block);
    std::vector<std::uint8_t> blankAnswer() const;
    std::vector<std::uint8_t> familyAnswer() const;

    FlashModel& flash_;
    HidBootloaderIdentity identity_;
    std::uint32_t outputPayload_;
    FaultPlan faults_;
    SessionStats stats_;
    std::vector<HidReply> replies_;
    std::uint32_t blocksSinceErase_ = 0;
    bool hungUp_ = false;
    bool holding_ = false;
    // The write block whose data reports are coming.
    Request block_;
    std::vector<std::uint8_t> blockData_;
    bool takingData_ = false;
};

} // namespace fwup::sim
