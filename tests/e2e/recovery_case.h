#pragma once

#include "products.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One case of the recovery suite: an update interrupted at one position in one way, then the
// updater run once more. Shared by the recovery test (a selection of cases) and the recovery
// sweep in bench/ (every case of a small package). Linux only: the simulator's lines and
// testbeds.
namespace fwup::test {

enum class Interruption {
    killed,      // the updater SIGKILLed
    interrupted, // SIGINT sent by another process: the stop without a question
    terminated,  // SIGTERM
    powerCut,    // the instrument's power goes (--cut-at)
    unplugged,   // the instrument unplugged, then plugged in again
};
inline constexpr Interruption interruptions[] = {Interruption::killed, Interruption::interrupted,
                                                 Interruption::terminated, Interruption::powerCut,
                                                 Interruption::unplugged};
std::string_view interruptionName(Interruption interruption);

// Where the update is interrupted: during the erase, as write block `block` (counted from the
// erase, from 1) comes, or between the verification and the finish.
struct Position {
    enum Place { duringErase, atBlock, beforeFinish } place = duringErase;
    std::uint32_t block = 0;
    // As --cut-at and --hold-at take it: "erase", "block:N", "finish".
    std::string name() const;
};

// The write blocks the program job sends for the product's package: each region of the package
// in blocks of blockBytes from its start (the regions lie further apart than a block).
std::uint32_t programBlocks(const ProductUnderTest& product);

struct RecoveryOutcome {
    bool claimedSuccess = false;        // the interrupted run ended with 0 or said "updated"
    bool sealOnIncompleteFlash = false; // a seal on neither the old application nor the package
    // The interruption fell where it was meant to, and the run ended as it ends one: killed;
    // cancelled (6) by SIGINT or SIGTERM; failing by itself without its instrument.
    bool interruptedAsMeant = false;
    bool rerunCompleted = false; // the run after it: 0, the package, sealed, started
    std::string log;             // what both runs said, for a case that failed
    // What went wrong, one line each; none when the case holds.
    std::vector<std::string> problems() const;
};

// Updates the product's instrument from a flash file of its own, interrupted at `position` in
// the way `interruption` says, then runs the updater once more: against the same simulator where
// only the updater was interrupted, else against a fresh one started from the flash file.
RecoveryOutcome runRecoveryCase(const ProductUnderTest& product, Interruption interruption,
                                const Position& position);

} // namespace fwup::test
