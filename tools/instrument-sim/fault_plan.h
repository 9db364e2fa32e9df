#pragma once

#include "instrument-sim/flash_model.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwup::sim {

enum class FaultKind {
    lost,     // one byte of the answer is not sent
    corrupt,  // one byte of the answer is altered
    silence,  // the request is neither carried out nor answered
    error,    // a write block is refused with an error status
    locked,   // erase and programming have no effect (write-protected flash)
    checksum, // checksum answers carry a wrong value
    unplug,   // the line goes away instead of an answer
    powerCut, // the instrument loses its power (--cut-at): an erase stops halfway
    hold,     // the instrument stops there, on the line (--hold-at): an erase stops halfway
};

// Which request a fault hits.
enum class FaultPlace {
    command, // the first request with `command`
    block,   // the write block with 1-based number `block` since the last erase
    middle,  // the middle write block
    last,    // the last write block
    always,  // every request it concerns (locked, checksum)
};

struct Fault {
    FaultKind kind = FaultKind::lost;
    FaultPlace place = FaultPlace::block;
    std::uint8_t command = 0;
    std::uint32_t block = 1;
    std::uint8_t status = 2;  // for error
    bool statusGiven = false; // the status was given (else each protocol's own default)
    bool fired = false;
    std::string text; // as given on the command line
};

// What the fault plan is asked about: one request, with its write block number when it is a
// write block (1-based since the last erase) and the block's range.
struct Request {
    std::uint8_t command = 0;
    std::uint32_t block = 0;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

class FaultPlan {
public:
    // Parses "KIND[=STATUS][@WHERE]"; empty on success, else what is wrong with it.
    std::string add(std::string_view word);
    // Where the instrument stops (kind powerCut or hold): "erase", "block:N", "verify" or
    // "finish", as the request arrives. Empty on success, else what is wrong with it.
    std::string addStop(FaultKind kind, std::string_view where);

    // Lets "middle" and "last" count blocks; without it they go by addresses in region 0.
    void setExpectedBlocks(std::uint32_t count) { expectedBlocks_ = count; }
    void setRegion0(FlashRange region0) { region0_ = region0; }

    // The first not yet fired fault of `kind` that hits `request`, marked fired; null if none.
    // Faults placed "always" are reported every time and count as fired.
    Fault* take(FaultKind kind, const Request& request);
    bool has(FaultKind kind) const;
    // The first stop (power cut or hold) that hits `request`, marked fired; null if none.
    Fault* takeStop(const Request& request);

    const std::vector<Fault>& faults() const { return faults_; }

    static std::string_view kindName(FaultKind kind);

private:
    bool hits(const Fault& fault, const Request& request) const;

    std::vector<Fault> faults_;
    std::uint32_t expectedBlocks_ = 0;
    FlashRange region0_{0x104000, 0x7BFFC};
};

} // namespace fwup::sim
